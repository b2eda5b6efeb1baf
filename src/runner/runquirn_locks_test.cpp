// The locks of a scan that another user could once take: the writers' lock
// on the home folder and QRN.LOG's. A scan is stopped by neither; a log held
// longer than its wait loses the scan's lines, which stderr then tells. And
// the mode of a QRN.LOG the runner makes, whatever the umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runner/faketime_test_support.h"
#include "runner/runner_home_test_support.h"
#include "schedule/job_identity.h"
#include "schedule/job_record_test_support.h"
#include "testing/foreign_lock.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// 27 December 2026 is a Sunday.
constexpr const char* kSunday = "2026-12-27 02:00:30";

class ScanLocks : public testing::RunnerHomeTest {
 protected:
  void SetUp() override {
    MakeHome("locks");
    if (!HomeMade()) return;
    Write("jobs/run.sh", "#!/bin/sh\necho ran >> '" + folder_ + "/marks'\n", 0755);
    // Due at 02:00, and one missed, so that the scan itself has a line to log.
    const RecordText due = {.description = "DUE",
                            .frequency = "DAILY",
                            .nextRunDate = "122726",
                            .nextRunTime = "020000",
                            .commandPath = "C:\\JOBS\\RUN.SH",
                            .dayMask = 127};
    RecordText missed = due;
    missed.description = "WEEKDAYS";
    missed.dayMask = 31;
    schedule_ = RecordBytes(due) + RecordBytes(missed);
    Write("JOBS.CMD", schedule_);
  }
  testing::ProcessRequest Request(const std::string& program, std::vector<std::string> args) {
    testing::ProcessRequest request{.program = testing::QuirnProgram(program),
                                    .args = std::move(args),
                                    .folder = folder_,
                                    .environment = {{"QUIRN", folder_},
                                                    {"QUIRN_DRIVE_C", folder_},
                                                    {"QUIRN_MAX_MINUTES", std::nullopt},
                                                    {"QUIRN_BATCH", std::nullopt},
                                                    {"TZ", "UTC"}},
                                    .timeLimitSeconds = 60};
    for (auto& setting : clock_.Environment("@" + std::string(kSunday))) {
      request.environment.push_back(std::move(setting));
    }
    return request;
  }
  ProcessResult Scan() { return testing::RunProcess(Request("runquirn", {"--once", "--wait"})); }
  bool Ran() const { return Read("marks") == "ran\n"; }
  // Whether another writer could take the writers' lock now.
  bool WritersLockIsFree() const {
    const int fd = ::open(PathOf(".quirn.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  std::string schedule_;
};

TEST_F(ScanLocks, AnotherUsersLockOnTheHomeFolderStopsNoScan) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold a lock as another user";
  testing::ForeignLock held(folder_);
  ASSERT_TRUE(held.Held());
  const ProcessResult r = Scan();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Ran());
  EXPECT_NE(Read("JOBS.CMD"), schedule_) << "the run fields were written back";
  EXPECT_NE(Read("QRN.LOG").find("job 2 (WEEKDAYS) missed"), std::string::npos);
}

// QRN.LOG made readable by others, one of whom holds its lock: the scan
// writes the schedule and starts the job, lets the writers' lock go before
// it waits for the log, and after the wait goes on without its lines, which
// stderr shows.
TEST_F(ScanLocks, AnotherUsersLockOnTheLogStopsNeitherTheScanNorTheWritersAfterIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold a lock as another user";
  Write("QRN.LOG", "old line\r\n");
  testing::ForeignLock held(PathOf("QRN.LOG"));
  ASSERT_TRUE(held.Held());

  ProcessResult r;
  // Without --wait: the job's keeper waits for the log too, for its own lines.
  std::thread scan([&] { r = testing::RunProcess(Request("runquirn", {"--once"})); });
  // Once the schedule is written, the writers' lock is free while the scan
  // still waits for the log.
  bool freeWhileWaiting = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!freeWhileWaiting && std::chrono::steady_clock::now() < until) {
    freeWhileWaiting =
        Read("JOBS.CMD") != schedule_ && WritersLockIsFree() && Read("QRN.LOG") == "old line\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  scan.join();
  held.Release();
  WaitForKeepers();
  EXPECT_TRUE(freeWhileWaiting);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Ran());
  const std::string told = "runquirn: " + PathOf("QRN.LOG") +
                           ": locked by another process for 3 seconds, so its line is not "
                           "written; fuser -v " +
                           PathOf("QRN.LOG") + " names the process\n";
  EXPECT_EQ(r.err.rfind(told, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n  27-Dec-26 02:00:3"), std::string::npos)
      << "the scan's line, dropped, is on stderr: " << r.err;
  EXPECT_NE(r.err.find(" - runquirn : job 2 (WEEKDAYS) missed: "), std::string::npos) << r.err;
  EXPECT_EQ(Read("QRN.LOG").find("WEEKDAYS"), std::string::npos);
}

// marklog waits for a log held by another as long, then goes on without
// its line, says so, and still exits 0.
TEST_F(ScanLocks, MarklogGivesUpALogHeldTooLongAndStillExitsZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold a lock as another user";
  Write("QRN.LOG", "old line\r\n");
  testing::ForeignLock held(PathOf("QRN.LOG"));
  ASSERT_TRUE(held.Held());
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult r = testing::RunProcess(Request("marklog", {"a", "mark"}));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "marklog: " + PathOf("QRN.LOG") +
                       ": locked by another process for 3 seconds, so the track mark is not "
                       "written; fuser -v " +
                       PathOf("QRN.LOG") + " names the process\n");
  EXPECT_GE(waited, std::chrono::milliseconds(2900)) << "it waited its 3 seconds";
  EXPECT_EQ(Read("QRN.LOG"), "old line\r\n");
  held.Release();
  EXPECT_EQ(testing::RunProcess(Request("marklog", {"a", "mark"})).code, 0);
  EXPECT_NE(Read("QRN.LOG").find(" - track mark : a mark \r\n"), std::string::npos);
}

// Something else at the lock file's name: the scan runs nothing, writes
// nothing but its log line, and says what stands there and what to do.
TEST_F(ScanLocks, ALockFileThatIsNotTheUsersOwnPlainFileStopsTheScanWithWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string told;
    bool needsRoot = false;
  } cases[] = {
      {"a folder", [](const std::string& path) { fs::create_directory(path); },
       "is a folder; rm -r "},
      {"a link", [](const std::string& path) { fs::create_symlink("/tmp", path); },
       "is a symbolic link; rm "},
      {"another user's file",
       [](const std::string& path) {
         std::ofstream(path).close();
         EXPECT_EQ(::chown(path.c_str(), testing::kNobody, testing::kNobody), 0);
       },
       "belongs to another user; rm ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root gives a file away
    const std::string lock = PathOf(".quirn.lock");
    std::error_code ignored;
    fs::remove_all(lock, ignored);
    c.make(lock);
    const ProcessResult r = Scan();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "runquirn: " + folder_ + ": the home folder cannot be locked: .quirn.lock " +
                         c.told + lock + " lets it run\n");
    EXPECT_EQ(Read("JOBS.CMD"), schedule_);
    EXPECT_FALSE(Ran());
    fs::remove_all(lock, ignored);
  }
}

// A dry run only asks whether a job's lock is held: a scan taking the lock
// at that moment is never turned away. The other side here takes and drops
// the lock as a starting scan does, over and over, while dry runs ask.
TEST_F(ScanLocks, ADryRunTakesNoJobLockAStartingScanCouldFindTaken) {
  ASSERT_EQ(Scan().code, 0);
  ASSERT_TRUE(Ran());
  Write("JOBS.CMD", schedule_);  // due again
  const std::string lock = PathOf("RUNS/" + JobRunName("DUE", "C:\\JOBS\\RUN.SH") + ".lock");
  ASSERT_TRUE(fs::exists(lock));
  // The taker is a process of its own: a thread's handle would live on in
  // every child forked before its exec, and hold the lock there.
  int stop[2];
  int counts[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(counts, O_CLOEXEC), 0);
  const pid_t taker = ::fork();
  ASSERT_GE(taker, 0);
  if (taker == 0) {
    ::close(stop[1]);
    ::close(counts[0]);
    int tally[2] = {0, 0};  // taken, refused
    pollfd stopped{stop[0], POLLIN, 0};
    while (::poll(&stopped, 1, 0) == 0) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ++tally[0];
      } else if (errno == EWOULDBLOCK) {
        ++tally[1];
      }
      ::close(fd);
    }
    [[maybe_unused]] ssize_t ignored = ::write(counts[1], tally, sizeof tally);
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(counts[1]);
  for (int run = 0; run < 40; ++run) {
    const ProcessResult r = testing::RunProcess(Request("runquirn", {"--due"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("job 1 (DUE)"), std::string::npos) << r.out;
  }
  ::close(stop[1]);
  int tally[2] = {0, 0};
  EXPECT_EQ(::read(counts[0], tally, sizeof tally), static_cast<ssize_t>(sizeof tally));
  ::close(counts[0]);
  ::waitpid(taker, nullptr, 0);
  EXPECT_GT(tally[0], 0);
  EXPECT_EQ(tally[1], 0) << "a dry run held the job's lock";
}

// The log the runner makes is the user's alone, whatever the umask lets.
TEST_F(ScanLocks, TheLogIsMadeReadableAndWritableByTheUserAloneUnderAnyUmask) {
  for (const mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    fs::remove(PathOf("QRN.LOG"));
    fs::remove(PathOf("marks"));
    Write("JOBS.CMD", schedule_);
    const mode_t was = ::umask(mask);
    const ProcessResult r = Scan();
    ::umask(was);
    EXPECT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(PathOf("QRN.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(Read("QRN.LOG").find("job 1 (DUE) ended"), std::string::npos);
  }
}

}  // namespace
}  // namespace quirn

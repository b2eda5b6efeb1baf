// The writers of JOBS.CMD take turns: while another process holds the
// writers' lock (.quirn.lock in the home folder), ordxfer and the editor's save wait
// before they read or write anything, and once it is let go each finishes
// on the file as the holder left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ordxfer/order_record_test_support.h"
#include "ordxfer/ordxfer.h"
#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"
#include "testing/foreign_lock.h"
#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn::testing {
namespace {

namespace fs = std::filesystem;

std::string Job(const std::string& description) { return RecordBytes(DailyJob(description)); }

std::string Order(const std::string& description) { return OrderBytes(WeeklyOrder(description)); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Another writer's new JOBS.CMD, renamed over the old one.
void ReplaceFile(const fs::path& folder, const std::string& bytes) {
  WriteFile(folder / "JOBS.new", bytes);
  fs::rename(folder / "JOBS.new", folder / "JOBS.CMD");
}

// The run fields of record `i` (from 0) as a scan leaves them.
std::string Ran(std::string file, std::size_t i) {
  return file.replace(
      i * sizeof(JobRecord) + offsetof(JobRecord, lastRunDate), 4 * 7,
      Short("122226", 6) + Short("103000", 6) + Short("122326", 6) + Short("020000", 6));
}

// Whether /proc/locks shows a process waiting for an flock on the file of
// inode `inode`: a line "N: -> FLOCK ADVISORY WRITE pid maj:min:inode ...".
bool SomeoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      const std::size_t colon = word.rfind(':');
      if (colon == std::string::npos || word.find(':') == colon) continue;
      if (word.substr(colon + 1) == std::to_string(inode)) return true;
    }
  }
  return false;
}

// The writers' lock held by this process on `folder`'s lock file until it goes.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& folder)
      : fd_(::open((folder / ".quirn.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  ino_t Inode() const {
    struct stat st {};
    EXPECT_EQ(::fstat(fd_, &st), 0);
    return st.st_ino;
  }

 private:
  int fd_;
};

struct WriterCase {
  const char* name;
  std::string program;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::string jobs;    // JOBS.CMD at the start
  std::string orders;  // ORDERS.CMD, when not empty
  // What the lock's holder writes before it lets go, from JOBS.CMD at the start.
  std::function<std::string(const std::string&)> holderWrites;
  // JOBS.CMD after the writer, from the holder's.
  std::function<std::string(const std::string&)> after;
};

std::vector<WriterCase> WriterCases(const fs::path& folder) {
  const std::string three = Job("Gamma") + Job("Alpha") + Job("Beta");
  return {
      // The orders become the schedule, whatever the holder left.
      {"ordxfer",
       QuirnProgram("ordxfer"),
       {{"QUIRN", folder.string()}},
       three,
       Order("From the orders"),
       [](const std::string& jobs) { return Ran(jobs, 0); },
       [](const std::string&) {
         JobRecord job;
         std::memset(static_cast<void*>(&job), 0, sizeof job);
         ConvertOrder(WeeklyOrder("From the orders"), job);
         return std::string(reinterpret_cast<const char*>(&job), sizeof job);
       }},
      // The editor deletes Alpha, the first job of its list, and saves; the
      // holder, as the runner would, gave Beta new run fields, which the save
      // finds only because it looks at the file under the lock.
      {"setquirn",
       fs::path(TestsFolder()) / "setquirn_scripted",
       {},
       three,
       "",
       [](const std::string& jobs) { return Ran(jobs, 2); },
       [](const std::string& holders) {
         return holders.substr(2 * sizeof(JobRecord)) + holders.substr(0, sizeof(JobRecord));
       }},
  };
}

TEST(WritersLock, AWriterWaitsWhileAnotherHoldsItAndWritesOverWhatThatOneLeft) {
  ScratchFolder scratch("lock");
  const fs::path folder = scratch.Path();
  for (const WriterCase& c : WriterCases(folder)) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "JOBS.CMD");
    fs::remove(folder / "ORDERS.CMD");
    WriteFile(folder / "JOBS.CMD", c.jobs);
    if (!c.orders.empty()) WriteFile(folder / "ORDERS.CMD", c.orders);

    HeldLock held(folder);
    PreparedProcess writer(
        {.program = c.program, .folder = folder.string(), .environment = c.environment});
    const pid_t child = StartQuietly(writer);
    ASSERT_GE(child, 0);
    // Blocked on the lock, the writer has neither finished nor touched the file.
    const bool waits = Eventually([&] { return SomeoneWaitsOn(held.Inode()); });
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the writer ended";
    EXPECT_TRUE(waits) << "nobody waits for the lock";
    EXPECT_EQ(ReadWholeFile(folder / "JOBS.CMD"), c.jobs);

    const std::string holders = c.holderWrites(c.jobs);
    ReplaceFile(folder, holders);
    held.Release();
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(ExitCodeOf(status), 0);
    EXPECT_EQ(ReadWholeFile(folder / "JOBS.CMD"), c.after(holders));
  }
}

// Another user who may read the home folder holds an flock on the folder
// itself, where the writers' lock once was: no writer waits for it, and
// each writes its schedule.
TEST(WritersLock, AnotherUsersLockOnTheHomeFolderStopsNoWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hold a lock as another user";
  ScratchFolder scratch("lock");
  const fs::path folder = scratch.Path();
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  for (const WriterCase& c : WriterCases(folder)) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "JOBS.CMD");
    fs::remove(folder / "ORDERS.CMD");
    WriteFile(folder / "JOBS.CMD", c.jobs);
    if (!c.orders.empty()) WriteFile(folder / "ORDERS.CMD", c.orders);

    ForeignLock held(folder.string());
    ASSERT_TRUE(held.Held());
    const ProcessResult r = RunProcess({.program = c.program,
                                        .folder = folder.string(),
                                        .environment = c.environment,
                                        .timeLimitSeconds = 60});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadWholeFile(folder / "JOBS.CMD"), c.after(c.jobs));
  }
}

// The listing and the check write nothing and take no lock: they end while
// a writer holds it.
TEST(WritersLock, TheListingAndTheCheckTakeNone) {
  ScratchFolder scratch("lock");
  const fs::path folder = scratch.Path();
  WriteFile(folder / "JOBS.CMD", Job("Alpha"));
  for (const char* option : {"--list", "--check"}) {
    SCOPED_TRACE(option);
    const ProcessRequest request{.program = QuirnProgram("setquirn"),
                                 .args = {option},
                                 .folder = folder.string(),
                                 .environment = {{"QUIRN", folder.string()}}};
    const int unlocked = RunProcess(request).code;
    HeldLock held(folder);
    PreparedProcess reader(request);
    const pid_t child = StartQuietly(reader);
    ASSERT_GE(child, 0);
    int status = 0;
    const bool ended = Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "it waited for the lock";
    EXPECT_EQ(ExitCodeOf(status), unlocked);
  }
}

}  // namespace
}  // namespace quirn::testing

// What runquirn remembers between scans, tried on the built program: a
// refusal told once a day however often it is met, a flood of them in a few
// lines, the start limit that makes due jobs wait and loses none, a start
// that fails and gets its run back, a keeper stopped before its job's end,
// and runquirn --run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runner/faketime_test_support.h"
#include "runner/runner_home_test_support.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRequest;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// 27 December 2026 is a Sunday.
constexpr const char* kSunday = "2026-12-27 02:00:30";

RecordText Job(const std::string& description, const std::string& frequency,
               const std::string& command, const std::string& nextDate = "122726",
               const std::string& nextTime = "020000") {
  return {.description = description,
          .frequency = frequency,
          .nextRunDate = nextDate,
          .nextRunTime = nextTime,
          .commandPath = command,
          .dayMask = 127};
}

std::string Schedule(const std::vector<RecordText>& jobs) { return testing::ScheduleOf(jobs); }

using testing::CountOf;

class RunquirnState : public testing::RunnerHomeTest {
 protected:
  void SetUp() override { MakeHome("runner-state"); }
  // A script in jobs/ (C:\JOBS\name to the schedule) that first leaves the
  // mark "name job-number" in marks.
  void Script(const std::string& name, const std::string& body) const {
    Write("jobs/" + name,
          "#!/bin/sh\necho \"" + name + " $QUIRN_JOB\" >> '" + PathOf("marks") + "'\n" + body,
          0755);
  }
  std::string Log() const { return Read("QRN.LOG"); }
  int LogLines() const { return CountOf(Log(), "\r\n"); }

  ProcessRequest Request(std::vector<std::string> args, const std::string& when = kSunday,
                         std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    env.emplace_back("QUIRN", folder_);
    env.emplace_back("QUIRN_DRIVE_C", folder_);
    env.emplace_back("QUIRN_MAX_MINUTES", std::nullopt);
    env.emplace_back("QUIRN_MAX_JOBS", std::nullopt);
    env.emplace_back("QUIRN_BATCH", std::nullopt);
    env.emplace_back("TZ", "UTC");
    for (auto& setting : clock_.Environment("@" + when)) env.push_back(std::move(setting));
    return {.program = testing::QuirnProgram("runquirn"),
            .args = std::move(args),
            .folder = folder_,
            .environment = std::move(env),
            .timeLimitSeconds = 120};
  }
  ProcessResult Run(std::vector<std::string> args, const std::string& when = kSunday,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    return testing::RunProcess(Request(std::move(args), when, std::move(env)));
  }

  // How many times each mark was left.
  std::map<std::string, int> Marks() const {
    std::map<std::string, int> marks;
    std::istringstream in(Read("marks"));
    for (std::string line; std::getline(in, line);) ++marks[line];
    return marks;
  }
};

// ---- Refusals ------------------------------------------------------------------

TEST_F(RunquirnState, ARefusedRecordIsToldOnceADayAndAgainWhenItChanges) {
  Script("job.sh", "");
  RecordText bad = Job("BAD", "BOGUS", "C:\\JOBS\\JOB.SH");
  Write("JOBS.CMD", Schedule({bad}));
  // An hour of scans, one a minute.
  for (int minute = 0; minute < 60; ++minute) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-12-27 02:%02d:30", minute);
    ProcessResult r = Run({"--once"}, when);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(CountOf(Log(), "job 1 (BAD) refused, left unchanged: bad frequency"), 1) << Log();
  EXPECT_EQ(LogLines(), 1) << Log();

  // A day on, it is told again.
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:00:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "refused, left unchanged"), 2);
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:01:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "refused, left unchanged"), 2);

  // Another reason, or the record changed, is told at once.
  bad.startTime = "2500";
  bad.endTime = "0100";
  bad.frequency = "HOURLY";
  Write("JOBS.CMD", Schedule({bad}));
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:02:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "refused, left unchanged"), 3) << Log();
  bad.description = "WORSE";
  Write("JOBS.CMD", Schedule({bad}));
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:03:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "job 1 (WORSE) refused"), 1) << Log();

  // Mended, then broken the same way again: told again, as a new fault.
  Write("JOBS.CMD", Schedule({Job("WORSE", "DAILY", "C:\\JOBS\\JOB.SH", "010127")}));
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:04:30").code, 0);
  Write("JOBS.CMD", Schedule({bad}));
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:05:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "job 1 (WORSE) refused"), 2) << Log();
  // The dry run tells every refusal, every time, and remembers nothing.
  ProcessResult due = Run({"--due"}, "2026-12-28 02:06:30");
  EXPECT_EQ(CountOf(due.out, "job 1 (WORSE) refused"), 1) << due.out;
}

TEST_F(RunquirnState, AFloodOfRefusedRecordsIsToldInTwentyOneLines) {
  constexpr int kRecords = 100000;
  std::string bytes;
  bytes.reserve(kRecords * 123);
  for (int i = 0; i < kRecords; ++i) {
    bytes += RecordBytes(Job("BAD " + std::to_string(i), "BOGUS", "C:\\JOBS\\JOB.SH"));
  }
  Write("JOBS.CMD", bytes);
  ProcessResult r = Run({"--once"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LogLines(), 21);
  EXPECT_EQ(CountOf(Log(), "refused, left unchanged: bad frequency"), 20);
  EXPECT_EQ(CountOf(Log(), "job 20 (BAD 19) refused"), 1);
  EXPECT_EQ(CountOf(Log(), "and 99980 more records refused: setquirn --check names them\r\n"), 1);
  // The next scans of the day add nothing.
  ASSERT_EQ(Run({"--once"}, "2026-12-27 02:01:30").code, 0);
  ASSERT_EQ(Run({"--once"}, "2026-12-27 14:01:30").code, 0);
  EXPECT_EQ(LogLines(), 21);
  ASSERT_EQ(Run({"--once"}, "2026-12-28 02:01:30").code, 0);
  EXPECT_EQ(LogLines(), 42);
}

// ---- The start limit ----------------------------------------------------------

TEST_F(RunquirnState, DueJobsBeyondTheLimitWaitAndAllRunOnceEarliestFirst) {
  constexpr int kJobs = 300;
  constexpr int kLimit = 50;
  // Each job says when it starts and ends, so that the test can count how
  // many ran at once, and stays a moment so that scans overlap its run.
  const std::string starts = PathOf("running");
  Write("jobs/job.sh",
        "#!/bin/sh\necho \"+ $QUIRN_JOB\" >> '" + starts +
            "'\nsleep 0.2\necho \"- $QUIRN_JOB\" >> '" + starts + "'\n",
        0755);
  std::vector<RecordText> jobs;
  for (int i = 0; i < kJobs; ++i) {
    // Later records fall due earlier: the earliest start first.
    char time[8];
    std::snprintf(time, sizeof time, "01%02d%02d", (kJobs - 1 - i) / 60, (kJobs - 1 - i) % 60);
    jobs.push_back(Job("JOB " + std::to_string(i), "DAILY", "C:\\JOBS\\JOB.SH", "122726", time));
  }
  Write("JOBS.CMD", Schedule(jobs));
  ProcessResult first = Run({"--once", "--max-jobs", std::to_string(kLimit)});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(CountOf(Log(),
                    "250 due jobs wait for a later scan: at most 50 jobs of this schedule "
                    "run at once (--max-jobs), 0 run now"),
            1)
      << Log();
  WaitForKeepers();
  // The 50 that fell due first ran.
  for (int i = kJobs - kLimit; i < kJobs; ++i) {
    EXPECT_EQ(CountOf(Read("running"), "+ " + std::to_string(i + 1) + "\n"), 1) << i;
  }
  // Scans one after the other, each while some of the jobs the last one
  // started still run; the bound is a guard against a hang.
  int scans = 1;
  for (; scans < 500 && CountOf(Read("running"), "+ ") < kJobs; ++scans) {
    ProcessResult r = Run({"--once"}, kSunday, {{"QUIRN_MAX_JOBS", std::to_string(kLimit)}});
    ASSERT_EQ(r.code, 0) << r.err;
    ::usleep(50000);
  }
  WaitForKeepers();
  EXPECT_LT(scans, 500);
  const std::string running = Read("running");
  for (int i = 1; i <= kJobs; ++i) {
    EXPECT_EQ(CountOf(running, "+ " + std::to_string(i) + "\n"), 1) << "job " << i;
  }
  // Never more than the limit at once.
  int now = 0, most = 0;
  std::istringstream in(running);
  for (std::string line; std::getline(in, line);) {
    now += line[0] == '+' ? 1 : -1;
    most = std::max(most, now);
  }
  EXPECT_LE(most, kLimit);
  EXPECT_GT(most, 1);
  // Every record ran once and moved on to the next day.
  const std::string schedule = Read("JOBS.CMD");
  ASSERT_EQ(schedule.size(), static_cast<std::size_t>(kJobs) * 123);
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(schedule.substr(i * 123 + 52, 14), std::string("\x06") + "122726" + "\x06" + "020030")
        << "last run of job " << i + 1;
    EXPECT_EQ(schedule.substr(i * 123 + 66, 7), std::string("\x06") + "122826");
  }
}

// A process limit of 1 for the scan's own user: no keeper can be forked.
// As root, the scan runs as nobody, whom the limit binds.
TEST_F(RunquirnState, AJobThatCannotStartGetsItsRunBackAndTheScanFails) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  const std::string home = PathOf("home");
  fs::create_directory(home);
  Write("home/job.sh", "#!/bin/sh\necho ran >> '" + home + "/marks'\n", 0755);
  // Due by the machine's own clock, which this test leaves alone: faketime's
  // shared clock is the test's, which another user cannot open.
  const std::string schedule =
      Schedule({Job("FIRST", "DAILY", "C:\\JOB.SH"), Job("LATER", "DAILY", "C:\\JOB.SH", "010179"),
                Job("SECOND", "HOURLY", "C:\\JOB.SH")});
  Write("home/JOBS.CMD", schedule);
  for (const std::string& name :
       {std::string("home"), std::string("home/JOBS.CMD"), std::string("home/job.sh")}) {
    ASSERT_EQ(::chown(PathOf(name).c_str(), user, group), 0) << name;
  }
  auto scan = [&](bool limited) {
    ProcessRequest request{.program = testing::QuirnProgram("runquirn"),
                           .args = {"--once", "--wait"},
                           .folder = home,
                           .environment = {{"QUIRN", home},
                                           {"QUIRN_DRIVE_C", home},
                                           {"QUIRN_MAX_MINUTES", std::nullopt},
                                           {"QUIRN_MAX_JOBS", std::nullopt},
                                           {"HOME", home}},
                           .timeLimitSeconds = 120};
    if (limited) {
      request.args.insert(request.args.begin(), {"--nproc=1", "--", request.program});
      request.program = "/usr/bin/prlimit";
    }
    if (root) request.runAs = {{user, group}};
    return testing::RunProcess(request);
  };
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  ProcessResult r = scan(true);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("runquirn: job 1 (FIRST) not started: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("job 3 (SECOND) not started: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("its last and next run are put back for a later scan"), std::string::npos);
  EXPECT_EQ(testing::ReadWholeFile(home + "/JOBS.CMD"), schedule) << "the runs were not put back";
  EXPECT_FALSE(fs::exists(home + "/marks"));
  const std::string log = testing::ReadWholeFile(home + "/QRN.LOG");
  EXPECT_EQ(CountOf(log, "(FIRST) not started: "), 2) << log;  // as it failed, and put back

  // Without the limit the next scan runs them, once each.
  r = scan(false);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testing::ReadWholeFile(home + "/marks"), "ran\nran\n");
  r = scan(false);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testing::ReadWholeFile(home + "/marks"), "ran\nran\n");
}

// ---- Starts a stopped scan or keeper left -------------------------------------

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

TEST_F(RunquirnState, AKeeperStoppedBeforeItsJobEndedIsToldByTheNextScan) {
  Script("long.sh", "echo $$ > '" + PathOf("pid") + "'\nexec sleep 600\n");
  Write("JOBS.CMD", Schedule({Job("LONG", "HOURLY", "C:\\JOBS\\LONG.SH")}));
  ASSERT_EQ(Run({"--once"}).code, 0);
  pid_t job = -1;
  for (int i = 0; i < 500 && job <= 0; ++i) {
    std::istringstream(Read("pid")) >> job;
    if (job <= 0) ::usleep(10000);
  }
  ASSERT_GT(job, 0);
  const pid_t keeper = ParentOf(job);
  ASSERT_GT(keeper, 1);
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);
  ::kill(-job, SIGKILL);  // its process group
  for (int i = 0; i < 500 && ::kill(keeper, 0) == 0; ++i) ::usleep(10000);
  WaitForKeepers();

  ProcessResult r = Run({"--once"}, "2026-12-27 02:01:30");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountOf(Log(), "job 1: its keeper was stopped; how it ended is unknown"), 1) << Log();
  EXPECT_EQ(Marks()["long.sh 1"], 1) << "started again";
  // Told once.
  ASSERT_EQ(Run({"--once"}, "2026-12-27 02:02:30").code, 0);
  EXPECT_EQ(CountOf(Log(), "its keeper was stopped"), 1);
}

// ---- runquirn --run -------------------------------------------------------------

TEST_F(RunquirnState, RunByHandStartsTheJobNowAndKeepsItsNextRun) {
  Script("job.sh", "exit 0\n");
  const RecordText job = Job("JOB", "DAILY", "C:\\JOBS\\JOB.SH", "010127");
  const RecordText other = Job("OTHER", "DAILY", "C:\\JOBS\\JOB.SH");  // due, not run by --run
  Write("JOBS.CMD", Schedule({other, job}));
  ProcessResult r = Run({"--run", "2", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Marks(), (std::map<std::string, int>{{"job.sh 2", 1}}));
  RecordText ran = job;
  ran.lastRunDate = "122726";
  ran.lastRunTime = "020030";
  EXPECT_EQ(Read("JOBS.CMD"), Schedule({other, ran}));
  EXPECT_EQ(CountOf(Log(), "job 2 (JOB) started by hand"), 1) << Log();
  EXPECT_EQ(CountOf(Log(), "job 2 (JOB) ended, exit status 0"), 1);

  // A number that names no job is a fault of the command line.
  for (const char* number : {"3", "0", "two", "-1"}) {
    r = Run({"--run", number});
    EXPECT_EQ(r.code, 2) << number;
    EXPECT_NE(r.err.find("Usage: runquirn"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Read("JOBS.CMD"), Schedule({other, ran}));
}

TEST_F(RunquirnState, RunByHandWithWaitExitsAsTheJobDid) {
  struct WaitCase {
    std::string body;
    std::vector<std::string> options;
    int code;
    std::string logged;
  };
  const WaitCase cases[] = {
      {"exit 0\n", {}, 0, "ended, exit status 0"},
      {"exit 3\n", {}, 3, "ended, exit status 3"},
      {"kill -KILL $$\n", {}, 137, "ended, killed by signal 9"},
      {"kill -TERM $$\n", {}, 143, "ended, killed by signal 15"},
      // Under faketime at sixty times the speed a minute passes in a second.
      {"sleep 600\n", {"--max-minutes", "1"}, 124, "timeout: "},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.body);
    Script("job.sh", c.body);
    Write("JOBS.CMD", Schedule({Job("JOB", "DAILY", "C:\\JOBS\\JOB.SH", "010127")}));
    std::vector<std::string> args = {"--run", "1", "--wait"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string logBefore = Log();
    ProcessResult r = Run(args, c.options.empty() ? kSunday : std::string(kSunday) + " x60");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(CountOf(Log().substr(logBefore.size()), c.logged), 1) << Log();
  }
}

TEST_F(RunquirnState, RunByHandOfARunningJobIsRefused) {
  Script("long.sh", "i=0; while [ ! -e '" + PathOf("go") +
                        "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n");
  const RecordText job = Job("LONG", "DAILY", "C:\\JOBS\\LONG.SH", "010127");
  Write("JOBS.CMD", Schedule({job}));
  ProcessResult first = Run({"--run", "1"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string schedule = Read("JOBS.CMD");
  ProcessResult second = Run({"--run", "1"}, "2026-12-27 02:05:00");
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "runquirn: job 1 (LONG) is still running; not started again\n");
  EXPECT_EQ(Read("JOBS.CMD"), schedule) << "its last run was changed";
  // A limit of one job at once, taken by it, refuses another job too.
  Script("short.sh", "");
  Write("JOBS.CMD", schedule + RecordBytes(Job("SHORT", "DAILY", "C:\\JOBS\\SHORT.SH", "010127")));
  ProcessResult third = Run({"--run", "2", "--max-jobs", "1"});
  EXPECT_EQ(third.code, 1);
  EXPECT_NE(third.err.find("job 2 not started by hand: 1 jobs of this schedule run, at most 1 "
                           "at once (--max-jobs)"),
            std::string::npos)
      << third.err;
  Write("go", "");
  WaitForKeepers();
  EXPECT_EQ(Marks(), (std::map<std::string, int>{{"long.sh 1", 1}}));
}

}  // namespace
}  // namespace quirn

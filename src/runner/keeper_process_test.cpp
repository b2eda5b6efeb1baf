// The keeper as a process, with real jobs: what a job leaves behind after
// setsid or a double fork is stopped at its end or kept with
// QUIRN_LEFTOVERS=keep, a time limit stops the whole tree, a keeper killed
// leaves its job running, holding its slot and writing its output, and a job
// gets no descriptor but its streams and its lock. The clock runs sixty
// times fast where a grace of 30 s is to pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/faketime_test_support.h"
#include "runner/job_launch.h"
#include "runner/runner.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

constexpr const char* kSunday = "2026-12-27 02:00:30";
constexpr const char* kSundayFast = "2026-12-27 02:00:30 x60";
constexpr const char* kMonday = "2026-12-28 02:00:30";

std::string DailyJob(const std::string& description, const std::string& command) {
  return testing::RecordBytes({.description = description,
                               .frequency = "DAILY",
                               .nextRunDate = "122726",
                               .nextRunTime = "020000",
                               .commandPath = command,
                               .dayMask = 127});
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Until `done` holds, or `seconds` (a hang guard) have passed.
bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(clock_.Ready());
    ::chmod(folder_.Path().c_str(), 0755);
    fs::create_directory(PathOf("jobs"));
  }
  void TearDown() override {
    // Whatever a failed case left running goes, so that nothing outlives
    // the test; then no keeper holds a lock.
    for (const char* name : {"left", "job.pid", "keeper.pid"}) {
      for (pid_t pid : Pids(name)) ::kill(pid, SIGKILL);
    }
    Write("go", "");
    WaitForLocks();
  }

  std::string PathOf(const std::string& name) const { return folder_.PathOf(name); }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    testing::WriteWholeFile(PathOf(name), bytes, mode);
  }
  std::string Read(const std::string& name) const { return testing::ReadFileIfThere(PathOf(name)); }
  // jobs/name, C:\JOBS\NAME to the schedule; `$H` in the body is the home folder.
  void Script(const std::string& name, const std::string& body) const {
    Write("jobs/" + name, "#!/bin/sh\nH='" + folder_.Path() + "'\n" + body, 0755);
  }
  std::vector<pid_t> Pids(const std::string& name) const {
    std::vector<pid_t> pids;
    std::istringstream in(Read(name));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    return pids;
  }
  int Lines(const std::string& name) const {
    const std::string text = Read(name);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  ProcessResult Run(std::vector<std::string> args, const std::string& when = kSunday,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    env.emplace_back("QUIRN", folder_.Path());
    env.emplace_back("QUIRN_DRIVE_C", folder_.Path());
    env.emplace_back("QUIRN_MAX_MINUTES", std::nullopt);
    env.emplace_back("QUIRN_BATCH", std::nullopt);
    env.emplace_back("TZ", "UTC");
    for (auto& setting : clock_.Environment("@" + when)) env.push_back(std::move(setting));
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = folder_.Path(),
                                .environment = std::move(env),
                                .timeLimitSeconds = 60});
  }

  std::string LockPath(const std::string& description, const std::string& command) const {
    return PathOf("RUNS/" + JobRunName(description, command) + ".lock");
  }
  std::string OutputName(const std::string& description, const std::string& command) const {
    return "RUNS/" + JobRunName(description, command) + ".out";
  }
  // Whether someone holds the lock, as a scan would find it.
  static bool Held(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }
  void WaitForLocks() const {
    if (!fs::exists(PathOf("RUNS"))) return;
    for (const auto& entry : fs::directory_iterator(PathOf("RUNS"))) {
      if (entry.path().extension() != ".lock") continue;
      EXPECT_TRUE(WaitUntil([&] { return !Held(entry.path()); }, 30)) << entry.path();
    }
  }

  // The run's end line, "" when there is none or more than one.
  std::string EndLine() const {
    std::istringstream in(Read("QRN.LOG"));
    std::string found;
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(") ended, ") != std::string::npos) {
        found = line;
        ++count;
      }
    }
    return count == 1 ? found : "";
  }
  // Whether the end line tells `how` the job ended and, after the seconds
  // the clock took, `rest` before its output file.
  void ExpectEnd(const std::string& job, const std::string& how, const std::string& rest) const {
    const std::string line = EndLine();
    const std::string start = job + " ended, " + how + ", after ";
    const std::size_t at = line.find(start);
    ASSERT_NE(at, std::string::npos) << Read("QRN.LOG");
    const std::size_t seconds = line.find(" s", at + start.size());
    ASSERT_NE(seconds, std::string::npos) << line;
    EXPECT_EQ(line.substr(seconds + 2, rest.size() + 10), rest + ", output R") << line;
  }
  int LogCount(const std::string& text) const {
    const std::string log = Read("QRN.LOG");
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  testing::ScratchFolder folder_{"keeper"};
  testing::FaketimeShare clock_;
};

// Each leftover writes its pid to $H/left; the job waits for all of them
// to be there before it ends, so that the count is the same at every run.
std::string Leftovers(const std::string& starts, int count) {
  return starts + "while [ \"$(cat \"$H/left\" 2>/dev/null | wc -l)\" -lt " +
         std::to_string(count) + " ]; do sleep 0.01; done\n";
}

// One process that lives on: "setsid" or a double fork, ignoring SIGTERM
// or not. Its own stdout is the job's output file.
std::string Escape(const std::string& how, bool ignoreTerm) {
  const std::string body = std::string("sh -c '") + (ignoreTerm ? "trap \"\" TERM; " : "") +
                           "echo $$ >> \"$H/left\"; exec sleep 4000'";
  if (how == "setsid") return "H=\"$H\" setsid " + body + " &\n";
  // The subshell that forks it ends at once; the job waits for it, so that
  // only the daemon is left.
  return "( H=\"$H\" " + body + " & )\n";
}

TEST_F(Keeper, WhatAJobLeavesBehindIsStoppedAtItsEnd) {
  struct LeftCase {
    const char* name;
    std::string starts;
    int count;
  };
  const LeftCase cases[] = {
      {"a daemon by double fork", Escape("fork", false), 1},
      {"a setsid escape", Escape("setsid", false), 1},
      {"two, one of them deaf to SIGTERM", Escape("setsid", true) + Escape("fork", false), 2},
      // Stopped (SIGSTOP) before the job ends: SIGCONT lets it act on its
      // SIGTERM at once.
      {"a stopped one",
       "H=\"$H\" setsid sh -c 'echo $$ >> \"$H/left\"; kill -STOP $$; exec sleep 4000' &\n"
       "until grep -q '^State:.T' /proc/$(cat \"$H/left\" 2>/dev/null)/status 2>/dev/null; do "
       "sleep 0.01; done\n",
       1},
      {"nothing left", "", 0},
  };
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(PathOf("left"), ignored);
    fs::remove(PathOf("QRN.LOG"), ignored);
    Script("d.sh", "echo begun\n" + Leftovers(c.starts, c.count) + "echo done\n");
    Write("JOBS.CMD", DailyJob("DAEMON", "C:\\JOBS\\D.SH"));
    ProcessResult r = Run({"--once", "--wait"}, kSundayFast);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(Lines("left"), c.count);
    for (pid_t pid : Pids("left")) EXPECT_FALSE(Alive(pid)) << pid << " outlived the run";
    ExpectEnd("job 1 (DAEMON)", "exit status 0",
              c.count == 0   ? ""
              : c.count == 1 ? ", 1 process left behind, stopped"
                             : ", 2 processes left behind, stopped");
    EXPECT_EQ(LogCount("SIGKILL sent to 1 process still there 30 s after SIGTERM"),
              c.name == std::string("two, one of them deaf to SIGTERM") ? 1 : 0)
        << Read("QRN.LOG");
    EXPECT_EQ(LogCount("timeout"), 0);
    EXPECT_EQ(Read(OutputName("DAEMON", "C:\\JOBS\\D.SH")), "begun\ndone\n");
  }
}

TEST_F(Keeper, AtItsTimeLimitTheWholeTreeIsStoppedAlsoWhenItsFirstProcessIsGone) {
  struct LimitCase {
    const char* name;
    std::string body;
    std::string leftovers;  // QUIRN_LEFTOVERS
    std::string how;
    std::string left;  // what the end line says of leftovers; unchecked for "?"
    int killed;        // processes that needed SIGKILL
  };
  const LimitCase cases[] = {
      // The job's own process ends at the SIGTERM; what it left ignores it.
      {"first process ends at the SIGTERM",
       Leftovers(Escape("setsid", true), 1) + "exec sleep 4000\n", "",
       "killed by signal 15 (SIGTERM)", ", 1 process left behind, stopped", 1},
      // The first process ended long before; what it left is kept, and
      // deaf to SIGTERM.
      {"first process gone before, the rest kept",
       Leftovers(Escape("fork", true) + Escape("setsid", false), 2), "keep", "exit status 0",
       ", 2 processes left behind, stopped", 1},
      // Everything ignores SIGTERM, the job's own process too.
      {"all deaf to SIGTERM",
       "trap '' TERM\n" + Leftovers(Escape("setsid", true), 1) + "sleep 4000\n", "",
       // All die at once: how many were left when the first was reaped varies.
       "killed by signal 9 (SIGKILL)", "?", 3},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(PathOf("left"), ignored);
    fs::remove(PathOf("QRN.LOG"), ignored);
    Script("slow.sh", c.body);
    Write("JOBS.CMD", DailyJob("SLOW", "C:\\JOBS\\SLOW.SH"));
    ProcessResult r = Run({"--once", "--wait", "--max-minutes", "1"}, kSundayFast,
                          {{"QUIRN_LEFTOVERS", c.leftovers}});
    EXPECT_EQ(r.code, 3) << "a timeout is a failure to --wait: " << r.err;
    for (pid_t pid : Pids("left")) EXPECT_FALSE(Alive(pid)) << pid << " outlived the timeout";
    EXPECT_EQ(LogCount("timeout: job 1 (SLOW) still running after 1 min; SIGTERM sent to its "), 1)
        << Read("QRN.LOG");
    EXPECT_EQ(LogCount("job 1 (SLOW): SIGKILL sent to " + std::to_string(c.killed) +
                       (c.killed == 1 ? " process" : " processes") + " still there 30 s after"),
              1)
        << Read("QRN.LOG");
    if (c.left == "?") {
      EXPECT_NE(EndLine().find("job 1 (SLOW) ended, " + c.how + ", after "), std::string::npos)
          << Read("QRN.LOG");
    } else {
      ExpectEnd("job 1 (SLOW)", c.how, c.left);
    }
  }
}

TEST_F(Keeper, LeftoversKeptCountAsTheRunUntilTheLastHasEnded) {
  const std::string command = "C:\\JOBS\\D.SH";
  Script("d.sh",
         "echo $$ > \"$H/job.pid\"\n"
         "H=\"$H\" setsid sh -c 'echo $$ >> \"$H/left\"; "
         "while [ ! -e \"$H/go\" ]; do sleep 0.05; done; echo the daemon ends' &\n" +
             Leftovers("", 1) + "echo the job ends\n");
  Write("JOBS.CMD", DailyJob("DAEMON", command));
  ProcessResult r = Run({"--once"}, kSunday, {{"QUIRN_LEFTOVERS", "keep"}});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(WaitUntil([&] { return Lines("left") == 1 && Lines("job.pid") == 1; }));
  const pid_t job = Pids("job.pid").at(0);
  ASSERT_TRUE(WaitUntil([&] { return !Alive(job); })) << "the job's own process ends";
  const pid_t daemon = Pids("left").at(0);
  EXPECT_TRUE(Alive(daemon));
  EXPECT_TRUE(Held(LockPath("DAEMON", command))) << "the run goes on while its daemon does";
  EXPECT_EQ(LogCount("ended"), 0) << "the end line comes with the last process";

  // The next slot finds it still running, and it counts against the limit
  // of jobs at once: another due job waits.
  Script("other.sh", "");
  Write("JOBS.CMD", Read("JOBS.CMD") + DailyJob("OTHER", "C:\\JOBS\\OTHER.SH"));
  r = Run({"--once", "--max-jobs", "1"}, kMonday, {{"QUIRN_LEFTOVERS", "keep"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LogCount("job 1 (DAEMON) missed: still running"), 1) << Read("QRN.LOG");
  EXPECT_EQ(LogCount("1 due job waits for a later scan: at most 1 jobs of this schedule run at "
                     "once (--max-jobs), 1 run now"),
            1)
      << Read("QRN.LOG");
  EXPECT_EQ(LogCount("started"), 1);

  Write("go", "");
  ASSERT_TRUE(WaitUntil([&] { return !Held(LockPath("DAEMON", command)); }));
  // The daemon's loop has a sleep of its own at times: one process or two.
  EXPECT_NE(EndLine().find(" left behind, kept, the last ended after "), std::string::npos)
      << Read("QRN.LOG");
  EXPECT_EQ(EndLine().find("job 1 (DAEMON) ended, exit status 0, after "), 32u) << EndLine();
  EXPECT_EQ(Read(OutputName("DAEMON", command)), "the job ends\nthe daemon ends\n");
}

TEST_F(Keeper, LeftoversTakeStopOrKeepAndNothingElse) {
  Write("JOBS.CMD", DailyJob("JOB", "C:\\JOBS\\JOB.SH"));
  ProcessResult r = Run({"--once"}, kSunday, {{"QUIRN_LEFTOVERS", "yes"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUIRN_LEFTOVERS is \"stop\" or \"keep\": yes."), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(PathOf("RUNS")));
  // A job started by hand keeps the same rule.
  r = Run({"--run", "1"}, kSunday, {{"QUIRN_LEFTOVERS", "Keep"}});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QUIRN_LEFTOVERS is \"stop\" or \"keep\": Keep."), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(PathOf("RUNS")));
  r = Run({"--once", "--wait"}, kSunday, {{"QUIRN_LEFTOVERS", "stop"}});
  EXPECT_EQ(r.code, 0) << r.err;
}

// A keeper that dies leaves its job running: the job holds its own lock, so
// the next slot finds it still running, and writes its output file itself,
// so it dies of no broken pipe. The scan after its end tells what is known.
TEST_F(Keeper, AKeeperKilledLeavesItsJobRunningHoldingItsSlotAndWriting) {
  const std::string command = "C:\\JOBS\\LONG.SH";
  Script("long.sh",
         "echo $PPID > \"$H/keeper.pid\"\n"
         "echo $$ > \"$H/job.pid\"\n"
         "echo before\n"
         "while [ ! -e \"$H/go\" ]; do sleep 0.05; done\n"
         "echo after; echo after >&2\n"
         "echo finished > \"$H/finished\"\n");
  Write("JOBS.CMD", DailyJob("LONG", command));
  ProcessResult r = Run({"--once"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(WaitUntil([&] { return Lines("keeper.pid") == 1 && Lines("job.pid") == 1; }));
  const pid_t keeper = Pids("keeper.pid").at(0);
  const pid_t job = Pids("job.pid").at(0);
  // The job runs before its keeper has marked it started; killed before
  // that, the keeper would leave a run that never started.
  const std::string lock = LockPath("LONG", command);
  ASSERT_TRUE(WaitUntil([&] {
    return testing::ReadWholeFile(lock).rfind(std::to_string(job) + " ", 0) == 0;
  })) << testing::ReadWholeFile(lock);
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Alive(keeper); }));
  EXPECT_TRUE(Alive(job)) << "the job died with its keeper";
  EXPECT_TRUE(Held(LockPath("LONG", command)));

  r = Run({"--once"}, kMonday);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LogCount("job 1 (LONG) missed: still running"), 1) << Read("QRN.LOG");
  EXPECT_EQ(LogCount("started"), 1) << "started again";

  Write("go", "");
  ASSERT_TRUE(WaitUntil([&] { return !Held(LockPath("LONG", command)); }));
  EXPECT_EQ(Read("finished"), "finished\n") << "the job did not write to its end";
  EXPECT_EQ(Read(OutputName("LONG", command)), "before\nafter\nafter\n");
  // No keeper told the end: the next scan says so, once.
  EXPECT_EQ(LogCount(") ended"), 0);
  for (const char* when : {"2026-12-28 02:05:00", "2026-12-28 02:06:00"}) {
    r = Run({"--once", "--wait"}, when);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(LogCount("job 1: its keeper was stopped; how it ended is unknown"), 1)
      << Read("QRN.LOG");
}

// Someone else holds QRN.LOG's lock: the job is not held up, whatever it
// writes, and the keeper's lines go in once the log is free.
TEST_F(Keeper, ALogHeldByAnotherDoesNotHoldTheJobUp) {
  const std::string command = "C:\\JOBS\\LOUD.SH";
  Script("loud.sh", "head -c 3000000 /dev/zero | tr '\\0' x\necho finished > \"$H/finished\"\n");
  Write("JOBS.CMD", DailyJob("LOUD", command));
  Write("QRN.LOG", "");
  const int log = ::open(PathOf("QRN.LOG").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(log, 0);
  ASSERT_EQ(::flock(log, LOCK_EX), 0);
  const auto held = std::chrono::steady_clock::now();
  ProcessResult r = Run({"--once"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(WaitUntil([&] { return Lines("finished") == 1; })) << "the job waited for the log";
  // The output is cut while the log waits, too.
  EXPECT_TRUE(WaitUntil([&] {
    return fs::file_size(PathOf(OutputName("LOUD", command))) ==
           static_cast<std::uintmax_t>(kOutputLimit + kOutputCutNote.size());
  }));
  EXPECT_EQ(Read("QRN.LOG"), "");
  EXPECT_TRUE(Held(LockPath("LOUD", command))) << "the run lasts until its lines are in";
  const bool briefly = std::chrono::steady_clock::now() - held < std::chrono::seconds(2);
  ::close(log);
  WaitForLocks();
  // Lines wait a few seconds for a busy log, then go without it: on a
  // machine slow enough to hold the log that long they may be gone.
  if (briefly) {
    EXPECT_EQ(LogCount("job 1 (LOUD) started"), 1);
    ExpectEnd("job 1 (LOUD)", "exit status 0", "");
  }
  EXPECT_EQ(Read(OutputName("LOUD", command)),
            std::string(kOutputLimit, 'x') + std::string(kOutputCutNote));
}

TEST_F(Keeper, AJobGetsOnlyItsStreamsAndItsLock) {
  const std::string command = "C:\\JOBS\\FDS.SH";
  Script("fds.sh", "exec ls -l /proc/self/fd/\n");
  Write("JOBS.CMD", DailyJob("FDS", command));
  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string home = fs::canonical(folder_.Path()).string();
  std::map<int, std::string> seen;
  std::istringstream in(Read(OutputName("FDS", command)));
  for (std::string line; std::getline(in, line);) {
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::size_t number = line.rfind(' ', arrow - 1) + 1;
    const std::string target = line.substr(arrow + 4);
    // ls's own look at the folder, and the test's clock in every process.
    if (target.starts_with("/proc/") || target.starts_with("/dev/shm/quirn_test_")) continue;
    seen[std::stoi(line.substr(number, arrow - number))] = target;
  }
  const std::string runs = home + "/RUNS/" + JobRunName("FDS", command);
  EXPECT_EQ(seen,
            (std::map<int, std::string>{
                {0, "/dev/null"}, {1, runs + ".out"}, {2, runs + ".out"}, {3, runs + ".lock"}}));
}

}  // namespace
}  // namespace quirn

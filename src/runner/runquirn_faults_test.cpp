// A scan under injected faults and kills: the fault library fails, or kills
// the scan (or its keeper) at, its first, second, ... write, fsync, rename,
// close, create and link under the home folder, until a run no longer
// reaches the fault. After every run JOBS.CMD is the old file or the new one,
// whole; a job never starts while the old file stands, and with the next
// scan it has run once at most: the fields are written back before a job
// starts, so no kill makes a job run twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/faketime_test_support.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRequest;
using testing::ProcessResult;

// The clock stands still at this time.
constexpr const char* kWhen = "2026-12-27 02:00:30";
constexpr int kMostCalls = 200;

using testing::FaultLibrary;

std::string MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "quirn-runner-faults-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

std::string ReadOr(const fs::path& path) {
  return fs::exists(path) ? testing::ReadWholeFile(path) : std::string();
}

using testing::CountOf;

// The home folder with the schedule; the job and the marks it leaves lie
// outside it, where the fault library does not count.
class ScanUnderFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(clock_.Ready());
    ASSERT_EQ(::access(FaultLibrary().c_str(), R_OK), 0) << FaultLibrary();
    drive_ = MakeFolder();
    std::ofstream(drive_ + "/job.sh") << "#!/bin/sh\necho ran >> '" << drive_
                                      << "/marks'\necho $QUIRN_JOB >> '" << drive_ << "/runs'\n";
    fs::permissions(drive_ + "/job.sh", fs::perms(0755));
    oldJobs_.clear();
    for (int i = 0; i < dueJobs_; ++i) {
      oldJobs_ +=
          testing::RecordBytes({.description = i == 0 ? "NIGHTLY" : "NIGHTLY " + std::to_string(i),
                                .frequency = "DAILY",
                                .nextRunDate = "122726",
                                .nextRunTime = "020000",
                                .commandPath = "C:\\JOB.SH",
                                .dayMask = 127});
    }
    if (withRefused_) {
      // Refused at every scan, told once: the told refusals are written.
      oldJobs_ += testing::RecordBytes({.description = "BAD",
                                        .frequency = "BOGUS",
                                        .nextRunDate = "122726",
                                        .nextRunTime = "020000",
                                        .commandPath = "C:\\JOB.SH",
                                        .dayMask = 127});
    }
    oldJobs_ += testing::RecordBytes({.description = "LATER",
                                      .frequency = "DAILY",
                                      .nextRunDate = "010127",
                                      .nextRunTime = "020000",
                                      .commandPath = "C:\\JOB.SH",
                                      .dayMask = 127});
    // The new file, as a clean scan writes it.
    const std::string home = MakeFolder();
    Prepare(home);
    ProcessResult clean = testing::RunProcess(Request(home));
    ASSERT_EQ(clean.code, 0) << clean.err;
    WaitForKeepers(home);
    newJobs_ = ReadOr(home + "/JOBS.CMD");
    ASSERT_NE(newJobs_, oldJobs_);
    ASSERT_EQ(CountOf(ReadOr(drive_ + "/marks"), "ran\n"), dueJobs_);
    fs::remove_all(home);
    fs::remove(drive_ + "/marks");
    fs::remove(drive_ + "/runs");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!drive_.empty()) fs::remove_all(drive_, ignored);
  }

  void Prepare(const std::string& home) const {
    std::ofstream(home + "/JOBS.CMD", std::ios::binary) << oldJobs_;
  }
  ProcessRequest Request(const std::string& home, const std::string& preload = "") const {
    ProcessRequest request{
        .program = testing::QuirnProgram("runquirn"),
        .args = {"--once", "--wait"},
        .folder = home,
        .environment = {{"QUIRN", home}, {"QUIRN_DRIVE_C", drive_}, {"TZ", "UTC"}}};
    for (auto& setting : clock_.Environment(kWhen, preload)) {
      request.environment.push_back(std::move(setting));
    }
    return request;
  }
  // Until no process of the run is left: a killed keeper leaves its job
  // running on its own, so its lock says nothing. Every process a scan
  // starts, the jobs included, has the scan's QUIRN in its environment; a
  // process in the middle of its exec shows none for a moment, so the
  // processes are looked for until three looks in a row find none.
  static void WaitForKeepers(const std::string& home) {
    const std::string mark = "QUIRN=" + home + std::string(1, '\0');
    int quiet = 0;
    for (int round = 0; round < 6000; ++round) {
      bool any = false;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)),
                               std::istreambuf_iterator<char>());
        if (text.rfind(mark, 0) == 0 ||
            text.find(std::string(1, '\0') + mark) != std::string::npos) {
          any = true;
          break;
        }
      }
      quiet = any ? 0 : quiet + 1;
      if (quiet == 3) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "a process of the run is still there after a minute";
  }

  struct Outcome {
    ProcessResult result;
    bool reached = false;
    std::string jobs;                   // JOBS.CMD after the run
    int marks = 0;                      // runs of the job
    std::map<std::string, int> runsOf;  // by job number
    std::string log;
    std::vector<std::string> strays;  // names in the home folder besides the expected
    std::string how;
  };

  // One run with the fault at call `n` of `kind`; then, given `after`, one
  // more scan without a fault, whose outcome goes there. With
  // `afterOnlyOnFailure` that scan is made only when the run failed or ran
  // nothing; else `after` is the run's own outcome.
  Outcome RunWithFault(const std::string& kind, int n, const std::string& mode,
                       const std::string& error, Outcome* after = nullptr,
                       bool afterOnlyOnFailure = false) const {
    Outcome run;
    const std::string home = MakeFolder();
    const std::string report = drive_ + "/reached";
    std::error_code ignored;
    fs::remove(report, ignored);
    fs::remove(drive_ + "/marks", ignored);
    fs::remove(drive_ + "/runs", ignored);
    Prepare(home);
    ProcessRequest request = Request(home, FaultLibrary());
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"QUIRN_FAULT_CALL", kind},
                                                          {"QUIRN_FAULT_N", std::to_string(n)},
                                                          {"QUIRN_FAULT_MODE", mode},
                                                          {"QUIRN_FAULT_ERRNO", error},
                                                          {"QUIRN_FAULT_UNDER", home},
                                                          {"QUIRN_FAULT_REPORT", report}}) {
      request.environment.emplace_back(name, value);
    }
    run.result = testing::RunProcess(request);
    WaitForKeepers(home);
    run.reached = fs::exists(report);
    auto look = [&](Outcome& o) {
      o.jobs = ReadOr(home + "/JOBS.CMD");
      o.marks = CountOf(ReadOr(drive_ + "/marks"), "ran\n");
      o.runsOf.clear();
      std::istringstream runs(ReadOr(drive_ + "/runs"));
      for (std::string line; std::getline(runs, line);) ++o.runsOf[line];
      o.log = ReadOr(home + "/QRN.LOG");
      o.strays.clear();
      for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (name != "JOBS.CMD" && name != "QRN.LOG" && name != "RUNS" &&
            !testing::IsTheWritersLockFile(entry.path())) {
          o.strays.push_back(name);
        }
      }
    };
    look(run);
    if (after != nullptr) *after = run;
    run.how = "fault: " + kind + " #" + std::to_string(n) + " " + mode + " " + error + "; exit " +
              std::to_string(run.result.code) + ", stderr: " + run.result.err;
    if (after != nullptr && (run.result.code != 0 || run.marks == 0 || !afterOnlyOnFailure)) {
      after->result = testing::RunProcess(Request(home));
      WaitForKeepers(home);
      look(*after);
    }
    fs::remove_all(home, ignored);
    return run;
  }

  // Every line of the log is whole: the stamp, the runner's mark, CR LF.
  static void ExpectWholeLines(const std::string& log, const std::string& how) {
    std::size_t at = 0;
    while (at < log.size()) {
      const std::size_t end = log.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "a line cut short in QRN.LOG\n" << how;
      const std::string line = log.substr(at, end - at);
      EXPECT_EQ(line.rfind("27-Dec-26 02:00:30 - runquirn : ", 0), 0u) << line << "\n" << how;
      at = end + 2;
    }
  }

  void ExpectOldOrNew(const Outcome& run) const {
    EXPECT_TRUE(run.jobs == oldJobs_ || run.jobs == newJobs_)
        << "JOBS.CMD is neither the old file nor the new one (" << run.jobs.size() << " bytes)\n"
        << run.how;
    EXPECT_LE(run.marks, 1) << run.how;
    if (run.jobs == oldJobs_) {
      EXPECT_EQ(run.marks, 0) << "a job ran from the old file\n" << run.how;
    }
    ExpectWholeLines(run.log, run.how);
  }

  int dueJobs_ = 1;
  bool withRefused_ = false;
  std::string drive_;
  std::string oldJobs_;
  std::string newJobs_;
  testing::FaketimeShare clock_;
};

const std::vector<std::string> kKinds = {"write", "fsync", "rename", "close", "create", "link"};

void PrintCalls(const std::string& kind, int count) {
  std::printf("  calls counted: %s=%d\n", kind.c_str(), count);
}

// One kind of call a test, so that the kinds run side by side.
class ScanOfOneUnderFaults : public ScanUnderFaults,
                             public ::testing::WithParamInterface<std::string> {};

TEST_P(ScanOfOneUnderFaults, AFailedCallLeavesTheOldScheduleOrTheNewOneAndIsReported) {
  struct Failure {
    std::string mode, error;
  };
  const Failure failures[] = {
      {"fail", "ENOSPC"}, {"fail", "EIO"}, {"once", "EIO"}, {"short", "ENOSPC"}};
  const std::string& kind = GetParam();
  int calls = 0;
  {
    for (const Failure& failure : failures) {
      if (failure.mode == "short" && kind != "write") continue;
      int n = 1;
      for (; n <= kMostCalls; ++n) {
        Outcome next;
        const Outcome run = RunWithFault(kind, n, failure.mode, failure.error, &next, true);
        calls = n - 1;
        ExpectOldOrNew(run);
        // Whatever failed, the next scan leaves the job run once: started
        // by it when the failed scan did not start it.
        EXPECT_EQ(next.marks, 1) << run.how;
        EXPECT_EQ(next.jobs, newJobs_) << run.how;
        EXPECT_TRUE(run.strays.empty()) << run.strays.front() << " left behind\n" << run.how;
        if (!run.reached) {
          EXPECT_EQ(run.result.code, 0) << run.how;
          EXPECT_EQ(run.jobs, newJobs_) << run.how;
          EXPECT_EQ(run.marks, 1) << run.how;
          break;
        }
        if (run.result.code == 0) {
          EXPECT_EQ(run.jobs, newJobs_) << "success reported without the new file\n" << run.how;
          EXPECT_EQ(run.result.err, "") << run.how;
        } else {
          EXPECT_EQ(run.result.code, 1) << run.how;
          EXPECT_NE(run.result.err, "") << "a failure without a message\n" << run.how;
          if (run.jobs != oldJobs_) {
            // Moved on but not started, when the start failed and so did
            // the write that was to put its run back: the next scan starts
            // it late.
            EXPECT_EQ(run.marks, 0) << run.how;
            EXPECT_NE(run.result.err.find("the next scan starts it late"), std::string::npos)
                << run.how;
          }
        }
        if (HasFailure()) return;
      }
      EXPECT_LE(n, kMostCalls) << kind;
    }
  }
  PrintCalls(kind, calls);
  if (kind == "write" || kind == "rename") {
    EXPECT_GT(calls, 0) << "the fault library saw no " << kind;
  }
}

TEST_P(ScanOfOneUnderFaults, AKillAtAnyCallLeavesAWholeScheduleAndNoJobRunsTwice) {
  const std::string& kind = GetParam();
  int calls = 0;
  {
    for (const std::string kill : {"kill-before", "kill-after"}) {
      int n = 1;
      for (; n <= kMostCalls; ++n) {
        Outcome next;
        const Outcome run = RunWithFault(kind, n, kill, "ENOSPC", &next);
        calls = n - 1;
        ExpectOldOrNew(run);
        if (!run.reached) {
          EXPECT_EQ(run.jobs, newJobs_) << run.how;
          break;
        }
        // The next scan finishes what the killed one left: the new file,
        // nothing stray, and the job run once: by the next scan when the
        // killed one did not start it. Only a keeper killed after it marked
        // the job as starting, before the job's start, may leave it unrun,
        // and then the next scan says so.
        EXPECT_EQ(next.result.code, 0) << next.result.err << "\n" << run.how;
        EXPECT_EQ(next.jobs, newJobs_) << run.how;
        EXPECT_TRUE(next.strays.empty()) << next.strays.front() << " stays\n" << run.how;
        if (next.marks == 0) {
          EXPECT_NE(next.log.find("job 1: its keeper was stopped; how it ended is unknown"),
                    std::string::npos)
              << "a run lost without a word\n"
              << run.how;
        } else {
          EXPECT_EQ(next.marks, 1) << "the job ran twice\n" << run.how;
        }
        if (HasFailure()) return;
      }
      EXPECT_LE(n, kMostCalls) << kind;
    }
  }
  PrintCalls(kind, calls);
  if (kind == "write") {
    EXPECT_GT(calls, 0) << "the fault library saw no write";
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ScanOfOneUnderFaults, ::testing::ValuesIn(kKinds));

// Three due jobs and a refused record, a fault at every call of one kind: a
// scan failed or killed anywhere, from its first write to its last keeper's
// start, and then a scan without a fault, leave each due job run exactly
// once. (Between the two, JOBS.CMD may hold some runs put back and others
// not.) Only a keeper killed between its job's starting mark and the job's
// start can leave a job unrun, and then the next scan says so.
class ScanOfManyUnderFaults : public ScanUnderFaults,
                              public ::testing::WithParamInterface<std::string> {
 protected:
  ScanOfManyUnderFaults() {
    dueJobs_ = 3;
    withRefused_ = true;
  }

  void ExpectEachRunOnce(const Outcome& next, const std::string& how) const {
    EXPECT_EQ(next.jobs, newJobs_) << how;
    for (int job = 1; job <= dueJobs_; ++job) {
      const int runs =
          next.runsOf.count(std::to_string(job)) ? next.runsOf.at(std::to_string(job)) : 0;
      if (runs == 0) {
        EXPECT_NE(next.log.find("job " + std::to_string(job) +
                                ": its keeper was stopped; how it ended is unknown"),
                  std::string::npos)
            << "job " << job << " lost without a word\n"
            << how;
      } else {
        EXPECT_EQ(runs, 1) << "job " << job << " ran twice\n" << how;
      }
    }
  }
};

TEST_P(ScanOfManyUnderFaults, AKillAnywhereLeavesEachDueJobRunOnce) {
  const std::string& kind = GetParam();
  for (const std::string kill : {"kill-before", "kill-after"}) {
    int n = 1;
    for (; n <= kMostCalls; ++n) {
      Outcome next;
      const Outcome run = RunWithFault(kind, n, kill, "ENOSPC", &next);
      if (!run.reached) break;
      ExpectWholeLines(next.log, run.how);
      EXPECT_EQ(next.result.code, 0) << next.result.err << "\n" << run.how;
      ExpectEachRunOnce(next, run.how);
      if (HasFailure()) return;
    }
    EXPECT_LE(n, kMostCalls) << kind;
  }
}

TEST_P(ScanOfManyUnderFaults, AFailedCallLeavesEachDueJobRunOnce) {
  const std::string& kind = GetParam();
  for (const std::string mode : {"fail", "once"}) {
    int n = 1;
    for (; n <= kMostCalls; ++n) {
      Outcome next;
      const Outcome run = RunWithFault(kind, n, mode, "EIO", &next);
      if (!run.reached) break;
      if (run.result.code != 0) {
        EXPECT_EQ(run.result.code, 1) << run.how;
        EXPECT_NE(run.result.err, "") << "a failure without a message\n" << run.how;
      }
      ExpectEachRunOnce(next, run.how);
      if (HasFailure()) return;
    }
    EXPECT_LE(n, kMostCalls) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, ScanOfManyUnderFaults, ::testing::ValuesIn(kKinds));

}  // namespace
}  // namespace quirn

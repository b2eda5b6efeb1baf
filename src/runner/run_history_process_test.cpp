// runquirn's history, --status, the outputs it keeps, --once --wait's exit
// code and the notices of a failed run (mail through the machine's own
// exim4, and the QUIRN_NOTIFY hook), on real files and processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runner/faketime_test_support.h"
#include "runner/run_history.h"
#include "schedule/job_identity.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProcessResult;
using testing::RecordBytes;
using testing::RecordText;

// Due now on the real clock: its next run lies a year back.
RecordText Due(const std::string& description, const std::string& command) {
  // The digits run month, day and two-digit year: the status test sets "123179" here and reads
  // 2079-12-31 back. The time is hours, minutes and seconds, so a job built here next runs at
  // 02:00:00 once a scan has moved its date on.
  return {.description = description,
          .frequency = "DAILY",
          .nextRunDate = "010126",
          .nextRunTime = "020000",
          .commandPath = command,
          .dayMask = 127};
}

// Takes the due job and zeroes its date and time, which no scan starts. --status gives its next
// run as null in JSON and as "never" in text, so it serves for a job that must be listed but stay
// idle.
RecordText Never(const std::string& description, const std::string& command) {
  RecordText job = Due(description, command);
  job.nextRunDate = "000000";
  job.nextRunTime = "000000";
  return job;
}

// The bytes of a whole JOBS.CMD. A job's number is its place in `jobs`, counted from 1. A scan
// rewrites the file with later run dates, so a test that wants a second run writes the schedule
// again first.
std::string Schedule(const std::vector<RecordText>& jobs) { return testing::ScheduleOf(jobs); }

// The eleven keys of a line whose run started. The comparison is of whole sets, so a key too many
// fails as surely as one too few. "error" is left out because a line has it only when the run did
// not start.
const std::set<std::string> kHistoryKeys = {"job",    "description", "command", "trigger",
                                            "start",  "end",         "seconds", "exit",
                                            "signal", "timeout",     "output"};
// The same thirteen keys are asked of a job that has never run, where most hold null. A reader of
// the JSON may therefore look a key up without asking first whether it is there.
const std::set<std::string> kStatusKeys = {
    "number", "description", "command", "running", "pid",     "lastStart", "lastEnd",
    "exit",   "signal",      "timeout", "seconds", "nextRun", "output"};
// Used with regex_match, so the whole text must fit: a time without an offset, or with "Z" for
// one, is refused.
const std::regex kIsoWithOffset(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

// A set, so that the order in which the program writes its keys does not matter to the tests.
std::set<std::string> KeysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Each test gets a scratch folder, writes JOBS.CMD and scripts into it, runs the real runquirn on
// it and then judges the exit code, the history, the log and the outputs. The tests share no state
// through the fixture, as gtest makes a new one for each.
class RunHistory : public ::testing::Test {
 protected:
  RunHistory() : home_("history") {}
  // A keeper a scan without --wait left writes its end into the folder: it
  // must be done before the folder goes.
  void TearDown() override {
    // The --status test leaves no RUNS folder at all, and the iterator below would throw on a
    // missing one.
    if (!fs::exists(PathOf("RUNS"))) return;
    for (const auto& entry : fs::directory_iterator(PathOf("RUNS"))) {
      if (entry.path().extension() != ".lock") continue;
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ::flock(fd, LOCK_SH);
      ::close(fd);
    }
  }

  std::string PathOf(const std::string& name) const { return home_.PathOf(name); }
  void Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
    testing::WriteWholeFile(PathOf(name), bytes, mode);
  }
  std::string Read(const std::string& name) const { return testing::ReadFileIfThere(PathOf(name)); }
  // A script in jobs/, C:\JOBS\NAME to the schedule.
  void Script(const std::string& name, const std::string& body) const {
    // No error when the folder is there already, so a test may write several scripts. The mode
    // 0755 is what lets the file be executed, and the "#!" line goes before the body.
    fs::create_directories(PathOf("jobs"));
    Write("jobs/" + name, "#!/bin/sh\n" + body, 0755);
  }
  // Relative to the scratch folder, the form in which the history and --status give an output. The
  // same text thus serves as the expected JSON value and, through PathOf, as the file to read. The
  // name hangs on description and command alone, not on the job's number.
  std::string OutputOf(const std::string& description, const std::string& command) const {
    return "RUNS/" + JobRunName(description, command) + ".out";
  }

  // Runs one runquirn to its end and gives its exit code and both streams. A setting in `env`
  // without a value is one the program is to find unset. Keepers that the scan leaves behind may
  // still be at work when this returns, which is what Eventually is for.
  ProcessResult Run(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    // The same folder is QUIRN's home and drive C, so C:\JOBS\OK.SH is found at jobs/OK.SH, beside
    // JOBS.CMD, RUNS and QRN.LOG.
    env.emplace_back("QUIRN", home_.Path());
    env.emplace_back("QUIRN_DRIVE_C", home_.Path());
    // Fixes the local zone, so that offsets and run times do not change with the machine the tests
    // run on.
    env.emplace_back("TZ", "Europe/Berlin");
    // Settings of the shell that started the tests must not leak in: a QUIRN_MAILTO there would
    // send mail from tests that expect none. A name the test gave itself is left as given, even
    // when given without a value, as the outputs test does for its default case.
    for (const char* name : {"QUIRN_MAX_MINUTES", "QUIRN_BATCH", "QUIRN_MAILTO", "QUIRN_MAIL_ON",
                             "QUIRN_SENDMAIL", "QUIRN_NOTIFY", "QUIRN_KEEP_OUTPUTS"}) {
      bool given = false;
      for (const auto& setting : env) given = given || setting.first == name;
      if (!given) env.emplace_back(name, std::nullopt);
    }
    return testing::RunProcess({.program = testing::QuirnProgram("runquirn"),
                                .args = std::move(args),
                                .folder = home_.Path(),
                                .environment = std::move(env),
                                .timeLimitSeconds = 120});
  }

  // The history's lines, each read by a JSON parser; a line that is not
  // whole JSON fails the test.
  std::vector<json> History(const std::string& name = "RUNS/history.jsonl") const {
    std::vector<json> lines;
    std::istringstream in(Read(name));
    // getline also hands over a last line that lacks its '\n', so this loop does not notice a
    // missing one. The test that kills the keeper looks at the file's last byte for that.
    for (std::string line; std::getline(in, line);) {
      // The false turns exceptions off: a torn line comes back as a discarded value, which can be
      // reported with its text instead of ending the test in a throw.
      json parsed = json::parse(line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << "not a whole JSON line: " << line;
      // The failure is already recorded, so the bad line is dropped and the caller's indexes and
      // counts speak of whole lines only.
      if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
    }
    return lines;
  }
  std::string Log() const { return Read("QRN.LOG"); }
  // Until `done` holds, for at most 20 s: what a process of its own does
  // after the scan has ended.
  static bool Eventually(const std::function<bool()>& done) {
    // 400 rounds of 50 ms make the 20 s. The time `done` itself takes comes on top, which counts
    // where it starts a process, as the polling of --status does.
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the last sleep, so that what came about during it still counts.
    return done();
  }

  // Removed with the fixture, which gtest destroys after TearDown has run.
  testing::ScratchFolder home_;
};

// One scan covers the four ways a run can go here: a good exit, a bad exit, a death by signal and
// a command file that is not there.
TEST_F(RunHistory, EachEndIsOneJsonLineWithTheFieldsOfItsRun) {
  Script("OK.SH", "echo fine\n");
  Script("FAIL.SH", "echo broken >&2\nexit 3\n");
  // The shell kills itself, so the job's own process ends by signal 9 and the line has "exit"
  // null. A child killed inside the script would have given an ordinary exit status instead.
  Script("KILLED.SH", "kill -9 $$\n");
  Write("JOBS.CMD",
        Schedule({Due("Good", "C:\\JOBS\\OK.SH"), Due("Nightly backup", "C:\\JOBS\\FAIL.SH"),
                  Due("Killed", "C:\\JOBS\\KILLED.SH"), Due("Missing", "C:\\JOBS\\NONE.SH")}));
  const ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 3) << "two of the jobs it waited for failed: " << r.err;

  const std::vector<json> lines = History();
  ASSERT_EQ(lines.size(), 4u) << Read("RUNS/history.jsonl");
  std::map<int, json> byJob;
  // Sorted by job number, since the lines stand in the order they were appended, which need not be
  // the order of the schedule.
  for (const json& line : lines) byJob[line.at("job").get<int>()] = line;
  // The last three are json values so that a number, a text and null can all be compared with the
  // line in the same way.
  struct Case {
    int job;
    std::string description, command;
    json exit, signal, error;
  };
  // Exit and signal are never both set, and both are null for the run that did not start. Its
  // error names the file by the resolved path, hence fs::canonical, which matters where the
  // scratch folder lies behind a symbolic link.
  const Case cases[] = {
      {1, "Good", "C:\\JOBS\\OK.SH", 0, nullptr, nullptr},
      {2, "Nightly backup", "C:\\JOBS\\FAIL.SH", 3, nullptr, nullptr},
      {3, "Killed", "C:\\JOBS\\KILLED.SH", nullptr, 9, nullptr},
      {4, "Missing", "C:\\JOBS\\NONE.SH", nullptr, nullptr,
       "command file " + fs::canonical(home_.Path()).string() +
           "/jobs/NONE.SH: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    // Asserted before the lookup, because operator[] on the map would quietly add a null entry for
    // a job without a line.
    ASSERT_TRUE(byJob.count(c.job));
    const json& line = byJob[c.job];
    std::set<std::string> keys = kHistoryKeys;
    // Jobs 1 to 3 must have the eleven keys exactly, job 4 those and "error", twelve in all.
    if (!c.error.is_null()) keys.insert("error");
    EXPECT_EQ(KeysOf(line), keys) << line.dump();
    EXPECT_EQ(line["description"], c.description);
    EXPECT_EQ(line["command"], c.command);
    EXPECT_EQ(line["trigger"], "schedule");
    EXPECT_TRUE(std::regex_match(line["start"].get<std::string>(), kIsoWithOffset)) << line;
    EXPECT_TRUE(std::regex_match(line["end"].get<std::string>(), kIsoWithOffset)) << line;
    // Berlin in winter: an hour east of UTC.
    EXPECT_EQ(line["start"].get<std::string>().substr(19), "+01:00");
    EXPECT_TRUE(line["seconds"].is_number());
    EXPECT_EQ(line["exit"], c.exit);
    EXPECT_EQ(line["signal"], c.signal);
    EXPECT_EQ(line["timeout"], false);
    if (c.error.is_null()) {
      EXPECT_EQ(line["output"], OutputOf(c.description, c.command));
    } else {
      EXPECT_EQ(line["output"], nullptr);
      EXPECT_EQ(line["error"], c.error);
    }
  }
}

// The file turns over before a line would take it past 16 MiB: the old one
// becomes history.jsonl.1, replacing the one before, and --status still
// finds a job whose last run lies there.
TEST_F(RunHistory, TheHistoryTurnsOverAt16MiBAndKeepsTwoFiles) {
  Script("OK.SH", "echo fine\n");
  fs::create_directory(PathOf("RUNS"));
  ::chmod(PathOf("RUNS").c_str(), 0700);
  // The one real entry goes in first, so a reader coming from the end must pass the whole filler
  // to reach it. Its exit status 7 occurs nowhere else in the test, and the doubled backslashes
  // are JSON's escape, as the literal is raw.
  const std::string old =
      R"({"job": 2, "description": "Elder", "command": "C:\\JOBS\\OLD.SH", "trigger": "schedule", )"
      R"("start": "2026-12-01T02:00:00+01:00", "end": "2026-12-01T02:00:05+01:00", "seconds": 5.0, )"
      R"("exit": 7, "signal": null, "timeout": false, "output": null})"
      "\n";
  const std::string filler = std::string(100, 'x') + "\n";  // no run's end: passed over
  // The loop stops with 41 to 141 bytes left below the limit of 16777216: it adds 101 bytes at a
  // time while the sum stays under 16777176. The next line, with its eleven keys and two times, is
  // longer than that, so the file is not yet over the limit but has to turn over before the
  // append.
  std::string big = old;
  while (big.size() + filler.size() < static_cast<std::size_t>(kHistoryLimit) - 40) big += filler;
  Write("RUNS/history.jsonl", big, 0600);
  // Text that can be told from `big`, so that the comparison below shows it was replaced and not
  // added to.
  Write("RUNS/history.jsonl.1", "the one before\n", 0600);
  // Elder is not due, so the scan adds no newer end for it and --status can only answer from the
  // old line.
  Write("JOBS.CMD", Schedule({Due("Good", "C:\\JOBS\\OK.SH"), Never("Elder", "C:\\JOBS\\OLD.SH")}));

  ProcessResult r = Run({"--once", "--wait"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read("RUNS/history.jsonl.1"), big) << "the full file, as it was";
  // Any filler left in the new file would fail the JSON parse here, so this also shows that it was
  // started afresh.
  const std::vector<json> lines = History();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["description"], "Good");
  EXPECT_FALSE(fs::exists(PathOf("RUNS/history.jsonl.2")));

  r = Run({"--status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json status = json::parse(r.out);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["exit"], 0);
  EXPECT_EQ(status[1]["exit"], 7) << "found in history.jsonl.1";
  EXPECT_EQ(status[1]["lastStart"], "2026-12-01T02:00:00+01:00");
}

// Killed at every write the keeper makes in RUNS, the lock's and the
// history's: the history keeps whole lines only, and the next run's line
// goes in whole after whatever the killed one left.
TEST_F(RunHistory, AKillAtAnyWriteLeavesOnlyWholeLines) {
  Script("OK.SH", "echo one\necho two\n");
  // RUNS does not exist yet, and fs::canonical would throw on it; weakly_canonical resolves the
  // part that is there and appends the rest.
  const std::string runs = fs::weakly_canonical(PathOf("RUNS")).string();
  // Kept outside RUNS, which is removed in each round. Its presence tells whether the run got as
  // far as the n-th write.
  const std::string report = PathOf("fault-reached");
  for (const char* mode : {"kill-before", "kill-after", "short"}) {
    int faults = 0;
    // The count of writes is not fixed here: n rises until a round leaves no report. With three
    // writes, rounds 1 to 3 count as faults, round 4 runs undisturbed and ends the loop. The bound
    // of 20 only stops a search that would not end.
    for (int n = 1; n < 20; ++n) {
      SCOPED_TRACE(std::string(mode) + " at write " + std::to_string(n));
      // Each round starts without a history, otherwise lines of earlier rounds would spoil the
      // limit of one line below.
      fs::remove_all(PathOf("RUNS"));
      fs::remove(report);
      Write("JOBS.CMD", Schedule({Due("Good", "C:\\JOBS\\OK.SH")}));
      Run({"--once", "--wait"}, {{"LD_PRELOAD", testing::FaultLibrary()},
                                 {"QUIRN_FAULT_CALL", "write"},
                                 {"QUIRN_FAULT_N", std::to_string(n)},
                                 {"QUIRN_FAULT_MODE", mode},
                                 {"QUIRN_FAULT_UNDER", runs},
                                 {"QUIRN_FAULT_REPORT", report}});
      // The killed keeper's lock is free; the next run goes as usual.
      const bool reached = fs::exists(report);
      faults += reached;
      // One job ran once, so there is one line or none, depending on whether the kill fell before
      // or after the append. History() fails the test for a torn line, so this holds even before
      // the next run has touched the file.
      EXPECT_LE(History().size(), 1u);
      // The killed scan may have moved the job's date on already, so it is made due again.
      Write("JOBS.CMD", Schedule({Due("Good", "C:\\JOBS\\OK.SH")}));
      const ProcessResult r = Run({"--once", "--wait"});
      EXPECT_EQ(r.code, 0) << r.err;
      // One or two lines are both right here. The good run's must be the last, since lines are
      // only appended.
      const std::vector<json> lines = History();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back()["exit"], 0);
      // History() cannot see these two: a missing '\n' at the end, onto which the next line would
      // be glued, and an empty line left between two entries.
      const std::string text = Read("RUNS/history.jsonl");
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find("\n\n"), std::string::npos) << text;
      if (!reached) break;
    }
    // The lock's pid and the history's line at least (the job writes its
    // output itself).
    EXPECT_GE(faults, 2) << mode;
  }
}

// Each run prints its own number, so the content of an output tells which run it came from and
// shows the order of the rotated files.
TEST_F(RunHistory, TheLastOutputsAreKeptNewestFirst) {
  Write("count", "0");
  // The counter lies above jobs/, outside RUNS, so that it survives the rotation and can be set
  // back by the test.
  Script("COUNT.SH", "n=$(($(cat ../count) + 1))\necho $n > ../count\necho run $n\n");
  struct Case {
    std::optional<std::string> keep;
    int runs;
    int kept;
  };
  // Unset, seven runs leave five files: NAME.out holds run 7 and NAME.out.4 run 3, and NAME.out.5
  // must not exist. A count of 2 after four runs leaves runs 4 and 3, and a count of 1 leaves the
  // newest alone.
  for (const Case& c : {Case{std::nullopt, 7, 5}, Case{"2", 4, 2}, Case{"1", 2, 1}}) {
    SCOPED_TRACE(c.keep.value_or("default"));
    fs::remove_all(PathOf("RUNS"));
    Write("count", "0");
    for (int i = 0; i < c.runs; ++i) {
      Write("JOBS.CMD", Schedule({Due("Counter", "C:\\JOBS\\COUNT.SH")}));
      const ProcessResult r = Run({"--once", "--wait"}, {{"QUIRN_KEEP_OUTPUTS", c.keep}});
      ASSERT_EQ(r.code, 0) << r.err;
    }
    const std::string out = OutputOf("Counter", "C:\\JOBS\\COUNT.SH");
    for (int g = 0; g < c.kept; ++g) {
      // Suffix g holds the run g before the newest, the newest having no suffix: with seven runs,
      // g = 2 reads NAME.out.2 and expects "run 5".
      EXPECT_EQ(Read(out + (g == 0 ? "" : "." + std::to_string(g))),
                "run " + std::to_string(c.runs - g) + "\n");
    }
    EXPECT_FALSE(fs::exists(PathOf(out + "." + std::to_string(c.kept))));
  }
}

// The code 3 is for failures the scan itself has seen, so it takes both --wait and a job that was
// started.
TEST_F(RunHistory, OnceWaitExitsThreeWhenAJobItStartedFailed) {
  Script("OK.SH", "exit 0\n");
  Script("FAIL.SH", "exit 1\n");
  Script("KILLED.SH", "kill -TERM $$\n");
  struct Case {
    std::string command;
    std::vector<std::string> args;
    int code;
  };
  // The fourth case runs the failing script without --wait: the scan ends without the job's result
  // and gives 0. The cases share one RUNS folder, so the last one also runs over a history that
  // holds failures.
  const Case cases[] = {
      {"C:\\JOBS\\OK.SH", {"--once", "--wait"}, 0},
      {"C:\\JOBS\\FAIL.SH", {"--once", "--wait"}, 3},
      {"C:\\JOBS\\KILLED.SH", {"--once", "--wait"}, 3},
      {"C:\\JOBS\\FAIL.SH", {"--once"}, 0},
      // Not started by this scan: told in the history, but no job of its failed.
      {"C:\\JOBS\\NONE.SH", {"--once", "--wait"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.args.size() > 1 ? " --wait" : ""));
    Write("JOBS.CMD", Schedule({Due("Job", c.command)}));
    const ProcessResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // The earlier failures in the history do not count against a good run.
  }
}

// --status of jobs running, failed, timed out, never run and not started,
// as text and as JSON.
TEST_F(RunHistory, StatusTellsEachJobInTheFilesOrder) {
  if (!testing::HaveFaketimeLibrary()) GTEST_SKIP() << "libfaketime is not installed";
  testing::FaketimeShare clock;
  ASSERT_TRUE(clock.Ready());
  Script("FAIL.SH", "echo broken\nexit 3\n");
  Script("SLOW.SH", "sleep 600\n");
  // Writes its own process id for the comparison below, then stays until the file `release`
  // appears. The test thus decides when the job ends and needs no guess at timing.
  Script("WAIT.SH", "echo $$ > ../waiting.pid\nwhile [ ! -e ../release ]; do sleep 0.05; done\n");
  // A timeout first: a minute of faketime at sixty times the speed.
  Write("JOBS.CMD", Schedule({Due("Slow", "C:\\JOBS\\SLOW.SH")}));
  std::vector<std::pair<std::string, std::optional<std::string>>> fast;
  // Sixty times the speed makes the limit of one minute pass in about a second, well before the
  // script's sleep of 600 s is over on the same clock.
  for (auto& setting : clock.Environment("@2027-01-04 02:00:30 x60")) fast.push_back(setting);
  ProcessResult r = Run({"--once", "--wait", "--max-minutes", "1"}, fast);
  EXPECT_EQ(r.code, 3) << r.err;

  // Slow is not due again: only its run that timed out counts.
  RecordText slow = Due("Slow", "C:\\JOBS\\SLOW.SH");
  // Only the date changes; the time stays 020000, which gives the next run of 2079-12-31T02:00:00
  // expected below.
  slow.nextRunDate = "123179";
  Write("JOBS.CMD",
        Schedule({Due("Failing", "C:\\JOBS\\FAIL.SH"), slow,
                  Never("Never run", "C:\\JOBS\\NONE.SH"), Due("Waiting", "C:\\JOBS\\WAIT.SH")}));
  // Without --wait, as Waiting does not end before `release` is written and the scan would sit
  // there until the time limit.
  r = Run({"--once"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two ends are in by then, Slow's timeout and Failing's exit. Failing's is written by its
  // keeper, which may still be busy when the scan has returned.
  ASSERT_TRUE(Eventually([&] { return History().size() >= 2; })) << "the failed end";

  r = Run({"--status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json status = json::parse(r.out);
  ASSERT_EQ(status.size(), 4u) << r.out;
  for (const json& job : status) EXPECT_EQ(KeysOf(job), kStatusKeys) << job.dump();
  EXPECT_EQ(status[0]["number"], 1);
  EXPECT_EQ(status[0]["description"], "Failing");
  EXPECT_EQ(status[0]["command"], "C:\\JOBS\\FAIL.SH");
  EXPECT_EQ(status[0]["running"], false);
  EXPECT_EQ(status[0]["pid"], nullptr);
  EXPECT_EQ(status[0]["exit"], 3);
  EXPECT_EQ(status[0]["signal"], nullptr);
  EXPECT_EQ(status[0]["timeout"], false);
  EXPECT_TRUE(status[0]["seconds"].is_number());
  EXPECT_TRUE(std::regex_match(status[0]["lastEnd"].get<std::string>(), kIsoWithOffset));
  // The date depends on the day the test runs, so it is cut off: the ten characters of YYYY-MM-DD
  // go and the time stays. Unlike the history's times, the next run has no offset.
  EXPECT_EQ(status[0]["nextRun"].get<std::string>().substr(10), "T02:00:00");
  EXPECT_EQ(status[0]["output"], OutputOf("Failing", "C:\\JOBS\\FAIL.SH"));

  // A timeout keeps the signal that ended the job, here 15 (SIGTERM), beside the flag. The text
  // form below shows the word "timeout" alone.
  EXPECT_EQ(status[1]["timeout"], true);
  EXPECT_EQ(status[1]["signal"], 15);
  EXPECT_EQ(status[1]["exit"], nullptr);
  EXPECT_EQ(status[1]["nextRun"], "2079-12-31T02:00:00");

  for (const char* key :
       {"lastStart", "lastEnd", "exit", "signal", "seconds", "nextRun", "output", "pid"}) {
    EXPECT_EQ(status[2][key], nullptr) << key;
  }
  EXPECT_EQ(status[2]["running"], false);
  EXPECT_EQ(status[2]["timeout"], false);

  EXPECT_EQ(status[3]["running"], true);
  // Asserted first, as get<int> would throw on the null that stands for a job not running.
  ASSERT_TRUE(status[3]["pid"].is_number_integer());
  const int pid = status[3]["pid"].get<int>();
  // The keeper can have noted the process id before the script has written its own, so the file is
  // waited for. More than one character means a digit and the newline at least.
  ASSERT_TRUE(Eventually([&] { return Read("waiting.pid").size() > 1; }));
  EXPECT_EQ(Read("waiting.pid"), std::to_string(pid) + "\n") << "the job's own process";
  EXPECT_EQ(status[3]["lastStart"], nullptr) << "its first run has not ended";

  r = Run({"--status"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> text;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) text.push_back(line);
  ASSERT_EQ(text.size(), 4u) << r.out;
  // Goes into the pattern as it is, so its dots match any character; the fields around it are set
  // apart by two blanks.
  const std::string failing = OutputOf("Failing", "C:\\JOBS\\FAIL.SH");
  EXPECT_TRUE(std::regex_match(text[0], std::regex(R"(1  Failing  idle  exit status 3  \d+\.\d s  )"
                                                   R"(next run \d{4}-\d\d-\d\d 02:00:00  )" +
                                                   failing)))
      << text[0];
  EXPECT_TRUE(std::regex_match(
      text[1],
      std::regex(R"(2  Slow  idle  timeout  \d+\.\d s  next run 2079-12-31 02:00:00  .*)")))
      << text[1];
  // Nothing in this line varies with time or machine, so it is compared as a whole: "never" for
  // the date, "-" where there is no duration or output.
  EXPECT_EQ(text[2], "3  Never run  idle  never run  -  next run never  -");
  EXPECT_TRUE(std::regex_match(
      text[3],
      std::regex("4  Waiting  running since \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, pid " +
                 std::to_string(pid) + "  never run  -  next run .*")))
      << text[3];

  // Started again while it runs: not started, and told so.
  Write("JOBS.CMD", Schedule({Due("Waiting", "C:\\JOBS\\WAIT.SH")}));
  // Same description and command, so it counts as the same job though it is now number 1. The
  // refusal is written to the history as an end of its own and is the newest one while the first
  // run goes on.
  r = Run({"--once"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"--status"});
  EXPECT_NE(r.out.find("  not started: still running  -  "), std::string::npos) << r.out;
  // Lets the script leave its loop. Its exit status 0 then becomes the newest end and takes the
  // place of the refusal in --status.
  Write("release", "");
  ASSERT_TRUE(Eventually(
      [&] { return Run({"--status"}).out.find("idle  exit status 0") != std::string::npos; }));
  EXPECT_EQ(History().size(), 4u) << "the timeout, the failure, not started, the end";
}

// A scan killed once its schedule is written, before its job starts: the
// next scan is to start it late, and when it cannot, the history says so.
TEST_F(RunHistory, ALateStartThatCannotComeAboutIsInTheHistory) {
  Script("OK.SH", "echo fine\n");
  const std::string schedule = Schedule({Due("Late", "C:\\JOBS\\OK.SH")});
  // Which rename puts the new schedule in place is not known to the test, so it kills after the
  // first, the second and so on, up to the sixth, and looks at what each kill left.
  bool killedBetween = false;
  for (int n = 1; n <= 6 && !killedBetween; ++n) {
    fs::remove_all(PathOf("RUNS"));
    Write("JOBS.CMD", schedule);
    Run({"--once", "--wait"}, {{"LD_PRELOAD", testing::FaultLibrary()},
                               {"QUIRN_FAULT_CALL", "rename"},
                               {"QUIRN_FAULT_N", std::to_string(n)},
                               {"QUIRN_FAULT_MODE", "kill-after"}});
    // Both signs are needed. An unchanged JOBS.CMD means the kill came too early, and an output
    // file means the job had already been started. Only the state between them leaves a start to
    // be made up for.
    killedBetween =
        Read("JOBS.CMD") != schedule && !fs::exists(PathOf(OutputOf("Late", "C:\\JOBS\\OK.SH")));
  }
  ASSERT_TRUE(killedBetween) << "no kill fell between the schedule's rename and the start";
  // JOBS.CMD is not written again, so the job is no longer due by its date. The next scan knows of
  // it only from what the killed one left in RUNS, and now finds no command file.
  fs::remove(PathOf("jobs/OK.SH"));
  const ProcessResult r = Run({"--once", "--wait"});
  EXPECT_NE(Log().find("job 1 (Late) not started late: "), std::string::npos) << Log();
  const std::vector<json> lines = History();
  // One line only: the killed scan started nothing and wrote no end, so this is the late attempt
  // alone.
  ASSERT_EQ(lines.size(), 1u) << Read("RUNS/history.jsonl") << r.err;
  EXPECT_EQ(lines[0]["trigger"], "late");
  EXPECT_EQ(lines[0]["exit"], nullptr);
  EXPECT_NE(lines[0]["error"].get<std::string>().find("No such file or directory"),
            std::string::npos)
      << lines[0];
}

// A late start is made as the scan's own starts are: with
// QUIRN_LEFTOVERS=keep what the job leaves runs on to its end.
TEST_F(RunHistory, ALateStartKeepsLeftoversAsAScanStartDoes) {
  // setsid gives the child a session of its own, and its streams go to /dev/null so that it does
  // not hold the job's output open. The script ends at once, while the child writes its mark a
  // second later.
  Script("DAEMON.SH", "setsid sh -c 'sleep 1; echo survived >> \"" + PathOf("marks") +
                          "\"' > /dev/null 2>&1 &\necho started\n");
  const std::string schedule = Schedule({Due("Late", "C:\\JOBS\\DAEMON.SH")});
  // The same search as in the test above for a kill between the schedule's rename and the start.
  // The script stays in place this time, so the late start succeeds.
  bool killedBetween = false;
  for (int n = 1; n <= 6 && !killedBetween; ++n) {
    fs::remove_all(PathOf("RUNS"));
    Write("JOBS.CMD", schedule);
    Run({"--once", "--wait"}, {{"LD_PRELOAD", testing::FaultLibrary()},
                               {"QUIRN_FAULT_CALL", "rename"},
                               {"QUIRN_FAULT_N", std::to_string(n)},
                               {"QUIRN_FAULT_MODE", "kill-after"}});
    killedBetween = Read("JOBS.CMD") != schedule &&
                    !fs::exists(PathOf(OutputOf("Late", "C:\\JOBS\\DAEMON.SH")));
  }
  ASSERT_TRUE(killedBetween) << "no kill fell between the schedule's rename and the start";
  const ProcessResult r = Run({"--once", "--wait"}, {{"QUIRN_LEFTOVERS", "keep"}});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<json> lines = History();
  ASSERT_EQ(lines.size(), 1u) << Read("RUNS/history.jsonl") << r.err;
  EXPECT_EQ(lines[0]["trigger"], "late");
  // Read straight after the scan without polling, so the mark must be there by the time --wait
  // returns. Had the leftover been ended with its job, the file would be missing.
  EXPECT_EQ(Read("marks"), "survived\n") << "the job's daemon was kept to its end; " << Log();
}

TEST_F(RunHistory, StatusWritesNothingAndNeedsNoHistory) {
  Write("JOBS.CMD", Schedule({Never("Quiet", "C:\\JOBS\\NONE.SH")}));
  const ProcessResult r = Run({"--status", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).size(), 1u);
  EXPECT_FALSE(fs::exists(PathOf("RUNS"))) << "nothing made";
  EXPECT_FALSE(fs::exists(PathOf("QRN.LOG")));
  // Options that do not go together give 2, a code apart from the 3 of a failed job.
  const ProcessResult bad = Run({"--status", "--wait"});
  EXPECT_EQ(bad.code, 2) << bad.err;
  const ProcessResult withOnce = Run({"--once", "--json"});
  EXPECT_EQ(withOnce.code, 2) << withOnce.err;
}

// ---- Notices ---------------------------------------------------------------------

// The mailbox exim4 delivers the test's user's mail to, and the removal of
// the messages a test sent, under the lock exim4 takes on it.
class Mailbox {
 public:
  // A user id without an entry in the password database leaves the name and the path empty, and
  // exim4 is not asked. SetUp skips the test in that case.
  Mailbox() {
    const passwd* user = ::getpwuid(::geteuid());
    name_ = user != nullptr ? user->pw_name : "";
    if (!name_.empty()) path_ = Route(name_);
  }
  const std::string& User() const { return name_; }
  // Empty when the tests can read what exim4 delivers to the user; else why not.
  std::string WhyUnreadable() const {
    // The order matters: the path is tested before access() is called on it, and errno is read
    // straight after the access() that set it, before anything else can change it. Any reason but
    // a mailbox still to be made is reported.
    if (path_.empty()) return "exim4 -bt " + name_ + " names no mailbox file of the machine";
    // Root reads any mailbox, even one exim4 is still to make.
    if (::geteuid() == 0 || ::access(path_.c_str(), R_OK | W_OK) == 0) return "";
    // exim4 makes a missing mailbox on its first delivery, the user's own.
    if (errno == ENOENT && path_ == "/var/mail/" + name_) return "";
    return "the mail of " + name_ + " goes to " + path_ + ", which " + name_ + " cannot read";
  }
  // The messages (mbox) that hold `token`, read under the lock exim4
  // takes, so that no rewrite by another test is seen half done.
  std::vector<std::string> MessagesWith(const std::string& token) const {
    // A mailbox that cannot be opened, such as one not yet made, counts as holding no message, so
    // the tests can poll this while they wait for the first delivery.
    std::vector<std::string> found;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return found;
    Lock(fd, F_RDLCK);
    for (const std::string& message : Messages(ReadAll(fd))) {
      if (message.find(token) != std::string::npos) found.push_back(message);
    }
    ::close(fd);
    return found;
  }
  // Rewrites the mailbox in place under the write lock and keeps the messages without the token
  // byte for byte. The file stays the same one, so its owner and mode are unchanged. The handle is
  // open for writing too, which a write lock requires.
  void Remove(const std::string& token) const {
    const int fd = ::open(path_.c_str(), O_RDWR);
    if (fd < 0) return;
    Lock(fd, F_WRLCK);
    std::string kept;
    for (const std::string& message : Messages(ReadAll(fd))) {
      if (message.find(token) == std::string::npos) kept += message;
    }
    [[maybe_unused]] int ignored = ::ftruncate(fd, 0);
    [[maybe_unused]] ssize_t written = ::pwrite(fd, kept.data(), kept.size(), 0);
    ::close(fd);
  }

 private:
  // Where exim4 delivers the user's mail: an alias (Debian's gives nobody's
  // to root, and root's to /var/mail/mail) names a file, the local_user
  // router the user's own mailbox.
  static std::string Route(const std::string& user) {
    // With -bt exim4 only tells where it would deliver and sends nothing.
    const ProcessResult r = testing::RunProcess(
        {.program = "/usr/sbin/exim4", .args = {"-bt", user}, .timeLimitSeconds = 60});
    if (r.code != 0) return "";
    // Its first line names the address the mail ends at, after any alias.
    std::istringstream lines(r.out);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
      // The match starts at the blank before the arrow, so 4 characters on is the slash: " ->
      // /var/mail/mail" gives "/var/mail/mail".
      const std::size_t arrow = line.find(" -> /");
      if (arrow != std::string::npos) return line.substr(arrow + 4);
      // Unindented lines name an address, and its part before the '@' is kept. When the indented
      // details after it name the mail_spool transport, that part is the mailbox's name under
      // /var/mail.
      if (!line.empty() && line[0] != ' ') last = line.substr(0, line.find('@'));
      if (line.find("transport = mail_spool") != std::string::npos) return "/var/mail/" + last;
    }
    // Neither form was found. The empty path makes WhyUnreadable say so, and the mail tests are
    // skipped.
    return "";
  }
  // An open file description lock, which conflicts with exim4's fcntl lock
  // and goes with this handle alone.
  static void Lock(int fd, short type) {
    // Zeroed, so that start and length are 0, which locks the whole file however far it grows, and
    // so that l_pid is 0, as the F_OFD commands demand.
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    // Waits for the lock. A signal that breaks the wait starts it again, while any other error
    // ends the loop.
    while (::fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
    }
  }
  // pread keeps its own position in `at` and leaves the handle's offset alone. A short read is
  // followed by another until nothing more comes.
  static std::string ReadAll(int fd) {
    std::string box;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
      if (got <= 0) break;
      box.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return box;
  }
  // Splits before each "From " that follows an empty line. The step of 2 leaves both newlines with
  // the message before, so the pieces joined again are the box itself: "From a\n\nx\n\nFrom b\n"
  // is cut at offset 11, into 11 and 7 bytes.
  static std::vector<std::string> Messages(const std::string& box) {
    std::vector<std::string> messages;
    std::size_t at = 0;
    while (at < box.size()) {
      std::size_t next = box.find("\n\nFrom ", at);
      next = next == std::string::npos ? box.size() : next + 2;
      messages.push_back(box.substr(at, next - at));
      at = next;
    }
    return messages;
  }
  std::string name_;
  std::string path_;
};

// Adds a real mailbox to the fixture. A machine without a mailer, a named user or a readable
// mailbox skips these tests with the reason instead of failing them.
class RunNotices : public RunHistory {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/sendmail", X_OK) != 0) {
      GTEST_SKIP() << "no /usr/sbin/sendmail: exim4-daemon-light is not installed";
    }
    if (mailbox_.User().empty()) GTEST_SKIP() << "the test's user has no name";
    if (const std::string why = mailbox_.WhyUnreadable(); !why.empty()) {
      GTEST_SKIP() << "needs a mailbox the test can read: " << why;
    }
    // The token names this test's jobs, and so its mail.
    token_ = "T" + std::to_string(::getpid()) + "x" + std::to_string(++count_);
  }
  void TearDown() override {
    RunHistory::TearDown();
    mailbox_.Remove(token_);
  }

  Mailbox mailbox_;
  std::string token_;
  // Static, since each test has a fixture object of its own and a plain member would start from 0
  // each time.
  static inline int count_ = 0;
};

TEST_F(RunNotices, AFailedJobIsMailedAGoodOneIsNotByDefault) {
  Script("FAIL.SH", "echo first line\necho the last words of the job\nexit 3\n");
  Script("OK.SH", "echo fine\n");
  // Both descriptions hold the token, so one search finds any mail of this test, while the word
  // before it tells the two jobs apart.
  const std::string failed = "Fail " + token_, good = "Good " + token_;
  Write("JOBS.CMD", Schedule({Due(good, "C:\\JOBS\\OK.SH"), Due(failed, "C:\\JOBS\\FAIL.SH")}));
  const ProcessResult r = Run({"--once", "--wait"}, {{"QUIRN_MAILTO", mailbox_.User()}});
  EXPECT_EQ(r.code, 3) << r.err;
  ASSERT_TRUE(Eventually([&] { return !mailbox_.MessagesWith(failed).empty(); })) << Log();
  // The failed job's mail may arrive first. The pause gives a mail for the good job, which would
  // be wrong, time to show up before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<std::string> mails = mailbox_.MessagesWith(token_);
  ASSERT_EQ(mails.size(), 1u) << "none for the good run";
  const std::string& mail = mails[0];
  // The newlines on both sides make the match cover the whole header line, so nothing may stand
  // after the result.
  EXPECT_NE(mail.find("\nSubject: runquirn: " + failed + ": exit status 3\n"), std::string::npos)
      << mail;
  EXPECT_NE(mail.find("\nX-Quirn-Job: 2\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nX-Quirn-Result: exit 3\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find(" - runquirn : job 2 (" + failed + ") ended, exit status 3, after "),
            std::string::npos)
      << "the log line: " << mail;
  EXPECT_NE(mail.find("first line\nthe last words of the job\n"), std::string::npos) << mail;
}

TEST_F(RunNotices, AlwaysMailsEveryEndNeverNone) {
  Script("OK.SH", "echo fine\n");
  Script("FAIL.SH", "exit 4\n");
  const std::string failed = "Fail " + token_, good = "Good " + token_;
  const auto schedule = Schedule({Due(good, "C:\\JOBS\\OK.SH"), Due(failed, "C:\\JOBS\\FAIL.SH")});
  Write("JOBS.CMD", schedule);
  ProcessResult r =
      Run({"--once", "--wait"}, {{"QUIRN_MAILTO", mailbox_.User()}, {"QUIRN_MAIL_ON", "always"}});
  EXPECT_EQ(r.code, 3) << r.err;
  ASSERT_TRUE(Eventually([&] { return mailbox_.MessagesWith(token_).size() == 2; })) << Log();
  const std::vector<std::string> goods = mailbox_.MessagesWith(good);
  ASSERT_EQ(goods.size(), 1u);
  EXPECT_NE(goods[0].find("\nX-Quirn-Result: exit 0\n"), std::string::npos) << goods[0];

  // Clears the two mails of the first half, so that whatever is found after the second scan can
  // only come from that one.
  mailbox_.Remove(token_);
  Write("JOBS.CMD", schedule);
  r = Run({"--once", "--wait"}, {{"QUIRN_MAILTO", mailbox_.User()}, {"QUIRN_MAIL_ON", "never"}});
  EXPECT_EQ(r.code, 3) << r.err;
  // There is no event to wait for when nothing is to come, so a fixed pause stands in for
  // Eventually.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(mailbox_.MessagesWith(token_).empty());
}

// A description beyond ASCII goes into the subject as encoded words; a due
// job not started is mailed too.
TEST_F(RunNotices, ANotStartedJobIsMailedItsSubjectEncoded) {
  // Written as single CP437 bytes, as the schedule holds them. Each hex escape ends by itself,
  // because the 'S' and the blank after them are not hex digits.
  const std::string failed = "R\x82SUM\x90 " + token_;  // CP437 é and É
  Write("JOBS.CMD", Schedule({Due(failed, "C:\\JOBS\\NONE.SH")}));
  const ProcessResult r = Run({"--once"}, {{"QUIRN_MAILTO", mailbox_.User()}});
  EXPECT_EQ(r.code, 0) << r.err;
  // The subject is Base64 here, so the token cannot be read in it. The mail is found by the
  // description in its plain text, such as the log line.
  ASSERT_TRUE(Eventually([&] { return !mailbox_.MessagesWith(token_).empty(); })) << Log();
  const std::string mail = mailbox_.MessagesWith(token_)[0];
  EXPECT_NE(mail.find("\nX-Quirn-Result: not started\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\nSubject: =?UTF-8?B?"), std::string::npos) << mail;
  EXPECT_NE(mail.find("not run: command file"), std::string::npos) << "the log line: " << mail;
}

// No mail leaves: the mailer is missing or refuses, so no mailbox is needed.
TEST_F(RunHistory, AMissingOrFailingMailerIsLoggedAndTheScanGoesOn) {
  Script("FAIL.SH", "exit 1\n");
  Write("refuse.sh", "#!/bin/sh\necho refused for a test >&2\nexit 75\n", 0755);
  struct Case {
    std::string sendmail;
    std::string logged;
  };
  // The first mailer cannot be started, and the log gives the system's reason. The second starts
  // and refuses, and the log gives its exit status with what it wrote to its error stream.
  const Case cases[] = {
      {PathOf("nowhere/sendmail"),
       "not sent: " + PathOf("nowhere/sendmail") + ": No such file or directory"},
      {PathOf("refuse.sh"),
       "not sent: " + PathOf("refuse.sh") + ": exit status 75: refused for a test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sendmail);
    // Both cases log under the same job number and name, so the log starts empty for each.
    fs::remove(PathOf("QRN.LOG"));
    Write("JOBS.CMD", Schedule({Due("Job", "C:\\JOBS\\FAIL.SH")}));
    const ProcessResult r =
        Run({"--once", "--wait"}, {{"QUIRN_MAILTO", "quirn-test"}, {"QUIRN_SENDMAIL", c.sendmail}});
    // The 3 comes from the job's own exit 1; a mail that could not be sent does not change it.
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Eventually([&] { return Log().find(c.logged) != std::string::npos; })) << Log();
    EXPECT_NE(Log().find("mail on job 1 (Job) " + c.logged), std::string::npos);
  }
}

TEST_F(RunHistory, TheHookGetsTheRunInItsEnvironment) {
  Script("FAIL.SH", "exit 5\n");
  // Writes its first argument and four variables to the file named by its second. This shows both
  // that the words after the hook's path reach it as arguments and that the run is told through
  // the environment.
  Write("hook.sh",
        "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$1\" \"$QUIRN_JOB\" \"$QUIRN_JOB_DESCRIPTION\" "
        "\"$QUIRN_RESULT\" \"$QUIRN_OUTPUT\" >> \"$2\"\n",
        0755);
  Write("JOBS.CMD", Schedule({Due("Hooked", "C:\\JOBS\\FAIL.SH")}));
  const std::string told = PathOf("told");
  ProcessResult r =
      Run({"--once", "--wait"}, {{"QUIRN_NOTIFY", PathOf("hook.sh") + "  first-word " + told}});
  EXPECT_EQ(r.code, 3) << r.err;
  ASSERT_TRUE(Eventually([&] { return fs::exists(told); })) << Log();
  // The hook gets the output as a full, resolved path, where the history has it relative to the
  // home folder.
  const std::string home = fs::canonical(home_.Path()).string();
  EXPECT_EQ(Read("told"), "first-word|1|Hooked|exit status 5|" + home + "/" +
                              OutputOf("Hooked", "C:\\JOBS\\FAIL.SH") + "\n");

  // A hook that fails is logged, and nothing else happens.
  Write("JOBS.CMD", Schedule({Due("Hooked", "C:\\JOBS\\FAIL.SH")}));
  // The code is again that of the job, which exits with 5; the hook that cannot be started shows
  // in the log alone.
  r = Run({"--once", "--wait"}, {{"QUIRN_NOTIFY", PathOf("nowhere/hook")}});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(Eventually([&] {
    return Log().find("QUIRN_NOTIFY on job 1 (Hooked) failed: " + PathOf("nowhere/hook") +
                      ": No such file or directory") != std::string::npos;
  })) << Log();
}

}  // namespace
}  // namespace quirn

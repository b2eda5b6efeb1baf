// The runner's state between scans: the readers of its files take what the
// writers wrote and refuse what a torn or foreign file holds; the telling
// of refusals keeps to its day and its twenty lines; the results map to
// the exit statuses timeout(1) gives.
#include "runner/run_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "runner/runner.h"
#include "schedule/job_record_test_support.h"
#include "testing/scratch_folder.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// The tests below hand TellRefusal its reason as text, so these records serve to be told apart
// from one another, and the description is what the callers vary.
JobRecord Record(const std::string& description, const std::string& frequency = "BOGUS") {
  const std::string bytes = testing::RecordBytes({.description = description,
                                                  .frequency = frequency,
                                                  .nextRunDate = "122726",
                                                  .nextRunTime = "020000",
                                                  .commandPath = "C:\\JOB.SH",
                                                  .dayMask = 127});
  JobRecord record;
  // The bytes go over the object raw, so RecordBytes must give at least sizeof record of them; the
  // cast to void* tells the compiler that writing over a class type this way is meant.
  std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
  return record;
}

TEST(JobMark, ReadsWhatItWritesAndNothingElse) {
  const JobMark marks[] = {{MarkPhase::kStarting, "1.2.3.0", {}},
                           {MarkPhase::kStarted, "1.2.3.0", {}},
                           {MarkPhase::kEnded, "1.2.3.0", "exit 3"},
                           {MarkPhase::kEnded, "9", "signal 9"},
                           {MarkPhase::kEnded, "9", "timeout"}};
  for (const JobMark& mark : marks) {
    const JobMark read = ParseJobMark(JobMarkText(mark));
    EXPECT_EQ(read.phase, mark.phase) << JobMarkText(mark);
    EXPECT_EQ(read.token, mark.token);
    EXPECT_EQ(read.result, mark.result);
  }
  // Torn, foreign or damaged: no mark, so that no start is taken for made.
  for (const char* text : {"", "started 1.2", "started\n", "started a/b\n", "started 1 2\n",
                           "ended 1\n", "ended 1 exit\n", "ended 1 exit 256\n",
                           "ended 1 signal 0\n", "begun 1\n", "ended 1 exit -1\n"}) {
    // Besides cut-off texts the list holds values just past a range: exit 256 and exit -1 lie
    // outside 0 to 255, and signal 0 ends no process. A token may hold neither a slash nor a
    // space.
    EXPECT_EQ(ParseJobMark(text).phase, MarkPhase::kNone) << text;
  }
}

TEST(JobMark, ResultsGiveTheExitStatusesOfTimeout) {
  struct Case {
    int status;
    bool timedOut;
    std::string result;
    int code;
  };
  // These are raw wait statuses. Linux keeps an exit code in the second byte, so 3 << 8 is exit 3,
  // and a killing signal in the low bits, so a bare SIGKILL is signal 9 and gives 128 + 9 = 137.
  // With timedOut set the status no longer counts, and 124 results.
  const Case cases[] = {
      {0, false, "exit 0", 0},
      {3 << 8, false, "exit 3", 3},
      {255 << 8, false, "exit 255", 255},
      {SIGKILL, false, "signal 9", 137},
      {SIGTERM, false, "signal 15", 143},
      {SIGTERM, true, "timeout", 124},
      {0, true, "timeout", 124},  // it ended well, but only after the SIGTERM
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndResult(c.status, c.timedOut), c.result);
    EXPECT_EQ(ExitCodeOfResult(c.result), c.code) << c.result;
  }
  // -1 lies outside 0 to 255, so a result that cannot be read is not mistaken for a real exit
  // status.
  EXPECT_EQ(ExitCodeOfResult("exit x"), -1);
  EXPECT_EQ(ExitCodeOfResult(""), -1);
}

TEST(StartEntries, ReadWhatIsWrittenAndSkipDamagedLines) {
  // The last fields take in a value with its top bit set, which a signed 64-bit number could not
  // hold, and the small values 1 and 0.
  const std::vector<StartEntry> entries = {
      {"1.2.3.0", 4, "schedule", "BACKUP.0123456789abcdef", 0xfedcba9876543210ull},
      {"1.2.3.1", 1, "late", "JOB.0000000000000001", 1},
      {"1.2.3.2", 128, "manual", "X.ffffffffffffffff", 0}};
  std::vector<StartEntry> read;
  ASSERT_TRUE(ParseStartEntries(StartEntriesText(entries), read));
  // An assert rather than an expect: the loop below indexes entries by the size of read, and a
  // longer read would run past their end.
  ASSERT_EQ(read.size(), entries.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].token, entries[i].token);
    EXPECT_EQ(read[i].number, entries[i].number);
    EXPECT_EQ(read[i].trigger, entries[i].trigger);
    EXPECT_EQ(read[i].runName, entries[i].runName);
    EXPECT_EQ(read[i].recordBefore, entries[i].recordBefore);
  }
  // An empty text is a whole list with no starts, not damage. Since read still holds three entries
  // from above, this also checks that the parser replaces what its output held.
  EXPECT_TRUE(ParseStartEntries("", read));
  EXPECT_TRUE(read.empty());
  // A line that is not whole is skipped and the file told damaged; the
  // others are kept. A name that would lead out of RUNS is refused.
  const std::string text = StartEntriesText({entries[0]});
  for (const std::string& bad : {std::string("1.2\t4\tschedule\tA.0\t0123"),
                                 std::string("1.2\t4\thourly\tA\t0123456789abcdef"),
                                 std::string("1.2\t0\tschedule\tA\t0123456789abcdef"),
                                 std::string("1.2\t4\tschedule\t../A\t0123456789abcdef"),
                                 std::string("1.2\t4\tschedule\t..\t0123456789abcdef"),
                                 std::string("1.2\tfour\tschedule\tA\t0123456789abcdef"),
                                 std::string("1.2\t4\tschedule\tA\t0123456789abcdeg")}) {
    EXPECT_FALSE(ParseStartEntries(text + bad + "\n", read)) << bad;
    // The same vector serves every round; if the parser appended to it, the second round would
    // find two entries.
    ASSERT_EQ(read.size(), 1u) << bad;
    EXPECT_EQ(read[0].token, entries[0].token);
  }
  EXPECT_FALSE(ParseStartEntries("some other file\n", read));
  EXPECT_TRUE(read.empty());
}

TEST(ToldRefusals, EachIsToldOnceADayTwentyAScan) {
  RefusalTelling telling;
  // The clock is set by hand, in seconds, so that the day's limit can be tested without waiting;
  // the cases below count from this value.
  telling.clock = 1000000;
  std::vector<JobRecord> records;
  for (int i = 0; i < 25; ++i) records.push_back(Record("BAD " + std::to_string(i)));
  int told = 0;
  // TellRefusal gives true when the refusal is to be told, so the sum counts the lines: of 25
  // records 20 are told, and the other 5 go into the one closing line. Job numbers start at 1,
  // hence i + 1.
  for (int i = 0; i < 25; ++i) told += TellRefusal(telling, i + 1, records[i], "bad frequency");
  EXPECT_EQ(told, 20);
  EXPECT_EQ(MoreRefusalsLine(telling), "and 5 more records refused: setquirn --check names them");

  // What the next scan finds, for each change since.
  struct Case {
    std::string what;
    std::int64_t later;
    int number;
    std::string description, reason;
    bool tell;
  };
  // A refusal stays quiet while place, content and reason are the same and less than a day lies
  // between. A day on is 1000000 + 86400 = 1086400. The clock set back 25 hours gives 910000,
  // before the time of the telling, and the refusal is told again rather than kept quiet until the
  // clock catches up. Record 25 was beyond the twenty, yet being counted it is kept as told.
  const Case cases[] = {
      {"the same, a minute on", 60, 1, "BAD 0", "bad frequency", false},
      {"one counted in the last line", 60, 25, "BAD 24", "bad frequency", false},
      {"the same, a day on", 24 * 3600, 1, "BAD 0", "bad frequency", true},
      {"the clock set back by more than a day", -25 * 3600, 1, "BAD 0", "bad frequency", true},
      {"another reason", 60, 1, "BAD 0", "bad window", true},
      {"the record changed", 60, 1, "WORSE 0", "bad frequency", true},
      {"moved to another place", 60, 2, "BAD 0", "bad frequency", true},
  };
  const testing::ScratchFolder folder("told");
  const std::string path = folder.PathOf("told");
  // Saved once: every case loads this same state and saves nothing back, so the cases do not
  // affect one another.
  ASSERT_EQ(SaveToldRefusals(path, telling), 0);
  for (const Case& c : cases) {
    RefusalTelling next;
    LoadToldRefusals(path, next);
    next.clock = telling.clock + c.later;
    EXPECT_EQ(TellRefusal(next, c.number, Record(c.description), c.reason), c.tell) << c.what;
    // One refusal is far below twenty, and the count of the first scan does not come back with the
    // file, so there is no closing line.
    EXPECT_EQ(MoreRefusalsLine(next), "") << c.what;
  }
  // Records not refused any more are forgotten: refused again, told again.
  RefusalTelling mended;
  LoadToldRefusals(path, mended);
  mended.clock = telling.clock + 60;
  // This scan meets just the first of the 25 records, and the save then keeps that one and drops
  // the rest. So a minute later record 1 is still quiet while record 2 is told as new, though less
  // than a day has gone by.
  EXPECT_FALSE(TellRefusal(mended, 1, records[0], "bad frequency"));
  ASSERT_EQ(SaveToldRefusals(path, mended), 0);
  RefusalTelling again;
  LoadToldRefusals(path, again);
  again.clock = telling.clock + 120;
  EXPECT_FALSE(TellRefusal(again, 1, records[0], "bad frequency"));
  EXPECT_TRUE(TellRefusal(again, 2, records[1], "bad frequency"));
  // None left at all: no file.
  RefusalTelling none;
  // The file is loaded but no refusal is passed to TellRefusal, so the save has nothing to keep
  // and removes the file.
  LoadToldRefusals(path, none);
  ASSERT_EQ(SaveToldRefusals(path, none), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ToldRefusals, ADamagedFileTellsEverythingAgain) {
  const testing::ScratchFolder folder("told-damaged");
  const std::string path = folder.PathOf("told");
  for (const std::string& bytes :
       {std::string("runquirn refusals told 1\n") + "short",
        std::string("something else entirely, sixteen"), std::string()}) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before it is loaded; opening it also empties what the round before wrote.
    std::ofstream(path, std::ios::binary) << bytes;
    RefusalTelling telling;
    LoadToldRefusals(path, telling);
    EXPECT_TRUE(telling.before.empty());
    telling.clock = 5;
    EXPECT_TRUE(TellRefusal(telling, 1, Record("BAD"), "bad frequency"));
  }
}

TEST(StateFile, ReplacesWholeAndLeavesNothingBesideIt) {
  const testing::ScratchFolder folder("state-file");
  const std::string path = folder.PathOf("file");
  ASSERT_EQ(ReplaceStateFile(path, "first\n"), 0);
  ASSERT_EQ(ReplaceStateFile(path, "second\n"), 0);
  std::string bytes;
  ASSERT_TRUE(ReadStateFile(path, bytes));
  EXPECT_EQ(bytes, "second\n");
  // A single entry in the folder means that no temporary file stayed behind beside the state file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
  // A folder that is gone: the error, and no file made anywhere.
  EXPECT_EQ(ReplaceStateFile(folder.PathOf("gone/file"), "x"), ENOENT);
  EXPECT_FALSE(ReadStateFile(folder.PathOf("gone/file"), bytes));
}

TEST(StateFile, OldLeftoversOfKilledWritesAreSweptLiveOnesKept) {
  const testing::ScratchFolder folder("state-sweep");
  // The swept names end in .new- and six characters. A.new-toolong1 has eight, A.run and A.out
  // have no such ending, and A.run.new-live00 fits by name but is fresh.
  for (const char* name : {"starts.list.new-AbC123", "A.run.new-xyz789", "A.run.new-live00",
                           "A.run", "A.new-toolong1", "A.out"}) {
    std::ofstream(folder.PathOf(name)) << "x";
  }
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A.run.new-live00 is left out here and keeps the time it was just made, as a write still under
  // way would.
  for (const char* name :
       {"starts.list.new-AbC123", "A.run.new-xyz789", "A.run", "A.new-toolong1", "A.out"}) {
    fs::last_write_time(folder.PathOf(name), old);
  }
  SweepStateLeftovers(folder.Path());
  EXPECT_FALSE(fs::exists(folder.PathOf("starts.list.new-AbC123")));
  EXPECT_FALSE(fs::exists(folder.PathOf("A.run.new-xyz789")));
  for (const char* name : {"A.run.new-live00", "A.run", "A.new-toolong1", "A.out"}) {
    EXPECT_TRUE(fs::exists(folder.PathOf(name))) << name;
  }
}

TEST(RunOptions, CountsOfJobsAndJobNumbers) {
  struct Case {
    std::string text;
    std::optional<int> maxJobs;
    std::optional<long> number;
  };
  // The two parsers part at 1000001: too many jobs at once, yet still a job number. Both want
  // plain digits from first to last, so "+1" and " 1", which strtol would take, are refused.
  const Case cases[] = {
      {"1", 1, 1},
      {"64", 64, 64},
      {"1000000", 1000000, 1000000},
      {"1000001", std::nullopt, 1000001},
      {"0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt},
      {"9999999999", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMaxJobs(c.text), c.maxJobs) << c.text;
    EXPECT_EQ(ParseJobNumber(c.text), c.number) << c.text;
  }
}

TEST(StartReport, TellsAStartAFailureOrSilence) {
  EXPECT_EQ(ParseStartReport("started\n").kind, StartReport::Kind::kStarted);
  const StartReport failed = ParseStartReport("not started /x: No such file\n");
  EXPECT_EQ(failed.kind, StartReport::Kind::kNotStarted);
  EXPECT_EQ(failed.reason, "/x: No such file");
  EXPECT_EQ(ParseStartReport("").kind, StartReport::Kind::kSilent);
  // A cut-off word counts as silence, neither a start nor a failure; the scan then goes by the
  // job's mark.
  EXPECT_EQ(ParseStartReport("start").kind, StartReport::Kind::kSilent);
}

}  // namespace
}  // namespace quirn

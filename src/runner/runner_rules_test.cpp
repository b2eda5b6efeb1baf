// The runner's small rules: who may own a schedule or a command, the names
// of a job's files, the texts a job and the log get, the option values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "runner/job_launch.h"
#include "runner/runner.h"
#include "schedule/job_record_test_support.h"

namespace quirn {
namespace {

TEST(JobTexts, ShownTextsAreTrimmedAndEscaped) {
  // The log shows control bytes as escapes, never as terminal controls.
  EXPECT_EQ(TrimmedText("A\x1b[2JB  "), "A\\x1b[2JB");
}

TEST(ParseMinutes, CountsOfMinutesOnly) {
  struct MinutesCase {
    std::string text;
    std::optional<int> minutes;
  };
  // An empty pair of braces means the text is refused. 527040 is 366 days of 1440 minutes, the
  // last count taken, and one more is refused. The eleven nines fall to the length check before
  // any sum could overflow.
  const MinutesCase cases[] = {
      {"0", 0},   {"1", 1},    {"90", 90}, {"527040", 527040}, {"527041", {}},      {"", {}},
      {"-1", {}}, {"1.5", {}}, {" 5", {}}, {"5m", {}},         {"99999999999", {}},
  };
  for (const MinutesCase& c : cases) EXPECT_EQ(ParseMinutes(c.text), c.minutes) << c.text;
}

// The scan's shortcut never decides otherwise than the rules: whatever it
// passes over, DecideRun would leave alone as not due.
TEST(SurelyNotDue, AgreesWithTheRulesWhereverItDecides) {
  // Besides plain dates there are the leap day in a year that has it and in one that lacks it,
  // both ends of the two-digit years (1980 and 2079), and texts that are no date: a letter, a
  // blank, month 13, day 0, and one a character short.
  const std::string dates[] = {"000000", "122726", "122826", "122626", "010127", "022928",
                               "022927", "023028", "123179", "010180", "123199", "010100",
                               "12a726", "1227 6", "132726", "120026", "12272",  "000001"};
  // The first three times lie before, at and after the second of the first clock below, where a
  // wrong comparison would show.
  const std::string times[] = {"020000", "020030", "020031", "235959", "000000",
                               "240000", "126000", "020060", " 20000", "02000"};
  const char* frequencies[] = {"DAILY", "2 HOURS", "SINGLE RUN", "BOGUS", "0 HOURS"};
  // The last clock has month 13, which is no real time, so no record may be passed over under it.
  const WallClock nows[] = {{2026, 12, 27, 2, 0, 30},
                            {2079, 12, 31, 23, 59, 59},
                            {1980, 1, 1, 0, 0, 0},
                            {2028, 2, 29, 12, 0, 0},
                            {2026, 13, 1, 0, 0, 0}};
  int shortcuts = 0;
  for (const WallClock& now : nows) {
    for (const std::string& nextDate : dates) {
      for (const std::string& nextTime : times) {
        // No last run, one at the very second of the first clock, one a day after that, and one
        // that is not plain digits.
        for (const std::string& lastDate : {std::string("000000"), std::string("122726"),
                                            std::string("122826"), std::string("1x2726")}) {
          for (const char* frequency : frequencies) {
            testing::RecordText text{.description = "JOB",
                                     .frequency = frequency,
                                     .lastRunDate = lastDate,
                                     .lastRunTime = "020030",
                                     .nextRunDate = nextDate,
                                     .nextRunTime = nextTime,
                                     .commandPath = "X.BAT",
                                     .dayMask = 127};
            std::string bytes = testing::RecordBytes(text);
            // A short field, as another writer may leave it.
            if (nextDate.size() < 6) bytes[66] = static_cast<char>(nextDate.size());
            // Bytes 66 and 73 hold the lengths of the next-run date and time, each followed by its
            // six characters, so "12272" gets a length of 5.
            if (nextTime.size() < 6) bytes[73] = static_cast<char>(nextTime.size());
            JobRecord record;
            std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
            // The agreement is needed in one direction only. A false merely sends the record to
            // the full rules, so those cases are not compared.
            if (!SurelyNotDue(record, now)) continue;
            ++shortcuts;
            const RunDecision decision = DecideRun(record, now);
            EXPECT_EQ(decision.verdict, RunVerdict::kNotDue)
                << FormatWallClock(now) << " next " << nextDate << " " << nextTime << " last "
                << lastDate << " " << frequency;
            // The verdict alone is not enough: passing a record over also skips any change
            // DecideRun would make to it, so there must be none.
            EXPECT_FALSE(decision.changesRecord) << FormatWallClock(now) << " next " << nextDate
                                                 << " " << nextTime << " last " << lastDate;
          }
        }
      }
    }
  }
  // It does pass over the plain case: a next run tomorrow, no last run.
  EXPECT_GT(shortcuts, 100);
}

}  // namespace
}  // namespace quirn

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

TEST(JobRunName, TheDescriptionAndTheCommandMakeTheName) {
  const std::string nightly = JobRunName("NIGHTLY BACKUP                ", "C:\\RUN.BAT   ");
  EXPECT_EQ(nightly.substr(0, 15), "NIGHTLY-BACKUP.");
  EXPECT_EQ(nightly.size(), 15u + 16u);
  // Padding does not make another job; a change of either text does.
  EXPECT_EQ(JobRunName("NIGHTLY BACKUP", "C:\\RUN.BAT"), nightly);
  EXPECT_NE(JobRunName("NIGHTLY BACKUP", "C:\\RUN2.BAT"), nightly);
  EXPECT_NE(JobRunName("NIGHTLY BACKUP2", "C:\\RUN.BAT"), nightly);
  // A character moved from one text to the other is another job.
  EXPECT_NE(JobRunName("AB", "C"), JobRunName("A", "BC"));

  struct NameCase {
    std::string description;
    std::string prefix;
  };
  const NameCase cases[] = {
      {"../../etc/passwd", "etc-passwd."},
      {"   ", "JOB."},
      {"\xAB\xAC r\xE9sum\xE9", "r-sum."},
      {"a/b\\c", "a-b-c."},
  };
  for (const NameCase& c : cases) {
    const std::string name = JobRunName(c.description, "X.BAT");
    EXPECT_EQ(name.substr(0, c.prefix.size()), c.prefix) << c.description;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
}

TEST(JobTexts, DescriptionsAreTrimmedUtf8) {
  EXPECT_EQ(DescriptionForEnvironment("  BACKUP \xAB DAY   "), "BACKUP \xC2\xBD DAY");
  EXPECT_EQ(DescriptionForEnvironment("\xDB"), "\xE2\x96\x88");
  EXPECT_EQ(DescriptionForEnvironment(""), "");
  // The log shows control bytes as escapes, never as terminal controls.
  EXPECT_EQ(TrimmedText("A\x1b[2JB  "), "A\\x1b[2JB");
}

TEST(SplitBlanks, WordsOnBlanksWithoutShellRules) {
  struct SplitCase {
    std::string line;
    std::vector<std::string> words;
  };
  const SplitCase cases[] = {
      {"/bin/sh", {"/bin/sh"}},
      {"  /usr/bin/env   bash  -e ", {"/usr/bin/env", "bash", "-e"}},
      {"sh\t-c", {"sh", "-c"}},
      {"sh 'a b' $HOME;rm", {"sh", "'a", "b'", "$HOME;rm"}},
      {"", {}},
      {"   ", {}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitBlanks(c.line), c.words) << c.line;
}

TEST(ParseMinutes, CountsOfMinutesOnly) {
  struct MinutesCase {
    std::string text;
    std::optional<int> minutes;
  };
  const MinutesCase cases[] = {
      {"0", 0},   {"1", 1},    {"90", 90}, {"527040", 527040}, {"527041", {}},      {"", {}},
      {"-1", {}}, {"1.5", {}}, {" 5", {}}, {"5m", {}},         {"99999999999", {}},
  };
  for (const MinutesCase& c : cases) EXPECT_EQ(ParseMinutes(c.text), c.minutes) << c.text;
}

TEST(CopyOutput, KeepsTheFirstMebibyteAndNotesTheCut) {
  char path[] = "/tmp/quirn-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  OutputCopy copy{fd, 0, false};
  const std::string chunk(300 * 1024, 'x');
  for (int i = 0; i < 4; ++i) CopyOutput(copy, chunk.data(), chunk.size());
  CopyOutput(copy, "late", 4);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, kOutputLimit + static_cast<long>(kOutputCutNote.size()));
  std::string tail(kOutputCutNote.size(), '\0');
  ASSERT_EQ(::pread(fd, tail.data(), tail.size(), kOutputLimit), static_cast<ssize_t>(tail.size()));
  EXPECT_EQ(tail, kOutputCutNote);
  EXPECT_TRUE(copy.cut);
  ::close(fd);

  // Output within the limit is kept whole, without a note.
  char small[] = "/tmp/quirn-output-XXXXXX";
  const int fd2 = ::mkstemp(small);
  ::unlink(small);
  OutputCopy whole{fd2, 0, false};
  CopyOutput(whole, chunk.data(), 1000);
  ASSERT_EQ(::fstat(fd2, &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_FALSE(whole.cut);
  ::close(fd2);
}

// The scan's shortcut never decides otherwise than the rules: whatever it
// passes over, DecideRun would leave alone as not due.
TEST(SurelyNotDue, AgreesWithTheRulesWhereverItDecides) {
  const std::string dates[] = {"000000", "122726", "122826", "122626", "010127", "022928",
                               "022927", "023028", "123179", "010180", "123199", "010100",
                               "12a726", "1227 6", "132726", "120026", "12272",  "000001"};
  const std::string times[] = {"020000", "020030", "020031", "235959", "000000",
                               "240000", "126000", "020060", " 20000", "02000"};
  const char* frequencies[] = {"DAILY", "2 HOURS", "SINGLE RUN", "BOGUS", "0 HOURS"};
  const WallClock nows[] = {{2026, 12, 27, 2, 0, 30},
                            {2079, 12, 31, 23, 59, 59},
                            {1980, 1, 1, 0, 0, 0},
                            {2028, 2, 29, 12, 0, 0},
                            {2026, 13, 1, 0, 0, 0}};
  int shortcuts = 0;
  for (const WallClock& now : nows) {
    for (const std::string& nextDate : dates) {
      for (const std::string& nextTime : times) {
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
            if (nextTime.size() < 6) bytes[73] = static_cast<char>(nextTime.size());
            JobRecord record;
            std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
            if (!SurelyNotDue(record, now)) continue;
            ++shortcuts;
            const RunDecision decision = DecideRun(record, now);
            EXPECT_EQ(decision.verdict, RunVerdict::kNotDue)
                << FormatWallClock(now) << " next " << nextDate << " " << nextTime << " last "
                << lastDate << " " << frequency;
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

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

struct TrustCase {
  const char* name;
  mode_t mode;
  uid_t owner;
  bool groupHasOthers;
  bool rootMayOwn;
  std::string problem;
};

TEST(TrustProblem, ThePermissionsAndOwnerCronAsksOfACrontab) {
  constexpr uid_t kUser = 1000;
  const TrustCase cases[] = {
      {"own file 0644", S_IFREG | 0644, kUser, true, false, ""},
      {"own file 0600", S_IFREG | 0600, kUser, true, false, ""},
      {"group-writable, group of one", S_IFREG | 0664, kUser, false, false, ""},
      {"group-writable, group with others", S_IFREG | 0664, kUser, true, false,
       "writable by its group, which has other members"},
      {"world-writable", S_IFREG | 0646, kUser, false, false, "writable by others"},
      {"another user's", S_IFREG | 0644, 1001, false, false, "owned by another user"},
      {"root's, for a schedule", S_IFREG | 0644, 0, false, false, "owned by another user"},
      {"root's, for a command", S_IFREG | 0755, 0, false, true, ""},
      {"a folder", S_IFDIR | 0755, kUser, false, false, "is a folder"},
      {"a pipe", S_IFIFO | 0600, kUser, false, false, "not a regular file"},
  };
  for (const TrustCase& c : cases) {
    struct stat st {};
    st.st_mode = c.mode;
    st.st_uid = c.owner;
    st.st_gid = 50;
    bool asked = false;
    const std::string problem = TrustProblem(st, kUser, c.rootMayOwn, [&](gid_t g, uid_t u) {
      asked = true;
      EXPECT_EQ(g, 50u);
      EXPECT_EQ(u, c.owner);
      return c.groupHasOthers;
    });
    EXPECT_EQ(problem, c.problem) << c.name;
    // The group is looked up only when its members matter.
    if ((c.mode & S_IWGRP) == 0) {
      EXPECT_FALSE(asked) << c.name;
    }
  }
}

TEST(TrustProblem, RootRunsOnlyWhatRootOwns) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_uid = 1000;
  EXPECT_EQ(TrustProblem(st, 0, true, [](gid_t, uid_t) { return false; }), "owned by another user");
}

TEST(JobTexts, ShownTextsAreTrimmedAndEscaped) {
  // The log shows control bytes as escapes, never as terminal controls.
  EXPECT_EQ(TrimmedText("A\x1b[2JB  "), "A\\x1b[2JB");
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

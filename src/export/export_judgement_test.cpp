// What each engine keeps of a job: the pattern read off runquirn's own runs
// and the judgement, on a table of jobs, each with its zone.
#include "export/export_judgement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "export/cron_export.h"
#include "export/systemd_export.h"
#include "schedule/job_record_test_support.h"

namespace quirn {
namespace {

// Holds TZ at one zone for the length of a scope. mktime and the zone lookups read TZ from the
// process environment, so a setting has to stand before they are called, and it applies to the
// whole process. Settings may be nested: destructors run in the reverse order of construction, so
// an inner one puts back the outer one's zone.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone) {
    // The value is copied, not the pointer kept, because the setenv below may make getenv's
    // pointer stale. The comma puts both assignments under the one if.
    if (const char* was = std::getenv("TZ")) saved_ = was, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts TZ back as it was found. A TZ that was not set is removed again, since a TZ set to
  // nothing is another setting than none; tzset then makes the C library read the variable anew.
  ~ZoneSetting() {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// RecordBytes lays out the text fields as a schedule holds them, and the bytes are copied over the
// struct. It has to give at least sizeof(JobRecord) bytes, since that many are read.
JobRecord Record(const testing::RecordText& text) {
  const std::string bytes = testing::RecordBytes(text);
  JobRecord record;
  std::memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);
  return record;
}

// Reads a wall time in the zone TZ names at the moment of the call, so a ZoneSetting has to be in
// force first. struct tm counts years from 1900 and months from 0: 2027-01-04 becomes tm_year 127
// and tm_mon 0.
std::time_t InstantOf(const WallClock& t) {
  std::tm local{};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  // Lets mktime work out whether summer time holds. With 0 it would take 2027-10-20 12:00 in
  // London as standard time and give an instant one hour late.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

struct JudgeCase {
  const char* name;
  const char* zone;
  WallClock now;
  testing::RecordText job;
  ExportEngine engine;
  ExportFidelity fidelity;
  const char* whyHolds;               // a piece of the reason, "" for none
  // An empty list here or in calendar leaves that rendering unchecked; it does not ask for an
  // empty one.
  std::vector<std::string> cron;      // the pattern as cron expressions
  std::vector<std::string> calendar;  // and as OnCalendar= values
};

// The defaults make a job on all seven days (127 sets bits 0 to 6) whose blank start and end times
// give it no window.
testing::RecordText Job(const char* frequency, const char* nextDate, const char* nextTime,
                        std::uint8_t days = 127, const char* start = "    ",
                        const char* end = "    ") {
  return {.description = "JOB",
          .frequency = frequency,
          .startTime = start,
          .endTime = end,
          .nextRunDate = nextDate,
          .nextRunTime = nextTime,
          .commandPath = "RUN.BAT",
          .dayMask = days};
}

constexpr WallClock kMonday{2027, 1, 4, 7, 0, 0};
// Bits 0 to 4, Monday to Friday: 1 + 2 + 4 + 8 + 16.
constexpr std::uint8_t kWeekdays = 31;
constexpr auto kSystemd = ExportEngine::kSystemd;
constexpr auto kCron = ExportEngine::kCron;
constexpr auto kKubernetes = ExportEngine::kKubernetes;
constexpr auto kExact = ExportFidelity::kExact;
constexpr auto kApproximate = ExportFidelity::kApproximate;
constexpr auto kNot = ExportFidelity::kNotExported;

// Whether an hourly job has a weekly pattern turns on its step dividing the week's 10080 minutes:
// 3.5 hours is 210 minutes and goes in 48 times, so the runs come back to the same slots, while 5
// hours is 300 minutes and goes in 33.6 times, so they drift. A weekday limit changes this: 5
// hours from Monday 00:00 makes 24 runs up to Friday 19:00, the next falls on Saturday, and the
// grid starts over on Monday.
TEST(JudgeExport, WhatEachEngineKeepsOfAJob) {
  // In a window the grid starts over each day: from 08:00 in steps of 210 minutes come 08:00,
  // 11:30 and 15:00, and 18:30 is past the 17:00 end. The next run's seconds count too: 02:00:30
  // is first reached by the scan at 02:01, so the pattern says 02:01.
  const JudgeCase cases[] = {
      {"daily on weekdays",
       "UTC",
       kMonday,
       Job("DAILY", "010527", "020000", kWeekdays),
       kCron,
       kExact,
       "",
       {"0 2 * * 1-5"},
       {"Mon..Fri *-*-* 02:00:00"}},
      {"a windowed 3\xAB HOURS starts over each day",
       "UTC",
       kMonday,
       Job("3\xAB HOURS", "010427", "080000", kWeekdays, "0800", "1700"),
       kSystemd,
       kExact,
       "",
       {"0 8,15 * * 1-5", "30 11 * * 1-5"},
       {"Mon..Fri *-*-* 08:00:00", "Mon..Fri *-*-* 11:30:00", "Mon..Fri *-*-* 15:00:00"}},
      {"5 HOURS without a window drifts: systemd counts from the last start",
       "UTC",
       kMonday,
       Job("5 HOURS", "010427", "080000"),
       kSystemd,
       kApproximate,
       "OnUnitActiveSec",
       {},
       {"2027-01-04 08:00:00"}},
      {"5 HOURS without a window drifts: cron holds nothing",
       "UTC",
       kMonday,
       Job("5 HOURS", "010427", "080000"),
       kCron,
       kNot,
       "drift",
       {},
       {}},
      {"3\xAB HOURS without a window comes back each week: a week's pattern holds it",
       "UTC",
       kMonday,
       Job("3\xAB HOURS", "010427", "080000"),
       kCron,
       kExact,
       "",
       {},
       {}},
      {"2 DAYS drifts against the week",
       "UTC",
       kMonday,
       Job("2 DAYS", "010527", "060000"),
       kKubernetes,
       kNot,
       "every 2 days",
       {},
       {}},
      {"\xAB DAYS runs twice a day",
       "UTC",
       kMonday,
       Job("\xAB DAYS", "010427", "093000"),
       kCron,
       kExact,
       "",
       {"30 9,21 * * *"},
       {"*-*-* 09:30:00", "*-*-* 21:30:00"}},
      {"every 3 hours on every day is a daily pattern",
       "UTC",
       kMonday,
       Job("3 HOURS", "010427", "072000"),
       kCron,
       kExact,
       "",
       {"20 1,4,7,10,13,16,19,22 * * *"},
       {}},
      {"quarter-hourly all day: one line a minute of the hour",
       "UTC",
       kMonday,
       Job("\xAC HOURS", "010427", "071500"),
       kSystemd,
       kExact,
       "",
       {"0,15,30,45 * * * *"},
       {"*-*-* *:00:00", "*-*-* *:15:00", "*-*-* *:30:00", "*-*-* *:45:00"}},
      {"hours on weekdays without a window go on past midnight and start over on Monday",
       "UTC",
       {2027, 1, 10, 12, 0, 0},
       Job("5 HOURS", "011127", "000000", kWeekdays),
       kCron,
       kExact,
       "",
       {"0 0,5,10,15,20 * * 1", "0 1,6,11,16,21 * * 2", "0 2,7,12,17,22 * * 3",
        "0 3,8,13,18,23 * * 4", "0 4,9,14,19 * * 5"},
       {}},
      {"weekly keeps its weekday",
       "UTC",
       kMonday,
       Job("WEEKLY", "010627", "100000"),
       kCron,
       kExact,
       "",
       {"0 10 * * 3"},
       {"Wed *-*-* 10:00:00"}},
      {"seconds: a scan starts it at the next minute",
       "UTC",
       kMonday,
       Job("DAILY", "010527", "020030", kWeekdays),
       kSystemd,
       kExact,
       "",
       {"1 2 * * 1-5"},
       {"Mon..Fri *-*-* 02:01:00"}},
      {"monthly on the 15th",
       "UTC",
       kMonday,
       Job("MONTHLY", "011527", "093000"),
       kCron,
       kExact,
       "",
       {"30 9 15 * *"},
       {"*-*-15 09:30:00"}},
      {"monthly from the 31st is clamped and keeps the day",
       "UTC",
       kMonday,
       Job("MONTHLY", "013127", "093000"),
       kSystemd,
       kApproximate,
       "2027-02-28",
       {"30 9 31 * *"},
       {"*-*-31 09:30:00"}},
      {"a single run, systemd keeps its year",
       "UTC",
       kMonday,
       Job("SINGLE RUN", "020127", "120000"),
       kSystemd,
       kExact,
       "",
       {"0 12 1 2 *"},
       {"2027-02-01 12:00:00"}},
      {"a single run, cron has no year",
       "UTC",
       kMonday,
       Job("SINGLE RUN", "020127", "120000"),
       kCron,
       kApproximate,
       "again every 1 February at 12:00",
       {"0 12 1 2 *"},
       {}},
      {"a single run that is past",
       "UTC",
       kMonday,
       Job("SINGLE RUN", "010327", "120000"),
       kSystemd,
       kNot,
       "past",
       {},
       {}},
      {"no next run",
       "UTC",
       kMonday,
       Job("DAILY", "000000", "000000", kWeekdays),
       kCron,
       kNot,
       "000000",
       {},
       {}},
      {"a frequency the form refuses",
       "UTC",
       kMonday,
       Job("BOGUS", "010527", "020000"),
       kCron,
       kNot,
       "bad frequency",
       {},
       {}},
      {"overdue: runquirn runs it at its next scan",
       "UTC",
       kMonday,
       Job("DAILY", "010327", "020000", 127),
       kSystemd,
       kApproximate,
       "is past",
       {},
       {}},
      {"its next run lies days ahead: the pattern would run before it",
       "UTC",
       kMonday,
       Job("DAILY", "011027", "020000", 127),
       kCron,
       kApproximate,
       "cron would run it at 2027-01-05 02:00",
       {},
       {}},
      {"a windowed job whose next run is off the day's grid",
       "UTC",
       kMonday,
       Job("3\xAB HOURS", "010427", "091700", kWeekdays, "0800", "1700"),
       kSystemd,
       kApproximate,
       "systemd would run it at 2027-01-04 08:00, where runquirn does not",
       {},
       {}},
      {"a windowed job off the grid, seen from its window's start",
       "UTC",
       {2027, 1, 4, 8, 30, 0},
       Job("3\xAB HOURS", "010427", "091700", kWeekdays, "0800", "1700"),
       kSystemd,
       kApproximate,
       "runquirn runs it at 2027-01-04 09:17",
       {},
       {}},
      {"spring skips its slot: systemd skips it too",
       "Europe/London",
       {2027, 3, 20, 12, 0, 0},
       Job("DAILY", "032127", "013000", 127),
       kSystemd,
       kApproximate,
       "spring skips",
       {},
       {}},
      {"London's changes are both at 01:00, and spring makes it approximate",
       "Europe/London",
       {2027, 10, 20, 12, 0, 0},
       Job("DAILY", "102127", "013000", 127),
       kSystemd,
       kApproximate,
       "2028-03-26",
       {},
       {}},
      {"autumn repeats its slot: systemd runs it once, as runquirn",
       "America/New_York",
       {2027, 10, 20, 12, 0, 0},
       Job("DAILY", "102127", "013000", 127),
       kSystemd,
       kExact,
       "",
       {},
       {}},
      {"autumn repeats its slot: cron may run it twice",
       "America/New_York",
       {2027, 10, 20, 12, 0, 0},
       Job("DAILY", "102127", "013000", 127),
       kCron,
       kApproximate,
       "autumn repeats",
       {},
       {}},
      {"hourly on the hour: the skipped slot's late run is the next hour's",
       "Europe/London",
       {2027, 3, 20, 12, 0, 0},
       Job("HOURLY", "032027", "130000", 127),
       kSystemd,
       kExact,
       "",
       {},
       {}},
      {"hourly at half past: the skipped slot runs late",
       "Europe/London",
       {2027, 3, 20, 12, 0, 0},
       Job("HOURLY", "032027", "133000", 127),
       kSystemd,
       kApproximate,
       "runquirn runs it at 02:00",
       {},
       {}},
      {"out of the changing hour, London is exact",
       "Europe/London",
       {2027, 3, 20, 12, 0, 0},
       Job("DAILY", "032127", "030000", 127),
       kKubernetes,
       kExact,
       "",
       {"0 3 * * *"},
       {}},
      {"the clock was set back behind its last run",
       "UTC",
       kMonday,
       {.description = "JOB",
        .frequency = "DAILY",
        .lastRunDate = "020127",
        .lastRunTime = "020000",
        .nextRunDate = "020227",
        .nextRunTime = "020000",
        .commandPath = "RUN.BAT",
        .dayMask = 127},
       kSystemd,
       kApproximate,
       "set back",
       {},
       {}},
      {"near 2079 the runs end",
       "UTC",
       {2079, 12, 20, 0, 0, 0},
       Job("DAILY", "122179", "020000", 127),
       kCron,
       kNot,
       "2079",
       {},
       {}},
  };
  for (const JudgeCase& c : cases) {
    // The zone has to be set before InstantOf and LocalZoneChanges, which both read TZ; it is put
    // back at the end of each turn.
    ZoneSetting zone(c.zone);
    const std::time_t at = InstantOf(c.now);
    // Two years of changes, so a job judged in October 2027 also meets the spring change of
    // 2028-03-26.
    const std::vector<ZoneChange> changes = LocalZoneChanges(at, at + 2 * 366 * 86400L);
    const ExportJudgement j = JudgeExport(Record(c.job), c.engine, c.now, changes);
    EXPECT_EQ(FidelityName(j.fidelity), FidelityName(c.fidelity)) << c.name << ": " << j.why;
    // An empty whyHolds is found in any string, so for exact cases this check passes and the next
    // one does the work.
    EXPECT_NE(j.why.find(c.whyHolds), std::string::npos) << c.name << ": " << j.why;
    // Holds both ways: an exact judgement gives no reason, and the others must give one.
    EXPECT_EQ(j.why.empty(), c.fidelity == kExact) << c.name;
    if (!c.cron.empty()) {
      EXPECT_EQ(CronExpressions(j.pattern), c.cron) << c.name;
    }
    // Checked whatever the case's engine is, so a cron case may list OnCalendar= values too.
    if (!c.calendar.empty()) {
      EXPECT_EQ(SystemdCalendarLines(j.pattern), c.calendar) << c.name;
    }
  }
}

TEST(LocalZoneChanges, TheHoursSpringSkipsAndAutumnRepeats) {
  ZoneSetting zone("Europe/London");
  const std::time_t from = InstantOf({2027, 1, 1, 0, 0, 0});
  // 2027 has 365 days, so the span runs from its first midnight to the next new year's and takes
  // in one change of each kind.
  const std::vector<ZoneChange> changes = LocalZoneChanges(from, from + 365 * 86400L);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].skipped);
  EXPECT_EQ(FormatWallClock(changes[0].from), "2027-03-28 01:00:00");
  EXPECT_EQ(FormatWallClock(changes[0].to), "2027-03-28 02:00:00");
  EXPECT_FALSE(changes[1].skipped);
  EXPECT_EQ(FormatWallClock(changes[1].from), "2027-10-31 01:00:00");
  EXPECT_EQ(FormatWallClock(changes[1].to), "2027-10-31 02:00:00");

  // Built while the London setting still lives, and destroyed before it. `from` stays the start of
  // 2027 here, since London is on UTC in January.
  ZoneSetting utc("UTC");
  EXPECT_TRUE(LocalZoneChanges(from, from + 365 * 86400L).empty());
}

TEST(ShortestGapSeconds, TheClosestTwoRunsOfAWeek) {
  ExportPattern p;
  p.kind = ExportPattern::Kind::kWeekly;
  // These are 08:00, 11:30 and 15:00: the steps within a day are 210 minutes, the night from 15:00
  // to 08:00 is 1020, and the weekend is longer still.
  p.times = {{480, kWeekdays}, {690, kWeekdays}, {900, kWeekdays}};
  EXPECT_EQ(ShortestGapSeconds(p), 210 * 60);
  // One run a week has itself as its neighbour, so the gap must be taken round the end of the
  // week.
  p.times = {{120, 1}};  // once a week
  EXPECT_EQ(ShortestGapSeconds(p), 7 * 86400);
  // The closest pair lies across midnight and in two entries: 1440 + 10 - 1430 = 20 minutes.
  p.times = {{1430, 1 | 2}, {10, 2}};  // Monday 23:50, Tuesday 00:10
  EXPECT_EQ(ShortestGapSeconds(p), 20 * 60);
}

}  // namespace
}  // namespace quirn

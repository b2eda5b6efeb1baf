// The plan of the coming scans: a table of schedules and spans, each in its
// zone, with the lines the plan must give; and the plan against the scans
// themselves, DecideRun and ApplyRunDecision at every minute, over random
// schedules through the changes of daylight saving time.
#include "schedule/run_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "schedule/job_record_test_support.h"
#include "schedule/next_run_test_support.h"
#include "schedule/zone_test_support.h"

namespace quirn {
namespace {

using testing::Job;
using testing::RecordBytes;
using testing::RecordText;

using testing::ZoneScope;

// Seven weekday bits, all set; 31 sets just the low five, Monday to Friday. The first case below
// shows it: a mask of 31 misses Saturday 26 December and runs on Monday the 28th and Tuesday the
// 29th.
constexpr std::uint8_t kAll = 127;
constexpr std::uint8_t kWeekdays = 31;

WallClock At(const std::string& text) {
  // EXPECT_TRUE doesn't stop the test, so a text that can't be parsed is reported with its wording
  // and a default WallClock is used from there on.
  const std::optional<WallClock> t = ParseWallClock(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(WallClock{});
}

// "2026-12-21 02:00 job 1 run" or "... job 1 missed: why", with "+0100"
// behind the minute where the zone's offset tells a repeated hour apart.
std::string LineOf(const PlannedRun& run, bool offset) {
  // The first 16 characters end at the minute, as in "2026-12-21 02:00". No information is lost by
  // cutting the seconds, since scans fall on whole minutes.
  std::string text = FormatWallClock(run.time).substr(0, 16);
  if (offset) {
    std::tm local{};
    // The offset comes from the instant, as run.time reads the same in both passes of a repeated
    // hour. localtime_r uses the zone now in force, so a caller must still hold the ZoneScope the
    // run was planned under.
    const std::time_t instant = run.instant;
    localtime_r(&instant, &local);
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &local);
    text += std::string(" ") + zone;
  }
  text += " job " + std::to_string(run.job);
  // Whatever isn't kRun is written as missed, so callers must pass just those two verdicts, as the
  // plan and ScanMinuteByMinute do.
  text += run.verdict == RunVerdict::kRun ? " run" : " missed";
  if (!run.reason.empty()) text += ": " + run.reason;
  return text;
}

// The cases fill this by position. maxJobs stands last, with a default, so that cases without a
// limit can leave it out; a new field put before it would shift the values of them all.
struct PlanCase {
  const char* what;
  const char* zone;
  std::vector<JobRecord> jobs;
  const char* from;
  const char* to;
  bool offsets;  // the lines show the zone's offset
  std::vector<std::string> lines;
  int maxJobs = 0;  // the runs a scan starts at most, 0 for no limit
};

// 21 December 2026 is a Monday, 26 December a Saturday.
TEST(RunPlan, GivesEveryRunAndMissedSlotInTimeOrder) {
  // Two cases traced. With a limit of two, jobs 2 and 3, due at 01:00 and 01:30, start at 02:00;
  // job 1, due at 02:00, is held unchanged until 02:01, yet runs at 02:00 the next day, because
  // its grid follows the slot and not the late start. In London's autumn case the quarter-hourly
  // job runs at 01:45 +0100 and is next due at 02:00, which the clock reads only 75 minutes later;
  // the second pass of 01:00 to 01:59 reads earlier than that and gives no line.
  const PlanCase cases[] = {
      {"daily on weekdays, its next run left on a Saturday",
       "UTC",
       {Job("DAILY", "", kWeekdays, "122626 020000")},
       "2026-12-26 00:00:00",
       "2026-12-30 00:00:00",
       false,
       {"2026-12-26 02:00 job 1 missed: not on its weekdays", "2026-12-28 02:00 job 1 run",
        "2026-12-29 02:00 job 1 run"}},
      {"hourly in a window: before it, then each hour to the end minute",
       "UTC",
       {Job("HOURLY", "0800-1100", kWeekdays, "122126 063000")},
       "2026-12-21 06:00:00",
       "2026-12-22 09:00:00",
       false,
       {"2026-12-21 06:30 job 1 missed: outside its window 08:00-11:00",
        "2026-12-21 08:00 job 1 run", "2026-12-21 09:00 job 1 run", "2026-12-21 10:00 job 1 run",
        "2026-12-21 11:00 job 1 run", "2026-12-22 08:00 job 1 run"}},
      {"a run days late runs once at the first scan, then on its grid",
       "UTC",
       {Job("DAILY", "", kAll, "121826 020000")},
       "2026-12-21 10:00:30",
       "2026-12-23 00:00:00",
       false,
       {"2026-12-21 10:01 job 1 run", "2026-12-22 02:00 job 1 run"}},
      {"a slot with seconds runs at the scan after it",
       "UTC",
       {Job("SINGLE RUN", "", 0, "122126 020030")},
       "2026-12-21 00:00:00",
       "2026-12-28 00:00:00",
       false,
       {"2026-12-21 02:01 job 1 run"}},
      {"the end is left out, the start is not",
       "UTC",
       {Job("HOURLY", "", kAll, "122126 020000")},
       "2026-12-21 02:00:00",
       "2026-12-21 04:00:00",
       false,
       {"2026-12-21 02:00 job 1 run", "2026-12-21 03:00 job 1 run"}},
      {"in one scan in the records' order; refused and never-due records say nothing",
       "UTC",
       {Job("EVERY DAY", "", kAll, "122126 020000"), Job("2 HOURS", "", kAll, "122126 020000"),
        Job("DAILY", "", kAll, "000000 000000"), Job("DAILY", "", kAll, "122126 020000"),
        Job("DAILY", "", kAll, "133126 020000")},
       "2026-12-21 00:00:00",
       "2026-12-21 05:00:00",
       false,
       {"2026-12-21 02:00 job 2 run", "2026-12-21 02:00 job 4 run", "2026-12-21 04:00 job 2 run"}},
      {"the last slot before 2080 says so",
       "UTC",
       {Job("DAILY", "", kAll, "123179 120000")},
       "2079-12-30 00:00:00",
       "2080-01-03 00:00:00",
       false,
       {"2079-12-31 12:00 job 1 run: next run beyond 2079"}},
      {"a clock set back a year: the next run is counted back, then runs",
       "UTC",
       {Job("DAILY", "", kAll, "122227 020000", "122127 020000")},
       "2026-12-21 00:00:00",
       "2026-12-23 00:00:00",
       false,
       {"2026-12-21 02:00 job 1 run", "2026-12-22 02:00 job 1 run"}},
      {"at most two runs a scan: the earliest due first, the others a minute later, on their grids",
       "UTC",
       {Job("DAILY", "", kAll, "122126 020000"), Job("DAILY", "", kAll, "122126 010000"),
        Job("DAILY", "", kAll, "122126 013000"), Job("DAILY", "", kWeekdays, "122626 020000")},
       "2026-12-21 02:00:00",
       "2026-12-22 03:00:00",
       false,
       {"2026-12-21 02:00 job 2 run", "2026-12-21 02:00 job 3 run", "2026-12-21 02:01 job 1 run",
        "2026-12-22 01:00 job 2 run", "2026-12-22 01:30 job 3 run", "2026-12-22 02:00 job 1 run"},
       2},
      {"a missed slot takes no room",
       "UTC",
       {Job("DAILY", "", kWeekdays, "122626 020000"), Job("DAILY", "", kAll, "122626 020000")},
       "2026-12-26 00:00:00",
       "2026-12-26 03:00:00",
       false,
       {"2026-12-26 02:00 job 1 missed: not on its weekdays", "2026-12-26 02:00 job 2 run"},
       1},
      {"London, spring: the skipped hour's slots run at its end",
       "Europe/London",
       {Job("\xAC HOURS", "", kAll, "032926 003000"), Job("DAILY", "", kAll, "032926 013000")},
       "2026-03-29 00:30:00",
       "2026-03-29 02:30:00",
       true,
       {"2026-03-29 00:30 +0000 job 1 run", "2026-03-29 00:45 +0000 job 1 run",
        "2026-03-29 02:00 +0100 job 1 run", "2026-03-29 02:00 +0100 job 2 run",
        "2026-03-29 02:15 +0100 job 1 run"}},
      {"London, autumn: the repeated hour runs once, in its first pass",
       "Europe/London",
       {Job("\xAC HOURS", "", kAll, "102526 010000"), Job("DAILY", "", kAll, "102526 013000")},
       "2026-10-25 01:00:00",
       "2026-10-25 02:20:00",
       true,
       {"2026-10-25 01:00 +0100 job 1 run", "2026-10-25 01:15 +0100 job 1 run",
        "2026-10-25 01:30 +0100 job 1 run", "2026-10-25 01:30 +0100 job 2 run",
        "2026-10-25 01:45 +0100 job 1 run", "2026-10-25 02:00 +0000 job 1 run",
        "2026-10-25 02:15 +0000 job 1 run"}},
      {"London, autumn: a span ending in the repeated hour ends in its first pass",
       "Europe/London",
       {Job("\xAC HOURS", "", kAll, "102526 003000")},
       "2026-10-25 00:30:00",
       "2026-10-25 01:15:00",
       true,
       {"2026-10-25 00:30 +0100 job 1 run", "2026-10-25 00:45 +0100 job 1 run",
        "2026-10-25 01:00 +0100 job 1 run"}},
      {"New York, spring: 02:30 runs at 03:00",
       "America/New_York",
       {Job("DAILY", "", kAll, "030826 023000")},
       "2026-03-08 00:00:00",
       "2026-03-09 12:00:00",
       true,
       {"2026-03-08 03:00 -0400 job 1 run", "2026-03-09 02:30 -0400 job 1 run"}},
      {"Sydney, autumn: half-hourly through the repeated hour",
       "Australia/Sydney",
       {Job("\xAB HOURS", "", kAll, "040526 020000")},
       "2026-04-05 02:00:00",
       "2026-04-05 03:30:00",
       true,
       {"2026-04-05 02:00 +1100 job 1 run", "2026-04-05 02:30 +1100 job 1 run",
        "2026-04-05 03:00 +1000 job 1 run"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The zone must be in force before the plan is made and until the last LineOf, for both read
    // local time. Each case has its own scope, so no zone carries over to the next.
    ZoneScope zone(c.zone);
    std::vector<std::string> lines;
    for (const PlannedRun& run : PlanRunList(c.jobs, At(c.from), At(c.to), c.maxJobs)) {
      lines.push_back(LineOf(run, c.offsets));
    }
    // Whole lists are compared, so a line too many, a line lacking or two lines swapped each fail
    // the case.
    EXPECT_EQ(lines, c.lines);
  }
}

// The scan and the plan share this choice of the runs within the limit.
TEST(RunPlan, EarliestDueWithinTakesTheEarliestThenTheRecordsOrder) {
  const WallClock early{2026, 12, 24, 1, 0, 0};
  const WallClock late{2026, 12, 24, 2, 0, 0};
  // In the tie case the due times sort to positions 1, 3, 0, 2, the stable sort keeping equal
  // times in the given order. Room for three flags 1, 3 and 0, which leaves position 2 false. The
  // flags answer to the given positions, not to the sorted ones.
  const struct {
    const char* name;
    std::vector<WallClock> due;
    std::size_t room;
    std::vector<bool> starts;
  } cases[] = {
      {"the earliest, wherever it stands", {late, early, late}, 1, {false, true, false}},
      {"ties in the given order", {late, early, late, early}, 3, {true, true, false, true}},
      {"room for all", {late, early}, 5, {true, true}},
      {"no room", {late, early}, 0, {false, false}},
      {"nothing due", {}, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EarliestDueWithin(c.due, c.room), c.starts) << c.name;
  }
}

TEST(RunPlan, FirstScanAtOrAfterTakesTheFirstPassAndTheSkippedHoursEnd) {
  struct ScanCase {
    const char* zone;
    const char* local;
    std::time_t instant;
  };
  // One second past 02:00 moves the answer a full minute, from 1797818400 to 1797818460, as scans
  // stand on whole minutes. The New York instant is 05:30 UTC, 01:30 at four hours behind; the
  // second pass would be 3600 seconds later.
  const ScanCase cases[] = {
      {"UTC", "2026-12-21 02:00:00", 1797818400},
      {"UTC", "2026-12-21 02:00:01", 1797818460},
      // 01:30 in London on 29 March 2026 never comes: the clock reads 02:00
      // at 01:00 UTC.
      {"Europe/London", "2026-03-29 01:30:00", 1774746000},
      // 01:30 on 25 October comes twice, at 00:30 and 01:30 UTC.
      {"Europe/London", "2026-10-25 01:30:00", 1792888200},
      {"America/New_York", "2026-11-01 01:30:00", 1793511000},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    ZoneScope zone(c.zone);
    EXPECT_EQ(FirstScanAtOrAfter(At(c.local)), c.instant);
  }
}

// The scans themselves: one at every minute, each deciding every record.
std::vector<std::string> ScanMinuteByMinute(std::vector<JobRecord> jobs, std::time_t from,
                                            std::time_t to) {
  std::vector<std::string> lines;
  // Unlike PlanRunsBetween, this doesn't round its start up to a whole minute, so `from` has to be
  // one already; FirstScanAtOrAfter returns such an instant.
  for (std::time_t t = from; t < to; t += 60) {
    const WallClock now = LocalWallClock(t);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      // Each decision rests on the record as the earlier scans left it, so the minutes must be
      // taken in order. The list is this function's own copy, and the caller's records stay as
      // they were.
      const RunDecision d = DecideRun(jobs[i], now);
      if (d.verdict == RunVerdict::kRun || d.verdict == RunVerdict::kMissed) {
        lines.push_back(LineOf(
            {.instant = t, .time = now, .job = i + 1, .verdict = d.verdict, .reason = d.reason},
            true));
      }
      // Applied whatever the verdict: a record that isn't due can still change, when its last run
      // lies ahead of the clock and its next run is counted back.
      ApplyRunDecision(jobs[i], d, now, d.verdict == RunVerdict::kRun);
    }
  }
  return lines;
}

std::string Digits(int value) {
  // Keeps the last two digits and pads with a zero: 2026 gives "26" and 7 gives "07". The value
  // must not be negative.
  return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// A random record of every kind the form stores, some off their grid, some
// late, some with a last run ahead of the clock.
JobRecord RandomJob(std::mt19937& random, const WallClock& around) {
  static const char* const kFrequencies[] = {
      "DAILY",      "HOURLY",      "\xAC HOURS", "\xAB HOURS", "3\xAB HOURS", "2 HOURS",
      "25 HOURS",   "1 HOUR",      "2 DAYS",     "\xAB DAYS",  "WEEKLY",      "MONTHLY",
      "SINGLE RUN", "7\xAC HOURS", "0 HOURS",    "BOGUS"};
  static const char* const kWindows[] = {"",          "",          "0800-1700", "0100-0300",
                                         "0130-0230", "2200-2359", "0000-0000"};
  // Gives a number from 0 to n - 1; n must be above 0.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The next run falls between 2880 minutes before `around` and 2879 after it. One in four also
  // gets 0 to 59 seconds, so that some slots lie between two scans.
  const WallClock next =
      AddSeconds(around, (pick(4 * 24 * 60) - 2 * 24 * 60) * 60 + (pick(4) == 0 ? pick(60) : 0));
  // Writes the "MMDDYY HHMMSS" that Job cuts apart by position: 01:30 on 29 March 2026 becomes
  // "032926 013000".
  auto stored = [](const WallClock& t) {
    return Digits(t.month) + Digits(t.day) + Digits(t.year) + " " + Digits(t.hour) +
           Digits(t.minute) + Digits(t.second);
  };
  // Zeros stand for no last run. A third of the records get one at or up to three days before the
  // next run; then one in eight, whatever was drawn before, gets one from `around` up to three
  // days on, which makes the planner look at scans before the next run is due.
  std::string last = "000000 000000";
  if (pick(3) == 0) last = stored(AddSeconds(next, -pick(3 * 24 * 60) * 60));
  if (pick(8) == 0) last = stored(AddSeconds(around, pick(3 * 24 * 60) * 60));
  // The mask runs from 0 to 127, so a job with no weekday at all can come up too.
  return Job(kFrequencies[pick(std::size(kFrequencies))], kWindows[pick(std::size(kWindows))],
             static_cast<std::uint8_t>(pick(128)), stored(next), last);
}

struct Day {
  const char* zone;
  const char* day;  // the plan runs from 18:00 the day before to 06:00 the day after
};

// GoogleTest prints a parameter through this operator, so a failure names the zone and day. It has
// to stay in Day's namespace to be found.
std::ostream& operator<<(std::ostream& out, const Day& d) { return out << d.zone << " " << d.day; }

class RunPlanAgreement : public ::testing::TestWithParam<Day> {};

TEST_P(RunPlanAgreement, WithAScanEveryMinute) {
  const Day& d = GetParam();
  ZoneScope zone(d.zone);
  const WallClock day = At(std::string(d.day) + " 00:00:00");
  // The seed comes from the date alone, 3 * 31 + 29 = 122 for 29 March, so a failing day draws
  // from the same random sequence when run again.
  std::mt19937 random(static_cast<unsigned>(day.month * 31 + day.day));
  std::vector<JobRecord> jobs;
  for (int i = 0; i < 60; ++i) jobs.push_back(RandomJob(random, day));
  // Both ends are local times 36 hours apart on the clock. On a day of change that makes 35 or 37
  // hours of scans, 2100 or 2220 in place of 2160.
  const std::time_t from = FirstScanAtOrAfter(AddSeconds(day, -6 * 3600));
  const std::time_t to = FirstScanAtOrAfter(AddSeconds(day, 30 * 3600));
  std::vector<std::string> planned;
  // The planner works on a copy, so the scans below start from the same records. No limit is
  // passed, as ScanMinuteByMinute knows none.
  PlanRunsBetween(jobs, from, to,
                  [&](const PlannedRun& run) { planned.push_back(LineOf(run, true)); });
  const std::vector<std::string> scanned = ScanMinuteByMinute(jobs, from, to);
  // Two empty lists would agree as well; this makes sure there is enough in them for the
  // comparison to mean something.
  EXPECT_GT(scanned.size(), 100u);
  EXPECT_EQ(planned, scanned);
}

// Each zone has its spring and its autumn change, October being spring in Sydney. UTC adds a day
// without a change.
INSTANTIATE_TEST_SUITE_P(
    DaylightSavingDays, RunPlanAgreement,
    ::testing::Values(Day{"Europe/London", "2026-03-29"}, Day{"Europe/London", "2026-10-25"},
                      Day{"America/New_York", "2026-03-08"}, Day{"America/New_York", "2026-11-01"},
                      Day{"Australia/Sydney", "2026-10-04"}, Day{"Australia/Sydney", "2026-04-05"},
                      Day{"UTC", "2026-12-26"}));

}  // namespace
}  // namespace quirn

// The runner's next-run rules: which jobs run, which are missed or refused,
// and the next run each gets, over every frequency, windows, weekdays,
// absences, month ends, the last storable date, a clock set back and the
// changes of daylight saving time in three zones.
#include "schedule/next_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "schedule/job_record_test_support.h"
#include "schedule/next_run_test_support.h"
#include "schedule/zone_test_support.h"

namespace quirn {
namespace {

using testing::Job;
using testing::MakeRecord;
using testing::RecordBytes;
using testing::RecordText;

// A text that does not parse is recorded as a failure naming that text, and the test goes on with
// an all-zero time instead of throwing from an empty optional. Year 0 is no real time, so
// DecideRun then answers "bad clock" and the row fails visibly.
WallClock At(const std::string& text) {
  const std::optional<WallClock> t = ParseWallClock(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(WallClock{});
}

// changesRecord is asked first because a missing nextRun has two meanings: in an unchanged record
// it says nothing, while in a changed one it means the job is never to run again.
std::string NextText(const RunDecision& d) {
  if (!d.changesRecord) return "unchanged";
  return d.nextRun ? FormatWallClock(*d.nextRun) : "never";
}

// The switch has no default, so a compiler that checks enum switches can point out a verdict added
// later. The "?" is reached by a value outside the four names.
const char* VerdictName(RunVerdict v) {
  switch (v) {
    case RunVerdict::kNotDue: return "not due";
    case RunVerdict::kRun: return "run";
    case RunVerdict::kMissed: return "missed";
    case RunVerdict::kRefused: return "refused";
  }
  return "?";
}

// Masks have bit 0 for Monday up to bit 6 for Sunday: 127 sets all seven, 31 (1+2+4+8+16) sets
// Monday to Friday, and 64 is bit 6 alone.
constexpr std::uint8_t kAll = 127;
constexpr std::uint8_t kWeekdays = 31;
constexpr std::uint8_t kSunday = 64;

// 21 December 2026 is a Monday, 26 December a Saturday.
struct DecideCase {
  const char* what;
  // The fractions are single stored bytes, \xAB for ½ and \xAC for ¼. A hex escape takes in every
  // hex digit that follows, so the blank after it is needed in "\xAB DAYS": without it the D and
  // the A would join the escape.
  const char* frequency;
  // "HHMM-HHMM", or empty for a job without a window.
  const char* window;
  // For a DAILY job, 0 names no day and is read as Monday to Friday, not as a job that may never
  // run.
  std::uint8_t mask;
  // The stored next run as "MMDDYY HHMMSS"; now is written in the long form that ParseWallClock
  // takes.
  const char* next;
  const char* now;
  RunVerdict verdict;
  const char* expected;  // the new next run, "never" or "unchanged"
  // Compared in full. A reason that contains "2079" also tells the test to expect beyondLastDate,
  // so no other kind of reason may contain that text.
  const char* reason;
};

// Whether a due job runs or misses is judged at now, not at its slot: the daily job due on Friday
// 25 December at 02:00 misses on Saturday the 26th at 09:00. A window restarts the grid at its
// opening each day, so the 2 HOURS job stored for 21 December 09:30 and seen on the 23rd at 12:10
// counts 08:00, 10:00, 12:00, 14:00 and gets 14:00. A 3 DAYS job keeps its phase: the 20th, 23rd,
// 26th, 29th. The window's end is compared by the minute, so 17:00:59 runs and 17:01:00 misses.
const DecideCase kDecideCases[] = {
    // Due or not.
    {"due to the second", "DAILY", "", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRun, "2026-12-22 02:00:00", ""},
    {"a second early", "DAILY", "", kAll, "122126 020000", "2026-12-21 01:59:59",
     RunVerdict::kNotDue, "unchanged", ""},
    {"never to run again", "DAILY", "", kAll, "000000 000000", "2026-12-21 02:00:00",
     RunVerdict::kNotDue, "unchanged", ""},
    // SINGLE RUN.
    {"single run", "SINGLE RUN", "", 0, "122126 020000", "2026-12-23 09:00:00", RunVerdict::kRun,
     "never", ""},
    // Hour steps.
    {"hourly", "HOURLY", "", kAll, "122126 100000", "2026-12-21 10:00:00", RunVerdict::kRun,
     "2026-12-21 11:00:00", ""},
    {"hourly after days off keeps :15", "HOURLY", "", kAll, "122126 101500", "2026-12-23 14:40:00",
     RunVerdict::kRun, "2026-12-23 15:15:00", ""},
    {"3½ hours is 3 h 30", "3\xAB HOURS", "", kAll, "122126 000000", "2026-12-21 03:30:00",
     RunVerdict::kRun, "2026-12-21 07:00:00", ""},
    {"¼ hours is 15 minutes", "\xAC HOURS", "", kAll, "122126 100000", "2026-12-21 10:20:00",
     RunVerdict::kRun, "2026-12-21 10:30:00", ""},
    {"1 hour", "1 HOUR", "", kAll, "122126 100000", "2026-12-21 10:00:00", RunVerdict::kRun,
     "2026-12-21 11:00:00", ""},
    {"25 hours carry over midnight", "25 HOURS", "", kAll, "122126 000000", "2026-12-21 00:00:00",
     RunVerdict::kRun, "2026-12-22 01:00:00", ""},
    {"past the window's end to the next weekday's start", "2 HOURS", "0800-1700", kWeekdays,
     "122126 160000", "2026-12-21 16:00:30", RunVerdict::kRun, "2026-12-22 08:00:00", ""},
    {"the end minute is in the window", "HOURLY", "0800-1700", kWeekdays, "122126 170000",
     "2026-12-21 17:00:59", RunVerdict::kRun, "2026-12-22 08:00:00", ""},
    {"a minute after the window", "HOURLY", "0800-1700", kWeekdays, "122126 170000",
     "2026-12-21 17:01:00", RunVerdict::kMissed, "2026-12-22 08:00:00",
     "outside its window 08:00-17:00"},
    {"before the window opens", "HOURLY", "0800-1700", kWeekdays, "122126 073000",
     "2026-12-21 07:30:00", RunVerdict::kMissed, "2026-12-21 08:00:00",
     "outside its window 08:00-17:00"},
    {"a window starting and ending at once", "HOURLY", "0800-0800", kWeekdays, "122126 080000",
     "2026-12-21 08:00:10", RunVerdict::kRun, "2026-12-22 08:00:00", ""},
    {"windowed after a day off restarts at the start", "1\xAB HOURS", "0800-1700", kAll,
     "122126 083000", "2026-12-22 08:45:00", RunVerdict::kRun, "2026-12-22 09:30:00", ""},
    {"windowed steps from the start each day", "2 HOURS", "0800-1700", kAll, "122126 093000",
     "2026-12-23 12:10:00", RunVerdict::kRun, "2026-12-23 14:00:00", ""},
    {"a step over the day's end moves on", "2 HOURS", "0900-1600", kAll, "122126 150000",
     "2026-12-21 15:00:00", RunVerdict::kRun, "2026-12-22 09:00:00", ""},
    {"not on its weekdays", "HOURLY", "", kWeekdays, "122626 100000", "2026-12-26 10:00:00",
     RunVerdict::kMissed, "2026-12-28 00:00:00", "not on its weekdays"},
    {"off over the weekend", "HOURLY", "", kWeekdays, "122526 230000", "2026-12-28 09:30:00",
     RunVerdict::kRun, "2026-12-28 10:00:00", ""},
    {"Sundays only", "1 HOUR", "", kSunday, "122726 230000", "2026-12-27 23:00:00",
     RunVerdict::kRun, "2027-01-03 00:00:00", ""},
    // DAILY.
    {"daily Friday to Monday", "DAILY", "", kWeekdays, "122526 020000", "2026-12-25 02:00:00",
     RunVerdict::kRun, "2026-12-28 02:00:00", ""},
    {"daily after days off stays at 02:00", "DAILY", "", kWeekdays, "122126 020000",
     "2026-12-24 11:00:00", RunVerdict::kRun, "2026-12-25 02:00:00", ""},
    {"daily missed on a Saturday", "DAILY", "", kWeekdays, "122526 020000", "2026-12-26 09:00:00",
     RunVerdict::kMissed, "2026-12-28 02:00:00", "not on its weekdays"},
    {"no weekday stored is Monday to Friday", "DAILY", "", 0, "122526 020000",
     "2026-12-26 09:00:00", RunVerdict::kMissed, "2026-12-28 02:00:00", "not on its weekdays"},
    {"daily over 29 February", "DAILY", "", kAll, "022828 230000", "2028-02-28 23:00:00",
     RunVerdict::kRun, "2028-02-29 23:00:00", ""},
    // N DAYS and WEEKLY: no weekdays.
    {"3 days, phase kept", "3 DAYS", "", 0, "122026 080000", "2026-12-27 12:00:00",
     RunVerdict::kRun, "2026-12-29 08:00:00", ""},
    {"days run on a Saturday", "2 DAYS", "", kWeekdays, "122626 080000", "2026-12-26 08:00:00",
     RunVerdict::kRun, "2026-12-28 08:00:00", ""},
    {"½ days is 12 hours", "\xAB DAYS", "", 0, "122126 060000", "2026-12-22 07:00:00",
     RunVerdict::kRun, "2026-12-22 18:00:00", ""},
    {"weekly after two weeks off", "WEEKLY", "", 0, "122126 093000", "2027-01-05 10:00:00",
     RunVerdict::kRun, "2027-01-11 09:30:00", ""},
    {"weekly over 29 February", "WEEKLY", "", 0, "022528 100000", "2028-02-25 10:00:00",
     RunVerdict::kRun, "2028-03-03 10:00:00", ""},
    // MONTHLY.
    {"31 January gives 28 February", "MONTHLY", "", 0, "013127 120000", "2027-01-31 12:00:00",
     RunVerdict::kRun, "2027-02-28 12:00:00", ""},
    {"and the 28th from then on", "MONTHLY", "", 0, "022827 120000", "2027-02-28 12:00:00",
     RunVerdict::kRun, "2027-03-28 12:00:00", ""},
    {"months off after 31 January", "MONTHLY", "", 0, "013127 120000", "2027-06-15 00:00:00",
     RunVerdict::kRun, "2027-06-28 12:00:00", ""},
    {"29 January to 29 February", "MONTHLY", "", 0, "012928 060000", "2028-01-29 06:00:00",
     RunVerdict::kRun, "2028-02-29 06:00:00", ""},
    {"29 February to 29 March", "MONTHLY", "", 0, "022928 060000", "2028-02-29 06:00:00",
     RunVerdict::kRun, "2028-03-29 06:00:00", ""},
    {"30 March to 30 April", "MONTHLY", "", 0, "033027 060000", "2027-03-30 06:00:00",
     RunVerdict::kRun, "2027-04-30 06:00:00", ""},
    {"December to January", "MONTHLY", "", 0, "121526 060000", "2026-12-15 06:00:00",
     RunVerdict::kRun, "2027-01-15 06:00:00", ""},
    // The last date two year digits hold.
    {"the last hour of 2079", "HOURLY", "", kAll, "123179 220000", "2079-12-31 22:00:00",
     RunVerdict::kRun, "2079-12-31 23:00:00", ""},
    {"daily beyond 2079", "DAILY", "", kAll, "123179 120000", "2079-12-31 12:00:00",
     RunVerdict::kRun, "never", "next run beyond 2079"},
    {"monthly beyond 2079", "MONTHLY", "", 0, "121579 120000", "2079-12-15 12:00:00",
     RunVerdict::kRun, "never", "next run beyond 2079"},
    {"missed and beyond 2079", "HOURLY", "", kWeekdays, "123179 100000", "2079-12-31 10:00:00",
     RunVerdict::kMissed, "never", "not on its weekdays; next run beyond 2079"},
    {"a clock past 2079", "3 DAYS", "", 0, "010127 000000", "2085-06-01 00:00:00", RunVerdict::kRun,
     "never", "next run beyond 2079"},
    // A lifetime off, whole: the phase survives it.
    {"quarter hours from 1980 to 2079", "\xAC HOURS", "", kAll, "010180 000700",
     "2079-06-15 12:34:56", RunVerdict::kRun, "2079-06-15 12:37:00", ""},
    {"a window's grid from 1980 to 2079", "HOURLY", "0830-1700", kWeekdays, "010280 083000",
     "2079-06-15 12:34:56", RunVerdict::kRun, "2079-06-15 13:30:00", ""},
    {"weekdays without a window, 1980 to 2079", "5 HOURS", "", kWeekdays, "010780 030000",
     "2079-06-15 12:34:56", RunVerdict::kRun, "2079-06-15 13:00:00", ""},
    {"monthly from 1980 to 2079", "MONTHLY", "", 0, "013180 120000", "2079-06-15 12:34:56",
     RunVerdict::kRun, "2079-06-28 12:00:00", ""},
    // What the form would refuse.
    {"unknown frequency", "EVERY DAY", "", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad frequency"},
    {"lower case", "daily", "", kAll, "122126 020000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad frequency"},
    {"0 hours", "0 HOURS", "", kAll, "122126 020000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad frequency: no count"},
    {"hours without a count", "HOURS", "", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad frequency: no count"},
    {"-2 hours", "-2 HOURS", "", kAll, "122126 020000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad frequency: no forward step"},
    {"-3 days", "-3 DAYS", "", kAll, "122126 020000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad frequency: no forward step"},
    {"30 February", "DAILY", "", kAll, "023026 020000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad next-run date"},
    {"29 February of a common year", "DAILY", "", kAll, "022927 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad next-run date"},
    {"a blank date", "DAILY", "", kAll, "       020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad next-run date"},
    {"hour 25", "DAILY", "", kAll, "122126 250000", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad next-run time"},
    {"second 60", "DAILY", "", kAll, "122126 020060", "2026-12-21 02:00:00", RunVerdict::kRefused,
     "unchanged", "bad next-run time"},
    {"start after end", "HOURLY", "0900-0800", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "window starts after it ends"},
    {"start hour 24", "HOURLY", "2400-2400", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad window start"},
    {"one bound blank", "HOURLY", "0800-    ", kAll, "122126 020000", "2026-12-21 02:00:00",
     RunVerdict::kRefused, "unchanged", "bad window end"},
    {"a bad record is refused only once due", "EVERY DAY", "", kAll, "122226 020000",
     "2026-12-21 02:00:00", RunVerdict::kNotDue, "unchanged", ""},
    {"no window is read for a daily job", "DAILY", "9999-0000", kAll, "122126 020000",
     "2026-12-21 02:00:00", RunVerdict::kRun, "2026-12-22 02:00:00", ""},
};

TEST(NextRun, DecidesEveryKindOfJob) {
  for (const DecideCase& c : kDecideCases) {
    // The rows pass no last run to Job, which is why clockSetBack is expected to be false
    // throughout.
    const RunDecision d = DecideRun(Job(c.frequency, c.window, c.mask, c.next), At(c.now));
    // One side is made a std::string so that the texts are compared; two const char* would be
    // compared as pointers.
    EXPECT_EQ(VerdictName(d.verdict), std::string(VerdictName(c.verdict))) << c.what;
    EXPECT_EQ(NextText(d), c.expected) << c.what;
    EXPECT_EQ(d.reason, c.reason) << c.what;
    EXPECT_EQ(d.beyondLastDate, std::string(c.reason).find("2079") != std::string::npos) << c.what;
    EXPECT_FALSE(d.clockSetBack) << c.what;
    if (d.changesRecord) {
      // The decision holds the next run twice, as stored text and as a time. ApplyRunDecision
      // deals in the record's text fields, so the two forms must agree: 2026-12-22 02:00:00 has to
      // be "122226 020000".
      const std::string stored = d.nextRunDate.Str() + " " + d.nextRunTime.Str();
      if (d.nextRun) {
        const WallClock& n = *d.nextRun;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%02d%02d%02d %02d%02d%02d", n.month, n.day,
                      n.year % 100, n.hour, n.minute, n.second);
        EXPECT_EQ(stored, expected) << c.what;
      } else {
        // Never is stored as zeros in both fields, the time as well as the date.
        EXPECT_EQ(stored, "000000 000000") << c.what;
      }
    }
  }
}

// setquirn --check judges a record by RecordRefusal: whatever the runner
// refuses once the record falls due, it refuses with the same reason, and
// nothing else.
TEST(NextRun, TheRefusalOfARecordIsTheRunnersOnceItIsDue) {
  const WallClock due = At("2079-12-31 12:00:00");  // after every case's next run
  std::vector<JobRecord> records;
  for (const DecideCase& c : kDecideCases)
    records.push_back(Job(c.frequency, c.window, c.mask, c.next));
  // Cases the table lacks: a finished SINGLE RUN, an unknown frequency on a record that is never
  // to run again, which is left alone rather than refused, and a letter inside the time.
  records.push_back(Job("-2 HOURS", "", kAll, "122126 100000"));
  records.push_back(Job("SINGLE RUN", "", kAll, "000000 000000", "122126 100000"));
  records.push_back(Job("EVERY DAY", "", kAll, "000000 000000"));
  records.push_back(Job("HOURLY", "", kAll, "122126 100000"));
  records.push_back(Job("DAILY", "", kAll, "122126 10x000"));
  for (const JobRecord& record : records) {
    const RunDecision d = DecideRun(record, due);
    // Many records share the one expectation below, so the trace puts the record's frequency and
    // next run into a failure message.
    SCOPED_TRACE(record.frequency.Str() + " " + record.nextRunDate.Str() + " " +
                 record.nextRunTime.Str());
    // A missed run has a reason too, such as "not on its weekdays", but that is no refusal. The
    // decision's reason therefore counts only under kRefused, and every other verdict expects an
    // empty text.
    EXPECT_EQ(RecordRefusal(record), d.verdict == RunVerdict::kRefused ? d.reason : "");
  }
}

// A stored frequency may be shorter than its field: it is read as the form
// holds it, blank-padded, so "1 HOUR" finds its keyword "HOUR ".
TEST(NextRun, AShortStoredFrequencyIsReadBlankPadded) {
  JobRecord record = Job("1 HOUR", "", kAll, "122126 100000");
  record.frequency.Assign("1 HOUR");
  // Six is the length of "1 HOUR", so the stored text ends right after the R. The blank that the
  // keyword needs can then come only from the padding done on reading.
  record.frequency.length = 6;
  const RunDecision d = DecideRun(record, At("2026-12-21 10:00:00"));
  EXPECT_EQ(d.verdict, RunVerdict::kRun);
  EXPECT_EQ(NextText(d), "2026-12-21 11:00:00");
}

TEST(NextRun, WeekdayBitSevenNamesNoDay) {
  // 128 alone is no day chosen: Monday to Friday, so Saturday misses.
  const RunDecision d =
      DecideRun(Job("DAILY", "", 128, "122526 020000"), At("2026-12-26 09:00:00"));
  // The slot of Friday the 25th would be on a permitted day, but the job is seen on Saturday. It
  // misses, and the next run skips Sunday to Monday the 28th, still at 02:00.
  EXPECT_EQ(d.verdict, RunVerdict::kMissed);
  EXPECT_EQ(NextText(d), "2026-12-28 02:00:00");
}

struct SetBackCase {
  const char* what;
  const char* frequency;
  const char* window;
  std::uint8_t mask;
  const char* next;
  // In the same form as next. "000000 000000" stands for a job that has not run yet, which gives
  // no evidence of a clock set back.
  const char* last;
  const char* now;
  // The new next run, or "unchanged". Even a record whose next run moves gets the verdict kNotDue,
  // since counting back starts nothing.
  const char* expected;
};

// A last run up to two hours ahead of now is not taken as a clock set back: with a last run at
// 14:00, 12:00:00 changes nothing, while 11:59:59 moves the next run from 15:00 to 12:00. Without
// that margin the repeated autumn hour would pull a job back and run it twice. Counting back keeps
// the phase: 3 DAYS from the 30th passes the 27th and stops at the 24th, the first slot after the
// 22nd at 09:00.
const SetBackCase kSetBackCases[] = {
    {"daily counts back whole days", "DAILY", "", kAll, "122826 020000", "122726 020000",
     "2026-12-25 10:00:00", "2026-12-26 02:00:00"},
    {"back behind the run itself", "DAILY", "", kAll, "122226 020000", "122126 020000",
     "2026-12-20 23:00:00", "2026-12-21 02:00:00"},
    {"an hour back, as when summer time ends, is none", "DAILY", "", kAll, "122226 020000",
     "122126 020000", "2026-12-21 01:00:00", "unchanged"},
    {"two hours back are none", "HOURLY", "", kAll, "122126 150000", "122126 140000",
     "2026-12-21 12:00:00", "unchanged"},
    {"a second more is one", "HOURLY", "", kAll, "122126 150000", "122126 140000",
     "2026-12-21 11:59:59", "2026-12-21 12:00:00"},
    {"hourly", "HOURLY", "", kAll, "122126 150000", "122126 140000", "2026-12-21 09:20:00",
     "2026-12-21 10:00:00"},
    {"3 days keep their phase", "3 DAYS", "", 0, "123026 080000", "122726 080000",
     "2026-12-22 09:00:00", "2026-12-24 08:00:00"},
    {"a window's weekdays", "HOURLY", "0800-1700", kWeekdays, "122826 090000", "122826 080000",
     "2026-12-24 15:30:00", "2026-12-24 16:00:00"},
    {"monthly keeps its day, clamped", "MONTHLY", "", 0, "043027 120000", "033027 120000",
     "2027-02-10 00:00:00", "2027-02-28 12:00:00"},
    {"a few minutes back, no slot between", "HOURLY", "", kAll, "122126 150000", "122126 140000",
     "2026-12-21 14:20:00", "unchanged"},
    {"a single run waits", "SINGLE RUN", "", 0, "063027 120000", "122126 140000",
     "2026-12-21 09:00:00", "unchanged"},
    {"a bad record is not touched", "-2 HOURS", "", kAll, "122226 020000", "122126 140000",
     "2026-12-21 09:00:00", "unchanged"},
    {"the user's own far next run", "WEEKLY", "", 0, "063027 120000", "122026 120000",
     "2026-12-21 09:00:00", "unchanged"},
    {"no last run", "WEEKLY", "", 0, "063027 120000", "000000 000000", "2026-12-21 09:00:00",
     "unchanged"},
    {"a clock back before 1980", "HOURLY", "", kAll, "122126 150000", "122126 140000",
     "1975-12-21 09:00:00", "unchanged"},
    {"a last run that is no date", "WEEKLY", "", 0, "063027 120000", "133127 120000",
     "2026-12-21 09:00:00", "unchanged"},
};

TEST(NextRun, AClockSetBackCountsTheGridBack) {
  for (const SetBackCase& c : kSetBackCases) {
    const RunDecision d = DecideRun(Job(c.frequency, c.window, c.mask, c.next, c.last), At(c.now));
    EXPECT_EQ(d.verdict, RunVerdict::kNotDue) << c.what;
    EXPECT_EQ(NextText(d), c.expected) << c.what;
    // One flag drives both checks below. A last run slightly ahead of now, a SINGLE RUN or a bad
    // frequency must leave clockSetBack false and the reason empty, not merely keep the old next
    // run.
    const bool moved = std::string(c.expected) != "unchanged";
    EXPECT_EQ(d.clockSetBack, moved) << c.what;
    EXPECT_EQ(d.reason, moved ? "clock set back" : "") << c.what;
  }
}

// ---- Daylight saving time ------------------------------------------------------------

using testing::ZoneScope;

// Reads the text as UTC whatever TZ is set to, which mktime would not do. The scans need this: in
// the repeated autumn hour one local time names two instants, while a UTC time names one.
std::time_t Utc(const std::string& text) {
  const WallClock t = At(text);
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return timegm(&tm);
}

struct ZoneCase {
  const char* what;
  const char* zone;
  const char* frequency;
  // Local wall-clock time in the row's zone, as a record holds it, unlike the two scan bounds
  // after it.
  const char* next;
  const char* fromUtc;            // a scan every minute from here ...
  const char* toUtc;              // ... to here
  std::vector<std::string> runs;  // the local times the job ran at
};

// In London on 29 March 2026 the minute after 00:59 is 02:00, so the 01:30 slot is first seen as
// past at 02:00 and runs then. In New York the hourly 02:00 slot runs at 03:00 in the same way;
// the next one must be strictly later than now, so 03:00 does not run a second time and 04:00
// follows.
TEST(NextRun, DaylightSavingTimeFallsOutOfWallClockTimes) {
  // In London on 25 October 2026 the 01:30 job runs at 00:30 UTC and moves on to the 26th. At
  // 01:00 UTC the clock reads 01:00 again, with the last run half an hour ahead; that is within
  // the two-hour margin, so nothing is counted back and the second 01:30 finds no job due. An
  // hourly job is likewise silent through the second 01:00 hour.
  const ZoneCase cases[] = {
      {"London, the skipped hour: 01:30 runs at 02:00",
       "Europe/London",
       "DAILY",
       "032926 013000",
       "2026-03-29 00:00:00",
       "2026-03-29 03:00:00",
       {"2026-03-29 02:00:00"}},
      {"London, the repeated hour: 01:30 once",
       "Europe/London",
       "DAILY",
       "102526 013000",
       "2026-10-24 23:30:00",
       "2026-10-25 03:00:00",
       {"2026-10-25 01:30:00"}},
      {"London, hourly through the repeated hour",
       "Europe/London",
       "HOURLY",
       "102526 000000",
       "2026-10-24 22:30:00",
       "2026-10-25 03:30:00",
       {"2026-10-25 00:00:00", "2026-10-25 01:00:00", "2026-10-25 02:00:00",
        "2026-10-25 03:00:00"}},
      {"New York, the skipped hour: 02:30 runs at 03:00",
       "America/New_York",
       "DAILY",
       "030826 023000",
       "2026-03-08 05:00:00",
       "2026-03-08 09:00:00",
       {"2026-03-08 03:00:00"}},
      {"New York, hourly through the skipped hour",
       "America/New_York",
       "HOURLY",
       "030826 010000",
       "2026-03-08 05:30:00",
       "2026-03-08 09:30:00",
       {"2026-03-08 01:00:00", "2026-03-08 03:00:00", "2026-03-08 04:00:00",
        "2026-03-08 05:00:00"}},
      {"New York, the repeated hour: 01:30 once",
       "America/New_York",
       "DAILY",
       "110126 013000",
       "2026-11-01 04:00:00",
       "2026-11-01 08:00:00",
       {"2026-11-01 01:30:00"}},
      {"New York, hourly through the repeated hour",
       "America/New_York",
       "HOURLY",
       "110126 000000",
       "2026-11-01 03:30:00",
       "2026-11-01 08:30:00",
       {"2026-11-01 00:00:00", "2026-11-01 01:00:00", "2026-11-01 02:00:00",
        "2026-11-01 03:00:00"}},
      {"Sydney, the skipped hour: 02:30 runs at 03:00",
       "Australia/Sydney",
       "DAILY",
       "100426 023000",
       "2026-10-03 14:00:00",
       "2026-10-03 18:00:00",
       {"2026-10-04 03:00:00"}},
      {"Sydney, the repeated hour: 02:30 once",
       "Australia/Sydney",
       "DAILY",
       "040526 023000",
       "2026-04-04 14:00:00",
       "2026-04-04 18:00:00",
       {"2026-04-05 02:30:00"}},
      {"Sydney, half-hourly through the repeated hour",
       "Australia/Sydney",
       "\xAB HOURS",
       "040526 020000",
       "2026-04-04 15:00:00",
       "2026-04-04 17:30:00",
       {"2026-04-05 02:00:00", "2026-04-05 02:30:00", "2026-04-05 03:00:00",
        "2026-04-05 03:30:00"}},
  };
  for (const ZoneCase& c : cases) {
    // Must stand before the scan, because LocalWallClock converts each instant by the TZ in force
    // at that moment.
    ZoneScope zone(c.zone);
    // Kept outside the scan: each minute's decision is written back and read by the next minute,
    // which is what stops a slot from running twice.
    JobRecord record = Job(c.frequency, "", kAll, c.next);
    std::vector<std::string> runs;
    // The slots in these rows fall on whole minutes, so a scan by the minute meets each one
    // exactly and the expected times can end in :00. The end bound is scanned too.
    for (std::time_t t = Utc(c.fromUtc); t <= Utc(c.toUtc); t += 60) {
      const WallClock now = LocalWallClock(t);
      const RunDecision d = DecideRun(record, now);
      EXPECT_NE(d.verdict, RunVerdict::kRefused) << c.what;
      if (d.verdict == RunVerdict::kRun) runs.push_back(FormatWallClock(now));
      // Applied whatever the verdict, since a decision that is no run can still move the next run.
      // Only a real run may also set the last run, hence the flag.
      ApplyRunDecision(record, d, now, d.verdict == RunVerdict::kRun);
    }
    EXPECT_EQ(runs, c.runs) << c.what;
  }
}

TEST(NextRun, LocalWallClockFollowsTz) {
  ZoneScope zone("America/New_York");
  // Two instants one second apart: 06:59:59 UTC is 01:59:59 at five hours behind, and 07:00:00 UTC
  // is already 03:00:00 at four hours behind.
  EXPECT_EQ(FormatWallClock(LocalWallClock(Utc("2026-03-08 06:59:59"))), "2026-03-08 01:59:59");
  EXPECT_EQ(FormatWallClock(LocalWallClock(Utc("2026-03-08 07:00:00"))), "2026-03-08 03:00:00");
  // A second zone while the first scope still stands: the instant that just read 03:00 must now
  // read 07:00, so a change of TZ inside the process has to take effect at once.
  ZoneScope utc("UTC");
  EXPECT_EQ(FormatWallClock(LocalWallClock(Utc("2026-03-08 07:00:00"))), "2026-03-08 07:00:00");
}

// ---- Writing the decision ------------------------------------------------------------

std::string Bytes(const JobRecord& record) {
  // The whole object as raw bytes, including what lies behind a short string's length, so that a
  // stray write there shows up as well.
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Byte offsets into the record. Each run is a date and a time, both short strings of one length
// byte and six characters, so 14 bytes: 52 + 14 = 66 and 66 + 14 = 80. They must follow any change
// to the record's layout.
constexpr std::size_t kLastRunAt = 52;
constexpr std::size_t kNextRunAt = 66;
constexpr std::size_t kRunFieldsEnd = 80;

// The record with a noise tail behind every short string, as a foreign
// writer may leave it.
JobRecord NoisyRecord() {
  JobRecord record = Job("HOURLY", "0800-1700", kWeekdays, "122126 100000", "122126 090000");
  // With the length at 3, text[3] is the first byte that does not belong to the string. The loop
  // gives each byte from there on its own index, so a cleared or shifted tail is noticed.
  record.description.length = 3;
  for (std::size_t i = 3; i < 30; ++i) record.description.text[i] = static_cast<std::uint8_t>(i);
  record.commandPath.length = 7;
  // Far behind the seven characters that count, and not zero, so that blanking or zeroing the tail
  // would change it.
  record.commandPath.text[30] = 0xFE;
  // 31 | 128 = 159. Bit 7 names no day and the rules ignore it, but a write must not strip it from
  // the stored byte.
  record.dayMask = kWeekdays | 0x80;
  // Lies outside the run fields, so the zero has to survive as it is; applying a decision must not
  // put another value here.
  record.lineFeed = 0;
  return record;
}

TEST(NextRun, ApplyingWritesTheRunFieldsAndNothingElse) {
  // In the first two rows the decision is the same and moves the slot on to 11:00; only ran
  // differs. With it the last run becomes the moment of the start, 10:00:07, not the slot's
  // 10:00:00; without it the earlier 09:00:00 stays. The third row is past the 17:00 end and goes
  // to the next morning's opening.
  const struct {
    const char* what;
    const char* now;
    bool ran;
    const char* next;
    const char* last;
  } cases[] = {
      {"a run", "2026-12-21 10:00:07", true, "122126 110000", "122126 100007"},
      {"still running: the slot counts as missed", "2026-12-21 10:00:07", false, "122126 110000",
       "122126 090000"},
      {"missed outside the window", "2026-12-21 18:30:00", false, "122226 080000", "122126 090000"},
  };
  for (const auto& c : cases) {
    const JobRecord before = NoisyRecord();
    JobRecord after = before;
    const WallClock now = At(c.now);
    // Decided from the untouched copy and written into the other, so that before remains the
    // yardstick for the comparison.
    ApplyRunDecision(after, DecideRun(before, now), now, c.ran);
    const std::string a = Bytes(before);
    const std::string b = Bytes(after);
    // Everything up to byte 52 and from byte 80 on must be identical; only the 28 bytes between
    // them may differ.
    EXPECT_EQ(a.substr(0, kLastRunAt), b.substr(0, kLastRunAt)) << c.what;
    EXPECT_EQ(a.substr(kRunFieldsEnd), b.substr(kRunFieldsEnd)) << c.what;
    EXPECT_EQ(after.nextRunDate.Str() + " " + after.nextRunTime.Str(), c.next) << c.what;
    EXPECT_EQ(after.lastRunDate.Str() + " " + after.lastRunTime.Str(), c.last) << c.what;
    // The length byte of the first next-run field: a full six-character string must be stored, not
    // just six characters behind some older length.
    EXPECT_EQ(b[kNextRunAt], 6) << c.what;
  }
}

TEST(NextRun, ADecisionThatChangesNothingWritesNothing) {
  const JobRecord before = NoisyRecord();
  JobRecord after = before;
  // An hour before the next run and exactly at the last run. A last run equal to now does not lie
  // after it, so this is not a clock set back either.
  const WallClock now = At("2026-12-21 09:00:00");
  const RunDecision d = DecideRun(before, now);
  ASSERT_EQ(d.verdict, RunVerdict::kNotDue);
  ApplyRunDecision(after, d, now, false);
  // Compares the whole record, run fields included, unlike the test above, which leaves them out.
  EXPECT_EQ(Bytes(before), Bytes(after));
}

TEST(NextRun, ALastRunBeyond2079IsNotWritten) {
  JobRecord record = Job("3 DAYS", "", 0, "010127 000000", "122126 000000");
  const WallClock now = At("2085-06-01 00:00:00");
  ApplyRunDecision(record, DecideRun(record, now), now, true);
  // The job counts as run, yet the old last run stays: 2085 cut to two digits would be "85", which
  // reads back as 1985. The next run still becomes zeros, so the job is not due again at once.
  EXPECT_EQ(record.lastRunDate.Str(), "122126");
  EXPECT_EQ(record.nextRunDate.Str() + record.nextRunTime.Str(), "000000000000");
}

// ---- Reading and writing times -------------------------------------------------------

TEST(NextRun, StoredRunsAsTimes) {
  // Two year digits from 80 to 99 belong to the 1900s and 00 to 79 to the 2000s, so "010180" and
  // "123179" are the two ends of the range. "022900" is valid because 2000 was a leap year.
  const struct {
    const char* run;
    const char* expected;
  } cases[] = {
      {"122126 020000", "2026-12-21 02:00:00"},
      {"010180 000000", "1980-01-01 00:00:00"},
      {"123179 235959", "2079-12-31 23:59:59"},
      {"022900 120000", "2000-02-29 12:00:00"},
      {"000000 000000", "never"},
      {"023027 120000", "never"},
      {"122126 236000", "never"},
      {"12212a 020000", "never"},
  };
  for (const auto& c : cases) {
    const JobRecord record = Job("DAILY", "", kAll, c.run, c.run);
    // The same text sits in both run fields, so the two readers must give the same answer for it.
    for (const std::optional<WallClock>& t : {RecordNextRun(record), RecordLastRun(record)}) {
      EXPECT_EQ(t ? FormatWallClock(*t) : "never", c.expected) << c.run;
    }
  }
}

TEST(NextRun, WallClockTexts) {
  // 1900 is no leap year but 2000 is, being divisible by 400. "+026" keeps the width of four but
  // has a sign that a lenient number parser would accept; the trailing blank and the one-digit
  // hour break the exact form.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-12-21 02:00:00", true},  {"2028-02-29 23:59:59", true},
      {"2027-02-29 00:00:00", false}, {"1900-02-29 00:00:00", false},
      {"2000-02-29 00:00:00", true},  {"2026-13-01 00:00:00", false},
      {"2026-00-01 00:00:00", false}, {"2026-12-32 00:00:00", false},
      {"2026-12-21 24:00:00", false}, {"2026-12-21 23:60:00", false},
      {"2026-12-21 23:59:60", false}, {"2026-12-21T02:00:00", false},
      {"2026-12-21 2:00:00", false},  {"2026-12-21 02:00:00 ", false},
      {"0000-01-01 00:00:00", false}, {"", false},
      {"+026-12-21 02:00:00", false},
  };
  for (const auto& c : cases) {
    const std::optional<WallClock> t = ParseWallClock(c.text);
    EXPECT_EQ(t.has_value(), c.valid) << c.text;
    if (t) {
      EXPECT_EQ(FormatWallClock(*t), c.text);
    }
  }
  // The job itself is sound and the members left out are zero, so only the month of now can cause
  // this reason.
  EXPECT_EQ(DecideRun(Job("DAILY", "", kAll, "122126 020000"), WallClock{2026, 13, 1}).reason,
            "bad clock");
}

TEST(NextRun, CalendarHelpers) {
  EXPECT_EQ(WeekdayOf(2026, 12, 21), 0);
  EXPECT_EQ(WeekdayOf(2026, 12, 27), 6);
  EXPECT_EQ(WeekdayOf(1980, 1, 1), 1);
  EXPECT_EQ(WeekdayOf(2000, 2, 29), 1);
  EXPECT_EQ(FormatWallClock(AddSeconds(At("2028-02-28 23:30:00"), 3600)), "2028-02-29 00:30:00");
  // A negative count has to borrow through every field, from the second up to the year, instead of
  // rounding towards zero.
  EXPECT_EQ(FormatWallClock(AddSeconds(At("2027-01-01 00:00:00"), -1)), "2026-12-31 23:59:59");
  EXPECT_EQ(FormatWallClock(AddMonthsClamped(At("2027-01-31 12:00:00"), 1)), "2027-02-28 12:00:00");
  // Month 12 + 2 carries into February of the next year, and only then is day 31 cut to 29, by the
  // length of the month reached in the year reached.
  EXPECT_EQ(FormatWallClock(AddMonthsClamped(At("2027-12-31 12:00:00"), 2)), "2028-02-29 12:00:00");
  EXPECT_EQ(FormatWallClock(AddMonthsClamped(At("2027-03-31 12:00:00"), -1)),
            "2027-02-28 12:00:00");
}

TEST(NextRun, StepsInMinutes) {
  // A mixed count adds up, 7¼ hours being 7 * 60 + 15 = 435, and "$A" is read as hexadecimal 10,
  // giving 600. "12345 HOUR" fills all ten characters and leaves no blank for the keyword "HOUR ",
  // so it is refused, while "1234 HOUR" gets that blank from padding. An empty {} stands for
  // nullopt.
  const struct {
    const char* frequency;
    std::optional<int> minutes;
  } cases[] = {
      {"3\xAB HOURS", 210}, {"\xAC HOURS", 15}, {"7\xAC HOURS", 435}, {"\xAB DAYS", 720},
      {"1\xAB DAYS", 2160}, {"HOURLY", 60},     {"DAILY", 1440},      {"WEEKLY", 10080},
      {"2 HOURS", 120},     {"1 HOUR", 60},     {"7 DAYS", 10080},    {"$A HOURS", 600},
      {"MONTHLY", {}},      {"SINGLE RUN", {}}, {"0 HOURS", {}},      {"-2 HOURS", {}},
      {"HOURS", {}},        {"EVERY DAY", {}},  {"12345 HOUR", {}},   {"1234 HOUR", 1234 * 60},
  };
  for (const auto& c : cases) EXPECT_EQ(RunStepMinutes(c.frequency), c.minutes) << c.frequency;
}

// ---- Catching up in bulk against slot by slot ----------------------------------------

// The stepped grid walked one slot at a time, as its rule reads: a slot
// leaving the window (or its day) goes to the window's start on the next
// weekday of the mask; one on a day the mask does not hold, to that day's
// opening.
struct SteppedJob {
  int stepMinutes;
  // Must hold at least one of bits 0 to 6, or NextOpening would search for a day forever.
  std::uint8_t mask;
  // The end is inclusive: a slot at any second of that minute is still inside.
  int windowStart, windowEnd;  // minutes; -1 without a window
};

bool MaskHolds(std::uint8_t mask, const WallClock& t) {
  return (mask >> WeekdayOf(t.year, t.month, t.day)) & 1;
}

// Sets the time of day to the given minute, so 750 gives 12:30:00 and drops the seconds. The date
// stays, and minute must be within 0 to 1439.
WallClock DayStart(WallClock t, int minute) {
  t.hour = minute / 60;
  t.minute = minute % 60;
  t.second = 0;
  return t;
}

WallClock NextOpening(const SteppedJob& j, WallClock t) {
  const int start = j.windowStart < 0 ? 0 : j.windowStart;
  // The day is advanced before the mask is asked, so the result is never on t's own day: with
  // Sunday alone in the mask, a Sunday leads to the Sunday after. Wall-clock days here are a flat
  // 86400 seconds, with no zone involved.
  do {
    t = AddSeconds(DayStart(t, 0), 86400);
  } while (!MaskHolds(j.mask, t));
  return DayStart(t, start);
}

WallClock SettleSlowly(const SteppedJob& j, const WallClock& t) {
  // The weekday comes before the window: on a day the mask does not hold, a time ahead of the
  // window must go on to another day, not to this day's opening.
  if (!MaskHolds(j.mask, t)) return NextOpening(j, t);
  if (j.windowStart < 0) return t;
  const int minute = t.hour * 60 + t.minute;
  if (minute < j.windowStart) return DayStart(t, j.windowStart);
  if (minute > j.windowEnd) return NextOpening(j, t);
  return t;
}

WallClock SlowNext(const SteppedJob& j, const WallClock& s) {
  const WallClock t = AddSeconds(s, j.stepMinutes * 60LL);
  if (j.windowStart >= 0) {
    const bool sameDay = t.year == s.year && t.month == s.month && t.day == s.day;
    // The opening is searched from s, the slot being left, not from t. A 25-hour step from Monday
    // 09:00 lands on Tuesday 10:00; from s the answer is Tuesday's opening, while from t it would
    // skip to Wednesday's.
    if (!sameDay || t.hour * 60 + t.minute > j.windowEnd) return NextOpening(j, s);
  }
  // Without a window a step may cross midnight and keep its phase, unless it lands on a day off:
  // with Monday to Friday, five hours from Friday 22:00 is Saturday 03:00, which becomes Monday
  // 00:00.
  return SettleSlowly(j, t);
}

std::string Hhmm(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d", minutes / 60, minutes % 60);
  return text;
}

TEST(NextRun, CatchingUpInBulkAgreesWithSlotBySlot) {
  // The fixed seed makes a failing job come up again when the test is rerun.
  std::mt19937 random(20261221);
  // Each step can be written as a count of hours with at most a ½ or ¼. 1440 and above, and 1500
  // with its uneven 25 hours, cover steps as long as a day or longer.
  const int steps[] = {15, 30, 60, 75, 90, 210, 1440, 1500, 2880, 10080};
  for (int n = 0; n < 150; ++n) {
    SteppedJob j;
    j.stepMinutes = steps[random() % std::size(steps)];
    // 1 to 127, so at least one weekday is always set.
    j.mask = static_cast<std::uint8_t>(1 + random() % 127);
    j.windowStart = j.windowEnd = -1;
    if (random() % 2) {
      j.windowStart = static_cast<int>(random() % 1200);
      // The end falls between the start and 23:59, so it never precedes the start, which would be
      // refused, and both may be the same minute.
      j.windowEnd = j.windowStart + static_cast<int>(random() % (1440 - j.windowStart));
    }
    // 2026-01-05 is a Monday, and 5000 minutes reach into Thursday, so the stored run may lie on a
    // day off or outside the window.
    const WallClock start = AddSeconds(At("2026-01-05 00:00:00"), (random() % 5000) * 60LL);
    // At or after start, by up to 90 days, so every job is due. The odd seconds keep now from
    // always falling on a slot.
    const WallClock now = AddSeconds(start, (random() % (90 * 1440)) * 60LL + random() % 60);
    // Whole hours, or a ½ or ¼ behind them (a quarter alone is "¼").
    std::string frequency = j.stepMinutes >= 60 ? std::to_string(j.stepMinutes / 60) : "";
    // 210 minutes become "3" and ½, while 15 has no whole hour and is written as ¼ alone.
    if (j.stepMinutes % 60 == 30) frequency += "\xAB";
    if (j.stepMinutes % 60 == 15) frequency += "\xAC";
    frequency += " HOURS";
    char next[16];
    std::snprintf(next, sizeof next, "%02d%02d%02d %02d%02d%02d", start.month, start.day,
                  start.year % 100, start.hour, start.minute, start.second);
    const std::string window =
        j.windowStart < 0 ? "" : Hhmm(j.windowStart) + "-" + Hhmm(j.windowEnd);
    const RunDecision d = DecideRun(Job(frequency, window, j.mask, next), now);
    // The stored run may be off the grid, so the walk first settles it, then steps until a slot is
    // strictly later than now.
    WallClock slow = SettleSlowly(j, start);
    while (slow <= now) slow = SlowNext(j, slow);
    // Only the next run is compared, as it must be the same whether the job ran or missed. The
    // mask is streamed as an int because a std::uint8_t would print as a character.
    EXPECT_EQ(NextText(d), FormatWallClock(slow))
        << frequency << " window " << window << " mask " << int(j.mask) << " from " << next
        << " at " << FormatWallClock(now);
  }
}

}  // namespace
}  // namespace quirn

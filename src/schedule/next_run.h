// When a job of JOBS.CMD is due, whether it runs or is missed, and the next
// run it gets: pure rules of (record, now) for the runner, on the machine's
// local wall-clock time, which is what the records hold. Nothing here reads
// the clock except LocalWallClock, and nothing writes a file.
//
// A job's grid is the row of times it is meant to run at, counted on from
// its next run: the next run after a decision is the first slot of the grid
// strictly later than now, however many slots went by, so a daily 02:00 job
// stays at 02:00 after a week off and runs once, not once a slot. Daylight
// saving time needs no rule of its own: a slot in the hour skipped in spring
// is due as soon as the clock passes it, and in the repeated autumn hour a
// slot that ran has already moved on.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/short_string.h"
#include "schedule/job_record.h"

namespace quirn {

// A local wall-clock time; ordered as times are.
struct WallClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  friend auto operator<=>(const WallClock&, const WallClock&) = default;
};

enum class RunVerdict { kNotDue, kRun, kMissed, kRefused };

struct RunDecision {
  RunVerdict verdict = RunVerdict::kNotDue;
  // A short English phrase for the log and --due ("not on its weekdays",
  // "outside its window 08:00-17:00", "bad frequency", "next run beyond
  // 2079", "clock set back", ...); empty when there is nothing to say.
  std::string reason;
  bool clockSetBack = false;    // the last run lies after now: the next run was counted back
  bool beyondLastDate = false;  // the next slot lies beyond 31 Dec 2079: next run "000000"
  bool changesRecord = false;   // the next-run fields (and for a run the last-run ones) change
  ShortString<6> nextRunDate, nextRunTime;  // the new next run, MMDDYY and HHMMSS
  std::optional<WallClock> nextRun;         // the same as a time, nullopt for never
};

// What the runner does with one record at `now`. A record is considered when
// its next-run date is not "000000" and its next run is at or before now; it
// is refused, and not changed, when its frequency, its window or its next
// run is one the job form would refuse. A record that is not due is left
// alone unless its last run lies after now (the clock was set back), when
// its next run is counted back along its grid to the first slot after now.
// A `now` that is no real time (a month 13) decides nothing: kNotDue, "bad
// clock".
RunDecision DecideRun(const JobRecord& record, const WallClock& now);
// The runner's one judgement of a record, whenever it falls due: the reason
// DecideRun refuses it for ("bad frequency: no forward step", "bad next-run
// date", ...), or empty when it runs it (or misses it for its days or its
// window) or leaves it alone as never run again (a next-run date "000000",
// as a SINGLE RUN leaves it). `setquirn --check` judges by this.
std::string RecordRefusal(const JobRecord& record);
// Writes a decision into the record: the next run, and last run = now when
// `ran` (the runner started it; a due job it could not start because the
// previous run still goes is passed with ran = false). Touches no other
// byte of the record. A last run outside 1980-2079, which two year digits
// cannot hold, is not written.
void ApplyRunDecision(JobRecord& record, const RunDecision& decision, const WallClock& now,
                      bool ran);

// The stored runs as times: nullopt for a date "000000" or one that is no
// real date or time.
std::optional<WallClock> RecordNextRun(const JobRecord& record);
std::optional<WallClock> RecordLastRun(const JobRecord& record);

// "YYYY-MM-DD HH:MM:SS".
std::string FormatWallClock(const WallClock& t);
// "YYYY-MM-DDTHH:MM:SS", ISO 8601 local time without an offset, as the
// JSON of --status and --plan gives it.
std::string FormatIsoWallClock(const WallClock& t);
// The same form, exactly, naming a real time (years 0001 to 9999).
std::optional<WallClock> ParseWallClock(std::string_view text);
// The local time of an instant (localtime_r, so TZ is honoured); a leap
// second counts as second 59.
WallClock LocalWallClock(std::time_t instant);

// The job's step as the runner counts it, in minutes, a fraction counted as
// written ("3½ HOURS" 210, "¼ HOURS" 15, "½ DAYS" 720, "HOURLY" 60, "DAILY"
// 1440 on the mask's days, "WEEKLY" 10080), or nullopt when the frequency
// gives no forward step of a fixed length: SINGLE RUN, MONTHLY (a month's
// length varies), a count of 0 or below, a frequency the form refuses.
// `frequency` as stored; it is read blank-padded to 10 as the form holds it.
std::optional<int> RunStepMinutes(std::string_view frequency);

// Calendar helpers on the proleptic Gregorian calendar (over 1980-2079 the
// two-digit year rule agrees with it).
bool IsRealWallClock(const WallClock& t);
int DaysInMonth(int year, int month);
// 0 Monday to 6 Sunday, the bit of the weekday byte.
int WeekdayOf(int year, int month, int day);
WallClock AddSeconds(const WallClock& t, std::int64_t seconds);
// The same day of the month `months` on, the month's last day where it is
// shorter; the time of day is kept.
WallClock AddMonthsClamped(const WallClock& t, int months);

}  // namespace quirn

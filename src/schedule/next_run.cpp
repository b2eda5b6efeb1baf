#include "schedule/next_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "calendar/calendar.h"
#include "console/console.h"
#include "schedule/frequency.h"
#include "schedule/job_checks.h"

namespace quirn {

namespace {

// Wall-clock seconds counted from 1 January 1970 as if no zone had ever
// changed its offset: the arithmetic of the records, which hold wall time.
using Moment = std::int64_t;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr std::uint8_t kEveryDay = 0x7F;
constexpr std::uint8_t kHalf = 171;
constexpr std::uint8_t kQuarter = 172;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

constexpr Moment MomentOf(const WallClock& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kDay + t.hour * 3600 + t.minute * 60 + t.second;
}

WallClock ClockOf(Moment m) {
  WallClock t;
  const std::int64_t days = FloorDiv(m, kDay);
  std::int64_t rest = m - days * kDay;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  rest %= 3600;
  t.minute = static_cast<int>(rest / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::int64_t DayOf(Moment m) { return FloorDiv(m, kDay); }
std::int64_t TimeOfDay(Moment m) { return m - DayOf(m) * kDay; }
// 1 January 1970 was a Thursday, weekday 3 counted from Monday.
int WeekdayOfDay(std::int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

constexpr Moment kFirstMoment = MomentOf({1980, 1, 1, 0, 0, 0});
// 31 December 2079, the last day two year digits can name.
constexpr Moment kLastMoment = MomentOf({2079, 12, 31, 23, 59, 59});
// The most a change of daylight saving time takes the wall clock back (one
// hour nearly everywhere; two in a few zones and in the past).
constexpr std::int64_t kDaylightSavingShift = 2 * 3600;
constexpr std::int64_t kDayNumberZero = DaysFromCivil(1980, 1, 1) - 1;

// A stored field as the form holds it: blank-padded to its capacity.
template <std::size_t N>
std::string FormText(const ShortString<N>& stored) {
  std::string text = stored.Str();
  text.resize(N, ' ');
  return text;
}

int Two(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

enum class StoredRun { kNever, kUnreadableDate, kUnreadableTime, kAt };

// A stored date and time by the calendar's and the form's own rules.
StoredRun ReadStoredRun(const ShortString<6>& dateField, const ShortString<6>& timeField,
                        Moment& at) {
  const std::string date = FormText(dateField);
  if (date == "000000") return StoredRun::kNever;
  CalendarState calendar;
  const DayNumber day = NextRunDay(calendar, date);
  if (day == 0) return StoredRun::kUnreadableDate;
  const std::string time = FormText(timeField);
  if (JudgeTime(time.substr(0, 2), time.substr(2, 2), time.substr(4, 2)) != TimeVerdict::kSound) {
    return StoredRun::kUnreadableTime;
  }
  at = (kDayNumberZero + day) * kDay + Two(time, 0) * 3600 + Two(time, 2) * 60 + Two(time, 4);
  return StoredRun::kAt;
}

// The count of a frequency as written, in quarters: "3½" is 14, "¼" 1,
// "12" 48. The whole part is the form's own count; a ½ or ¼ right behind
// it (or opening the text, which the form counts 1) adds its fraction.
// Below 0 when the count is negative.
std::int64_t CountInQuarters(std::string_view frequency) {
  const auto first = static_cast<std::uint8_t>(frequency.empty() ? 0 : frequency[0]);
  if (first == kHalf) return 2;
  if (first == kQuarter) return 1;
  const std::int64_t whole = ParseFrequencyCount(frequency);
  if (whole < 0) return -1;
  std::int32_t ignored = 0;
  const int failedAt = ReadInteger(frequency, ignored);
  std::int64_t fraction = 0;
  if (failedAt >= 1 && static_cast<std::size_t>(failedAt) <= frequency.size()) {
    const auto behind =
        static_cast<std::uint8_t>(frequency[static_cast<std::size_t>(failedAt - 1)]);
    if (behind == kHalf) fraction = 2;
    if (behind == kQuarter) fraction = 1;
  }
  return whole * 4 + fraction;
}

enum class GridKind { kSingle, kLinear, kDaily, kMonthly, kStepped };

// A job's grid. kLinear steps by a fixed length (N DAYS, WEEKLY); kDaily
// keeps the time of day and goes to the next weekday of the mask; kMonthly
// keeps the day of the month, clamped; kStepped (HOURLY, N HOURS) steps by
// its length within the weekdays and the window, and starts each day the
// window or the mask resumes at the window's start (00:00 without one).
struct RunGrid {
  GridKind kind = GridKind::kSingle;
  std::int64_t step = 0;  // seconds, kLinear and kStepped
  bool picksDays = false;
  std::uint8_t days = kEveryDay;
  bool windowed = false;
  int windowStart = 0;  // minutes of the day
  int windowEnd = 0;    // minutes of the day; the whole end minute is in the window
  std::string windowText;
};

bool InMask(const RunGrid& g, std::int64_t day) { return (g.days >> WeekdayOfDay(day)) & 1; }

// The first day after `day` that the mask holds; the mask is never empty.
std::int64_t NextMaskDay(const RunGrid& g, std::int64_t day) {
  for (std::int64_t d = day + 1; d <= day + 7; ++d) {
    if (InMask(g, d)) return d;
  }
  return day + 1;
}

Moment Opening(const RunGrid& g, std::int64_t day) {
  return day * kDay + (g.windowed ? g.windowStart * 60 : 0);
}

Moment WindowClose(const RunGrid& g, std::int64_t day) {
  return day * kDay + g.windowEnd * 60 + 59;
}

// A slot of a stepped grid where the job may run: one outside the window or
// on a day the mask does not hold moves to the window's next opening.
Moment Settle(const RunGrid& g, Moment s) {
  const std::int64_t day = DayOf(s);
  if (!InMask(g, day)) return Opening(g, NextMaskDay(g, day));
  if (!g.windowed) return s;
  if (s < Opening(g, day)) return Opening(g, day);
  if (s > WindowClose(g, day)) return Opening(g, NextMaskDay(g, day));
  return s;
}

// Remembers the points a stepped grid passed, by weekday and time of day:
// from two points alike the grid goes on alike, a whole number of weeks
// apart, so the weeks between can be skipped at once.
struct CycleMemory {
  static constexpr int kQuarters = 96;
  std::array<Moment, 7 * kQuarters> seen;
  bool filled = false;

  // The length of the cycle that `s` closes, or 0.
  std::int64_t Close(Moment s) {
    if (!filled) {
      seen.fill(std::numeric_limits<Moment>::min());
      filled = true;
    }
    const std::int64_t tod = TimeOfDay(s);
    Moment& slot = seen[static_cast<std::size_t>(WeekdayOfDay(DayOf(s)) * kQuarters + tod / 900)];
    const Moment before = slot;
    slot = s;
    if (before == std::numeric_limits<Moment>::min() || TimeOfDay(before) != tod) return 0;
    return s - before;
  }
};

// The first slot of a stepped grid after `now`, counted on from `s`; nullopt
// beyond the last date. The work is one turn a run of days that the mask
// holds (a day with a window), and after a few weeks' worth the remaining
// whole weeks are skipped.
std::optional<Moment> SteppedSlotAfter(const RunGrid& g, Moment s, Moment now) {
  s = Settle(g, s);
  CycleMemory memory;
  bool skipped = false;
  for (int turn = 0;; ++turn) {
    if (s > kLastMoment) return std::nullopt;
    if (s > now) return s;
    const std::int64_t day = DayOf(s);
    Moment limit = std::numeric_limits<Moment>::max();
    if (g.windowed) {
      limit = WindowClose(g, day);
    } else {
      for (std::int64_t d = day + 1; d <= day + 7; ++d) {
        if (!InMask(g, d)) {
          limit = d * kDay - 1;
          break;
        }
      }
    }
    const Moment next = s + ((now - s) / g.step + 1) * g.step;
    if (next <= limit) return next > kLastMoment ? std::nullopt : std::optional<Moment>(next);
    if (g.windowed) {
      s = Opening(g, NextMaskDay(g, day));
    } else {
      s = Settle(g, s + ((limit - s) / g.step + 1) * g.step);
    }
    if (!skipped && turn >= 4 && s <= now) {
      const std::int64_t cycle = memory.Close(s);
      if (cycle > 0) {
        s += cycle * ((now - s) / cycle);
        skipped = true;
      }
    }
  }
}

int MonthIndex(int year, int month) { return year * 12 + (month - 1); }

Moment MonthlySlot(int index, int dayOfMonth, std::int64_t tod) {
  const int year = index / 12;
  const int month = index % 12 + 1;
  return DaysFromCivil(year, month, std::min(dayOfMonth, DaysInMonth(year, month))) * kDay + tod;
}

// The first monthly slot after `now`, counted on from `s`: the same day each
// month, clamped to a shorter month's last day, and that clamped day is all
// the record keeps.
std::optional<Moment> MonthlySlotAfter(Moment s, Moment now) {
  const WallClock start = ClockOf(s);
  const std::int64_t tod = TimeOfDay(s);
  int index = MonthIndex(start.year, start.month);
  int dayOfMonth = start.day;
  // Until a short month has clamped the day to 28 or below, each month may
  // clamp it further; from then on every month holds it.
  while (dayOfMonth > 28) {
    ++index;
    const Moment slot = MonthlySlot(index, dayOfMonth, tod);
    if (slot > kLastMoment) return std::nullopt;
    dayOfMonth = std::min(dayOfMonth, DaysInMonth(index / 12, index % 12 + 1));
    if (slot > now) return slot;
  }
  const WallClock at = ClockOf(now);
  int target = std::max(index + 1, MonthIndex(at.year, at.month));
  if (MonthlySlot(target, dayOfMonth, tod) <= now) ++target;
  const Moment slot = MonthlySlot(target, dayOfMonth, tod);
  if (slot > kLastMoment) return std::nullopt;
  return slot;
}

std::optional<Moment> DailySlotAfter(const RunGrid& g, Moment s, Moment now) {
  const std::int64_t tod = TimeOfDay(s);
  std::int64_t day = std::max(DayOf(s) + 1, tod > TimeOfDay(now) ? DayOf(now) : DayOf(now) + 1);
  if (!InMask(g, day)) day = NextMaskDay(g, day);
  const Moment slot = day * kDay + tod;
  if (slot > kLastMoment) return std::nullopt;
  return slot;
}

// The first slot after `now` on the grid counted on from `s` (s <= now);
// nullopt beyond the last date, or never (a single run).
std::optional<Moment> SlotAfter(const RunGrid& g, Moment s, Moment now) {
  switch (g.kind) {
    case GridKind::kSingle: return std::nullopt;
    case GridKind::kLinear: {
      const Moment slot = s + ((now - s) / g.step + 1) * g.step;
      if (slot > kLastMoment) return std::nullopt;
      return slot;
    }
    case GridKind::kDaily: return DailySlotAfter(g, s, now);
    case GridKind::kMonthly: return MonthlySlotAfter(s, now);
    case GridKind::kStepped: return SteppedSlotAfter(g, s, now);
  }
  return std::nullopt;
}

// The clock went back behind the last run: the first slot after `now` on the
// grid counted back from the next run `next` (> now), never later than it.
// A fixed step counts back exactly; the grids that follow the weekdays count
// back whole weeks, which leave their pattern as it was; a monthly grid
// keeps the next run's day of the month.
Moment SlotAfterSetBack(const RunGrid& g, Moment next, Moment now) {
  switch (g.kind) {
    case GridKind::kSingle: return next;
    case GridKind::kLinear: return next - ((next - now - 1) / g.step) * g.step;
    case GridKind::kMonthly: {
      const WallClock n = ClockOf(next);
      const WallClock at = ClockOf(now);
      const std::int64_t tod = TimeOfDay(next);
      int index = MonthIndex(at.year, at.month);
      if (MonthlySlot(index, n.day, tod) <= now) ++index;
      return std::min(next, MonthlySlot(index, n.day, tod));
    }
    case GridKind::kDaily: {
      const std::int64_t weeks = (next - now + kWeek - 1) / kWeek;
      const std::optional<Moment> slot = SlotAfter(g, next - weeks * kWeek, now);
      return slot ? std::min(next, *slot) : next;
    }
    case GridKind::kStepped: {
      // Its days start over at the window's opening, or after a day off at
      // 00:00: count from the last such start before now.
      std::int64_t day = DayOf(now);
      for (std::int64_t d = day; d >= day - 7; --d) {
        const bool start =
            g.windowed ? InMask(g, d) && Opening(g, d) <= now : InMask(g, d) && !InMask(g, d - 1);
        if (start) {
          day = d;
          break;
        }
      }
      const std::optional<Moment> slot = SlotAfter(g, Opening(g, day), now);
      return slot ? std::min(next, *slot) : next;
    }
  }
  return next;
}

std::string WindowBoundText(std::string_view hhmm) {
  return std::string(hhmm.substr(0, 2)) + ":" + std::string(hhmm.substr(2, 2));
}

// The record's grid by the form's own rules, or false with the reason the
// form would refuse it for. A window is a job's when its frequency opens
// one in the form and its bounds are not blank; the weekdays are the
// job's when its frequency picks them in the form. A weekday byte that
// names no day, which the form never stores for such a job, counts as
// Monday to Friday, as the form's selector makes of no choice.
bool ReadGrid(const JobRecord& record, RunGrid& g, std::string& reason) {
  const std::string frequency = FormText(record.frequency);
  std::uint8_t kind = 0;
  switch (JudgeFrequency(frequency, kind)) {
    case FrequencyVerdict::kNoKeyword: reason = "bad frequency"; return false;
    case FrequencyVerdict::kNoCount: reason = "bad frequency: no count"; return false;
    case FrequencyVerdict::kSound: break;
  }
  g.picksDays = PicksDays(frequency);
  g.days = g.picksDays ? ChosenDays(record.dayMask & kEveryDay) : kEveryDay;
  const std::string start = FormText(record.startTime);
  const std::string end = FormText(record.endTime);
  if (FrequencyRuleOf(kind).opensWindow && (start != "    " || end != "    ")) {
    if (JudgeTime(start.substr(0, 2), start.substr(2, 2)) != TimeVerdict::kSound) {
      reason = "bad window start";
      return false;
    }
    if (JudgeTime(end.substr(0, 2), end.substr(2, 2)) != TimeVerdict::kSound) {
      reason = "bad window end";
      return false;
    }
    if (StartsAfterEnd(start.substr(0, 2), start.substr(2, 2), end.substr(0, 2),
                       end.substr(2, 2))) {
      reason = "window starts after it ends";
      return false;
    }
    g.windowed = true;
    g.windowStart = Two(start, 0) * 60 + Two(start, 2);
    g.windowEnd = Two(end, 0) * 60 + Two(end, 2);
    g.windowText = WindowBoundText(start) + "-" + WindowBoundText(end);
  }
  const std::optional<int> minutes = RunStepMinutes(frequency);
  if (kind == kFrequencySingleRun) {
    g.kind = GridKind::kSingle;
  } else if (kind == kFrequencyMonthly) {
    g.kind = GridKind::kMonthly;
  } else if (!minutes) {
    reason = "bad frequency: no forward step";
    return false;
  } else if (kind == kFrequencyDaily) {
    g.kind = GridKind::kDaily;
  } else if (kind == kFrequencyDays || kind == kFrequencyWeekly ||
             (!g.windowed && g.days == kEveryDay)) {
    // Steps on every day without a window never start over: a fixed step.
    g.kind = GridKind::kLinear;
  } else {
    g.kind = GridKind::kStepped;
  }
  g.step = static_cast<std::int64_t>(minutes.value_or(0)) * 60;
  return true;
}

// The first half of a record's judgement, its next run: never ("000000"),
// refused with the reason, or a time. The grid (ReadGrid) is the second.
enum class NextRun { kNever, kRefused, kAt };
NextRun ReadNextRun(const JobRecord& record, Moment& next, std::string& reason) {
  switch (ReadStoredRun(record.nextRunDate, record.nextRunTime, next)) {
    case StoredRun::kNever: return NextRun::kNever;
    case StoredRun::kUnreadableDate: reason = "bad next-run date"; return NextRun::kRefused;
    case StoredRun::kUnreadableTime: reason = "bad next-run time"; return NextRun::kRefused;
    case StoredRun::kAt: break;
  }
  return NextRun::kAt;
}

void Append(std::string& reason, std::string_view more) {
  if (!reason.empty()) reason += "; ";
  reason += more;
}

// Two digits of a value 0..99 and over (a year), the last two.
std::string Digits2(int value) {
  const int v = ((value % 100) + 100) % 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

void SetNextRun(RunDecision& d, std::optional<Moment> next) {
  d.changesRecord = true;
  if (!next) {
    d.nextRun.reset();
    d.nextRunDate.Assign("000000");
    d.nextRunTime.Assign("000000");
    return;
  }
  const WallClock t = ClockOf(*next);
  d.nextRun = t;
  d.nextRunDate.Assign(Digits2(t.month) + Digits2(t.day) + Digits2(t.year));
  d.nextRunTime.Assign(Digits2(t.hour) + Digits2(t.minute) + Digits2(t.second));
}

std::optional<WallClock> StoredClock(const ShortString<6>& date, const ShortString<6>& time) {
  Moment at = 0;
  if (ReadStoredRun(date, time, at) != StoredRun::kAt) return std::nullopt;
  return ClockOf(at);
}

}  // namespace

bool IsRealWallClock(const WallClock& t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

int DaysInMonth(int year, int month) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kLength[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

int WeekdayOf(int year, int month, int day) {
  return WeekdayOfDay(DaysFromCivil(year, month, day));
}

WallClock AddSeconds(const WallClock& t, std::int64_t seconds) {
  return ClockOf(MomentOf(t) + seconds);
}

WallClock AddMonthsClamped(const WallClock& t, int months) {
  const int index = MonthIndex(t.year, t.month) + months;
  WallClock moved = t;
  moved.year = static_cast<int>(FloorDiv(index, 12));
  moved.month = index - moved.year * 12 + 1;
  moved.day = std::min(t.day, DaysInMonth(moved.year, moved.month));
  return moved;
}

std::optional<int> RunStepMinutes(std::string_view frequency) {
  std::string text(frequency.substr(0, 10));
  text.resize(10, ' ');
  std::uint8_t kind = 0;
  if (JudgeFrequency(text, kind) != FrequencyVerdict::kSound) return std::nullopt;
  if (kind == kFrequencyHourly) return 60;
  if (kind == kFrequencyDaily) return 1440;
  if (kind == kFrequencyWeekly) return 7 * 1440;
  if (kind != kFrequencyHour && kind != kFrequencyHours && kind != kFrequencyDays) {
    return std::nullopt;
  }
  const std::int64_t quarters = CountInQuarters(text);
  if (quarters <= 0) return std::nullopt;
  return static_cast<int>(quarters * (kind == kFrequencyDays ? 360 : 15));
}

std::string RecordRefusal(const JobRecord& record) {
  Moment next = 0;
  std::string reason;
  if (ReadNextRun(record, next, reason) == NextRun::kAt) {
    RunGrid grid;
    ReadGrid(record, grid, reason);
  }
  return reason;
}

RunDecision DecideRun(const JobRecord& record, const WallClock& now) {
  RunDecision d;
  if (!IsRealWallClock(now)) {
    d.reason = "bad clock";
    return d;
  }
  const Moment at = MomentOf(now);
  Moment next = 0;
  switch (ReadNextRun(record, next, d.reason)) {
    case NextRun::kNever: return d;
    case NextRun::kRefused: d.verdict = RunVerdict::kRefused; return d;
    case NextRun::kAt: break;
  }
  RunGrid grid;
  if (next > at) {
    // Not due. Only a clock set back behind the last run moves it: the job
    // should not wait out the time the clock lost. The wall clock also goes
    // back when daylight saving time ends, and a job that ran in the first
    // pass of the repeated hour must not run again in the second, so a last
    // run at most that far ahead is no set back. A last run that is no real
    // date is taken as none, and a bad record is refused only when it falls
    // due.
    Moment last = 0;
    if (ReadStoredRun(record.lastRunDate, record.lastRunTime, last) != StoredRun::kAt ||
        last - at <= kDaylightSavingShift) {
      return d;
    }
    std::string ignored;
    if (!ReadGrid(record, grid, ignored)) return d;
    // A clock set back before 1980 (a flat clock battery) is wrong rather
    // than early, and two year digits could not hold the slot anyway.
    const Moment back = SlotAfterSetBack(grid, next, at);
    if (back >= next || back < kFirstMoment) return d;
    d.clockSetBack = true;
    d.reason = "clock set back";
    SetNextRun(d, back);
    return d;
  }
  if (!ReadGrid(record, grid, d.reason)) {
    d.verdict = RunVerdict::kRefused;
    return d;
  }
  const int minuteOfDay = now.hour * 60 + now.minute;
  if (grid.picksDays && !InMask(grid, DayOf(at))) {
    d.verdict = RunVerdict::kMissed;
    d.reason = "not on its weekdays";
  } else if (grid.windowed && (minuteOfDay < grid.windowStart || minuteOfDay > grid.windowEnd)) {
    d.verdict = RunVerdict::kMissed;
    d.reason = "outside its window " + grid.windowText;
  } else {
    d.verdict = RunVerdict::kRun;
  }
  const std::optional<Moment> slot = SlotAfter(grid, next, at);
  if (!slot && grid.kind != GridKind::kSingle) {
    d.beyondLastDate = true;
    Append(d.reason, "next run beyond 2079");
  }
  SetNextRun(d, slot);
  return d;
}

void ApplyRunDecision(JobRecord& record, const RunDecision& decision, const WallClock& now,
                      bool ran) {
  if (decision.changesRecord) {
    record.nextRunDate = decision.nextRunDate;
    record.nextRunTime = decision.nextRunTime;
  }
  if (!ran || !IsRealWallClock(now)) return;
  const Moment at = MomentOf(now);
  if (at < kFirstMoment || at > kLastMoment) return;
  record.lastRunDate.Assign(Digits2(now.month) + Digits2(now.day) + Digits2(now.year));
  record.lastRunTime.Assign(Digits2(now.hour) + Digits2(now.minute) + Digits2(now.second));
}

std::optional<WallClock> RecordNextRun(const JobRecord& record) {
  return StoredClock(record.nextRunDate, record.nextRunTime);
}

std::optional<WallClock> RecordLastRun(const JobRecord& record) {
  return StoredClock(record.lastRunDate, record.lastRunTime);
}

std::string FormatWallClock(const WallClock& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string FormatIsoWallClock(const WallClock& t) {
  std::string text = FormatWallClock(t);
  text[10] = 'T';
  return text;
}

std::optional<WallClock> ParseWallClock(std::string_view text) {
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  WallClock t;
  t.year = Two(text, 0) * 100 + Two(text, 2);
  t.month = Two(text, 5);
  t.day = Two(text, 8);
  t.hour = Two(text, 11);
  t.minute = Two(text, 14);
  t.second = Two(text, 17);
  if (!IsRealWallClock(t)) return std::nullopt;
  return t;
}

WallClock LocalWallClock(std::time_t instant) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59)};
}

}  // namespace quirn

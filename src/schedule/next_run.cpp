// A stand-in for the time rules until they land: daily, hourly and single
// runs without windows. Replaced whole by the real rules.
#include "schedule/next_run.h"

#include <cstdio>

#include "schedule/frequency.h"

namespace quirn {

namespace {

long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

WallClock FromMinutes(long minutes) {
  long z = (minutes >= 0 ? minutes : minutes - 1439) / 1440;
  const long rest = minutes - z * 1440;
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  WallClock t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 60);
  t.minute = static_cast<int>(rest % 60);
  return t;
}

long Minutes(const WallClock& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
}

bool Before(const WallClock& a, const WallClock& b) {
  const long ma = Minutes(a), mb = Minutes(b);
  return ma != mb ? ma < mb : a.second < b.second;
}

int Two(std::string_view s, std::size_t at) {
  if (s.size() < at + 2 || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
    return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

std::optional<WallClock> Parse(const ShortString<6>& date, const ShortString<6>& time) {
  const std::string_view d = date.View(), t = time.View();
  WallClock w;
  w.month = Two(d, 0);
  w.day = Two(d, 2);
  const int y = Two(d, 4);
  w.hour = Two(t, 0);
  w.minute = Two(t, 2);
  w.second = Two(t, 4);
  if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > 31 || y < 0 || w.hour < 0 ||
      w.hour > 23 || w.minute < 0 || w.minute > 59 || w.second < 0 || w.second > 59)
    return std::nullopt;
  w.year = y >= 80 ? 1900 + y : 2000 + y;
  return w;
}

void Store(const WallClock& t, ShortString<6>& date, ShortString<6>& time) {
  char d[16], h[16];
  std::snprintf(d, sizeof d, "%02d%02d%02d", t.month % 100, t.day % 100, t.year % 100);
  std::snprintf(h, sizeof h, "%02d%02d%02d", t.hour % 100, t.minute % 100, t.second % 100);
  date.Assign(d);
  time.Assign(h);
}

}  // namespace

std::optional<WallClock> RecordNextRun(const JobRecord& r) {
  return Parse(r.nextRunDate, r.nextRunTime);
}
std::optional<WallClock> RecordLastRun(const JobRecord& r) {
  return Parse(r.lastRunDate, r.lastRunTime);
}

RunDecision DecideRun(const JobRecord& record, const WallClock& now) {
  RunDecision d;
  if (record.nextRunDate.View() == "000000") return d;
  const std::optional<WallClock> next = RecordNextRun(record);
  if (!next) {
    d.verdict = RunVerdict::kRefused;
    d.reason = "bad next run";
    return d;
  }
  if (Before(now, *next)) return d;
  const std::uint8_t kind = FindFrequencyKind(record.frequency.View());
  long step = 0;
  if (kind == kFrequencyDaily) step = 1440;
  if (kind == kFrequencyHourly) step = 60;
  if (kind == kFrequencyWeekly) step = 7 * 1440;
  if (kind == kFrequencyHours || kind == kFrequencyHour)
    step = 60L * ParseFrequencyCount(record.frequency.View());
  if (kind == kFrequencyDays) step = 1440L * ParseFrequencyCount(record.frequency.View());
  d.changesRecord = true;
  d.verdict = RunVerdict::kRun;
  if (kind == kFrequencySingleRun) {
    d.nextRunDate.Assign("000000");
    d.nextRunTime.Assign("000000");
    return d;
  }
  if (step <= 0) {
    d = RunDecision{};
    d.verdict = RunVerdict::kRefused;
    d.reason = "bad frequency";
    return d;
  }
  long m = Minutes(*next);
  while (m <= Minutes(now)) m += step;
  WallClock n = FromMinutes(m);
  n.second = next->second;
  if (n.year > 2079) {
    d.beyondLastDate = true;
    d.nextRunDate.Assign("000000");
    d.nextRunTime.Assign("000000");
    return d;
  }
  if (PicksDays(record.frequency.View())) {
    const int weekday = static_cast<int>((DaysFromCivil(now.year, now.month, now.day) + 3) % 7);
    if ((record.dayMask & (1 << weekday)) == 0) {
      d.verdict = RunVerdict::kMissed;
      d.reason = "not a day of the job";
    }
  }
  d.nextRun = n;
  Store(n, d.nextRunDate, d.nextRunTime);
  return d;
}

void ApplyRunDecision(JobRecord& record, const RunDecision& decision, const WallClock& now,
                      bool ran) {
  if (!decision.changesRecord) return;
  record.nextRunDate.Assign(decision.nextRunDate.View());
  record.nextRunTime.Assign(decision.nextRunTime.View());
  if (ran) Store(now, record.lastRunDate, record.lastRunTime);
}

std::string FormatWallClock(const WallClock& t) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000, t.month % 100,
                t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
  return s;
}

std::optional<WallClock> ParseWallClock(std::string_view text) {
  WallClock t;
  std::string s(text);
  char tail = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6)
    return std::nullopt;
  return t;
}

WallClock LocalWallClock(std::time_t instant) {
  std::tm local{};
  ::localtime_r(&instant, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace quirn

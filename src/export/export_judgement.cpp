#include "export/export_judgement.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "schedule/frequency.h"

namespace quirn {

namespace {

constexpr std::int64_t kDayMinutes = 1440;
constexpr std::int64_t kWeekMinutes = 7 * kDayMinutes;
// 5 January 1970, a Monday, in minutes: weeks are counted from Mondays.
constexpr std::int64_t kFirstMonday = 4 * kDayMinutes;
// A grid has settled into its week at the latest once a week has passed
// after its next run (a window opens again, or the weekdays start over
// after a day off); three weeks after that show that it repeats.
constexpr std::int64_t kSettleMinutes = 8 * kDayMinutes;
constexpr int kWeeksCompared = 3;
// A monthly job's day is settled after a year and a February.
constexpr std::int64_t kMonthlyMinutes = 16 * 31 * kDayMinutes;
// The most runs looked at; a quarter-hourly job makes about 2,800 in the
// weeks above.
constexpr std::size_t kMostRuns = 8192;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t CeilMinutes(const WallClock& t) { return WallMinutes(t) + (t.second > 0 ? 1 : 0); }
std::int64_t WallSeconds(const WallClock& t) { return WallMinutes(t) * 60 + t.second; }
int MinuteOfDay(std::int64_t m) {
  return static_cast<int>(m - FloorDiv(m, kDayMinutes) * kDayMinutes);
}
int WeekdayOfMinutes(std::int64_t m) {
  return static_cast<int>(((FloorDiv(m, kDayMinutes) + 3) % 7 + 7) % 7);
}
std::int64_t MinuteOfWeek(std::int64_t m) {
  return ((m - kFirstMonday) % kWeekMinutes + kWeekMinutes) % kWeekMinutes;
}

std::string ShownMinute(std::int64_t m) {
  const WallClock t = WallClockOfMinutes(m);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

std::string ShownTime(std::int64_t m) { return ShownMinute(m).substr(11); }
std::string ShownDate(std::int64_t m) { return ShownMinute(m).substr(0, 10); }

template <std::size_t N>
std::string FormText(const ShortString<N>& stored) {
  std::string text = stored.Str();
  text.resize(N, ' ');
  return text;
}

// runquirn's runs of the record from its next run on, each at the minute a
// scan starts it, before `until`; empty `refusal` unless a scan would refuse
// the record.
struct Runs {
  std::vector<std::int64_t> minutes;
  std::string refusal;
};

Runs RunsUntil(const JobRecord& record, std::int64_t until) {
  Runs runs;
  JobRecord r = record;
  for (std::size_t turn = 0; turn < 4 * kMostRuns && runs.minutes.size() < kMostRuns; ++turn) {
    const std::optional<WallClock> next = RecordNextRun(r);
    if (!next) break;
    const std::int64_t scan = CeilMinutes(*next);
    if (scan >= until) break;
    const WallClock at = WallClockOfMinutes(scan);
    const RunDecision decision = DecideRun(r, at);
    if (decision.verdict == RunVerdict::kRefused) {
      runs.refusal = decision.reason;
      break;
    }
    if (decision.verdict == RunVerdict::kNotDue) break;
    if (decision.verdict == RunVerdict::kRun) runs.minutes.push_back(scan);
    ApplyRunDecision(r, decision, at, decision.verdict == RunVerdict::kRun);
    if (!decision.nextRun) break;
  }
  return runs;
}

bool PatternHolds(const ExportPattern& p, std::int64_t m) {
  switch (p.kind) {
    case ExportPattern::Kind::kWeekly: {
      const int minute = MinuteOfDay(m);
      const int weekday = WeekdayOfMinutes(m);
      for (const CalendarTime& t : p.times) {
        if (t.minute == minute && ((t.days >> weekday) & 1)) return true;
      }
      return false;
    }
    case ExportPattern::Kind::kMonthly:
      return MinuteOfDay(m) == p.minute && WallClockOfMinutes(m).day == p.monthDay;
    case ExportPattern::Kind::kSingle: return WallMinutes(p.first) == m;
    case ExportPattern::Kind::kInterval:
    case ExportPattern::Kind::kNone: return false;
  }
  return false;
}

// The pattern's runs after the instant `afterSeconds` (wall seconds) and
// before the minute `until`.
std::vector<std::int64_t> PatternRuns(const ExportPattern& p, std::int64_t afterSeconds,
                                      std::int64_t until) {
  std::vector<std::int64_t> out;
  const std::int64_t firstDay = FloorDiv(afterSeconds, 60 * kDayMinutes);
  for (std::int64_t day = firstDay; day * kDayMinutes < until; ++day) {
    std::vector<int> minutes;
    if (p.kind == ExportPattern::Kind::kWeekly) {
      for (const CalendarTime& t : p.times) minutes.push_back(t.minute);
    } else if (p.kind == ExportPattern::Kind::kMonthly) {
      minutes.push_back(p.minute);
    } else if (p.kind == ExportPattern::Kind::kSingle) {
      minutes.push_back(MinuteOfDay(WallMinutes(p.first)));
    }
    const int weekday = WeekdayOfMinutes(day * kDayMinutes);
    for (std::size_t i = 0; i < minutes.size(); ++i) {
      const std::int64_t m = day * kDayMinutes + minutes[i];
      const bool holds = p.kind == ExportPattern::Kind::kWeekly ? ((p.times[i].days >> weekday) & 1)
                                                                : PatternHolds(p, m);
      if (m * 60 > afterSeconds && m < until && holds) out.push_back(m);
    }
  }
  return out;
}

std::vector<std::int64_t> WeekSet(const std::vector<std::int64_t>& runs, std::int64_t from,
                                  std::int64_t to) {
  std::vector<std::int64_t> set;
  for (std::int64_t m : runs) {
    if (m >= from && m < to) set.push_back(MinuteOfWeek(m));
  }
  std::sort(set.begin(), set.end());
  return set;
}

ExportPattern WeeklyPattern(const std::vector<std::int64_t>& week) {
  ExportPattern p;
  p.kind = ExportPattern::Kind::kWeekly;
  for (std::int64_t w : week) {
    const int minute = static_cast<int>(w % kDayMinutes);
    const auto day = static_cast<std::uint8_t>(1u << (w / kDayMinutes));
    auto it = std::find_if(p.times.begin(), p.times.end(),
                           [&](const CalendarTime& t) { return t.minute == minute; });
    if (it == p.times.end()) {
      p.times.push_back({minute, day});
    } else {
      it->days |= day;
    }
  }
  std::sort(p.times.begin(), p.times.end(),
            [](const CalendarTime& a, const CalendarTime& b) { return a.minute < b.minute; });
  return p;
}

std::string StepText(std::int64_t minutes) {
  char text[64];
  if (minutes % kDayMinutes == 0) {
    std::snprintf(text, sizeof text, "every %lld days",
                  static_cast<long long>(minutes / kDayMinutes));
  } else if (minutes % 60 == 0) {
    std::snprintf(text, sizeof text, "every %lld hours", static_cast<long long>(minutes / 60));
  } else {
    std::snprintf(text, sizeof text, "every %lld minutes", static_cast<long long>(minutes));
  }
  return text;
}

void Add(ExportJudgement& j, const std::string& why) {
  if (j.fidelity == ExportFidelity::kExact) j.fidelity = ExportFidelity::kApproximate;
  if (!j.why.empty()) j.why += "; ";
  j.why += why;
}

ExportJudgement NotExported(const std::string& why) {
  ExportJudgement j;
  j.fidelity = ExportFidelity::kNotExported;
  j.why = why;
  return j;
}

// The first run one side has and the other lacks, told, and from when the
// two agree.
void CompareRuns(ExportJudgement& j, std::string_view engine, const std::vector<std::int64_t>& ours,
                 const std::vector<std::int64_t>& theirs) {
  std::size_t a = 0, b = 0;
  std::optional<std::int64_t> firstOurs, firstTheirs, last;
  while (a < ours.size() || b < theirs.size()) {
    if (b == theirs.size() || (a < ours.size() && ours[a] < theirs[b])) {
      if (!firstOurs && !firstTheirs) firstOurs = ours[a];
      last = ours[a++];
    } else if (a == ours.size() || theirs[b] < ours[a]) {
      if (!firstOurs && !firstTheirs) firstTheirs = theirs[b];
      last = theirs[b++];
    } else {
      ++a;
      ++b;
    }
  }
  if (!last) return;
  std::string why = firstOurs ? "runquirn runs it at " + ShownMinute(*firstOurs) +
                                    ", counted from its next run, where " + std::string(engine) +
                                    " does not"
                              : std::string(engine) + " would run it at " +
                                    ShownMinute(*firstTheirs) + ", where runquirn does not";
  Add(j, why + "; after " + ShownMinute(*last) + " they agree");
}

void JudgeZone(ExportJudgement& j, ExportEngine engine, std::int64_t nowSeconds,
               std::span<const ZoneChange> zone) {
  const std::string name(EngineName(engine));
  bool toldSkipped = false, toldRepeated = false;
  for (const ZoneChange& change : zone) {
    const std::int64_t from = WallMinutes(change.from);
    const std::int64_t to = CeilMinutes(change.to);
    if (to * 60 <= nowSeconds) continue;
    for (std::int64_t m = from; m < to; ++m) {
      if (!PatternHolds(j.pattern, m)) continue;
      if (change.skipped && !toldSkipped) {
        // runquirn runs a skipped slot when the clock has passed it; where
        // the pattern also holds that minute, the two runs are one.
        if (engine != ExportEngine::kSystemd || !PatternHolds(j.pattern, to)) {
          Add(j, "its run at " + ShownTime(m) + " on " + ShownDate(m) +
                     " falls in the hour that spring skips: runquirn runs it at " + ShownTime(to) +
                     ", " + name + " skips it");
          toldSkipped = true;
        }
      } else if (!change.skipped && !toldRepeated && engine != ExportEngine::kSystemd) {
        Add(j, "its run at " + ShownTime(m) + " on " + ShownDate(m) +
                   " falls in the hour that autumn repeats: runquirn runs it once, " + name +
                   " may run it twice");
        toldRepeated = true;
      }
      break;
    }
  }
}

}  // namespace

std::string_view EngineName(ExportEngine engine) {
  switch (engine) {
    case ExportEngine::kSystemd: return "systemd";
    case ExportEngine::kCron: return "cron";
    case ExportEngine::kKubernetes: return "Kubernetes";
  }
  return "";
}

std::string_view FidelityName(ExportFidelity fidelity) {
  switch (fidelity) {
    case ExportFidelity::kExact: return "exact";
    case ExportFidelity::kApproximate: return "approximate";
    case ExportFidelity::kNotExported: return "not exported";
  }
  return "";
}

std::int64_t WallMinutes(const WallClock& t) {
  // The C library's count of a UTC date: no zone enters it.
  std::tm civil{};
  civil.tm_year = t.year - 1900;
  civil.tm_mon = t.month - 1;
  civil.tm_mday = t.day;
  return FloorDiv(static_cast<std::int64_t>(::timegm(&civil)), 60) + t.hour * 60 + t.minute;
}

WallClock WallClockOfMinutes(std::int64_t minutes) {
  return AddSeconds({1970, 1, 1, 0, 0, 0}, minutes * 60);
}

std::int64_t ShortestGapSeconds(const ExportPattern& p) {
  switch (p.kind) {
    case ExportPattern::Kind::kWeekly: {
      std::vector<std::int64_t> week;
      for (const CalendarTime& t : p.times) {
        for (int d = 0; d < 7; ++d) {
          if ((t.days >> d) & 1) week.push_back(d * kDayMinutes + t.minute);
        }
      }
      std::sort(week.begin(), week.end());
      std::int64_t gap = kWeekMinutes;
      for (std::size_t i = 1; i < week.size(); ++i) gap = std::min(gap, week[i] - week[i - 1]);
      if (week.size() > 1) gap = std::min(gap, week.front() + kWeekMinutes - week.back());
      return gap * 60;
    }
    case ExportPattern::Kind::kMonthly: return 28 * kDayMinutes * 60;
    case ExportPattern::Kind::kSingle: return 365 * kDayMinutes * 60;
    case ExportPattern::Kind::kInterval: return p.stepMinutes * 60;
    case ExportPattern::Kind::kNone: return 0;
  }
  return 0;
}

ExportJudgement JudgeExport(const JobRecord& record, ExportEngine engine, const WallClock& now,
                            std::span<const ZoneChange> zone) {
  const std::string name(EngineName(engine));
  const std::optional<WallClock> next = RecordNextRun(record);
  if (!next) {
    const RunDecision decision = DecideRun(record, now);
    if (decision.verdict == RunVerdict::kRefused) return NotExported(decision.reason);
    return NotExported("it has no next run (000000), so runquirn never runs it");
  }
  const std::int64_t start = CeilMinutes(*next);
  const std::int64_t nowSeconds = WallSeconds(now);
  const std::string frequency = FormText(record.frequency);
  const std::uint8_t kind = FindFrequencyKind(frequency);
  const std::int64_t horizon = kind == kFrequencySingleRun ? start + 1
                               : kind == kFrequencyMonthly
                                   ? start + kMonthlyMinutes
                                   : start + kSettleMinutes + kWeeksCompared * kWeekMinutes;
  if (kind != kFrequencySingleRun && horizon >= WallMinutes({2080, 1, 1, 0, 0, 0})) {
    return NotExported("its runs end with 2079, too soon to read a pattern off them");
  }
  const Runs runs = RunsUntil(record, horizon);
  if (!runs.refusal.empty()) return NotExported(runs.refusal);
  if (runs.minutes.empty()) return NotExported("runquirn would not run it again");
  const bool overdue = start * 60 <= nowSeconds;
  if (overdue && kind == kFrequencySingleRun) {
    return NotExported("its single run, at " + ShownMinute(start) +
                       ", is past: runquirn runs it at its next scan");
  }

  ExportJudgement j;
  j.fidelity = ExportFidelity::kExact;
  if (kind == kFrequencySingleRun) {
    j.pattern.kind = ExportPattern::Kind::kSingle;
    j.pattern.first = WallClockOfMinutes(runs.minutes.front());
    if (engine != ExportEngine::kSystemd) {
      static constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
      const WallClock at = j.pattern.first;
      Add(j, name + " has no year: after " + ShownMinute(runs.minutes.front()) +
                 " it would run again every " + std::to_string(at.day) + " " +
                 kMonths[at.month - 1] + " at " + ShownTime(runs.minutes.front()));
    }
  } else if (kind == kFrequencyMonthly) {
    j.pattern.kind = ExportPattern::Kind::kMonthly;
    j.pattern.monthDay = WallClockOfMinutes(runs.minutes.front()).day;
    j.pattern.minute = MinuteOfDay(runs.minutes.front());
    for (std::int64_t m : runs.minutes) {
      if (!PatternHolds(j.pattern, m)) {
        Add(j, "runquirn runs it on " + ShownDate(m) + ", the last day of a month without day " +
                   std::to_string(j.pattern.monthDay) + ", and keeps that day from then on; " +
                   name + " runs it on day " + std::to_string(j.pattern.monthDay) +
                   " only in the months that have one");
        break;
      }
    }
  } else {
    const std::int64_t settled = start + kSettleMinutes;
    const std::vector<std::int64_t> week = WeekSet(runs.minutes, settled, settled + kWeekMinutes);
    bool repeats = !week.empty();
    for (int w = 1; w < kWeeksCompared && repeats; ++w) {
      repeats = WeekSet(runs.minutes, settled + w * kWeekMinutes,
                        settled + (w + 1) * kWeekMinutes) == week;
    }
    if (!repeats) {
      const std::optional<int> step = RunStepMinutes(frequency);
      const std::string drift = "its runs drift across the days (" +
                                (step ? StepText(*step) : std::string("no fixed step")) +
                                ") and no calendar expression holds them";
      if (engine != ExportEngine::kSystemd || !step) return NotExported(drift);
      j.pattern.kind = ExportPattern::Kind::kInterval;
      j.pattern.stepMinutes = *step;
      std::int64_t first = runs.minutes.front();
      for (std::int64_t m : runs.minutes) {
        if (m * 60 > nowSeconds) {
          first = m;
          break;
        }
      }
      j.pattern.first = WallClockOfMinutes(first);
      Add(j, drift + ": systemd starts it at " + ShownMinute(first) +
                 " and then counts each run from the last start (OnUnitActiveSec=), which a late "
                 "start, a reboot or a change of daylight saving time moves off runquirn's grid");
      return j;
    }
    j.pattern = WeeklyPattern(week);
  }

  if (overdue) {
    Add(j, "its next run, " + ShownMinute(start) +
               ", is past: runquirn runs it at its next scan, " + name +
               " at the next time of its pattern");
  }
  std::vector<std::int64_t> ours;
  for (std::int64_t m : runs.minutes) {
    if (m * 60 > nowSeconds) ours.push_back(m);
  }
  if (kind != kFrequencyMonthly && kind != kFrequencySingleRun) {
    // Before its next run runquirn has none; of the pattern's runs there the
    // first is enough to tell, and a week holds it, however far off the
    // next run lies.
    const std::int64_t compareFrom = std::max(nowSeconds, start * 60 - 1);
    std::vector<std::int64_t> theirs =
        PatternRuns(j.pattern, nowSeconds, std::min(start, nowSeconds / 60 + kWeekMinutes + 1));
    if (theirs.size() > 1) theirs.resize(1);
    for (std::int64_t m : PatternRuns(j.pattern, compareFrom, horizon)) theirs.push_back(m);
    CompareRuns(j, name, ours, theirs);
  } else if (kind == kFrequencyMonthly) {
    // Runs of the pattern before the record's next run: runquirn has none.
    const std::vector<std::int64_t> early =
        PatternRuns(j.pattern, nowSeconds, std::min(start, nowSeconds / 60 + 32 * kDayMinutes));
    if (!early.empty()) {
      Add(j, "runquirn first runs it at " + ShownMinute(start) + ", " + name + " already at " +
                 ShownMinute(early.front()));
    }
  }
  if (const std::optional<WallClock> last = RecordLastRun(record);
      last && WallSeconds(*last) > nowSeconds + 2 * 3600) {
    Add(j, "its last run, " + FormatWallClock(*last) +
               ", lies after now (the clock was set back): runquirn counts its next run back "
               "along its grid, " +
               name + " keeps its times");
  }
  JudgeZone(j, engine, nowSeconds, zone);
  return j;
}

std::vector<ZoneChange> LocalZoneChanges(std::time_t from, std::time_t to) {
  std::vector<ZoneChange> changes;
  auto offset = [](std::time_t t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0L;
    return static_cast<long>(local.tm_gmtoff);
  };
  constexpr std::time_t kStep = 3600;
  long before = offset(from);
  for (std::time_t t = from; t < to; t += kStep) {
    const long after = offset(t + kStep);
    if (after == before) continue;
    // The first second of the new offset.
    std::time_t low = t, high = t + kStep;
    while (high - low > 1) {
      const std::time_t mid = low + (high - low) / 2;
      (offset(mid) == before ? low : high) = mid;
    }
    const WallClock oldWall = AddSeconds({1970, 1, 1, 0, 0, 0}, high + before);
    const WallClock newWall = AddSeconds({1970, 1, 1, 0, 0, 0}, high + after);
    ZoneChange change;
    change.skipped = after > before;
    change.from = change.skipped ? oldWall : newWall;
    change.to = change.skipped ? newWall : oldWall;
    changes.push_back(change);
    before = after;
  }
  return changes;
}

}  // namespace quirn

#include "schedule/run_plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <utility>

namespace quirn {

namespace {

constexpr std::int64_t kMinute = 60;
// No zone is further than this from UTC.
constexpr std::int64_t kWidestOffset = 16 * 3600;
// The scans worked out together: a week's minutes.
constexpr std::int64_t kChunkScans = 7 * 24 * 60;

// Wall-clock seconds as if no zone had ever changed its offset.
std::int64_t WallSeconds(const WallClock& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::int64_t WallSecondsAt(std::time_t instant) {
  std::tm local{};
  if (::localtime_r(&instant, &local) == nullptr) return static_cast<std::int64_t>(instant);
  return static_cast<std::int64_t>(instant) + local.tm_gmtoff;
}

std::time_t FloorMinute(std::time_t t) {
  const std::time_t q = t / kMinute;
  return (q - ((t % kMinute != 0 && t < 0) ? 1 : 0)) * kMinute;
}

std::time_t CeilMinute(std::time_t t) {
  const std::time_t floor = FloorMinute(t);
  return floor == t ? t : floor + kMinute;
}

// The local clock at a run of scans, one a minute: its wall seconds, the
// highest of them so far (which only grows, for a search), and the lowest
// from each scan to the run's end.
struct ScanClock {
  std::time_t first = 0;            // the instant of scan 0
  std::int64_t begin = 0, end = 0;  // the scans held, by number from scan 0
  std::vector<std::int64_t> wall, highest, lowestAhead;
  std::int64_t highestBefore = std::numeric_limits<std::int64_t>::min();

  std::int64_t Wall(std::int64_t scan) const {
    return wall[static_cast<std::size_t>(scan - begin)];
  }
  std::time_t Instant(std::int64_t scan) const {
    return first + static_cast<std::time_t>(scan * kMinute);
  }

  void Fill(std::int64_t from, std::int64_t to) {
    if (!wall.empty()) highestBefore = highest.back();
    begin = from;
    end = to;
    const auto n = static_cast<std::size_t>(to - from);
    wall.resize(n);
    highest.resize(n);
    lowestAhead.resize(n);
    std::int64_t high = highestBefore;
    for (std::size_t i = 0; i < n; ++i) {
      wall[i] = WallSecondsAt(Instant(from + static_cast<std::int64_t>(i)));
      high = std::max(high, wall[i]);
      highest[i] = high;
    }
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = n; i-- > 0;) {
      low = std::min(low, wall[i]);
      lowestAhead[i] = low;
    }
  }

  // The first scan from `scan` on whose clock reads `at` or later, or end.
  std::int64_t FirstReading(std::int64_t scan, std::int64_t at) const {
    const auto from = highest.begin() + (scan - begin);
    std::int64_t s = begin + (std::lower_bound(from, highest.end(), at) - highest.begin());
    // Behind a repeated hour the highest reading so far runs ahead of the clock.
    while (s < end && Wall(s) < at) ++s;
    return s;
  }
};

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The next scan, after `scan`, that can change or log the record, among the
// scans the clock holds; the clock's end when none of them can; kNever when
// no later scan can either.
std::int64_t NextLook(const JobRecord& record, std::int64_t scan, const ScanClock& clock) {
  // A next run "000000" is never due, and one unreadable is refused at every
  // scan, changing nothing.
  const std::optional<WallClock> next = RecordNextRun(record);
  if (!next) return kNever;
  const std::int64_t from = std::max(scan + 1, clock.begin);
  if (from >= clock.end) return clock.end;
  // A record not due changes only where its last run lies ahead of the
  // clock (DecideRun counts its next run back when the clock was set back):
  // while some scan ahead reads earlier than the last run, each is looked at.
  if (const std::optional<WallClock> last = RecordLastRun(record);
      last &&
      clock.lowestAhead[static_cast<std::size_t>(from - clock.begin)] < WallSeconds(*last)) {
    return from;
  }
  return clock.FirstReading(from, WallSeconds(*next));
}

struct Look {
  std::int64_t scan;
  std::size_t job;  // from 0
  bool operator>(const Look& other) const {
    return scan != other.scan ? scan > other.scan : job > other.job;
  }
};

// A record that one scan decided; held, it waits, unchanged, for the next.
struct Decided {
  std::size_t job;
  RunDecision decision;
  bool held;
};

// At most `maxJobs` runs a scan (0: no limit), as the scan starts them;
// the others wait for the next scan with their records as they were.
void HoldBeyondTheLimit(const std::vector<JobRecord>& records, std::vector<Decided>& decided,
                        int maxJobs) {
  if (maxJobs <= 0) return;
  std::vector<std::size_t> runs;
  std::vector<WallClock> due;
  for (std::size_t i = 0; i < decided.size(); ++i) {
    if (decided[i].decision.verdict != RunVerdict::kRun) continue;
    runs.push_back(i);
    due.push_back(RecordNextRun(records[decided[i].job]).value_or(WallClock{}));
  }
  if (runs.size() <= static_cast<std::size_t>(maxJobs)) return;
  const std::vector<bool> starts = EarliestDueWithin(due, static_cast<std::size_t>(maxJobs));
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!starts[r]) decided[runs[r]].held = true;
  }
}

}  // namespace

std::vector<bool> EarliestDueWithin(std::span<const WallClock> due, std::size_t room) {
  std::vector<std::size_t> order(due.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return due[a] < due[b]; });
  std::vector<bool> starts(due.size(), false);
  for (std::size_t i = 0; i < std::min(room, order.size()); ++i) starts[order[i]] = true;
  return starts;
}

std::time_t FirstScanAtOrAfter(const WallClock& t) {
  const std::int64_t at = WallSeconds(t);
  // Minute by minute from a point the clock cannot yet have reached: over a
  // repeated hour the clock reads each minute twice, so no search would do.
  std::time_t scan = FloorMinute(static_cast<std::time_t>(at - kWidestOffset));
  const std::time_t last = static_cast<std::time_t>(at + kWidestOffset);
  while (scan < last && WallSecondsAt(scan) < at) scan += kMinute;
  return scan;
}

void PlanRunsBetween(std::span<const JobRecord> records, std::time_t from, std::time_t to,
                     const PlannedRunSink& sink, int maxJobs) {
  ScanClock clock;
  clock.first = CeilMinute(from);
  if (to <= clock.first) return;
  const std::int64_t scans = (to - clock.first + kMinute - 1) / kMinute;
  std::vector<JobRecord> copy(records.begin(), records.end());
  std::priority_queue<Look, std::vector<Look>, std::greater<>> looks;
  std::vector<std::size_t> waiting;  // records to look at again in the next run of scans
  for (std::size_t i = 0; i < copy.size(); ++i) waiting.push_back(i);
  PlannedRun line;
  std::vector<Decided> decided;  // one scan's records
  for (std::int64_t begin = 0; begin < scans && !waiting.empty(); begin += kChunkScans) {
    clock.Fill(begin, std::min(scans, begin + kChunkScans));
    for (std::size_t job : waiting) {
      const std::int64_t s = NextLook(copy[job], begin - 1, clock);
      if (s != kNever) looks.push({s, job});
    }
    waiting.clear();
    while (!looks.empty() && looks.top().scan < clock.end) {
      const std::int64_t scan = looks.top().scan;
      const WallClock now = LocalWallClock(clock.Instant(scan));
      decided.clear();
      while (!looks.empty() && looks.top().scan == scan) {
        const std::size_t job = looks.top().job;
        looks.pop();
        RunDecision decision = DecideRun(copy[job], now);
        // A refused record stays as it is, and so refused, at every scan.
        if (decision.verdict == RunVerdict::kRefused) continue;
        decided.push_back({job, std::move(decision), false});
      }
      HoldBeyondTheLimit(copy, decided, maxJobs);
      for (Decided& d : decided) {
        std::int64_t s = scan + 1;
        if (!d.held) {
          if (d.decision.verdict == RunVerdict::kRun || d.decision.verdict == RunVerdict::kMissed) {
            line.instant = clock.Instant(scan);
            line.time = now;
            line.job = d.job + 1;
            line.verdict = d.decision.verdict;
            line.reason = d.decision.reason;
            sink(line);
          }
          JobRecord& record = copy[d.job];
          ApplyRunDecision(record, d.decision, now, d.decision.verdict == RunVerdict::kRun);
          s = NextLook(record, scan, clock);
          if (s == kNever) continue;
        }
        if (s < clock.end) {
          looks.push({s, d.job});
        } else {
          waiting.push_back(d.job);
        }
      }
    }
    while (!looks.empty()) {
      waiting.push_back(looks.top().job);
      looks.pop();
    }
    std::sort(waiting.begin(), waiting.end());
  }
}

void PlanRuns(std::span<const JobRecord> records, const WallClock& from, const WallClock& to,
              const PlannedRunSink& sink, int maxJobs) {
  PlanRunsBetween(records, FirstScanAtOrAfter(from), FirstScanAtOrAfter(to), sink, maxJobs);
}

std::vector<PlannedRun> PlanRunList(std::span<const JobRecord> records, const WallClock& from,
                                    const WallClock& to, int maxJobs) {
  std::vector<PlannedRun> plan;
  PlanRuns(
      records, from, to, [&](const PlannedRun& run) { plan.push_back(run); }, maxJobs);
  return plan;
}

}  // namespace quirn

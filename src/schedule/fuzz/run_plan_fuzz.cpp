// Any two job records and a day in one of four zones: the plan of the scans
// over that day and the next, found by looking at each record only where it
// can change, is line for line what deciding both records at every minute
// gives. The first bytes are the records, 123 each; the 8 after them pick
// the zone and the first day, mostly one of the days the clocks change.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "schedule/run_plan.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

struct Line {
  std::time_t instant;
  std::size_t job;
  quirn::RunVerdict verdict;
  std::string reason;
  bool operator==(const Line&) const = default;
};

constexpr const char* kZones[] = {"UTC", "Europe/London", "America/New_York", "Australia/Sydney"};
// The day before each change of the clocks in 2026 in the three zones.
constexpr std::time_t kChangeDays[] = {1774656000, 1792800000, 1772841600,
                                       1793404800, 1775260800, 1790985600};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kRecord = sizeof(quirn::JobRecord);
  std::uint8_t image[2 * kRecord + 8] = {};
  std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  std::vector<quirn::JobRecord> records(2);
  std::memcpy(static_cast<void*>(records.data()), image, 2 * kRecord);
  const std::uint8_t* pick = image + 2 * kRecord;
  setenv("TZ", kZones[pick[0] % 4], 1);
  tzset();
  // A change of the clocks, or any day from 1980 to 2079.
  const std::uint32_t days = static_cast<std::uint32_t>(pick[2] | pick[3] << 8) % 36500;
  std::time_t from = pick[1] % 4 != 0 ? kChangeDays[pick[1] % 6] : 315532800 + days * 86400;
  from += (pick[4] % 24) * 3600;
  const std::time_t to = from + 2 * 86400;

  std::vector<Line> planned;
  quirn::PlanRunsBetween(records, from, to, [&](const quirn::PlannedRun& run) {
    Check(run.verdict == quirn::RunVerdict::kRun || run.verdict == quirn::RunVerdict::kMissed);
    planned.push_back({run.instant, run.job, run.verdict, run.reason});
  });
  std::vector<Line> scanned;
  for (std::time_t t = from; t < to; t += 60) {
    const quirn::WallClock now = quirn::LocalWallClock(t);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const quirn::RunDecision d = quirn::DecideRun(records[i], now);
      if (d.verdict == quirn::RunVerdict::kRun || d.verdict == quirn::RunVerdict::kMissed) {
        scanned.push_back({t, i + 1, d.verdict, d.reason});
      }
      quirn::ApplyRunDecision(records[i], d, now, d.verdict == quirn::RunVerdict::kRun);
    }
  }
  Check(planned == scanned);
  return 0;
}

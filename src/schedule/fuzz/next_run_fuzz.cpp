// Any 123 bytes as a job record and any time as now: the decision ends, a
// next run it writes lies after now or is never, and the record it writes
// differs from the old one only in the run fields. Deciding again at the
// same now finds nothing due, and at most a clock set back to settle once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "schedule/next_run.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// The next-run fields say what the decision says.
void CheckStored(const quirn::RunDecision& d) {
  const std::string stored = d.nextRunDate.Str() + d.nextRunTime.Str();
  if (!d.nextRun) {
    Check(stored == "000000000000");
    return;
  }
  quirn::JobRecord probe;
  probe.nextRunDate = d.nextRunDate;
  probe.nextRunTime = d.nextRunTime;
  const std::optional<quirn::WallClock> read = quirn::RecordNextRun(probe);
  Check(read && *read == *d.nextRun);
}

void CheckChange(const quirn::RunDecision& d, const quirn::WallClock& now) {
  if (!d.changesRecord) return;
  Check(d.verdict != quirn::RunVerdict::kRefused);
  Check(!d.nextRun || *d.nextRun > now);
  Check(!d.beyondLastDate || !d.nextRun);
  CheckStored(d);
}

constexpr std::size_t kLastRunAt = 52;
constexpr std::size_t kRunFieldsEnd = 80;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t image[sizeof(quirn::JobRecord)] = {};
  if (size > 0) std::memcpy(image, data, size < sizeof image ? size : sizeof image);
  quirn::JobRecord record;
  std::memcpy(&record, image, sizeof record);
  std::uint8_t clock[8] = {};
  if (size > sizeof record) {
    const std::size_t rest = size - sizeof record;
    std::memcpy(clock, data + sizeof record, rest < sizeof clock ? rest : sizeof clock);
  }
  // Mostly real times from 1975 to 2090, now and then none.
  quirn::WallClock now;
  now.year = 1975 + (clock[0] | clock[1] << 8) % 116;
  now.month = clock[2] % 13;
  now.day = clock[3] % 32;
  now.hour = clock[4] % 25;
  now.minute = clock[5] % 61;
  now.second = clock[6] % 61;
  const bool ran = clock[7] & 1;

  const quirn::RunDecision first = quirn::DecideRun(record, now);
  CheckChange(first, now);
  quirn::JobRecord after = record;
  quirn::ApplyRunDecision(after, first, now, ran && first.verdict == quirn::RunVerdict::kRun);
  const auto* a = reinterpret_cast<const char*>(&record);
  const auto* b = reinterpret_cast<const char*>(&after);
  Check(std::memcmp(a, b, kLastRunAt) == 0);
  Check(std::memcmp(a + kRunFieldsEnd, b + kRunFieldsEnd, sizeof record - kRunFieldsEnd) == 0);
  if (!first.changesRecord) {
    Check(std::memcmp(a, b, sizeof record) == 0);
    return 0;
  }

  const quirn::RunDecision second = quirn::DecideRun(after, now);
  Check(second.verdict == quirn::RunVerdict::kNotDue);
  CheckChange(second, now);
  if (second.changesRecord) {
    Check(second.clockSetBack);
    quirn::ApplyRunDecision(after, second, now, false);
    Check(!quirn::DecideRun(after, now).changesRecord);
  }
  return 0;
}

// A record of JOBS.CMD as the scan meets it, with a clock reading: the
// scan's shortcut passes over it only where the full rules would leave it
// alone as not due, and the record the rules then write changes no byte but
// the last-run and next-run fields. Input: 123 bytes of record, then six
// bytes of clock (year offset, month, day, hour, minute, second).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runner/runner.h"
#include "schedule/next_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(quirn::JobRecord) + 6) return 0;
  quirn::JobRecord record;
  std::memcpy(static_cast<void*>(&record), data, sizeof record);
  const std::uint8_t* c = data + sizeof record;
  const quirn::WallClock now{1975 + c[0] % 110, c[1] % 14, c[2] % 33,
                             c[3] % 25,         c[4] % 61, c[5] % 61};
  const quirn::RunDecision decision = quirn::DecideRun(record, now);
  if (quirn::SurelyNotDue(record, now) &&
      (decision.verdict != quirn::RunVerdict::kNotDue || decision.changesRecord)) {
    std::abort();
  }
  for (bool ran : {false, true}) {
    quirn::JobRecord changed = record;
    quirn::ApplyRunDecision(changed, decision, now, ran);
    const auto* before = reinterpret_cast<const std::uint8_t*>(&record);
    const auto* after = reinterpret_cast<const std::uint8_t*>(&changed);
    for (std::size_t i = 0; i < sizeof record; ++i) {
      // Last run at 52..65, next run at 66..79.
      if (before[i] != after[i] && (i < 52 || i >= 80)) std::abort();
    }
  }
  return 0;
}

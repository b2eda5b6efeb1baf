// When a job of the schedule runs next: the runner's time rules over local
// wall-clock time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/short_string.h"
#include "schedule/job_record.h"

namespace quirn {

struct WallClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};  // local wall-clock time
enum class RunVerdict { kNotDue, kRun, kMissed, kRefused };
struct RunDecision {
  RunVerdict verdict = RunVerdict::kNotDue;
  std::string reason;
  bool clockSetBack = false;
  bool beyondLastDate = false;
  bool changesRecord = false;
  ShortString<6> nextRunDate, nextRunTime;
  std::optional<WallClock> nextRun;
};
RunDecision DecideRun(const JobRecord& record, const WallClock& now);
void ApplyRunDecision(JobRecord& record, const RunDecision& decision, const WallClock& now, bool ran);
std::optional<WallClock> RecordNextRun(const JobRecord& record);
std::optional<WallClock> RecordLastRun(const JobRecord& record);
std::string FormatWallClock(const WallClock& t);
std::optional<WallClock> ParseWallClock(std::string_view text);
WallClock LocalWallClock(std::time_t instant);

}  // namespace quirn

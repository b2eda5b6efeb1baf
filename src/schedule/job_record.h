// schedule/: the schedule's model, drawing nothing. Here the job record of
// JOBS.CMD, 123 bytes, shared by the editor, ordxfer and the runner.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace quirn {

struct JobRecord {
  ShortString<30> description;
  ShortString<10> frequency;
  ShortString<4> startTime;
  ShortString<4> endTime;
  ShortString<6> lastRunDate;
  ShortString<6> lastRunTime;
  ShortString<6> nextRunDate;
  ShortString<6> nextRunTime;
  ShortString<39> commandPath;
  std::uint8_t dayMask = 0;
  std::uint8_t carriageReturn = 13;
  std::uint8_t lineFeed = 10;
};
static_assert(sizeof(JobRecord) == 123, "JobRecord is the 123-byte image of the file");

constexpr std::uint8_t kMondayToFriday = 31;

}  // namespace quirn

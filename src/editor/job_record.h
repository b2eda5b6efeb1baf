// The job record of JOBS.CMD, 123 bytes, shared by the editor and ordxfer;
// and the home directory rule of the programs that use QUIRN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The value of QUIRN with a backslash appended when it is not empty and does
// not end in one; empty means the current directory. Not cut to a DOS
// capacity: on this host a cut path would name another file.
std::string MakeHomeDir(const std::optional<std::string>& quirn);

}  // namespace quirn

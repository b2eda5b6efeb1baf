// The byte image of a job record as the editor writes it, for tests that
// compare JOBS.CMD byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "schedule/job_record.h"

namespace quirn::testing {

// One job record of JOBS.CMD as the editor writes it: every text at its
// full capacity, blank-padded.
struct RecordText {
  std::string description;
  std::string frequency;
  std::string startTime = "    ";
  std::string endTime = "    ";
  std::string lastRunDate = "000000";
  std::string lastRunTime = "000000";
  std::string nextRunDate;
  std::string nextRunTime;
  std::string commandPath;
  std::uint8_t dayMask = 0;
};

inline std::string Short(std::string_view text, std::size_t capacity) {
  std::string field(1, static_cast<char>(capacity));
  field += text.substr(0, capacity);
  field.resize(capacity + 1, ' ');
  return field;
}

inline std::string RecordBytes(const RecordText& r) {
  std::string bytes = Short(r.description, 30) + Short(r.frequency, 10) + Short(r.startTime, 4) +
                      Short(r.endTime, 4) + Short(r.lastRunDate, 6) + Short(r.lastRunTime, 6) +
                      Short(r.nextRunDate, 6) + Short(r.nextRunTime, 6) + Short(r.commandPath, 39);
  bytes += static_cast<char>(r.dayMask);
  bytes += "\r\n";
  return bytes;
}

// The job most tests need: daily, Monday to Friday, next run 01/01/27 at
// 02:00:00, running RUN.BAT.
inline RecordText DailyJob(const std::string& description) {
  return {.description = description,
          .frequency = "DAILY",
          .nextRunDate = "010127",
          .nextRunTime = "020000",
          .commandPath = "RUN.BAT",
          .dayMask = kMondayToFriday};
}

}  // namespace quirn::testing

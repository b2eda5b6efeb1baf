// Records for the tests of the next-run rules and of the plan built on them:
// a record from its texts, and a job from its frequency, window, weekdays
// and stored runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"

namespace quirn::testing {

inline JobRecord MakeRecord(const RecordText& text) {
  const std::string bytes = RecordBytes(text);
  JobRecord record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// "MMDDYY HHMMSS" for the next or the last run; "0800-1700" or "" for the
// window.
inline JobRecord Job(const std::string& frequency, const std::string& window, std::uint8_t mask,
                     const std::string& next, const std::string& last = "000000 000000") {
  RecordText r;
  r.description = "JOB";
  r.frequency = frequency;
  if (!window.empty()) {
    r.startTime = window.substr(0, 4);
    r.endTime = window.substr(5, 4);
  }
  r.nextRunDate = next.substr(0, 6);
  r.nextRunTime = next.substr(7, 6);
  r.lastRunDate = last.substr(0, 6);
  r.lastRunTime = last.substr(7, 6);
  r.commandPath = "RUN.BAT";
  r.dayMask = mask;
  return MakeRecord(r);
}

}  // namespace quirn::testing

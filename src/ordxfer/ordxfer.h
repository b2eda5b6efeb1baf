// ORDXFER: rebuilds JOBS.CMD in the home folder from the job orders of
// ORDERS.CMD, one job per order, supplying each job's time window by rule.
#pragma once

#include <cstdint>

#include "editor/job_file.h"
#include "editor/job_record.h"
#include "platform/short_string.h"
#include "platform/platform.h"

namespace quirn {

// One order of ORDERS.CMD: a job without its time window, 113 bytes.
struct OrderRecord {
  ShortString<30> description;
  ShortString<10> frequency;
  ShortString<6> lastRunDate;
  ShortString<6> lastRunTime;
  ShortString<6> nextRunDate;
  ShortString<6> nextRunTime;
  ShortString<39> commandPath;
  std::uint8_t dayMask = 0;
  std::uint8_t recordEnd[2] = {};  // not read
};
static_assert(sizeof(OrderRecord) == 113, "OrderRecord is the 113-byte image of the file");

// Converts one order into `job`, a buffer reused for every order: each text
// takes the order's length and characters, and the bytes of a field beyond
// its new length keep what an earlier value left there.
void ConvertOrder(const OrderRecord& order, JobRecord& job);

int RunOrdxfer(Platform& platform, int argc, char** argv);

}  // namespace quirn

// ORDXFER: rebuilds JOBS.CMD in the home folder from the job orders of
// ORDERS.CMD, one job per order, supplying each job's time window by rule.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/short_string.h"
#include "schedule/job_file.h"
#include "schedule/job_record.h"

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

// Orders converted one after another as ConvertOrder converts them into one
// reused buffer, each job given whole into a record of the caller's, which
// need not hold the job before. With the wide pass (x86 AVX2, where the
// processor has it) the reused buffer is kept in vectors.
struct OrderConverter {
  alignas(32) std::uint8_t chunks[4][32];  // the wide pass's jobs so far
  JobRecord last;                          // the plain pass's
  bool wide;
};
bool WideConversionAvailable();
// Afresh, as for the first order of a file (every byte of the buffer 0);
// `wide` asks for the wide pass where the processor has it.
void StartConverting(OrderConverter& converter, bool wide);
void ConvertNext(OrderConverter& converter, const OrderRecord& order, JobRecord& job);

int RunOrdxfer(Platform& platform, int argc, char** argv);

}  // namespace quirn

// runquirn --run N: job N started now, as a scan would start it, its next
// run left as it is and its last run made now.
#pragma once

#include <string>

#include "schedule/job_record.h"
#include "schedule/next_run.h"

namespace quirn {

// The decision a scan applies to the job run by hand: it runs, and its next
// run stays what the record says.
RunDecision RunNowDecision(const JobRecord& record);

// After the job was started: waits until its run has ended and gives the
// exit status that stands for its result (its own, 128 + a signal's number,
// 124 for a timeout). When its end is not known (its keeper was stopped),
// -1 and `problem` says so.
int WaitForRunNow(const std::string& lockPath, const std::string& markPath,
                  const std::string& token, std::string& problem);

}  // namespace quirn

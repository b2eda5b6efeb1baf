// runquirn --plan: the runs and missed slots of the coming scans, as text
// or JSON, from JOBS.CMD as it stands. It writes nothing and takes no lock.
#pragma once

#include "platform/platform.h"

namespace quirn {

// Whether the command line asks for the plan; the plan's words are its own.
bool AsksForPlan(int argc, char** argv);
// The exit code: 0, 1 when JOBS.CMD cannot be read or the scans refuse it,
// 2 for a usage error.
int RunPlanCommand(Platform& platform, int argc, char** argv, std::string_view usage);

}  // namespace quirn

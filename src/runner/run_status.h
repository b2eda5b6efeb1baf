// runquirn --status: each job of JOBS.CMD, in the file's order, with whether
// it runs now, its last run's result from the history and its next run. It
// writes nothing and takes no lock.
#pragma once

#include <string>

#include "platform/platform.h"

namespace quirn {

// `jobsPath` the DOS name of JOBS.CMD, `home` the home folder as a host
// path. The exit code: 0, or 1 when the schedule cannot be read.
int ShowStatus(Platform& platform, const std::string& jobsPath, const std::string& home, bool json);

}  // namespace quirn

// A job's command, found by the file layer's own walk and opened once: the
// file and the folders on its way judged on their handles, and the job later
// started from those handles, so that nothing put in place of the name
// after the check is run.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runner/job_launch.h"
#include "trust/trust.h"

namespace quirn {

// How the command of `dosName` runs: empty when it can, and `launch` then
// holds its handles (CloseCommand gives them back); else why not, and
// `openError` the error of the open that failed, if one did.
std::string PrepareCommandFile(Platform& platform, TrustJudge& judge, std::string_view dosName,
                               JobLaunch& launch, int& openError);
void CloseCommand(JobLaunch& launch);

}  // namespace quirn

// The job's side of a run: what the keeper's child does between its fork and
// the exec of the job's command.
#pragma once

#include "runner/job_launch.h"

namespace quirn {

// The descriptor of the job's lock, in the keeper and in the job.
inline constexpr int kJobLockHandle = 3;
// The command file, checked and opened once, and its folder: the keeper's,
// which the job is started from and which never reach the job itself.
// (kJobLockHandle + 1 is the keeper's end of the scan's start report.)
inline constexpr int kJobCommandHandle = kJobLockHandle + 2;
inline constexpr int kJobFolderHandle = kJobLockHandle + 3;

// In the job's process, between fork and exec: only calls that are safe
// there. `output`, the output file opened for appending, becomes its stdout
// and stderr; on a failure the errno goes
// to the keeper through `report`, which closes at the exec.
[[noreturn]] void BecomeJob(const JobLaunch& launch, char** argv, int output, int report);

}  // namespace quirn

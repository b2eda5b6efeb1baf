// The keeper of one run: started by the scan for each due job, it starts the
// job, keeps its output in RUNS, enforces its time limit, and logs its start
// and its end. The run's end is gathered in one record, which the end line
// and every other report of the run are written from.
#pragma once

#include <ctime>
#include <string>

#include "platform/platform.h"
#include "runner/job_launch.h"

namespace quirn {

// How a run ended.
struct RunEnd {
  int status = 0;           // the job's own process, as waitpid gives it
  bool timedOut = false;    // stopped at its time limit
  std::time_t started = 0;  // wall clock: the job's start
  std::time_t ended = 0;    // and its end
  double seconds = 0;       // from the one to the other
};

// "job 1 (BACKUP)", as every line of the run names the job.
std::string JobName(const JobLaunch& launch);
// "exit status 3" or "killed by signal 9 (SIGKILL)".
std::string HowItEnded(int status);
// The text of the run's end line in QRN.LOG.
std::string EndLineText(const JobLaunch& launch, const RunEnd& end);

// The keeper's whole life, in the process StartKeeper made for it, with the
// job's lock at kJobLockHandle. Never returns.
[[noreturn]] void Keep(Platform& platform, const JobLaunch& launch);

}  // namespace quirn

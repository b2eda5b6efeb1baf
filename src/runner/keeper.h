// The keeper of one run: started by the scan for each due job, it starts the
// job below itself as the subreaper of everything the job starts, keeps the
// job's output file within its limit, enforces the time limit on the whole
// tree, stops (or, with QUIRN_LEFTOVERS=keep, waits for) what the job
// leaves behind, and logs the start and the end. The run's end is gathered
// in one record, RunOutcome, which the end line and every other report of
// the run are written from.
#pragma once

#include <ctime>
#include <string>

#include "platform/platform.h"
#include "runner/job_launch.h"

namespace quirn {

// How a run ended, as the keeper saw it: what its end line, and every
// other report of the run's end, is made from.
struct RunOutcome {
  int status = 0;                 // the job's own process, as waitpid gives it
  bool timedOut = false;          // its time limit came: its whole tree got SIGTERM
  int leftovers = 0;              // processes of its tree still there when its own ended
  bool leftoversStopped = false;  // and the keeper stopped them (else they ended alone)
  std::time_t started = 0;        // wall clock: the job's start,
  std::time_t jobEnded = 0;       // the end of its own process
  std::time_t ended = 0;          // and the end of its last process
  double seconds = 0;             // from the start to the end of its own process
  double lastSeconds = 0;         // and to the end of its last process
};

// "job 1 (BACKUP)", as every line of the run names the job.
std::string JobName(const JobLaunch& launch);
// "exit status 3" or "killed by signal 9 (SIGKILL)".
std::string HowItEnded(int status);
// "1 process" or "2 processes".
std::string ProcessCount(int count);
// The text of the run's end line in QRN.LOG.
std::string EndLineText(const JobLaunch& launch, const RunOutcome& end);

// The keeper's whole life, in the process StartKeeper made for it, with the
// job's lock at kJobLockHandle. Never returns.
[[noreturn]] void Keep(Platform& platform, const JobLaunch& launch);

}  // namespace quirn

/*
 * Supplies the two ends of a run started by hand: the decision that starts it, and the wait that
 * turns its mark into an exit code.
 */
#include "runner/run_now.h"

#include "runner/job_launch.h"
#include "runner/run_state.h"

namespace quirn {

RunDecision RunNowDecision(const JobRecord& record) {
  RunDecision decision;
  decision.verdict = RunVerdict::kRun;
  decision.changesRecord = true;
  decision.nextRunDate = record.nextRunDate;
  decision.nextRunTime = record.nextRunTime;
  decision.nextRun = RecordNextRun(record);
  return decision;
}

int WaitForRunNow(const std::string& lockPath, const std::string& markPath,
                  const std::string& token, std::string& problem) {
  WaitForKeeper(lockPath);
  const JobMark mark = ReadJobMark(markPath);
  // Read only after the wait for the keeper. Another token means the mark belongs to a different
  // run, whose result must not be taken for this one's.
  if (mark.token != token) {
    problem = "its keeper was stopped before the job started; how it ended is unknown";
    return -1;
  }
  if (mark.phase != MarkPhase::kEnded) {
    problem = "its keeper was stopped; how it ended is unknown";
    return -1;
  }
  return ExitCodeOfResult(mark.result);
}

}  // namespace quirn

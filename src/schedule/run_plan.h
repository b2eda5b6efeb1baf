// The plan of a schedule: every run and every missed slot that scans made
// once a minute, at the start of each minute, would make over a span of
// time, as if each job ended within its minute. It is worked out with the
// runner's own rules, DecideRun and ApplyRunDecision, on a copy of each
// record, at the instants a scan would run; a record is looked at again
// only at the first scan that can change it, so a week of many jobs costs
// its runs, not its minutes. Reads the clock's zone (TZ) and nothing else.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "schedule/job_record.h"
#include "schedule/next_run.h"

namespace quirn {

// One line of the plan: what the scan at `instant` does with one job.
struct PlannedRun {
  std::time_t instant =
      0;                // the scan's instant, which tells the two passes of a repeated hour apart
  WallClock time;       // the scan's local time, second 0 of its minute
  std::size_t job = 0;  // the record's number in the schedule, from 1
  RunVerdict verdict = RunVerdict::kRun;  // kRun or kMissed
  std::string reason;                     // as DecideRun gives it, empty for none
};

using PlannedRunSink = std::function<void(const PlannedRun&)>;

// Which of the runs one scan would start when only `room` of them may: the
// earliest due first, by the next run each had before the scan, then in
// the given order. One flag a run, true for those that start; the scan
// and the plan both take this rule, so that they agree.
std::vector<bool> EarliestDueWithin(std::span<const WallClock> due, std::size_t room);

// The instant of the first scan (a whole minute) at which the local clock
// reads `t` or later: in the hour that spring skips, the hour's end; in the
// hour that autumn repeats, the first pass.
std::time_t FirstScanAtOrAfter(const WallClock& t);

// The plan of the scans at the whole minutes in [from, to), in time order,
// and within one scan in the records' order, as a scan logs them. A record
// the scans refuse gives no line, nor does one never due. With `maxJobs`
// above 0 a scan starts at most that many, as runquirn --max-jobs does:
// the earliest due first, the others a minute later.
void PlanRunsBetween(std::span<const JobRecord> records, std::time_t from, std::time_t to,
                     const PlannedRunSink& sink, int maxJobs = 0);
// The same between two local times: from the first scan at which the clock
// reads `from` to the first at which it reads `to`, that one left out.
void PlanRuns(std::span<const JobRecord> records, const WallClock& from, const WallClock& to,
              const PlannedRunSink& sink, int maxJobs = 0);
std::vector<PlannedRun> PlanRunList(std::span<const JobRecord> records, const WallClock& from,
                                    const WallClock& to, int maxJobs = 0);

}  // namespace quirn

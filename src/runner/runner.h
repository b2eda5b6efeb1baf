// runquirn: runs the jobs of JOBS.CMD that are due, one scan a call, started
// by a systemd timer or a cron line. Each scan reads the clock once, decides
// every record, writes the new last-run and next-run fields back under the
// schedule's lock and only then starts the jobs, each watched by a small
// keeper process of its own that logs its end to QRN.LOG.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "schedule/job_identity.h"
#include "schedule/job_record.h"
#include "schedule/next_run.h"
#include "trust/trust.h"

namespace quirn {

// Where a scan keeps each job's output and the lock its keeper holds while
// the job runs, in the home folder.
inline constexpr std::string_view kRunsFolder = "RUNS";
// A job's output file keeps this much of its last run.
inline constexpr long kOutputLimit = 1L << 20;
// After the SIGTERM of a timeout, the job's group gets SIGKILL this much later.
inline constexpr int kKillGraceSeconds = 30;

// --once --wait when a job it started ended with a failure.
inline constexpr int kJobFailedExit = 3;

// At most this many jobs of a schedule run at once, unless --max-jobs or
// QUIRN_MAX_JOBS says otherwise.
inline constexpr int kDefaultMaxJobs = 64;
inline constexpr int kMostMaxJobs = 1000000;

// What a command line asked for.
struct RunnerOptions {
  enum class Mode { kNone, kOnce, kDue, kRun, kStatus } mode = Mode::kNone;
  bool json = false;  // --status --json
  bool wait = false;
  int maxMinutes = 0;          // 0: no limit
  bool keepLeftovers = false;  // QUIRN_LEFTOVERS=keep
  bool maxMinutesGiven = false;
  std::string at;      // --due --at, empty for now
  long runNumber = 0;  // --run N
  int maxJobs = kDefaultMaxJobs;
  bool maxJobsGiven = false;
};

// A count of minutes as --max-minutes and QUIRN_MAX_MINUTES take it:
// digits only, 0 (no limit) to a year's worth.
std::optional<int> ParseMinutes(std::string_view text);
// A count of jobs as --max-jobs and QUIRN_MAX_JOBS take it: 1 to
// kMostMaxJobs, digits only.
std::optional<int> ParseMaxJobs(std::string_view text);
// A job's number as --run takes it: 1 or more, digits only.
std::optional<long> ParseJobNumber(std::string_view text);

// A record's text as it shows (CP437 to UTF-8, trailing blanks cut).
std::string TrimmedText(std::string_view bytes);

// True only when DecideRun would leave the record alone as not due: its
// next run, read from plain digits, lies after `now`, and its last run is
// none or not after `now`. A record it is unsure of gets false, and the full
// rules decide; this only spares a scan of many records their cost.
// `now` as SurelyNotDue compares it, taken once a scan: -1 when it is no
// real time, and then nothing is passed over.
std::int64_t NotDueKey(const WallClock& now);
bool SurelyNotDue(const JobRecord& record, std::int64_t nowKey);
inline bool SurelyNotDue(const JobRecord& record, const WallClock& now) {
  return SurelyNotDue(record, NotDueKey(now));
}

int RunRunquirn(Platform& platform, int argc, char** argv);

}  // namespace quirn

// A job as crontab lines, and the five-field expressions that Kubernetes'
// CronJobs take too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/export_job.h"

namespace quirn {

// The five-field cron expressions that together hold the pattern; none for
// a pattern cron cannot hold (a drifting job).
std::vector<std::string> CronExpressions(const ExportPattern& pattern);

// The job's comment line and its lines, each command in flock -n on the
// job's lock in RUNS, so that a run still going is not started again.
std::string CrontabLines(const ExportJob& job, const ExportSettings& settings);

// A word for /bin/sh in single quotes.
std::string ShellQuoted(std::string_view word);
// A crontab command: % ends the command there unless escaped.
std::string CrontabEscaped(std::string_view command);

}  // namespace quirn

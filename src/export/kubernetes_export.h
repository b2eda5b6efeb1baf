// A job as Kubernetes CronJobs (batch/v1), one a cron expression of its
// pattern, as YAML documents.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "export/export_job.h"

namespace quirn {

// The job's CronJobs; `taken` holds the names given so far, so that every
// name is unique.
std::string KubernetesCronJobs(const ExportJob& job, const ExportSettings& settings,
                               std::set<std::string>& taken);

// A name Kubernetes takes for a CronJob: lower-case letters, digits and
// '-', starting with a letter and ending with a letter or digit, at most 52
// characters (the controller appends 11 to name each Job).
std::string KubernetesName(const ExportJob& job, int pattern, int patterns,
                           std::set<std::string>& taken);
inline constexpr std::size_t kKubernetesNameMost = 52;

// A YAML string in double quotes.
std::string YamlQuoted(std::string_view text);
// Whether a namespace name is one Kubernetes takes (a DNS label).
bool IsKubernetesLabel(std::string_view name);

}  // namespace quirn

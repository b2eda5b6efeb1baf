// What each move keeps and loses, one line a job, or the same as JSON.
#pragma once

#include <span>
#include <string>

#include "export/export_job.h"

namespace quirn {

// "job 3: Nightly backup: exact", "...: approximate: why", "...: not
// exported: why", a line each.
std::string ExportReportText(std::span<const ExportJob> jobs);
// [{"job": 3, "description": "...", "fidelity": "exact", "why": null}, ...]
std::string ExportReportJson(std::span<const ExportJob> jobs);

}  // namespace quirn

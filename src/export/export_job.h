// One job as the exporters write it, and the settings of one export.
#pragma once

#include <string>
#include <vector>

#include "export/export_judgement.h"

namespace quirn {

struct ExportJob {
  int number = 0;                 // its place in JOBS.CMD, from 1, as QUIRN_JOB gives it
  std::string description;        // UTF-8, as QUIRN_JOB_DESCRIPTION gives it
  std::string runName;            // JobRunName: its files' name in RUNS
  std::vector<std::string> argv;  // the host command line runquirn would start
  std::string folder;             // the command's folder, where it starts
  ExportJudgement judgement;
};

struct ExportSettings {
  ExportEngine engine = ExportEngine::kSystemd;
  std::string home;        // the absolute home folder, for QUIRN
  std::string runsFolder;  // the absolute RUNS folder, for the jobs' locks
  int maxMinutes = 0;      // 0: no limit
  std::string image;       // Kubernetes: the container image
  std::string nameSpace;   // Kubernetes: empty for none
  std::string timeZone;    // Kubernetes: the IANA name of the local zone
};

// Whether a text is UTF-8 with no control character, which every engine's
// files can hold once quoted.
bool IsPlainUtf8(std::string_view text);

}  // namespace quirn

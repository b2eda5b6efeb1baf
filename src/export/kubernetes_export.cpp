/*
 * Turns one job into YAML text, a CronJob document for each cron expression of its pattern.
 * KubernetesCronJobs gets the expressions from CronExpressions and asks KubernetesName for a name
 * for each; the image, folder, command words and environment values go through YamlQuoted. The set
 * of taken names is the only state carried from call to call, so one export has to pass the same
 * set for all its jobs.
 */
#include "export/kubernetes_export.h"

#include <cstdio>

#include "export/cron_export.h"

namespace quirn {

namespace {

// A run of other characters becomes a single dash, with none left at either end, even where the
// cut falls on one: "Nightly  Backup!" gives nightly-backup.
std::string LowerName(std::string_view text, std::size_t most) {
  std::string out;
  for (char c : text) {
    if (out.size() >= most) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace

bool IsKubernetesLabel(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return name.front() != '-' && name.back() != '-';
}

std::string KubernetesName(const ExportJob& job, int pattern, int patterns,
                           std::set<std::string>& taken) {
  // runName is NAME.HASH: the hash's first 12 digits keep jobs apart.
  const std::size_t dot = job.runName.rfind('.');
  const std::string hash = job.runName.substr(dot + 1, 12);
  std::string suffix = "-" + hash;
  if (patterns > 1) suffix += "-" + std::to_string(pattern);
  for (int attempt = 0;; ++attempt) {
    // Two jobs alike in description and command share a hash: the number
    // of the second parts them.
    const std::string apart = attempt == 0 ? ""
                                           : "-j" + std::to_string(job.number) +
                                                 (attempt > 1 ? "-" + std::to_string(attempt) : "");
    const std::string fixed = suffix + apart;
    // The stem gets what the fixed parts leave: with the 13 characters of "-0123456789ab" that is
    // 52 - 6 - 13 - 1 = 32, and the whole name comes to at most 51. Cutting the stem and not the
    // suffix keeps the hash and the numbers that tell names apart.
    const std::string stem =
        LowerName(job.runName.substr(0, dot), kKubernetesNameMost - 6 - fixed.size() - 1);
    const std::string name = "quirn-" + (stem.empty() ? "" : stem + "-") + fixed.substr(1);
    // insert tests and records the name in one step; a name already there sends the loop on to
    // -j7, then -j7-2 for job 7.
    if (taken.insert(name).second) return name;
  }
}

std::string YamlQuoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up pass through as they are; as negative chars they
  // would count as controls.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string KubernetesCronJobs(const ExportJob& job, const ExportSettings& settings,
                               std::set<std::string>& taken) {
  const std::vector<std::string> schedules = CronExpressions(job.judgement.pattern);
  // The controller counts the starts it missed only this far back, so that
  // more than 100 of them, which would stop the CronJob for good, cannot
  // add up; within it, one missed start runs when it comes back.
  const long long deadline = 90 * ShortestGapSeconds(job.judgement.pattern);
  std::string text;
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    const std::string name =
        KubernetesName(job, static_cast<int>(i + 1), static_cast<int>(schedules.size()), taken);
    text += "---\n# job " + std::to_string(job.number) + ": " + job.description + "\n";
    text += "apiVersion: batch/v1\nkind: CronJob\nmetadata:\n  name: " + name + "\n";
    if (!settings.nameSpace.empty()) text += "  namespace: " + settings.nameSpace + "\n";
    text += "  labels:\n    app.kubernetes.io/managed-by: runquirn\n";
    text += "spec:\n  schedule: " + YamlQuoted(schedules[i]) + "\n";
    text += "  timeZone: " + YamlQuoted(settings.timeZone) + "\n";
    text += "  concurrencyPolicy: Forbid\n";
    // With a shortest gap of 3600 seconds this is 324000, a window of about 90 starts.
    text += "  startingDeadlineSeconds: " + std::to_string(deadline) + "\n";
    // backoffLimit 0 with restartPolicy Never means a failed run is not tried again before the
    // next start.
    text += "  jobTemplate:\n    spec:\n      backoffLimit: 0\n";
    if (settings.maxMinutes > 0) {
      text += "      activeDeadlineSeconds: " + std::to_string(settings.maxMinutes * 60LL) + "\n";
    }
    text += "      template:\n        spec:\n          restartPolicy: Never\n";
    text += "          terminationGracePeriodSeconds: 30\n";
    text += "          containers:\n            - name: job\n";
    text += "              image: " + YamlQuoted(settings.image) + "\n";
    text += "              workingDir: " + YamlQuoted(job.folder) + "\n";
    text += "              command:\n";
    for (const std::string& word : job.argv) text += "                - " + YamlQuoted(word) + "\n";
    text += "              env:\n";
    text += "                - name: QUIRN\n                  value: " + YamlQuoted(settings.home) +
            "\n";
    // Quoted because an environment value must be a string; a bare 3 would be read as a number.
    text += "                - name: QUIRN_JOB\n                  value: " +
            YamlQuoted(std::to_string(job.number)) + "\n";
    text += "                - name: QUIRN_JOB_DESCRIPTION\n                  value: " +
            YamlQuoted(job.description) + "\n";
  }
  return text;
}

}  // namespace quirn

/*
 * Translates the jobs of JOBS.CMD into systemd units, crontab lines or Kubernetes cron jobs, and
 * reports how each job fared. RunExportCommand reads the options, fixes the moment and the zone
 * changes to judge by, then walks the job file: each job has its command resolved, its schedule
 * judged and its texts checked, in that order. A job that fails a step stays in the list with its
 * reason, so the report still shows it while the output passes it over. Output begins only after
 * the whole job file was read without error; one job left out is enough for exit code 1.
 */
#include "runner/export_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "cli/command_line.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "export/cron_export.h"
#include "export/export_report.h"
#include "export/kubernetes_export.h"
#include "export/systemd_export.h"
#include "hostfs/name_cache.h"
#include "runner/command_file.h"
#include "runner/runner.h"
#include "schedule/job_file.h"
#include "schedule/job_identity.h"

namespace quirn {

namespace {

constexpr std::string_view kUsage =
    "Usage: runquirn --export systemd --to DIR [--force] [common]\n"
    "       runquirn --export cron [common]\n"
    "       runquirn --export kubernetes --image IMAGE [--namespace NS] [common]\n"
    "       common: [--max-minutes M] [--at \"YYYY-MM-DD HH:MM:SS\"] [--json]";

struct ExportOptions {
  ExportEngine engine = ExportEngine::kSystemd;
  std::string to, image, nameSpace, at;
  bool force = false, json = false;
  int maxMinutes = 0;
  // Tells a count from the command line apart from the default 0, so that QUIRN_MAX_MINUTES is
  // looked at only when the option is absent.
  bool maxMinutesGiven = false;
};

int Refuse(Platform& platform, const std::string& problem) {
  return RefuseCommandLine(platform, "runquirn", problem, kUsage);
}

// 0 to go on, else the exit code.
int ReadExportOptions(Platform& platform, int argc, char** argv, ExportOptions& o) {
  // These record that an option was there at all, so the checks after the loop need not guess from
  // a value that may be a default.
  bool engineGiven = false, toGiven = false, imageGiven = false, nameSpaceGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const bool takesValue = word == "--export" || word == "--to" || word == "--image" ||
                            word == "--namespace" || word == "--max-minutes" || word == "--at";
    // The next word is taken as the value whatever it looks like: "--to --force" names a folder
    // "--force" and does not set force. Only a missing word is refused here; an empty one is left
    // to each option's own check.
    if (takesValue && i + 1 >= argc) return Refuse(platform, std::string(word) + " needs a value.");
    const std::string value = takesValue ? argv[++i] : "";
    if (word == "--export") {
      // Only --export is refused when repeated; for the other options with a value the last one
      // wins.
      if (engineGiven) return Refuse(platform, "--export is given twice.");
      engineGiven = true;
      if (value == "systemd") {
        o.engine = ExportEngine::kSystemd;
      } else if (value == "cron") {
        o.engine = ExportEngine::kCron;
      } else if (value == "kubernetes") {
        o.engine = ExportEngine::kKubernetes;
      } else {
        return Refuse(platform, "--export takes systemd, cron or kubernetes: " + value + ".");
      }
    } else if (word == "--to") {
      o.to = value;
      toGiven = true;
      if (value.empty()) return Refuse(platform, "--to needs a folder.");
    } else if (word == "--image") {
      o.image = value;
      imageGiven = true;
      if (value.empty()) return Refuse(platform, "--image needs an image.");
    } else if (word == "--namespace") {
      o.nameSpace = value;
      nameSpaceGiven = true;
      if (!IsKubernetesLabel(value)) {
        return Refuse(platform,
                      "--namespace takes a Kubernetes name (a-z, 0-9, -): " + value + ".");
      }
    } else if (word == "--max-minutes") {
      const std::optional<int> minutes = ParseMinutes(value);
      if (!minutes)
        return Refuse(platform, "--max-minutes takes a count of minutes: " + value + ".");
      o.maxMinutes = *minutes;
      o.maxMinutesGiven = true;
    } else if (word == "--at") {
      o.at = value;
      if (!ParseWallClock(value)) {
        return Refuse(platform, "--at takes a local time \"YYYY-MM-DD HH:MM:SS\": " + value + ".");
      }
    } else if (word == "--force") {
      o.force = true;
    } else if (word == "--json") {
      // These words are known to runquirn's other modes, so they get a message of their own, ahead
      // of the general one for options. The refusal ends the reading, so a value that follows one
      // of them does not matter.
      o.json = true;
    } else if (word == "--once" || word == "--due" || word == "--wait" || word == "--run" ||
               word == "--status" || word == "--plan" || word == "--max-jobs" || word == "--from") {
      return Refuse(platform, std::string(word) + " does not go with --export.");
    } else if (IsOptionWord(word)) {
      return RefuseOption(platform, "runquirn", word, kUsage);
    } else {
      return Refuse(platform, "runquirn takes no words: " + std::string(word) + ".");
    }
  }
  // Which options fit depends on the engine, and --export may come last, so this waits until all
  // words are read: "--to units --export systemd" is as good as the other order.
  const bool systemd = o.engine == ExportEngine::kSystemd;
  const bool kubernetes = o.engine == ExportEngine::kKubernetes;
  if (systemd && !toGiven) return Refuse(platform, "--export systemd needs --to DIR.");
  if (!systemd && (toGiven || o.force)) {
    return Refuse(platform, "--to and --force go with --export systemd.");
  }
  if (kubernetes && !imageGiven)
    return Refuse(platform, "--export kubernetes needs --image IMAGE.");
  if (!kubernetes && (imageGiven || nameSpaceGiven)) {
    return Refuse(platform, "--image and --namespace go with --export kubernetes.");
  }
  if (!o.maxMinutesGiven) {
    // An empty variable counts as unset. One that holds anything but a count is refused like a
    // wrong option, not ignored.
    if (std::optional<std::string> value = platform.GetEnv("QUIRN_MAX_MINUTES");
        value && !value->empty()) {
      const std::optional<int> minutes = ParseMinutes(*value);
      if (!minutes)
        return Refuse(platform, "QUIRN_MAX_MINUTES is not a count of minutes: " + *value + ".");
      o.maxMinutes = *minutes;
    }
  }
  return 0;
}

// A zone name as the zone files name it: letters, digits and "/_+-", no
// part "." or "..".
bool IsZoneName(std::string_view name) {
  // A dot is not among the plain characters below, so no name with one passes in any case.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos)
    return false;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '_' || c == '+' || c == '-';
    if (!plain) return false;
  }
  struct stat st {};
  // The characters alone do not make a zone: a rule such as "CET-1CEST" passes the loop but has no
  // file of that name, and "Europe" is a folder, not a regular file.
  return ::stat(("/usr/share/zoneinfo/" + std::string(name)).c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// The IANA name of the local zone: TZ, else the link /etc/localtime; empty
// when neither names one.
std::string LocalZoneName(Platform& platform) {
  constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";
  if (std::optional<std::string> tz = platform.GetEnv("TZ")) {
    std::string name = *tz;
    // A TZ that is set but empty means UTC to the C library, unlike one that is not set, which
    // leads to /etc/localtime.
    if (name.empty()) return "Etc/UTC";
    // Both prefixes may be there, the colon first: ":/usr/share/zoneinfo/Europe/Paris" becomes
    // "Europe/Paris". A TZ that names no zone gives an empty result, without a look at
    // /etc/localtime, since the C library would not use that file either.
    if (name.front() == ':') name.erase(0, 1);
    if (name.starts_with(kZoneFolder)) name.erase(0, kZoneFolder.size());
    return IsZoneName(name) ? name : "";
  }
  char target[PATH_MAX];
  const ssize_t got = ::readlink("/etc/localtime", target, sizeof target - 1);
  // A regular file in place of the link holds the zone's rules but not its name, so the answer is
  // empty. With no /etc/localtime at all the local time is UTC.
  if (got <= 0) return ::access("/etc/localtime", F_OK) == 0 ? "" : "Etc/UTC";
  // readlink puts no zero at the end, so the length has to come from its result.
  const std::string link(target, static_cast<std::size_t>(got));
  const std::size_t at = link.find("zoneinfo/");
  if (at == std::string::npos) return "";
  // 9 is the length of "zoneinfo/". In "/usr/share/zoneinfo/Europe/London" it is found at 11, and
  // the name starts at 20. Searching for the folder's last part lets relative links work too.
  const std::string name = link.substr(at + 9);
  return IsZoneName(name) ? name : "";
}

// The exported lines run from another folder than this one, so a relative home would lead
// elsewhere. An empty home stands for the current folder. When realpath fails, as for a folder
// that does not exist, the host path is returned as it is.
std::string AbsoluteFolder(Platform& platform, const std::string& home) {
  const std::string host = platform.HostPath(home.empty() ? "." : home).value_or(home);
  char resolved[PATH_MAX];
  if (::realpath(host.c_str(), resolved) != nullptr) return resolved;
  return host;
}

// The command as a scan would start it, or why a scan would not: the same
// host path, the same rules of trust, QUIRN_BATCH for a file that is not
// executable.
std::string ResolveCommand(Platform& platform, TrustJudge& judge, const JobRecord& record,
                           ExportJob& job) {
  std::string dosName(record.commandPath.View());
  while (!dosName.empty() &&
         (dosName.back() == ' ' || static_cast<unsigned char>(dosName.back()) < 32)) {
    dosName.pop_back();
  }
  if (dosName.empty()) return "no command";
  // The scan's own check: the file and every folder on its way judged by
  // the trust rule on their handles, which are given back at once, since
  // the exported line runs the file by its name.
  JobLaunch launch;
  int openError = 0;
  if (std::string problem = PrepareCommandFile(platform, judge, dosName, launch, openError);
      !problem.empty()) {
    return problem;
  }
  CloseCommand(launch);
  // CloseCommand resets only the handles, so the folder and the argv can still be taken from
  // `launch`.
  job.folder = launch.folder;
  job.argv = std::move(launch.argv);
  return {};
}

// The whole judgement is replaced, so nothing of an earlier verdict survives, and when several
// problems are found the last one is reported.
void NotExported(ExportJob& job, const std::string& why) {
  job.judgement = ExportJudgement{};
  job.judgement.fidelity = ExportFidelity::kNotExported;
  job.judgement.why = why;
}

// The texts every engine's files must hold as they are.
void CheckTexts(ExportJob& job, const ExportSettings& settings) {
  // Keeps the first reason, and keeps argv.front() below off an empty list: a job whose command
  // was not resolved has no argv, while a resolved one has at least the file's path.
  if (job.judgement.fidelity == ExportFidelity::kNotExported) return;
  bool plain =
      IsPlainUtf8(job.description) && IsPlainUtf8(settings.home) && IsPlainUtf8(job.folder);
  for (const std::string& word : job.argv) plain = plain && IsPlainUtf8(word);
  if (!plain) NotExported(job, "its paths are not UTF-8 text without control characters");
  // A backslash ending a value of a unit file would join the next line to it.
  if (settings.engine == ExportEngine::kSystemd && job.folder.ends_with('\\')) {
    NotExported(job, "its folder's name ends in a backslash, which a unit file cannot hold");
  }
  if (settings.engine == ExportEngine::kSystemd && !SystemdTakesProgram(job.argv.front())) {
    NotExported(job, "systemd takes no quote or backslash in the name of the program it starts: " +
                         job.argv.front());
  }
}

int WriteSystemdUnits(Platform& platform, std::vector<ExportJob>& jobs,
                      const ExportSettings& settings, const ExportOptions& options) {
  // Makes only the last part of the path; a missing parent is an error. EEXIST also comes when a
  // plain file has the name, which O_DIRECTORY below then refuses.
  if (::mkdir(options.to.c_str(), 0755) != 0 && errno != EEXIST) {
    PutErr(platform,
           "runquirn: " + options.to + ": cannot be made: " + std::strerror(errno) + "\n");
    return 1;
  }
  const int folder = ::open(options.to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    PutErr(platform, "runquirn: " + options.to + ": " + std::strerror(errno) + "\n");
    return 1;
  }
  ExportFolderWrite write{folder, options.force, {}};
  std::map<std::string, int> stems;  // the first job of each unit name
  const std::string suffixes[] = {".timer", ".service"};
  for (ExportJob& job : jobs) {
    if (job.judgement.fidelity == ExportFidelity::kNotExported) continue;
    const std::string stem = SystemdUnitStem(job);
    // Two jobs with one stem would write the same two files. If jobs 2 and 5 share it, job 2 keeps
    // the units and job 5 is reported with job 2's number.
    if (auto [it, fresh] = stems.emplace(stem, job.number); !fresh) {
      NotExported(job, "its description and command are those of job " +
                           std::to_string(it->second) + ", whose units it would share");
      continue;
    }
    const std::string contents[] = {SystemdTimer(job), SystemdService(job, settings)};
    for (int k = 0; k < 2; ++k) {
      if (std::string problem = PrepareExportFile(write, stem + suffixes[k], contents[k]);
          !problem.empty()) {
        // When the service cannot be prepared, the timer prepared just before is dropped as well,
        // so that no timer is left without the service it starts.
        NotExported(job, problem);
        DropExportFile(write, stem + suffixes[0]);
        break;
      }
    }
  }
  // One sync for all the new files before any takes its name.
  if (std::string problem = SyncExportFiles(write); !problem.empty()) {
    for (ExportJob& job : jobs) {
      if (job.judgement.fidelity != ExportFidelity::kNotExported) {
        NotExported(job, options.to + " cannot be synced: " + problem);
      }
    }
  }
  // A second pass, because no file may take its name before the sync above has succeeded; after a
  // failed sync every job is marked and nothing is committed.
  for (ExportJob& job : jobs) {
    if (job.judgement.fidelity == ExportFidelity::kNotExported) continue;
    for (const std::string& suffix : suffixes) {
      if (std::string problem = CommitExportFile(write, SystemdUnitStem(job) + suffix);
          !problem.empty()) {
        NotExported(job, problem);
      }
    }
  }
  ::close(folder);
  // 0 even when jobs were left out: their reasons are in the list, and RunExportCommand makes the
  // exit code from them after the report.
  return 0;
}

}  // namespace

// Looks at each word up to "--" without knowing which ones are values; the real reading, with its
// refusals, is ReadExportOptions.
bool AsksForExport(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") break;
    if (std::string_view(argv[i]) == "--export") return true;
  }
  return false;
}

int RunExportCommand(Platform& platform, int argc, char** argv) {
  ExportOptions options;
  if (int code = ReadExportOptions(platform, argc, argv, options); code != 0) return code;
  const std::string home = MakeHomeDir(platform.GetEnv("QUIRN"));
  ExportSettings settings;
  settings.engine = options.engine;
  settings.home = AbsoluteFolder(platform, home);
  settings.runsFolder = settings.home + "/" + std::string(kRunsFolder);
  settings.maxMinutes = options.maxMinutes;
  settings.image = options.image;
  settings.nameSpace = options.nameSpace;
  // Only the Kubernetes export needs the zone by name. For the other engines it stays empty, and
  // no job is refused for that.
  if (options.engine == ExportEngine::kKubernetes) settings.timeZone = LocalZoneName(platform);

  std::time_t instant = std::time(nullptr);
  WallClock now = LocalWallClock(instant);
  if (!options.at.empty()) {
    // ReadExportOptions has already parsed this text with success, so the result can be used
    // unchecked.
    now = *ParseWallClock(options.at);
    // mktime counts years from 1900 and months from 0: December 2026 goes in as 126 and 11. The -1
    // leaves it to the zone's rules whether summer time holds at that moment.
    std::tm local{};
    local.tm_year = now.year - 1900;
    local.tm_mon = now.month - 1;
    local.tm_mday = now.day;
    local.tm_hour = now.hour;
    local.tm_min = now.minute;
    local.tm_sec = now.second;
    local.tm_isdst = -1;
    instant = std::mktime(&local);
  }
  // Two years hold every change a zone's rule makes.
  const std::vector<ZoneChange> zone = LocalZoneChanges(instant, instant + 2 * 366 * 86400L);

  // Every job's command is looked up: each folder read once, not once a job.
  NameCache names;
  KeptNameLookups keep(platform, names);
  JobFileReader reader(platform);
  // The name is joined without a separator, so `home` has to bring its own.
  const std::string jobsPath = home + "JOBS.CMD";
  std::vector<ExportJob> jobs;
  TrustJudge judge = MakeTrustJudge();
  // With no job file and no reader error the list stays empty and the export goes on: the report
  // then has no jobs, and for systemd the folder is still made.
  if (OpenJobFileReader(platform, jobsPath, reader) == 0 && reader.present) {
    // What the scans would refuse to run is not handed to another engine.
    if (const TrustVerdict verdict =
            JudgeFile(reader.file.Handle(), ShownPath(platform, jobsPath), false, judge);
        !verdict.Trusted()) {
      PutErr(platform, "runquirn: " + ShownPath(platform, jobsPath) +
                           ": refused: " + verdict.reason +
                           "; the scans run none of its jobs, so none is exported\n");
      return 1;
    }
    while (ReadJobRun(reader)) {
      for (std::size_t i = 0; i < reader.runCount; ++i) {
        const JobRecord& record = reader.run[i];
        ExportJob job;
        // Jobs count from 1 over the whole file, not within a run: with firstIndex 10, the third
        // record of the run is job 13.
        job.number = static_cast<int>(reader.firstIndex + i + 1);
        job.description = DescriptionForEnvironment(record.description.View());
        job.runName = JobRunName(record.description.View(), record.commandPath.View());
        if (std::string problem = ResolveCommand(platform, judge, record, job); !problem.empty()) {
          NotExported(job, problem);
        } else if (options.engine == ExportEngine::kKubernetes && settings.timeZone.empty()) {
          NotExported(job,
                      "the local time zone has no IANA name for timeZone (set TZ to one, "
                      "such as Europe/London)");
        } else {
          job.judgement = JudgeExport(record, options.engine, now, zone);
        }
        // Comes after the judgement because it may overrule it: a schedule the engine can express
        // is no use when a path or the description cannot be written down.
        CheckTexts(job, settings);
        jobs.push_back(std::move(job));
      }
    }
  }
  // Checked before any output, so a file that breaks off half-way does not become an export of its
  // first jobs only.
  if (reader.error != 0) {
    PutErr(platform, "runquirn: " + ShownPath(platform, jobsPath) +
                         ": unreadable: " + std::strerror(reader.error) + "\n");
    return 1;
  }

  std::string out;
  if (options.engine == ExportEngine::kSystemd) {
    if (int code = WriteSystemdUnits(platform, jobs, settings, options); code != 0) return code;
  } else {
    std::set<std::string> taken;
    for (const ExportJob& job : jobs) {
      if (job.judgement.fidelity == ExportFidelity::kNotExported) continue;
      out += options.engine == ExportEngine::kCron ? CrontabLines(job, settings)
                                                   : KubernetesCronJobs(job, settings, taken);
    }
  }
  const std::string report = options.json ? ExportReportJson(jobs) : ExportReportText(jobs);
  // The units are in their files, so the report can have stdout. For the other engines stdout
  // carries the export itself, ready to be piped on, and the report goes to stderr so as not to
  // mix with it.
  if (options.engine == ExportEngine::kSystemd) {
    PutOut(platform, report);
  } else {
    PutOut(platform, out);
    PutErr(platform, report);
  }
  // The jobs that could be exported are already out by now; the 1 only tells a calling script that
  // the set is not complete.
  for (const ExportJob& job : jobs) {
    if (job.judgement.fidelity == ExportFidelity::kNotExported) return 1;
  }
  return 0;
}

}  // namespace quirn

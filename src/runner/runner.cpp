#include "runner/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "cli/command_line.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "hostfs/file_hold.h"
#include "hostfs/name_cache.h"
#include "hostfs/record_stream.h"
#include "runner/command_file.h"
#include "runner/export_command.h"
#include "runner/job_launch.h"
#include "runner/notices.h"
#include "runner/plan_command.h"
#include "runner/run_log.h"
#include "runner/run_now.h"
#include "runner/run_state.h"
#include "runner/run_status.h"
#include "schedule/job_file.h"
#include "schedule/next_run.h"
#include "schedule/run_plan.h"

namespace quirn {

namespace {

constexpr std::string_view kUsage =
    "Usage: runquirn --once [--wait] [--max-minutes M] [--max-jobs N]\n"
    "       runquirn --run N [--wait] [--max-minutes M] [--max-jobs N]\n"
    "       runquirn --due [--at \"YYYY-MM-DD HH:MM:SS\"]\n"
    "       runquirn --status [--json]\n"
    "       runquirn --plan [--from TIME] [--to TIME] [--max-jobs N] [--json]\n"
    "       runquirn --export systemd|cron|kubernetes [options]\n"
    "       runquirn --help | -h | --version";
constexpr std::string_view kSynopses[] = {
    "--once [--wait] [--max-minutes M] [--max-jobs N]",
    "--run N [--wait] [--max-minutes M] [--max-jobs N]",
    "--due [--at \"YYYY-MM-DD HH:MM:SS\"]",
    "--status [--json]",
    "--plan [--from TIME] [--to TIME] [--max-jobs N] [--json]",
    "--export systemd --to DIR [--force] [--max-minutes M]\n"
    "                [--at TIME] [--json]",
    "--export cron [--max-minutes M] [--at TIME] [--json]",
    "--export kubernetes --image IMAGE [--namespace NS]\n"
    "                [--max-minutes M] [--at TIME] [--json]"};
constexpr HelpItem kHelpItems[] = {
    {"--once",
     "one scan: the due jobs get their new last-run and\n"
     "next-run fields, then start in the background; each\n"
     "job's end is logged in QRN.LOG"},
    {"--run N",
     "start job N (its number in setquirn --list) now, as a\n"
     "scan would; its next run stays, its last run becomes now"},
    {"--wait",
     "with --once: return when the started jobs have ended;\n"
     "with --run: exit with the job's own exit status"},
    {"--max-minutes M",
     "stop a job still running after M minutes, all its\n"
     "processes (SIGTERM, then SIGKILL 30 s later);\n"
     "QUIRN_MAX_MINUTES is the default, 0 no limit"},
    {"--max-jobs N",
     "at most N jobs of the schedule run at once; a due job\n"
     "beyond them waits for a later scan (QUIRN_MAX_JOBS,\n"
     "default 64)"},
    {"--due", "list what a scan would do now, writing nothing"},
    {"--at TIME",
     "with --due: at this local time instead of now; with\n"
     "--export: judge the jobs as at this time"},
    {"--status",
     "each job: running or idle, its last run's result and\n"
     "length, its next run and its output; writes nothing"},
    {"--json", "with --status, --plan or --export: the same as JSON"},
    {"--plan",
     "list every run and missed slot that the scans would\n"
     "make, one a minute, from --from (now) to --to (a week\n"
     "on), TIME as \"YYYY-MM-DD HH:MM:SS\"; --json as JSON"},
    {"--export ENGINE",
     "write the schedule as systemd units in --to DIR, as\n"
     "crontab lines or as Kubernetes CronJobs (--image), and\n"
     "report what each job keeps (--json: as JSON)"},
};

std::string HelpText() {
  return FormatHelp({.program = "runquirn",
                     .synopses = kSynopses,
                     .summary =
                         "Runs the jobs of JOBS.CMD, in the folder that QUIRN names, that are due\n"
                         "now; a systemd timer or a cron line calls it every minute.\n",
                     .items = kHelpItems,
                     .notes = "A command file that is not executable runs under QUIRN_BATCH (for\n"
                              "example QUIRN_BATCH=/bin/sh). Each job's output is kept in RUNS/.\n"
                              "What a job leaves behind is stopped when it ends, unless\n"
                              "QUIRN_LEFTOVERS=keep.\n"});
}

// ---- The command line --------------------------------------------------------

ProgramStep ReadOptions(Platform& platform, int argc, char** argv, RunnerOptions& options) {
  auto refuse = [&](const std::string& message) {
    return EndRun(RefuseCommandLine(platform, "runquirn", message, kUsage));
  };
  bool atGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--once" || word == "--due" || word == "--run") {
      const auto mode = word == "--once"  ? RunnerOptions::Mode::kOnce
                        : word == "--due" ? RunnerOptions::Mode::kDue
                                          : RunnerOptions::Mode::kRun;
      if (options.mode == RunnerOptions::Mode::kStatus) {
        return refuse("--status goes alone, with --json at most.");
      }
      if (options.mode != RunnerOptions::Mode::kNone && options.mode != mode) {
        return refuse("--once, --run and --due do not go together.");
      }
      options.mode = mode;
      if (mode == RunnerOptions::Mode::kRun) {
        if (i + 1 >= argc) return refuse("--run needs a job's number.");
        const std::optional<long> number = ParseJobNumber(argv[++i]);
        if (!number) {
          return refuse("--run takes a job's number, 1 or more: " + std::string(argv[i]) + ".");
        }
        options.runNumber = *number;
      }
    } else if (word == "--status") {
      if (options.mode != RunnerOptions::Mode::kNone &&
          options.mode != RunnerOptions::Mode::kStatus) {
        return refuse("--status goes alone, with --json at most.");
      }
      options.mode = RunnerOptions::Mode::kStatus;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--wait") {
      options.wait = true;
    } else if (word == "--max-minutes" || word == "--at" || word == "--max-jobs") {
      if (i + 1 >= argc) return refuse(std::string(word) + " needs a value.");
      const std::string_view value = argv[++i];
      if (word == "--max-jobs") {
        const std::optional<int> jobs = ParseMaxJobs(value);
        if (!jobs) {
          return refuse("--max-jobs takes a count of jobs, 1 to " + std::to_string(kMostMaxJobs) +
                        ": " + std::string(value) + ".");
        }
        options.maxJobs = *jobs;
        options.maxJobsGiven = true;
      } else if (word == "--at") {
        options.at = value;
        atGiven = true;
        if (!ParseWallClock(value)) {
          return refuse("--at takes a local time \"YYYY-MM-DD HH:MM:SS\": " + options.at + ".");
        }
      } else {
        const std::optional<int> minutes = ParseMinutes(value);
        if (!minutes)
          return refuse("--max-minutes takes a count of minutes: " + std::string(value) + ".");
        options.maxMinutes = *minutes;
        options.maxMinutesGiven = true;
      }
    } else if (word == "--from") {
      return refuse("--from goes with --plan.");
    } else if (word == "--to") {
      return refuse("--to goes with --plan or --export systemd.");
    } else if (word == "--force" || word == "--image" || word == "--namespace") {
      return refuse(std::string(word) + " goes with --export.");
    } else if (IsOptionWord(word)) {
      return EndRun(RefuseOption(platform, "runquirn", word, kUsage));
    } else {
      return refuse("runquirn takes no words: " + std::string(word) + ".");
    }
  }
  if (options.mode == RunnerOptions::Mode::kNone) {
    return refuse("say --once, --run N, --due, --status, --plan or --export.");
  }
  if (options.json && options.mode != RunnerOptions::Mode::kStatus) {
    return refuse("--json goes with --status, --plan or --export.");
  }
  if (options.mode == RunnerOptions::Mode::kStatus &&
      (options.wait || options.maxMinutesGiven || options.maxJobsGiven || atGiven)) {
    return refuse("--status goes alone, with --json at most.");
  }
  if (options.mode == RunnerOptions::Mode::kDue &&
      (options.wait || options.maxMinutesGiven || options.maxJobsGiven)) {
    return refuse("--wait, --max-minutes and --max-jobs go with --once or --run.");
  }
  if (options.mode != RunnerOptions::Mode::kDue && atGiven) return refuse("--at goes with --due.");
  if (options.mode != RunnerOptions::Mode::kDue && !options.maxJobsGiven) {
    if (std::optional<std::string> value = platform.GetEnv("QUIRN_MAX_JOBS");
        value && !value->empty()) {
      const std::optional<int> jobs = ParseMaxJobs(*value);
      if (!jobs) return refuse("QUIRN_MAX_JOBS is not a count of jobs: " + *value + ".");
      options.maxJobs = *jobs;
    }
  }
  if (options.mode != RunnerOptions::Mode::kDue && !options.maxMinutesGiven) {
    if (std::optional<std::string> value = platform.GetEnv("QUIRN_MAX_MINUTES");
        value && !value->empty()) {
      const std::optional<int> minutes = ParseMinutes(*value);
      if (!minutes) return refuse("QUIRN_MAX_MINUTES is not a count of minutes: " + *value + ".");
      options.maxMinutes = *minutes;
    }
  }
  if (options.mode == RunnerOptions::Mode::kOnce || options.mode == RunnerOptions::Mode::kRun) {
    const std::string leftovers = platform.GetEnv("QUIRN_LEFTOVERS").value_or("");
    if (leftovers != "" && leftovers != "stop" && leftovers != "keep") {
      return refuse("QUIRN_LEFTOVERS is \"stop\" or \"keep\": " + leftovers + ".");
    }
    options.keepLeftovers = leftovers == "keep";
  }
  return kGoOn;
}

// ---- The scan's setting ----------------------------------------------------------

struct Scan {
  Platform* platform = nullptr;
  RunnerOptions options;
  std::string home;          // as MakeHomeDir gives it: the prefix of the DOS names
  std::string homeAbsolute;  // the host folder, for the jobs' QUIRN
  std::string runsFolder;    // host path of RUNS
  std::string jobsPath;      // DOS name of JOBS.CMD
  RunLog log;
  WallClock now;
  TrustJudge judge;  // for this user; each group asked once a scan
  NameCache names;   // the command files' folders, each read once a scan
  bool dryRun = false;
  std::string failure;               // what stops the scan before anything is written or run
  unsigned long openFilesLimit = 0;  // the jobs' limit of open files, 0 as the scan's
  // What RUNS remembers between scans (host paths, and what they held).
  std::string toldPath, startsPath;
  RefusalTelling told;
  std::vector<StartEntry> starts;          // earlier starts still in flight, then this scan's
  std::map<std::string, StartEntry> late;  // by run name: starts a stopped scan left undone
  bool startsChanged = false;
  // A start left undone or a keeper stopped: what was killed may have left
  // new files behind.
  bool sawKilledScan = false;
  int startIndex = 0;
  int running = 0;  // jobs of this schedule that run now, as their locks say
  // A reason to end with exit 1 once the scan's work is done, for stderr.
  std::vector<std::string> problems;
};

// The schedule's own file, as opened: the file layer has already refused a
// symbolic link of another user on its name or on the way to it.
TrustVerdict ScheduleVerdict(Scan& scan, FileHandle handle) {
  return JudgeFile(handle, ShownPath(*scan.platform, scan.jobsPath), false, scan.judge);
}

// Refused: one line on stderr and, but for a dry run, in the log. The log
// lies beside the schedule and names it short; stderr, read anywhere, names
// the file in the suite's one form when `shown` gives it.
int Refuse(Scan& scan, const std::string& reason, const std::string& shown = {}) {
  if (!scan.dryRun) {
    AddRunLine(scan.log, scan.now, reason);
    FlushRunLog(scan.log);
  }
  PutErr(*scan.platform, "runquirn: " + (shown.empty() ? reason : shown) + "\n");
  return 1;
}

// The schedule refused or unreadable, as "JOBS.CMD what: problem" in the log
// and "runquirn: path: what: problem; what to do" on stderr.
int RefuseSchedule(Scan& scan, const std::string& what, const std::string& problem,
                   const std::string& advice = {}) {
  const std::string path = ShownPath(*scan.platform, scan.jobsPath);
  return Refuse(scan, "JOBS.CMD " + what + ": " + problem,
                path + ": " + what + ": " + problem + (advice.empty() ? "" : "; " + advice));
}

// The home folder, before anything in it is locked, made or written: the
// user's own, and writable by nobody else (a sticky bit does not help:
// another user could make QRN.LOG, RUNS or a look-alike first). Refused:
// the reason and the fix on stderr, and nothing written, not even the log.
int RefuseUnsafeHome(Scan& scan) {
  Platform& platform = *scan.platform;
  const std::string home = scan.home.empty() ? "." : scan.home;
  OwnedFile folder(platform);
  if (int error = folder.OpenForReading(home); error != 0) {
    if (error == ENOENT || error == ENOTDIR) return 0;  // told where it is locked
    PutErr(platform, "runquirn: " + ShownPath(platform, home) + ": the home folder " +
                         FileErrorText(error) + "; set QUIRN to a folder of your own\n");
    return 1;
  }
  const std::string shown = scan.homeAbsolute;
  TrustVerdict verdict = JudgeOwnFolder(folder.Handle(), shown, scan.judge);
  if (verdict.Trusted()) return 0;
  if (verdict.reason == "owned by another user")
    verdict.advice = "set QUIRN to a folder of your own";
  PutErr(platform, "runquirn: " + shown +
                       ": the home folder refused, nothing run: " + verdict.reason +
                       (verdict.advice.empty() ? "" : "; " + verdict.advice) + "\n");
  return 1;
}

// RUNS in the home folder, made when missing; it must be the user's own
// folder, not a link, so that no one else can place or read a job's files.
// A RUNS that cannot be made sets `makeError` too, for the advice on stderr.
std::string PrepareRunsFolder(Scan& scan, int& makeError) {
  if (::mkdir(scan.runsFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    makeError = errno;
    return "RUNS cannot be made: " + std::string(std::strerror(errno));
  }
  const int fd = ::open(scan.runsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return "RUNS is not a folder of this user's that only this user can write";
    }
    return "RUNS: " + std::string(std::strerror(errno));
  }
  const TrustVerdict verdict = JudgeOwnFolder(fd, scan.runsFolder, scan.judge);
  ::close(fd);
  if (verdict.Trusted()) return {};
  return "RUNS is not a folder of this user's that only this user can write: " + verdict.reason +
         (verdict.advice.empty() ? "" : "; " + verdict.advice);
}

// ---- One job ------------------------------------------------------------------

struct PlannedJob {
  JobLaunch launch;
  std::string lockPath;
  std::size_t number = 0;
  JobRecord before;  // the record as it was read, for a run put back
  WallClock due;     // its next run before this scan: the earliest starts first
  StartEntry entry;  // as the starts file lists it
  int report = -1;   // the keeper's start report, read by the scan
  bool started = false;
  std::string failure;  // why it did not start
};

std::string JobLabel(std::size_t number, const JobRecord& record) {
  return "job " + std::to_string(number) + " (" + TrimmedText(record.description.View()) + ")";
}

// How the job's command runs: empty when it can, else why not.
std::string PrepareCommand(Scan& scan, const JobRecord& record, JobLaunch& launch) {
  std::string dosName(record.commandPath.View());
  while (!dosName.empty() &&
         (dosName.back() == ' ' || static_cast<unsigned char>(dosName.back()) < 32)) {
    dosName.pop_back();
  }
  if (dosName.empty()) return "no command";
  int openError = 0;
  std::string problem = PrepareCommandFile(*scan.platform, scan.judge, dosName, launch, openError);
  // Without handles for it the job could not start: the scan stops, as
  // when a job's lock cannot be taken, rather than move the run on.
  if (openError == EMFILE || openError == ENFILE) scan.failure = problem;
  return problem;
}

std::string NextRunText(const RunDecision& decision) {
  // The reason says why when the next slot lies beyond 2079.
  return decision.nextRun ? FormatWallClock(*decision.nextRun) : "never";
}

// ---- The records -----------------------------------------------------------

// What the starts file and the job's mark say of a start.
void FillStart(Scan& scan, PlannedJob& job, std::size_t number, const JobRecord& record,
               const std::string& runName, const std::string& trigger) {
  job.number = number;
  job.before = record;
  job.due = RecordNextRun(record).value_or(WallClock{});
  job.entry.token = NewStartToken(scan.startIndex++);
  job.entry.number = static_cast<int>(std::min<std::size_t>(number, 1u << 30));
  job.entry.trigger = trigger;
  job.entry.runName = runName;
  job.entry.recordBefore = RecordHash(record);
  job.launch.trigger = trigger;
  job.launch.startToken = job.entry.token;
  job.launch.markPath = scan.runsFolder + "/" + runName + std::string(kMarkSuffix);
}

// What a keeper needs to start the job, the same for a start the scan
// makes and for one a stopped scan left (QUIRN_LEFTOVERS included).
void FillLaunch(const Scan& scan, PlannedJob& job, std::size_t number, const JobRecord& record,
                const std::string& runName, int lock) {
  job.launch.number = static_cast<int>(number);
  job.launch.shownName = TrimmedText(record.description.View());
  job.launch.environmentName = DescriptionForEnvironment(record.description.View());
  job.launch.command = TrimmedText(record.commandPath.View());
  job.launch.home = scan.homeAbsolute;
  job.launch.outputPath = scan.runsFolder + "/" + runName + ".out";
  job.launch.outputName = std::string(kRunsFolder) + "/" + runName + ".out";
  job.launch.lockHandle = lock;
  job.launch.logPath = scan.log.path;
  job.launch.maxMinutes = scan.options.maxMinutes;
  job.launch.keepLeftovers = scan.options.keepLeftovers;
  job.launch.openFilesLimit = scan.openFilesLimit;
}

// What a scan does with one due record; fills `planned` for a job to start.
// Gives whether the job was taken to run (its last run then becomes now).
bool HandleDue(Scan& scan, std::size_t number, const JobRecord& record, const RunDecision& decision,
               std::vector<PlannedJob>& planned) {
  const std::string label = JobLabel(number, record);
  auto note = [&](const std::string& text) {
    if (scan.dryRun) {
      PutOut(*scan.platform, text + "\n");
    } else {
      AddRunLine(scan.log, scan.now, text);
    }
  };
  // A due job not started: its line in the history too, and its notices.
  auto notStarted = [&](const std::string& why, const std::string& text) {
    note(text);
    if (scan.dryRun) return;
    RecordRunEnd(*scan.platform, scan.homeAbsolute, scan.log.path,
                 NotStartedEntry(static_cast<int>(number), record, why), text);
  };
  std::string setBack = decision.clockSetBack ? "; the clock was set back" : "";
  std::string next = "; next run " + NextRunText(decision) + setBack;
  if (decision.verdict == RunVerdict::kRefused) {
    // Told once, then again when the record or the reason changes or a
    // day has gone by; a flood of them in a few lines.
    if (scan.dryRun || TellRefusal(scan.told, number, record, decision.reason)) {
      note(label + " refused, left unchanged: " + decision.reason);
    }
    return false;
  }
  if (decision.verdict == RunVerdict::kMissed) {
    note(label + " missed: " + decision.reason + next);
    return false;
  }
  const bool byHand = scan.options.mode == RunnerOptions::Mode::kRun;
  PlannedJob job;
  if (std::string problem = PrepareCommand(scan, record, job.launch); !problem.empty()) {
    if (byHand) {
      scan.problems.push_back(label + " not started: " + problem);
      note(label + " not started by hand: " + problem);
      return false;
    }
    notStarted(problem, label + " not run: " + problem + next);
    return false;
  }
  const std::string runName = JobRunName(record.description.View(), record.commandPath.View());
  job.lockPath = scan.runsFolder + "/" + runName + ".lock";
  if (scan.dryRun) {
    CloseCommand(job.launch);
    if (scan.options.at.empty() && JobLockHeld(job.lockPath)) {
      note(label + " missed: still running" + next);
    } else {
      note(label + " would run" + (decision.reason.empty() ? "" : " (" + decision.reason + ")") +
           next);
    }
    return false;
  }
  const int lock = TakeJobLock(job.lockPath);
  if (lock < 0) CloseCommand(job.launch);
  if (lock == -1 && byHand) {
    scan.problems.push_back(label + " is still running; not started again");
    note(label + " not started by hand: still running");
    return false;
  }
  if (lock == -1) {
    notStarted("still running", label + " missed: still running" + next);
    return false;
  }
  if (lock < 0) {
    // Without its lock the job could start twice: the scan stops, as when
    // the schedule cannot be written back.
    scan.failure = "the lock of " + label + " in RUNS: " + std::strerror(errno);
    return false;
  }
  if (decision.clockSetBack) note(label + ": the clock was set back");
  if (decision.beyondLastDate) note(label + ": its next slot lies beyond 2079, so it gets none");
  FillLaunch(scan, job, number, record, runName, lock);
  FillStart(scan, job, number, record, runName, byHand ? "manual" : "schedule");
  planned.push_back(std::move(job));
  return true;
}

// A start a stopped scan left undone: the record was moved on by that scan
// (its rename took place) and no keeper got as far as the job's start.
// A late start that did not come about: in the log, and in the history
// and the notices as a due job not started.
void NoteLateNotStarted(Scan& scan, std::size_t number, const JobRecord& record,
                        const std::string& why, const std::string& text) {
  AddRunLine(scan.log, scan.now, text);
  HistoryEntry end = NotStartedEntry(static_cast<int>(number), record, why);
  end.trigger = "late";
  RecordRunEnd(*scan.platform, scan.homeAbsolute, scan.log.path, end, text);
}

void StartLate(Scan& scan, std::size_t number, const JobRecord& record, const StartEntry& entry,
               std::vector<PlannedJob>& planned) {
  const std::string& runName = entry.runName;
  const std::string label = JobLabel(number, record);
  PlannedJob job;
  if (std::string problem = PrepareCommand(scan, record, job.launch); !problem.empty()) {
    NoteLateNotStarted(
        scan, number, record, problem,
        label + " not started late: " + problem + "; the scan that was to start it was stopped");
    return;
  }
  job.lockPath = scan.runsFolder + "/" + runName + ".lock";
  const int lock = TakeJobLock(job.lockPath);
  if (lock < 0) {
    CloseCommand(job.launch);
    const std::string why = lock == -1 ? std::string("still running") : std::strerror(errno);
    NoteLateNotStarted(scan, number, record, why, label + " not started late: " + why);
    return;
  }
  FillLaunch(scan, job, number, record, runName, lock);
  FillStart(scan, job, number, record, runName, "late");
  // Until it has started, the record as the stopped scan found it still
  // tells whether that scan's rename took place.
  job.entry.recordBefore = entry.recordBefore;
  job.due = WallClock{};  // before any start of this scan's own
  planned.push_back(std::move(job));
}

// The late start of a record the scan meets, when a stopped scan left one.
void MeetLate(Scan& scan, std::size_t number, const JobRecord& record, bool planned_now,
              std::vector<PlannedJob>& planned) {
  const std::string runName = JobRunName(record.description.View(), record.commandPath.View());
  const auto found = scan.late.find(runName);
  if (found == scan.late.end()) return;
  const StartEntry entry = found->second;
  scan.late.erase(found);
  scan.startsChanged = true;
  // Still as it was before that scan: its rename never took place, and the
  // record's own decision stands. Started by this scan anyway: once is all.
  if (RecordHash(record) == entry.recordBefore || planned_now) return;
  StartLate(scan, number, record, entry, planned);
}

// A record not due whose last run lies after now: the clock was set back,
// and its next run is counted back so that it does not wait out the time.
bool NoteCountedBack(Scan& scan, std::size_t number, const JobRecord& record,
                     const RunDecision& decision) {
  const std::string text =
      JobLabel(number, record) + ": the clock was set back; next run " + NextRunText(decision);
  if (scan.dryRun) {
    PutOut(*scan.platform, text + "\n");
  } else {
    AddRunLine(scan.log, scan.now, text);
  }
  return false;
}

void ReleasePlanned(std::vector<PlannedJob>& planned) {
  for (PlannedJob& job : planned) {
    if (job.launch.lockHandle >= 0) ::close(job.launch.lockHandle);
    job.launch.lockHandle = -1;
    CloseCommand(job.launch);
  }
}

// The new file, begun at the first record that changes: the records before
// it are copied as they lie in the old file.
int BeginRewrite(Scan& scan, FileHandle old, std::size_t recordsBefore, JobFileWrite& write) {
  if (int error = BeginJobFileWrite(*scan.platform, scan.jobsPath, write); error != 0) {
    return error;
  }
  std::vector<char> buffer(kRecordReadBytes);
  const off_t end = static_cast<off_t>(recordsBefore * kJobRecordBytes);
  for (off_t at = 0; at < end;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(old, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    if (int error = WriteJobFileBytes(write, {buffer.data(), static_cast<std::size_t>(got)});
        error != 0) {
      return error;
    }
    at += got;
  }
  return 0;
}

// The bytes of a record that a run changes: its last and its next run.
constexpr std::size_t kRunFieldsAt = offsetof(JobRecord, lastRunDate);
constexpr std::size_t kRunFieldsBytes = offsetof(JobRecord, commandPath) - kRunFieldsAt;

// Gives a record in the new file its last and next run back.
int PutRunFieldsBack(FileHandle file, const PlannedJob& job) {
  const char* bytes = reinterpret_cast<const char*>(&job.before) + kRunFieldsAt;
  const off_t at = static_cast<off_t>((job.number - 1) * kJobRecordBytes + kRunFieldsAt);
  for (std::size_t done = 0; done < kRunFieldsBytes;) {
    const ssize_t n =
        ::pwrite(file, bytes + done, kRunFieldsBytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// At most --max-jobs jobs of the schedule run at once: of the due jobs
// beyond them, the latest due, the records get their run fields back in the
// new file before its rename, so that a later scan starts them. 0 or errno.
int KeepToTheLimit(Scan& scan, JobFileWrite& write, bool rewriting,
                   std::vector<PlannedJob>& planned) {
  const long room = std::max(0L, static_cast<long>(scan.options.maxJobs) - scan.running);
  if (static_cast<long>(planned.size()) <= room) return 0;
  std::vector<WallClock> due;
  for (const PlannedJob& job : planned) due.push_back(job.due);
  const std::vector<bool> starts = EarliestDueWithin(due, static_cast<std::size_t>(room));
  long waiting = 0;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    PlannedJob& job = planned[i];
    if (starts[i]) continue;
    ++waiting;
    if (job.entry.trigger == "late") {
      // Left in the starts file as not started: the next scan tries again.
      scan.starts.push_back(job.entry);
    } else if (rewriting) {
      if (int error = PutRunFieldsBack(write.replace.Handle(), job); error != 0) return error;
    }
    ::close(job.launch.lockHandle);
    job.launch.lockHandle = -1;
    CloseCommand(job.launch);
  }
  std::vector<PlannedJob> kept;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (starts[i]) kept.push_back(std::move(planned[i]));
  }
  planned = std::move(kept);
  AddRunLine(scan.log, scan.now,
             std::to_string(waiting) + (waiting == 1 ? " due job waits" : " due jobs wait") +
                 " for a later scan: at most " + std::to_string(scan.options.maxJobs) +
                 " jobs of this schedule run at once (--max-jobs), " +
                 std::to_string(scan.running) + " run now");
  return 0;
}

// The starts file: the earlier starts still in flight and this scan's.
int SaveStarts(Scan& scan, const std::vector<PlannedJob>& planned) {
  if (planned.empty() && !scan.startsChanged) return 0;
  std::vector<StartEntry> entries = scan.starts;
  for (const PlannedJob& job : planned) entries.push_back(job.entry);
  if (int error = SaveStartEntries(scan.startsPath, entries); error != 0) return error;
  scan.starts = std::move(entries);
  scan.startsChanged = false;
  return 0;
}

// Whether the scan passes a record by as it lies: not due, or, for --run,
// not the job asked for.
bool PassesBy(const Scan& scan, std::size_t number, const JobRecord& record, std::int64_t nowKey) {
  if (scan.options.mode == RunnerOptions::Mode::kRun) {
    return number != static_cast<std::size_t>(scan.options.runNumber);
  }
  return scan.late.empty() && SurelyNotDue(record, nowKey);
}

// Reads, decides and, where a record changes, writes the new file as it goes,
// so that a schedule of any size takes the same memory. 0, or the exit code.
int ScanRecords(Scan& scan, FileHandle jobs, std::vector<PlannedJob>& planned) {
  RecordReader reader(*scan.platform, jobs);
  const std::int64_t nowKey = NotDueKey(scan.now);
  const bool byHand = scan.options.mode == RunnerOptions::Mode::kRun;
  JobFileWrite write(*scan.platform);
  bool rewriting = false;
  std::size_t number = 0;
  JobRecord record;
  std::string writeFailure;
  auto writeFailed = [&](long result) {
    if (result == static_cast<long>(kJobRecordBytes)) return false;
    writeFailure = result < 0 ? std::strerror(static_cast<int>(-result)) : "disk full";
    return true;
  };
  for (;;) {
    const std::uint8_t* in = reader.TakeInPlace(kJobRecordBytes);
    long got = static_cast<long>(kJobRecordBytes);
    if (in != nullptr) {
      // Most records are not due: looked at where they lie, copied by none
      // but the writer, when there is one.
      const JobRecord& lying = *reinterpret_cast<const JobRecord*>(in);
      if (PassesBy(scan, number + 1, lying, nowKey)) {
        ++number;
        if (rewriting && writeFailed(WriteJobRecord(write, lying))) break;
        continue;
      }
      std::memcpy(static_cast<void*>(&record), in, kJobRecordBytes);
    } else {
      got = reader.Read(&record, kJobRecordBytes);
    }
    if (got < 0) {
      return RefuseSchedule(scan, "unreadable", std::strerror(static_cast<int>(-got)));
    }
    if (got < static_cast<long>(kJobRecordBytes)) {
      // A fragment after the last whole record stays as it is.
      if (rewriting && got > 0) {
        if (long flushed = FlushJobRecords(write); flushed != 0 && writeFailed(flushed)) break;
        const int error = WriteJobFileBytes(
            write, {reinterpret_cast<const char*>(&record), static_cast<std::size_t>(got)});
        if (error != 0) writeFailure = std::strerror(error);
      }
      break;
    }
    ++number;
    if (PassesBy(scan, number, record, nowKey)) {
      if (rewriting && writeFailed(WriteJobRecord(write, record))) break;
      continue;
    }
    const RunDecision decision = byHand ? RunNowDecision(record) : DecideRun(record, scan.now);
    bool ran = false;
    if (decision.verdict != RunVerdict::kNotDue || decision.changesRecord) {
      ran = decision.verdict != RunVerdict::kNotDue
                ? HandleDue(scan, number, record, decision, planned)
                : NoteCountedBack(scan, number, record, decision);
      if (!scan.failure.empty()) {
        writeFailure = scan.failure;
        break;
      }
    }
    if (!scan.late.empty()) MeetLate(scan, number, record, ran, planned);
    if (!scan.failure.empty()) {
      writeFailure = scan.failure;
      break;
    }
    if (!scan.dryRun && decision.changesRecord) {
      JobRecord changed = record;
      ApplyRunDecision(changed, decision, scan.now, ran);
      if (!rewriting && std::memcmp(&changed, &record, kJobRecordBytes) != 0) {
        if (int error = BeginRewrite(scan, jobs, number - 1, write); error != 0) {
          writeFailure = std::strerror(error);
          break;
        }
        rewriting = true;
      }
      record = changed;
    }
    if (rewriting && writeFailed(WriteJobRecord(write, record))) break;
  }
  if (writeFailure.empty() && !scan.dryRun) {
    if (std::string more = MoreRefusalsLine(scan.told); !more.empty()) {
      AddRunLine(scan.log, scan.now, more);
    }
    // The late starts whose record the scan did not meet: the job was
    // deleted or changed past knowing since.
    for (const auto& [runName, entry] : scan.late) {
      AddRunLine(scan.log, scan.now,
                 "job " + std::to_string(entry.number) +
                     ": not started late: JOBS.CMD no longer has it; the scan that was to start "
                     "it was stopped");
      scan.startsChanged = true;
    }
    scan.late.clear();
  }
  if (writeFailure.empty() && rewriting) {
    if (long flushed = FlushJobRecords(write); flushed != 0) {
      writeFailure = std::strerror(flushed < 0 ? static_cast<int>(-flushed) : ENOSPC);
    }
  }
  if (writeFailure.empty() && !scan.dryRun) {
    if (int error = KeepToTheLimit(scan, write, rewriting, planned); error != 0) {
      writeFailure = std::strerror(error);
    }
  }
  if (writeFailure.empty() && !scan.dryRun) {
    // Before the rename that moves the jobs on: what is about to start, so
    // that the next scan can finish the starts of a scan stopped after it.
    if (int error = SaveStarts(scan, planned); error != 0) {
      writeFailure = "RUNS/" + std::string(kStartsFile) + ": " + std::strerror(error);
    }
  }
  if (!writeFailure.empty()) {
    AbandonJobFileWrite(write);
    ReleasePlanned(planned);
    planned.clear();
    return RefuseSchedule(scan, "not written back, nothing run", writeFailure);
  }
  if (rewriting) {
    if (int error = CommitJobFileWrite(write); error != 0) {
      AbandonJobFileWrite(write);
      ReleasePlanned(planned);
      planned.clear();
      return RefuseSchedule(scan, "not written back, nothing run", std::strerror(error));
    }
  }
  return 0;
}

// ---- The runs -------------------------------------------------------------------

// A scan's many jobs each hold a lock until their keepers take them over.
// Gives the limit as it was, for the jobs; 0 when it was not changed.
unsigned long RaiseHandleLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return 0;
  const unsigned long was = static_cast<unsigned long>(limit.rlim_cur);
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? was : 0;
}

// --once --wait: whether a job this scan started ended in a failure, as the
// history tells. An end from before `since` is an earlier run's; a job
// whose end is not there (a full disk kept it out) is not taken to have
// failed, which nothing tells.
bool AnyStartedJobFailed(const Scan& scan, const std::vector<PlannedJob>& planned,
                         std::time_t since) {
  std::vector<JobIdentity> jobs;
  for (const PlannedJob& job : planned) {
    if (job.started) jobs.push_back({job.launch.shownName, job.launch.command});
  }
  for (const std::optional<HistoryEntry>& end : LastHistoryEntries(scan.runsFolder, jobs)) {
    const std::optional<std::time_t> start = end ? ParseIsoTime(end->start) : std::nullopt;
    if (start && *start + 1 >= since && end->error.empty() && IsFailure(*end)) return true;
  }
  return false;
}

// The writers' lock not taken: a home folder that is missing, or its lock
// file, named with what to do.
int RefuseLock(Scan& scan, int error) {
  Platform& platform = *scan.platform;
  const std::string lock = std::string(kScheduleLockName);
  const bool missing = error == ENOENT || error == ENOTDIR;
  const std::string reason =
      "the home folder cannot be locked: " +
      (missing ? std::string() : lock + (IsFileRefusal(error) ? " " : ": ")) + FileErrorText(error);
  std::string advice;
  if (missing) advice = "; set QUIRN to the folder of JOBS.CMD";
  if (IsFileRefusal(error)) {
    advice = std::string(error == EISDIR ? "; rm -r " : "; rm ") +
             ShownPath(platform, scan.home + lock) + " lets it run";
  }
  return Refuse(scan, reason,
                ShownPath(platform, scan.home.empty() ? "." : scan.home) + ": " + reason + advice);
}

// The lines the log could not take while the schedule was locked.
void FlushAfterLock(Scan& scan) {
  scan.log.mayWait = true;
  FlushRunLog(scan.log);
}

// The starts earlier scans listed: those that ended are dropped, those
// whose lock is held run on (and count against --max-jobs), a start whose
// keeper died is told, and one that never began is left for ScanRecords to
// start late, when it meets the job's record.
void LookAtStarts(Scan& scan) {
  std::vector<StartEntry> entries;
  if (!LoadStartEntries(scan.startsPath, entries)) {
    AddRunLine(scan.log, scan.now,
               "RUNS/" + std::string(kStartsFile) +
                   " is damaged: the starts it held that could not be read are not checked");
    scan.startsChanged = true;
  }
  const bool byHand = scan.options.mode == RunnerOptions::Mode::kRun;
  for (const StartEntry& entry : entries) {
    const std::string base = scan.runsFolder + "/" + entry.runName;
    const bool held = JobLockHeld(base + ".lock");
    if (held) ++scan.running;
    if (byHand) {  // --run only counts them; the next scan sees to them
      scan.starts.push_back(entry);
      continue;
    }
    const JobMark mark = ReadJobMark(base + std::string(kMarkSuffix));
    const bool ours = mark.token == entry.token;
    if (ours && mark.phase == MarkPhase::kEnded) {
      scan.startsChanged = true;
    } else if (held) {
      scan.starts.push_back(entry);
    } else if (ours) {
      AddRunLine(scan.log, scan.now,
                 "job " + std::to_string(entry.number) +
                     ": its keeper was stopped; how it ended is unknown");
      scan.startsChanged = true;
      scan.sawKilledScan = true;
    } else {
      scan.sawKilledScan = true;
      // The same job listed twice is started once.
      if (!scan.late.emplace(entry.runName, entry).second) scan.startsChanged = true;
    }
  }
}

// --run N: a job of that number, before anything is touched.
int CheckRunNumber(Scan& scan, FileHandle jobs) {
  struct stat st {};
  const long count = ::fstat(jobs, &st) == 0 ? static_cast<long>(st.st_size / kJobRecordBytes) : 0;
  if (scan.options.runNumber > count) {
    return RefuseCommandLine(
        *scan.platform, "runquirn",
        "--run " + std::to_string(scan.options.runNumber) + ": JOBS.CMD has " +
            (count == 1 ? std::string("1 job") : std::to_string(count) + " jobs") + ".",
        kUsage);
  }
  return 0;
}

// --run N: room for it under --max-jobs.
int CheckRunRoom(Scan& scan) {
  if (scan.running >= scan.options.maxJobs) {
    const std::string reason = "job " + std::to_string(scan.options.runNumber) +
                               " not started by hand: " + std::to_string(scan.running) +
                               " jobs of this schedule run, at most " +
                               std::to_string(scan.options.maxJobs) + " at once (--max-jobs)";
    return Refuse(scan, reason);
  }
  return 0;
}

// How long a scan waits for its keepers to say whether their jobs started.
constexpr int kStartReportSeconds = 30;

// Reads every keeper's start report to its end.
void ReadStartReports(std::vector<PlannedJob>& planned) {
  std::vector<std::string> said(planned.size());
  timespec begun{};
  ::clock_gettime(CLOCK_MONOTONIC, &begun);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> whose;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      if (planned[i].report < 0) continue;
      fds.push_back({planned[i].report, POLLIN, 0});
      whose.push_back(i);
    }
    if (fds.empty()) break;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long left = kStartReportSeconds * 1000L - (now.tv_sec - begun.tv_sec) * 1000L -
                      (now.tv_nsec - begun.tv_nsec) / 1000000L;
    if (left <= 0) break;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      PlannedJob& job = planned[whose[k]];
      char buffer[512];
      const ssize_t n = ::read(job.report, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // A keeper says one line; a process that kept a copy of its end
      // must not keep the scan waiting for the pipe's end.
      if (n > 0 && said[whose[k]].size() < 4096) {
        said[whose[k]].append(buffer, static_cast<std::size_t>(n));
        if (said[whose[k]].find('\n') == std::string::npos) continue;
      }
      ::close(job.report);
      job.report = -1;
    }
  }
  for (std::size_t i = 0; i < planned.size(); ++i) {
    PlannedJob& job = planned[i];
    if (!job.failure.empty()) continue;
    if (job.report >= 0) {
      // No word in all that time: the keeper lives and holds the lock, so
      // the job counts as started.
      ::close(job.report);
      job.report = -1;
      job.started = true;
      continue;
    }
    const StartReport report = ParseStartReport(said[i]);
    if (report.kind == StartReport::Kind::kStarted) {
      job.started = true;
    } else if (report.kind == StartReport::Kind::kNotStarted) {
      job.failure = report.reason;
    } else if (ReadJobMark(job.launch.markPath).token == job.entry.token) {
      // The keeper died after it marked the start: whether the job ran is
      // unknown, and a run that may have taken place is not put back.
      job.started = true;
    } else {
      job.failure = "its keeper ended before the job's start";
    }
  }
}

// Waits, at most `seconds`, until no one holds the lock at `lockPath`.
void WaitForLockFree(const std::string& lockPath, int seconds) {
  for (int waited = 0; waited < seconds * 100 && JobLockHeld(lockPath); ++waited) {
    ::usleep(10000);
  }
}

// Starts the keepers and learns from each whether its job started.
void StartPlanned(Scan& scan, std::vector<PlannedJob>& planned) {
  for (PlannedJob& job : planned) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) == 0) {
      job.launch.startReport = report[1];
      job.report = report[0];
    }
    const bool keeper = StartKeeper(*scan.platform, job.launch, &scan.log);
    if (job.launch.startReport >= 0) ::close(job.launch.startReport);
    job.launch.startReport = -1;
    ::close(job.launch.lockHandle);
    job.launch.lockHandle = -1;
    CloseCommand(job.launch);
    if (!keeper) {
      job.failure = "no keeper process";
      if (job.report >= 0) ::close(job.report);
      job.report = -1;
    }
  }
  ReadStartReports(planned);
  for (const PlannedJob& job : planned) {
    if (!job.started) continue;
    const std::string label = JobLabel(job.number, job.before);
    if (job.entry.trigger == "late") {
      AddRunLine(scan.log, scan.now,
                 label + " started late: the scan that was to start it was stopped");
    } else if (job.entry.trigger == "manual") {
      AddRunLine(scan.log, scan.now, label + " started by hand");
    }
  }
}

// The schedule written again, the run fields of the jobs in `back` as they
// were before this scan. 0 or errno.
int WriteRunsBack(Scan& scan, const std::vector<const PlannedJob*>& back) {
  OwnedFile jobs(*scan.platform);
  if (int error = jobs.OpenForReading(scan.jobsPath); error != 0) return error;
  JobFileWrite write(*scan.platform);
  if (int error = BeginJobFileWrite(*scan.platform, scan.jobsPath, write); error != 0) {
    return error;
  }
  std::vector<char> buffer(kRecordReadBytes);
  int error = 0;
  for (off_t at = 0; error == 0;) {
    const ssize_t got = ::pread(jobs.Handle(), buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    error = WriteJobFileBytes(write, {buffer.data(), static_cast<std::size_t>(got)});
    at += got;
  }
  for (const PlannedJob* job : back) {
    if (error == 0) error = PutRunFieldsBack(write.replace.Handle(), *job);
  }
  if (error == 0) error = CommitJobFileWrite(write);
  if (error != 0) AbandonJobFileWrite(write);
  return error;
}

// A job whose start failed gets its last and next run back, under the same
// turn of the lock, so that a later scan starts it: never lost, and, since
// it did not run, not run twice. The scan then ends with exit 1.
void PutBackFailedRuns(Scan& scan, const std::vector<PlannedJob>& planned) {
  std::vector<const PlannedJob*> back;
  for (const PlannedJob& job : planned) {
    if (job.started) continue;
    const std::string label = JobLabel(job.number, job.before);
    if (job.entry.trigger == "late") {
      // Left in the starts file: the next scan tries again.
      scan.problems.push_back(label + " not started late: " + job.failure +
                              "; the next scan tries again");
      AddRunLine(scan.log, scan.now, scan.problems.back());
      continue;
    }
    back.push_back(&job);
  }
  if (back.empty()) return;
  // The keeper of a start that failed, or its log writer, may hold the
  // job's lock a moment longer: until it lets go, the next scan would take
  // the job put back for still running and move its slot on.
  for (const PlannedJob* job : back) WaitForLockFree(job->lockPath, kStartReportSeconds);
  const int error = WriteRunsBack(scan, back);
  std::vector<StartEntry> entries;
  for (const StartEntry& entry : scan.starts) {
    const bool putBack =
        error == 0 && std::any_of(back.begin(), back.end(), [&](const PlannedJob* j) {
          return j->entry.token == entry.token;
        });
    if (!putBack) entries.push_back(entry);
  }
  for (const PlannedJob* job : back) {
    const std::string label = JobLabel(job->number, job->before);
    if (error == 0) {
      scan.problems.push_back(label + " not started: " + job->failure +
                              "; its last and next run are put back for a later scan");
    } else {
      // Left in the starts file, the next scan starts it late.
      scan.problems.push_back(label + " not started: " + job->failure +
                              "; its run could not be put back (" + std::strerror(error) +
                              "), so the next scan starts it late");
    }
    AddRunLine(scan.log, scan.now, scan.problems.back());
  }
  if (error == 0 && entries.size() != scan.starts.size()) {
    if (int saved = SaveStartEntries(scan.startsPath, entries); saved == 0) {
      scan.starts = std::move(entries);
    } else {
      // The next scan finds each record as it was before, and drops its start.
      scan.problems.push_back("RUNS/" + std::string(kStartsFile) +
                              " not written: " + std::strerror(saved));
    }
  }
}

int Run(Scan& scan) {
  Platform& platform = *scan.platform;
  std::vector<PlannedJob> planned;
  const std::time_t startedAt = std::time(nullptr);
  {
    // Every writer of JOBS.CMD takes turns on this lock from its read to its
    // rename; a dry run writes nothing and takes none.
    OwnedFile folderLock(platform);
    if (int code = RefuseUnsafeHome(scan); code != 0) return code;
    if (!scan.dryRun) {
      if (int error = LockScheduleFolder(platform, scan.home, folderLock); error != 0) {
        return RefuseLock(scan, error);
      }
      // Under this lock the scan never waits for the log, which others may hold.
      scan.log.mayWait = false;
    }
    // The clock is read once the turn is ours, so that two scans started
    // together both decide at the time they read the file.
    scan.now = scan.options.at.empty() ? LocalWallClock(std::time(nullptr))
                                       : *ParseWallClock(scan.options.at);

    OwnedFile jobs(platform);
    if (int error = jobs.OpenForReading(scan.jobsPath); error != 0) {
      if (error == ENOENT && scan.options.mode == RunnerOptions::Mode::kRun) {
        return RefuseCommandLine(
            platform, "runquirn",
            "--run " + std::to_string(scan.options.runNumber) + ": there is no JOBS.CMD.", kUsage);
      }
      if (error == ENOENT) return 0;  // no schedule: nothing to run
      // A link of another user's, or no file at all: refused for what it is.
      if (IsFileRefusal(error)) return RefuseSchedule(scan, "refused", FileErrorText(error));
      return RefuseSchedule(scan, "unreadable", FileErrorText(error));
    }
    if (TrustVerdict verdict = ScheduleVerdict(scan, jobs.Handle()); !verdict.Trusted()) {
      return RefuseSchedule(scan, "refused", verdict.reason, verdict.advice);
    }
    if (scan.options.mode == RunnerOptions::Mode::kRun) {
      if (int code = CheckRunNumber(scan, jobs.Handle()); code != 0) return code;
    }
    if (!scan.dryRun) {
      int makeError = 0;
      if (std::string problem = PrepareRunsFolder(scan, makeError); !problem.empty()) {
        if (makeError == 0) return Refuse(scan, "nothing run: " + problem);
        // The folder's name, the reason and the right to get, as every
        // program of the suite tells a file it cannot make.
        const std::string line = PathReportLine(platform, {.program = "runquirn",
                                                           .dosName = scan.runsFolder,
                                                           .error = makeError,
                                                           .use = FileUse::kCreate,
                                                           .what = "cannot be made, nothing run"});
        return Refuse(scan, "nothing run: " + problem, line.substr(std::strlen("runquirn: ")));
      }
    }
    if (!scan.dryRun) LookAtStarts(scan);
    if (scan.options.mode == RunnerOptions::Mode::kOnce) LoadToldRefusals(scan.toldPath, scan.told);
    if (scan.options.mode == RunnerOptions::Mode::kRun) {
      if (int code = CheckRunRoom(scan); code != 0) return code;
    }
    {
      // A thousand due jobs in one folder read it once.
      KeptNameLookups keep(platform, scan.names);
      if (int code = ScanRecords(scan, jobs.Handle(), planned); code != 0) return code;
    }
    FlushRunLog(scan.log);
    // Started while the turn is still ours, so that a scan after this one
    // finds every started job's lock held, and a run that did not start is
    // put back before anyone else reads the file.
    StartPlanned(scan, planned);
    PutBackFailedRuns(scan, planned);
    if (scan.sawKilledScan) {
      if (std::optional<std::string> host = platform.HostPath(scan.jobsPath)) {
        ClearAbandonedReplaces(*host);
      }
      SweepStateLeftovers(scan.runsFolder);
    }
    if (scan.options.mode == RunnerOptions::Mode::kOnce) {
      if (int error = SaveToldRefusals(scan.toldPath, scan.told); error != 0) {
        scan.problems.push_back("RUNS/" + std::string(kToldFile) + " not written: " +
                                std::strerror(error) + "; refused records may be told again");
        AddRunLine(scan.log, scan.now, scan.problems.back());
      }
    }
    FlushRunLog(scan.log);
  }
  FlushAfterLock(scan);
  for (const std::string& problem : scan.problems) {
    PutErr(*scan.platform, "runquirn: " + problem + "\n");
  }
  if (!scan.problems.empty()) return 1;
  if (scan.options.mode == RunnerOptions::Mode::kRun && scan.options.wait && !planned.empty()) {
    std::string problem;
    const PlannedJob& job = planned.front();
    const int code = WaitForRunNow(job.lockPath, job.launch.markPath, job.entry.token, problem);
    if (code >= 0) return code;
    PutErr(*scan.platform, "runquirn: " + JobLabel(job.number, job.before) + ": " + problem + "\n");
    return 1;
  }
  if (scan.options.wait) {
    for (const PlannedJob& job : planned) {
      if (job.started) WaitForKeeper(job.lockPath);
    }
    if (AnyStartedJobFailed(scan, planned, startedAt)) return kJobFailedExit;
  }
  return 0;
}

std::string AbsoluteHome(Platform& platform, const std::string& home) {
  const std::string host = platform.HostPath(home.empty() ? "." : home).value_or(home);
  char resolved[PATH_MAX];
  if (::realpath(host.c_str(), resolved) != nullptr) return resolved;
  return host;
}

}  // namespace

int RunRunquirn(Platform& platform, int argc, char** argv) {
  switch (FindCommonRequest(argc, argv)) {
    case CommonRequest::kHelp: return AnswerHelp(platform, HelpText());
    case CommonRequest::kVersion: return AnswerVersion(platform, "runquirn");
    case CommonRequest::kNone: break;
  }
  if (AsksForExport(argc, argv)) return RunExportCommand(platform, argc, argv);
  if (AsksForPlan(argc, argv)) return RunPlanCommand(platform, argc, argv, kUsage);
  Scan scan;
  scan.platform = &platform;
  if (ProgramStep step = ReadOptions(platform, argc, argv, scan.options); step.ends) {
    return step.exitCode;
  }
  if (scan.options.mode == RunnerOptions::Mode::kStatus) {
    const std::string home = MakeHomeDir(platform.GetEnv("QUIRN"));
    return ShowStatus(platform, home + "JOBS.CMD", AbsoluteHome(platform, home), scan.options.json);
  }
  scan.dryRun = scan.options.mode == RunnerOptions::Mode::kDue;
  scan.home = MakeHomeDir(platform.GetEnv("QUIRN"));
  scan.homeAbsolute = AbsoluteHome(platform, scan.home);
  scan.runsFolder = scan.homeAbsolute + "/" + std::string(kRunsFolder);
  scan.jobsPath = scan.home + "JOBS.CMD";
  scan.toldPath = scan.runsFolder + "/" + std::string(kToldFile);
  scan.startsPath = scan.runsFolder + "/" + std::string(kStartsFile);
  scan.told.clock = static_cast<std::int64_t>(std::time(nullptr));
  scan.log = RunLog{&platform, scan.home + "QRN.LOG", {}};
  scan.now = LocalWallClock(std::time(nullptr));
  scan.judge = MakeTrustJudge();
  if (!scan.dryRun) scan.openFilesLimit = RaiseHandleLimit();
  const int code = Run(scan);
  FlushAfterLock(scan);  // a scan refused under the lock
  return code;
}

}  // namespace quirn

#include "runner/runner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "cli/command_line.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "hostfs/file_hold.h"
#include "hostfs/record_stream.h"
#include "runner/job_launch.h"
#include "runner/run_log.h"
#include "schedule/job_file.h"
#include "schedule/next_run.h"

namespace quirn {

namespace {

constexpr std::string_view kUsage =
    "Usage: runquirn --once [--wait] [--max-minutes M]\n"
    "       runquirn --due [--at \"YYYY-MM-DD HH:MM:SS\"]\n"
    "       runquirn --help | -h | --version";
constexpr std::string_view kSynopses[] = {"--once [--wait] [--max-minutes M]",
                                          "--due [--at \"YYYY-MM-DD HH:MM:SS\"]"};
constexpr HelpItem kHelpItems[] = {
    {"--once",
     "one scan: the due jobs get their new last-run and\n"
     "next-run fields, then start in the background; each\n"
     "job's end is logged in QRN.LOG"},
    {"--wait", "with --once: return when the started jobs have ended"},
    {"--max-minutes M",
     "stop a job still running after M minutes, all its\n"
     "processes (SIGTERM, then SIGKILL 30 s later);\n"
     "QUIRN_MAX_MINUTES is the default, 0 no limit"},
    {"--due", "list what a scan would do now, writing nothing"},
    {"--at TIME", "with --due: at this local time instead of now"},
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
    if (word == "--once" || word == "--due") {
      const auto mode = word == "--once" ? RunnerOptions::Mode::kOnce : RunnerOptions::Mode::kDue;
      if (options.mode != RunnerOptions::Mode::kNone && options.mode != mode) {
        return refuse("--once and --due do not go together.");
      }
      options.mode = mode;
    } else if (word == "--wait") {
      options.wait = true;
    } else if (word == "--max-minutes" || word == "--at") {
      if (i + 1 >= argc) return refuse(std::string(word) + " needs a value.");
      const std::string_view value = argv[++i];
      if (word == "--at") {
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
    } else if (IsOptionWord(word)) {
      return EndRun(RefuseOption(platform, "runquirn", word, kUsage));
    } else {
      return refuse("runquirn takes no words: " + std::string(word) + ".");
    }
  }
  if (options.mode == RunnerOptions::Mode::kNone) return refuse("say --once or --due.");
  if (options.mode == RunnerOptions::Mode::kDue && (options.wait || options.maxMinutesGiven)) {
    return refuse("--wait and --max-minutes go with --once.");
  }
  if (options.mode == RunnerOptions::Mode::kOnce && atGiven) return refuse("--at goes with --due.");
  if (options.mode == RunnerOptions::Mode::kOnce && !options.maxMinutesGiven) {
    if (std::optional<std::string> value = platform.GetEnv("QUIRN_MAX_MINUTES");
        value && !value->empty()) {
      const std::optional<int> minutes = ParseMinutes(*value);
      if (!minutes) return refuse("QUIRN_MAX_MINUTES is not a count of minutes: " + *value + ".");
      options.maxMinutes = *minutes;
    }
  }
  if (options.mode == RunnerOptions::Mode::kOnce) {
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
  std::map<std::pair<gid_t, uid_t>, bool> groupAnswers;  // asked once a scan
  bool dryRun = false;
  std::string failure;               // what stops the scan before anything is written or run
  unsigned long openFilesLimit = 0;  // the jobs' limit of open files, 0 as the scan's
};

bool GroupHasOthersCached(Scan& scan, gid_t group, uid_t owner) {
  const auto key = std::make_pair(group, owner);
  auto it = scan.groupAnswers.find(key);
  if (it == scan.groupAnswers.end()) {
    it = scan.groupAnswers.emplace(key, GroupHasOtherMembers(group, owner)).first;
  }
  return it->second;
}

std::string TrustProblemOf(Scan& scan, const struct stat& st, bool rootMayOwn) {
  return TrustProblem(st, ::geteuid(), rootMayOwn,
                      [&](gid_t g, uid_t u) { return GroupHasOthersCached(scan, g, u); });
}

// The schedule's own file, as opened: the file layer has already refused a
// symbolic link of another user on its name or on the way to it.
std::string ScheduleProblem(Scan& scan, FileHandle handle) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return std::strerror(errno);
  return TrustProblemOf(scan, st, false);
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
int RefuseSchedule(Scan& scan, const std::string& what, const std::string& problem) {
  const std::string path = ShownPath(*scan.platform, scan.jobsPath);
  std::string advice;
  if (problem == "writable by others") advice = "; chmod o-w " + path + " lets it run";
  if (problem.starts_with("writable by its group")) advice = "; chmod g-w " + path + " lets it run";
  if (problem == "owned by another user") advice = "; only its owner's scan runs it";
  return Refuse(scan, "JOBS.CMD " + what + ": " + problem,
                path + ": " + what + ": " + problem + advice);
}

// RUNS in the home folder, made when missing; it must be the user's own
// folder, not a link, so that no one else can place or read a job's files.
// A RUNS that cannot be made sets `makeError` too, for the advice on stderr.
std::string PrepareRunsFolder(Scan& scan, int& makeError) {
  if (::mkdir(scan.runsFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    makeError = errno;
    return "RUNS cannot be made: " + std::string(std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(scan.runsFolder.c_str(), &st) != 0) {
    return "RUNS: " + std::string(std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return "RUNS is not a folder of this user's that only this user can write";
  }
  return {};
}

// ---- One job ------------------------------------------------------------------

struct PlannedJob {
  JobLaunch launch;
  std::string lockPath;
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
  const std::optional<std::string> host = scan.platform->HostPath(dosName);
  if (!host) return "the drive of " + TrimmedText(dosName) + " is not set (QUIRN_DRIVE_X)";
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) {
    return "command file " + TrimmedText(*host) + ": " + std::strerror(errno);
  }
  if (std::string problem = TrustProblemOf(scan, st, true); !problem.empty()) {
    return "command file " + TrimmedText(*host) + " refused: " + problem;
  }
  const std::size_t slash = host->rfind('/');
  launch.folder = slash == 0 ? "/" : host->substr(0, slash);
  launch.argv.clear();
  if (::access(host->c_str(), X_OK) != 0) {
    const std::optional<std::string> batch = scan.platform->GetEnv("QUIRN_BATCH");
    launch.argv = SplitBlanks(batch.value_or(""));
    if (launch.argv.empty()) {
      return "command file " + TrimmedText(*host) + " is not executable and QUIRN_BATCH is not set";
    }
  }
  launch.argv.push_back(*host);
  return {};
}

// Whether a keeper holds the job's lock now, for a dry run, which takes no lock.
bool KeeperHolds(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Takes the job's lock for this run: -1 when a keeper of an earlier run holds
// it (the job is still running), else the handle, or -2 with errno set.
int TakeJobLock(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -2;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    errno = error;
    return error == EWOULDBLOCK ? -1 : -2;
  }
  return fd;
}

std::string NextRunText(const RunDecision& decision) {
  // The reason says why when the next slot lies beyond 2079.
  return decision.nextRun ? FormatWallClock(*decision.nextRun) : "never";
}

// ---- The records -----------------------------------------------------------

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
  std::string setBack = decision.clockSetBack ? "; the clock was set back" : "";
  std::string next = "; next run " + NextRunText(decision) + setBack;
  if (decision.verdict == RunVerdict::kRefused) {
    note(label + " refused, left unchanged: " + decision.reason);
    return false;
  }
  if (decision.verdict == RunVerdict::kMissed) {
    note(label + " missed: " + decision.reason + next);
    return false;
  }
  PlannedJob job;
  if (std::string problem = PrepareCommand(scan, record, job.launch); !problem.empty()) {
    note(label + " not run: " + problem + next);
    return false;
  }
  const std::string runName = JobRunName(record.description.View(), record.commandPath.View());
  job.lockPath = scan.runsFolder + "/" + runName + ".lock";
  if (scan.dryRun) {
    if (scan.options.at.empty() && KeeperHolds(job.lockPath)) {
      note(label + " missed: still running" + next);
    } else {
      note(label + " would run" + (decision.reason.empty() ? "" : " (" + decision.reason + ")") +
           next);
    }
    return false;
  }
  const int lock = TakeJobLock(job.lockPath);
  if (lock == -1) {
    note(label + " missed: still running" + next);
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
  planned.push_back(std::move(job));
  return true;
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

// Reads, decides and, where a record changes, writes the new file as it goes,
// so that a schedule of any size takes the same memory. 0, or the exit code.
int ScanRecords(Scan& scan, FileHandle jobs, std::vector<PlannedJob>& planned) {
  RecordReader reader(*scan.platform, jobs);
  const std::int64_t nowKey = NotDueKey(scan.now);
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
      if (SurelyNotDue(lying, nowKey)) {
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
    if (SurelyNotDue(record, nowKey)) {
      if (rewriting && writeFailed(WriteJobRecord(write, record))) break;
      continue;
    }
    const RunDecision decision = DecideRun(record, scan.now);
    if (decision.verdict != RunVerdict::kNotDue || decision.changesRecord) {
      const bool ran = decision.verdict != RunVerdict::kNotDue
                           ? HandleDue(scan, number, record, decision, planned)
                           : NoteCountedBack(scan, number, record, decision);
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
    }
    if (rewriting && writeFailed(WriteJobRecord(write, record))) break;
  }
  if (!writeFailure.empty()) {
    AbandonJobFileWrite(write);
    ReleasePlanned(planned);
    planned.clear();
    return RefuseSchedule(scan, "not written back, nothing run", writeFailure);
  }
  if (rewriting) {
    long flushed = FlushJobRecords(write);
    int error = flushed < 0 ? static_cast<int>(-flushed) : flushed > 0 ? ENOSPC : 0;
    if (error == 0) error = CommitJobFileWrite(write);
    if (error != 0) {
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

int Run(Scan& scan) {
  Platform& platform = *scan.platform;
  std::vector<PlannedJob> planned;
  {
    // Every writer of JOBS.CMD takes turns on this lock from its read to its
    // rename; a dry run writes nothing and takes none.
    OwnedFile folderLock(platform);
    if (!scan.dryRun) {
      if (int error = LockScheduleFolder(platform, scan.home, folderLock); error != 0) {
        const std::string reason =
            "the home folder cannot be locked: " + std::string(std::strerror(error));
        const bool missing = error == ENOENT || error == ENOTDIR;
        return Refuse(scan, reason,
                      ShownPath(platform, scan.home.empty() ? "." : scan.home) + ": " + reason +
                          (missing ? "; set QUIRN to the folder of JOBS.CMD" : ""));
      }
    }
    // The clock is read once the turn is ours, so that two scans started
    // together both decide at the time they read the file.
    scan.now = scan.options.at.empty() ? LocalWallClock(std::time(nullptr))
                                       : *ParseWallClock(scan.options.at);

    OwnedFile jobs(platform);
    if (int error = jobs.OpenForReading(scan.jobsPath); error != 0) {
      if (error == ENOENT) return 0;  // no schedule: nothing to run
      // A link of another user's, or no file at all: refused for what it is.
      if (IsFileRefusal(error)) return RefuseSchedule(scan, "refused", FileErrorText(error));
      return RefuseSchedule(scan, "unreadable", FileErrorText(error));
    }
    if (std::string problem = ScheduleProblem(scan, jobs.Handle()); !problem.empty()) {
      return RefuseSchedule(scan, "refused", problem);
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
    if (int code = ScanRecords(scan, jobs.Handle(), planned); code != 0) return code;
    FlushRunLog(scan.log);
    // Started while the turn is still ours, so that a scan after this one
    // finds every started job's lock held.
    for (PlannedJob& job : planned) {
      StartKeeper(platform, job.launch);
      ::close(job.launch.lockHandle);
      job.launch.lockHandle = -1;
    }
  }
  if (scan.options.wait) {
    for (const PlannedJob& job : planned) WaitForKeeper(job.lockPath);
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
  Scan scan;
  scan.platform = &platform;
  if (ProgramStep step = ReadOptions(platform, argc, argv, scan.options); step.ends) {
    return step.exitCode;
  }
  scan.dryRun = scan.options.mode == RunnerOptions::Mode::kDue;
  scan.home = MakeHomeDir(platform.GetEnv("QUIRN"));
  scan.homeAbsolute = AbsoluteHome(platform, scan.home);
  scan.runsFolder = scan.homeAbsolute + "/" + std::string(kRunsFolder);
  scan.jobsPath = scan.home + "JOBS.CMD";
  scan.log = RunLog{&platform, scan.home + "QRN.LOG", {}};
  scan.now = LocalWallClock(std::time(nullptr));
  if (!scan.dryRun) scan.openFilesLimit = RaiseHandleLimit();
  return Run(scan);
}

}  // namespace quirn

// Starting a job and keeping it: a keeper process of its own, outside the
// scan's session and holding none of its standard streams, starts the job in
// a session and process group of its own, keeps its output in the job's file
// in RUNS, enforces the time limit, and logs the start and the end. The
// keeper itself is keeper.h; the job's side of the fork is job_process.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quirn {

struct JobLaunch {
  int number = 0;               // the job's place in JOBS.CMD, from 1
  std::string shownName;        // for the log: the description as it shows
  std::string environmentName;  // QUIRN_JOB_DESCRIPTION

  // The record's command text as it shows, and what started the run
  // ("schedule", "late" or "manual"): both for the run's history line.
  std::string command;
  std::string trigger = "schedule";

  // The command's host path, after QUIRN_BATCH's words when it runs under
  // them; the job runs the handle, never the name.
  std::vector<std::string> argv;
  std::string folder;            // its command file's folder, as the log names it
  int commandHandle = -1;        // the command file, checked, opened once
  int folderHandle = -1;         // its folder, where the job starts
  bool commandIsScript = false;  // it begins "#!"
  bool underBatch = false;       // it runs under QUIRN_BATCH's words
  std::string home;              // QUIRN for the job: the home folder, absolute
  std::string outputPath;        // host path of the output file
  std::string outputName;        // the same as the log names it
  int lockHandle = -1;           // the job's lock, held from the scan's decision on
  std::string logPath;           // QRN.LOG, a DOS name
  int maxMinutes = 0;            // 0: no limit
  // QUIRN_LEFTOVERS=keep: what the job leaves behind runs on, and the run
  // lasts until its last process has ended; else it is stopped.
  bool keepLeftovers = false;
  // The scan's limit of open files before it raised its own for its many
  // job locks; the job gets it back.
  unsigned long openFilesLimit = 0;  // 0: as the scan has it
  std::string startToken;            // this start's mark, kept in the job's mark file
  std::string markPath;              // host path of the job's mark file in RUNS, empty for none
  int startReport = -1;              // where the keeper tells the scan whether the job started
};

// Starts the keeper, which takes over the lock (the caller then closes its
// own handle of it). False when no keeper could be started; the log says so:
// through `scanLog` when given (a scan holding the schedule's lock, which
// must not wait for the log), else at once.
struct RunLog;
bool StartKeeper(Platform& platform, const JobLaunch& launch, RunLog* scanLog = nullptr);

// Whether a keeper (or the job it left) holds the job's lock at
// `lockPath` now. Asks only: a scan taking the lock at the same moment is
// not turned away by the question.
bool JobLockHeld(const std::string& lockPath);

// Takes the job's lock at `lockPath` for a run: the handle, -1 when a
// keeper of an earlier run holds it (the job is still running), or -2 with
// errno set. The file is emptied, so that no one reads the last run's
// process as this one's.
int TakeJobLock(const std::string& lockPath);

// Waits until no keeper holds the lock file at `lockPath` (a host path).
void WaitForKeeper(const std::string& lockPath);

// The job's output file keeps the first kOutputLimit bytes, then this note.
inline constexpr std::string_view kOutputCutNote =
    "\n[runquirn: the output was cut here at 1 MiB]\n";

}  // namespace quirn

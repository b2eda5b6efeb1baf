// The history of the runs, RUNS/history.jsonl: one JSON line a run's end,
// appended whole under a lock of its own, the file turned over to
// history.jsonl.1 when it would pass 16 MiB, so that two files at most are
// kept. The keeper appends; --status, --run --wait and --once --wait read it
// from its end, so that a long history costs them no more than a short one.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quirn {

inline constexpr std::string_view kHistoryName = "history.jsonl";
inline constexpr std::string_view kOldHistoryName = "history.jsonl.1";
inline constexpr std::string_view kHistoryLockName = "history.lock";
// The file is turned over before a line would take it past this size.
inline constexpr long kHistoryLimit = 16L << 20;

// One line of the history. A job is known by its description and command,
// as its files in RUNS are, so that its history survives the editor's sort.
struct HistoryEntry {
  int job = 0;                       // its number in JOBS.CMD at the run
  std::string description;           // as it shows (UTF-8, trailing blanks cut)
  std::string command;               // the same
  std::string trigger = "schedule";  // "schedule" | "late" | "manual"
  std::string start;                 // ISO 8601 with the UTC offset
  std::string end;                   // the same
  double seconds = 0;
  std::optional<int> exitStatus;  // null for a signal or a run not started
  std::optional<int> signal;
  bool timeout = false;
  std::string output;  // "RUNS/NAME.out"; empty: null (no output kept)
  std::string error;   // why the run did not start; empty: it started
};

// An instant as the history writes it: "2026-12-23T01:00:30+01:00", local.
std::string IsoLocalTime(std::time_t instant);

// The line, '\n' included. Strings are escaped as JSON asks; bytes that are
// not UTF-8 become U+FFFD, so that every line is valid JSON.
std::string HistoryLine(const HistoryEntry& end);

// A line read back (without its '\n'); nullopt for one that is not a run's
// end (a torn line, another tool's line).
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

// Appends the line to `runsFolder`/history.jsonl, a host path. Empty on
// success, else what went wrong, for the log. Waits at most a few seconds
// for the history's lock; past that the line goes in without it (a single
// append), and the turn-over waits for the next run.
std::string AppendRunEnd(const std::string& runsFolder, const HistoryEntry& end);

// The history's ends from the newest back, across history.jsonl and then
// history.jsonl.1, until `visit` gives false. Reads in blocks from the end
// and takes no lock. False when no history file could be read at all.
bool ReadHistoryBackwards(const std::string& runsFolder,
                          const std::function<bool(const HistoryEntry&)>& visit);

// ---- The job's other files in RUNS ---------------------------------------------

// Before a run opens NAME.out: the last `keep` outputs stay, NAME.out.1 the
// one before the newest, NAME.out.(keep-1) the oldest. `keep` 1 or less
// keeps the newest alone. `outputPath` a host path.
void RotateOutputs(const std::string& outputPath, int keep);
// QUIRN_KEEP_OUTPUTS as a count (default 5, at most 100); `text` null when
// it is not set.
int KeepOutputsCount(const char* text);

// Written by the keeper into the job's lock file, which it holds, once the
// job has started: the job's process id and start. A lock held this way
// can be seen without taking it (an open file description lock).
struct JobRunning {
  long pid = 0;
  std::string start;  // ISO 8601 with the offset
};
void MarkJobRunning(int lockHandle, long pid, std::time_t start);
// The job of the lock file at `lockPath` while its keeper runs it, else
// nullopt. Takes no lock.
std::optional<JobRunning> ReadJobRunning(const std::string& lockPath);

// The newest end of each job of `jobs` (description and command as they
// show), found in one pass from the history's end that stops once every job
// has one; nullopt for a job the history does not hold.
struct JobIdentity {
  std::string description;
  std::string command;
};
std::vector<std::optional<HistoryEntry>> LastHistoryEntries(const std::string& runsFolder,
                                                            const std::vector<JobIdentity>& jobs);

// An instant as IsoLocalTime writes it, read back; nullopt for another form.
std::optional<std::time_t> ParseIsoTime(std::string_view text);

// The result as --status words it: "exit status 3", "killed by signal 9",
// "timeout", "not started: why".
std::string ResultText(const HistoryEntry& end);
// The result as the mail's X-Quirn-Result gives it: "exit 3", "signal 9",
// "timeout", "not started".
std::string ResultCode(const HistoryEntry& end);
// A failure: a non-zero exit, a signal, a timeout or a run not started.
bool IsFailure(const HistoryEntry& end);

}  // namespace quirn

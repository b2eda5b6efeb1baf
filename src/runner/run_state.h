// What the runner remembers between scans, in small files of RUNS: which
// refusals it has told (so that a bad record is logged once a day, not once
// a scan), which jobs a scan is about to start (so that the next scan starts
// those a killed scan left unstarted), and, for each job, how far its last
// start came (starting, started, ended and how). Every file is replaced
// whole by one atomic write, so a kill leaves the old content or the new.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/job_launch.h"
#include "schedule/job_record.h"

namespace quirn {

// The names in RUNS.
inline constexpr std::string_view kToldFile = "refusals.told";
inline constexpr std::string_view kStartsFile = "starts.list";
// A job's own mark file: its run name and this.
inline constexpr std::string_view kMarkSuffix = ".run";

// Replaces the file at `path` (a host path) by `bytes`: a new file beside
// it, written, flushed to the disk, renamed over the old one, and the folder
// flushed. 0 or the errno of the step that failed; on a failure the old
// file stands and no new file is left.
int ReplaceStateFile(const std::string& path, std::string_view bytes);
// Removes the new files that writes killed before their rename left in
// `folder`, once they are older than a live write could be.
void SweepStateLeftovers(const std::string& folder);
// The whole file, or false when it cannot be read (a missing file too).
bool ReadStateFile(const std::string& path, std::string& bytes);

// 64-bit FNV-1a, for a record's identity in the state files.
std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed = 14695981039346656037ull);
std::uint64_t RecordHash(const JobRecord& record);

// ---- Refusals told --------------------------------------------------------

// A refusal is told again after this long.
inline constexpr std::int64_t kRetellSeconds = 24 * 60 * 60;
// At most this many refusal lines a scan; one line then counts the rest.
inline constexpr int kMostRefusalLines = 20;

struct ToldRefusal {
  std::uint64_t key = 0;  // the record's number, bytes and reason
  std::int64_t at = 0;    // when it was told, seconds since the epoch
};

struct RefusalTelling {
  std::vector<ToldRefusal> before;  // as the file had them, ordered by key
  std::vector<ToldRefusal> now;     // this scan's refusals, in record order
  std::int64_t clock = 0;           // this scan's time
  int lines = 0;                    // refusal lines this scan wrote
  long more = 0;                    // refusals to tell beyond the lines
  bool changed = false;             // the file is to be written again
};

// Reads the file: an unreadable or damaged one counts as empty, so that the
// refusals are told again rather than never.
void LoadToldRefusals(const std::string& path, RefusalTelling& telling);
// Whether the refusal of record `number` for `reason` gets its line now;
// each refusal of the scan is passed once. A refusal that is due to be told
// but finds the scan's lines used up is counted in `more`, and counts as told.
bool TellRefusal(RefusalTelling& telling, std::size_t number, const JobRecord& record,
                 std::string_view reason);
// The line after the last refusal line, empty when none is needed.
std::string MoreRefusalsLine(const RefusalTelling& telling);
// Writes the file when it changed: 0 or the errno.
int SaveToldRefusals(const std::string& path, RefusalTelling& telling);

// ---- Jobs about to start ----------------------------------------------------

struct StartEntry {
  std::string token;    // this start's own mark, as the job's mark file holds it
  int number = 0;       // the job's place in JOBS.CMD when it was planned
  std::string trigger;  // "schedule", "late" or "manual"
  std::string runName;  // the job's name in RUNS (JobRunName)
  // The record before the scan changed it: a record that still has these
  // bytes was never written back, so the scan that planned it did not get
  // as far as its rename.
  std::uint64_t recordBefore = 0;
};

// False when the file is there but cannot be read or is damaged; entries
// then holds what could be read.
bool LoadStartEntries(const std::string& path, std::vector<StartEntry>& entries);
int SaveStartEntries(const std::string& path, const std::vector<StartEntry>& entries);
std::string StartEntriesText(const std::vector<StartEntry>& entries);
bool ParseStartEntries(std::string_view text, std::vector<StartEntry>& entries);
// A token no other start has.
std::string NewStartToken(int index);

// ---- A job's mark -------------------------------------------------------------

enum class MarkPhase { kNone, kStarting, kStarted, kEnded };

struct JobMark {
  MarkPhase phase = MarkPhase::kNone;
  std::string token;
  std::string result;  // when ended: "exit 3", "signal 9" or "timeout"
};

JobMark ReadJobMark(const std::string& path);
std::string JobMarkText(const JobMark& mark);
JobMark ParseJobMark(std::string_view text);

// How a run ended, as the mark keeps it, from a waitpid status.
std::string EndResult(int status, bool timedOut);
// The exit status that stands for a result, as timeout(1) gives them: the
// job's own, 128 + the signal's number, 124 for a timeout; -1 for none.
int ExitCodeOfResult(std::string_view result);

// The keeper's calls: before the job's fork, once its exec has succeeded,
// and at its end. The started mark also tells the scan, through the
// launch's start report, that the job runs; NotStartedReport tells it why
// not. A mark that cannot be written is logged by the keeper's caller.
// A job whose starting mark cannot be written is not started: the scan
// would take it for never begun and start it again. MarkProblem says why.
int MarkJobStarting(const JobLaunch& launch);
std::string MarkProblem(int error);
int MarkJobStarted(const JobLaunch& launch);
int MarkJobEnded(const JobLaunch& launch, int status, bool timedOut);
void ReportNotStarted(const JobLaunch& launch, std::string_view reason);

// What a keeper's start report said: the job started, it did not (why), or
// the keeper ended without a word.
struct StartReport {
  enum class Kind { kStarted, kNotStarted, kSilent } kind = Kind::kSilent;
  std::string reason;
};
StartReport ParseStartReport(std::string_view bytes);

}  // namespace quirn

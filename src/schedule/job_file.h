// JOBS.CMD as a whole: the records the editor's table holds, the records of
// a longer file beyond them, and a trailing fragment of less than a record,
// loaded and saved without a word to the user. The editor, ordxfer and the
// schedule's text listing and check read and write it through here.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "hostfs/file_hold.h"
#include "hostfs/file_stamp.h"
#include "hostfs/record_stream.h"
#include "platform/platform.h"
#include "schedule/job_record.h"

namespace quirn {

constexpr int kJobFileTableSize = 128;
constexpr std::size_t kJobRecordBytes = sizeof(JobRecord);

struct JobFile {
  JobRecord records[kJobFileTableSize];  // records[0..count-1], in file order
  int count = 0;
  // Whole records after the 128th, byte for byte.
  std::string beyond;
  // The bytes after the last whole record (fewer than 123), byte for byte.
  std::string trailing;
  // 0, or the host's error code that kept the file from being read whole;
  // what was read before the error stays.
  int error = 0;
  // False when no file of that name was there (no error then).
  bool present = false;
  // The file as it was when LoadJobFile read it, taken just before.
  FileStamp stamp;
};

// The records of `beyond`, counted.
inline std::size_t BeyondCount(const JobFile& file) { return file.beyond.size() / kJobRecordBytes; }
inline std::size_t JobFileRecordCount(const JobFile& file) {
  return static_cast<std::size_t>(file.count) + BeyondCount(file);
}
// Record i (from 0) of the whole file, in the table or beyond it.
JobRecord JobFileRecord(const JobFile& file, std::size_t i);

// Reads the file at `path` (a DOS name) into `file`; gives file.error. A
// file that is missing loads as an empty one; one that is there but cannot
// be opened for reading and writing (read-only, a folder, no permission) is
// an error, never an empty schedule.
int LoadJobFile(Platform& platform, const std::string& path, JobFile& file);

// JOBS.CMD read from its start to its end a run of records at a time, in a
// memory that does not grow with the file: for the programs that go through
// every job once (the listing and the check) however many there are. The
// file is opened for reading alone, so a read-only one is read too; anything
// that cannot be read (a folder, a pipe or a device, no permission) is an
// error.
constexpr std::size_t kJobFileRunRecords = 2048;
struct JobFileReader {
  explicit JobFileReader(Platform& p) : platform(&p), file(p) {}
  Platform* platform;
  OwnedFile file;
  std::unique_ptr<RecordReader> reader;
  std::unique_ptr<JobRecord[]> run;  // run[0..runCount-1]
  std::size_t runCount = 0;
  std::size_t firstIndex = 0;  // the file index (from 0) of run[0]
  // At the end: the bytes after the last whole record (fewer than 123).
  std::string trailing;
  int error = 0;         // 0, or the host's error code that ended the reading
  bool present = false;  // false when no file of that name was there
  bool atEnd = false;
};
// 0 or the host's error code, also kept in reader.error; a missing file
// gives 0 with present false, and no run.
int OpenJobFileReader(Platform& platform, const std::string& path, JobFileReader& reader);
// The next run of records: true when it holds at least one; false at the end
// (trailing then set) or on an error (reader.error; the runs before stay
// good).
bool ReadJobRun(JobFileReader& reader);
// Back to the first record, for another pass over the same open file (a
// rename over the name meanwhile does not reach it). 0 or the host's error.
int RewindJobFileReader(JobFileReader& reader);
// The one lock that every writer of JOBS.CMD (the editor's save, ordxfer,
// the runner) holds from reading the file to renaming the new one over it,
// so that a rename cannot slip between another writer's read and its
// rename: an exclusive flock on kScheduleLockName in the home folder, a
// file of the user's own that no one else may open (0600, made when
// missing, never through a link), so that no other user can take it and
// stop the schedule. Not the folder itself: anyone who may read the folder
// could lock that. `homeDir` is the home folder as MakeHomeDir gives it
// (empty for the current folder). It waits for a writer holding it; 0, or
// the host's error code (kErrorNotOwnFile, kErrorIsLink and the kind
// refusals for a lock file that is not the user's own plain file). The lock
// ends when `lock` is closed. In a folder where no lock file is there and
// none can be made, nothing can be written either: 0, and no lock held. Readers that write nothing
// (the listing, the check, a dry run) take none.
inline constexpr std::string_view kScheduleLockName = ".quirn.lock";
int LockScheduleFolder(Platform& platform, std::string_view homeDir, OwnedFile& lock);

// A new JOBS.CMD being written record by record: made beside the old one
// and renamed over it only by CommitJobFileWrite, so that on any failure,
// or when it is abandoned (its holder gone included), the old file stays as
// it was.
struct JobFileWrite {
  explicit JobFileWrite(Platform& p) : platform(&p), replace(p) {}
  Platform* platform;
  PendingReplace replace;
  std::unique_ptr<RecordWriter> records;  // gathers the records between writes
};

// Begin, the bytes write and commit give 0 or the host's error code; a
// failed commit leaves no new file. A write that failed leaves the new file
// for the caller to abandon.
int BeginJobFileWrite(Platform& platform, const std::string& path, JobFileWrite& write);
// One record: the bytes it took (fewer on a full disk), or -errno. The
// records are gathered and written many at once, so a failure may show at a
// later record, or at FlushJobRecords, as the record it hit would have told it.
long WriteJobRecord(JobFileWrite& write, const JobRecord& record);
// Room for the next record where the records are gathered, for the caller
// to fill before its next call: it counts as written by WriteJobRecord, a
// failure shown as that would show it. nullptr when WriteJobRecord must take
// the record instead (after a failure). The record gathered before stays
// readable where it lies until the next is placed.
JobRecord* PlaceJobRecord(JobFileWrite& write);
// Writes the records gathered: 0, or a failure as WriteJobRecord gives it.
// Before the file is committed, and before any other failure is reported.
long FlushJobRecords(JobFileWrite& write);
// All of `bytes`, however many writes it takes.
int WriteJobFileBytes(JobFileWrite& write, std::string_view bytes);
int CommitJobFileWrite(JobFileWrite& write);
void AbandonJobFileWrite(JobFileWrite& write);  // nothing once committed

// Writes `count` records, then `beyond` and `trailing` as they stand, as the
// whole new file at `path`. Gives 0 or the host's error code.
int SaveJobFile(Platform& platform, const std::string& path, const JobRecord* records, int count,
                std::string_view beyond = {}, std::string_view trailing = {});
inline int SaveJobFile(Platform& platform, const std::string& path, const JobFile& file) {
  return SaveJobFile(platform, path, file.records, file.count, file.beyond, file.trailing);
}

}  // namespace quirn

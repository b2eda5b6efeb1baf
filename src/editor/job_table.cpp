// The job table and JOBS.CMD: load, description list, sort, the window on a
// saved job, the save, and the transfer between a slot and the job form.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/program_report.h"
#include "editor/editor.h"
#include "editor/job_form.h"
#include "schedule/job_file.h"

namespace quirn {

namespace {

// The last-run fields of the job form, shown only.
constexpr int kFieldLastRunPoint = 7;
constexpr int kFieldLastRunHours = 8;
constexpr int kFieldLastRunMinutes = 9;
constexpr int kFieldLastRunSeconds = 10;

// A description as the list holds it: 30 characters, blank-padded. The
// length byte read from the file counts only up to the capacity.
void SetListEntry(Description& entry, const ShortString<30>& description) {
  MakeBlanks(entry, 30);
  std::string_view text = description.View();
  std::memcpy(entry.text, text.data(), text.size());
}

// Byte order; of two texts where one is the other's start, the shorter is less.
bool Less(const Description& a, const Description& b) {
  std::string_view x = a.View();
  std::string_view y = b.View();
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto cx = static_cast<unsigned char>(x[i]);
    auto cy = static_cast<unsigned char>(y[i]);
    if (cx != cy) return cx < cy;
  }
  return x.size() < y.size();
}

// Characters `first` to `first + count - 1` (from 1) of a text; a piece that
// lies beyond a shorter text is cut, and the form pads it with blanks.
template <std::size_t N>
std::string_view Piece(const ShortString<N>& s, std::size_t first, std::size_t count) {
  std::string_view text = s.View();
  if (first > text.size()) return {};
  return text.substr(first - 1, count);
}

// The prompt when JOBS.CMD changed on disk: R, K and Esc, in this order.
constexpr std::string_view kChangedFilePrompt =
    " Another program changed JOBS.CMD: R=replace it  K=keep, drop mine  Esc=back";
static_assert(kChangedFilePrompt.size() <= StatusMessage::kCapacity,
              "the prompt fits the status line");

constexpr ShortString<3> MakeChangedFileKeys() {
  ShortString<3> keys{};
  keys.length = 3;
  keys.text[0] = 'R';
  keys.text[1] = 'K';
  keys.text[2] = 27;
  return keys;
}
constexpr ShortString<3> kChangedFileKeys = MakeChangedFileKeys();

// A notice of the start that waits for the space bar: `text` cut or padded
// to 62 characters, then "...space bar".
void ShowSpaceBarNotice(EditorState& e, std::string text) {
  text.resize(63, ' ');
  text += "...space bar ";
  ShowStatusText(e, text);
  WaitForSpace(e.console, 0);
}

// What to do about the folder where QUIRN does not name it, or names the
// wrong one; nothing for a failure that another folder would not mend.
std::string_view QuirnHint(EditorState& e, int error) {
  if (error != ENOENT && error != ENOTDIR && error != EISDIR && error != EACCES && error != EPERM &&
      error != EROFS) {
    return {};
  }
  const std::optional<std::string> quirn = e.platform.GetEnv("QUIRN");
  if (quirn && !quirn->empty()) return "or set QUIRN to another folder";
  return "QUIRN is not set, so the current folder is used: set QUIRN to the folder of the schedule";
}

// One line on stderr, which stays on the screen once the editor has
// cleared it: the file, what went wrong, why, and what to do.
void TellOnStderr(EditorState& e, const PathReport& report) {
  e.platform.WriteErr(PathReportLine(e.platform, report) + "\n");
}

void TellOnStderr(EditorState& e, std::string_view what, int error, FileUse use) {
  const std::string dosName = JobFilePath(e);
  TellOnStderr(e, {.program = "setquirn",
                   .dosName = dosName,
                   .error = error,
                   .use = use,
                   .what = what,
                   .hint = QuirnHint(e, error)});
}

// A save that could not be made: the user learns it, and the run ends with 1.
void ReportSaveError(EditorState& e, int error) {
  TellOnStderr(e, "not saved, the file on disk is unchanged", error, FileUse::kCreate);
  e.exitCode = 1;
  if (e.leavingUnseen) return;  // stderr has it; a notice could not be seen
  ErrorChirp(e.console);
  ShowSpaceBarNotice(e, " JOBS.CMD not saved (error " + std::to_string(SystemErrorOf(error)) +
                            "): the file on disk is unchanged");
}

// The last-run and next-run fields, side by side in a record: the bytes the
// runner writes back after a scan, and no others.
constexpr std::size_t kRunFieldsFirst = offsetof(JobRecord, lastRunDate);
constexpr std::size_t kRunFieldsEnd = offsetof(JobRecord, commandPath);
static_assert(offsetof(JobRecord, nextRunTime) + sizeof(JobRecord::nextRunTime) == kRunFieldsEnd,
              "the run fields lie side by side");

const char* BytesOf(const JobRecord& record) { return reinterpret_cast<const char*>(&record); }

// Every byte of the two records the same, but in the run fields.
bool SameButRunFields(const char* a, const char* b) {
  return std::memcmp(a, b, kRunFieldsFirst) == 0 &&
         std::memcmp(a + kRunFieldsEnd, b + kRunFieldsEnd, kJobRecordSize - kRunFieldsEnd) == 0;
}

// A text as the form shows it: blanks at its end are only the form's padding.
template <std::size_t N>
std::string_view Shown(const ShortString<N>& s) {
  std::string_view text = s.View();
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Whether the user changed a loaded record: a form accepted unchanged pads
// its texts with blanks, which is no change of the job.
bool UserChanged(const JobRecord& now, const JobRecord& loaded) {
  return Shown(now.description) != Shown(loaded.description) ||
         Shown(now.frequency) != Shown(loaded.frequency) ||
         Shown(now.startTime) != Shown(loaded.startTime) ||
         Shown(now.endTime) != Shown(loaded.endTime) ||
         Shown(now.lastRunDate) != Shown(loaded.lastRunDate) ||
         Shown(now.lastRunTime) != Shown(loaded.lastRunTime) ||
         Shown(now.nextRunDate) != Shown(loaded.nextRunDate) ||
         Shown(now.nextRunTime) != Shown(loaded.nextRunTime) ||
         Shown(now.commandPath) != Shown(loaded.commandPath) || now.dayMask != loaded.dayMask;
}

// The runner's last-run and next-run fields of `theirs`, the record on disk,
// into `mine`, each pair unless the user changed it in the form since the
// load: a run made while the editor was open is then never undone by the
// save, and a next run the user typed stays the user's. The user's other
// fields are left as they are.
void TakeRunnersFields(JobRecord& mine, const JobRecord& loaded, const JobRecord& theirs) {
  if (Shown(mine.lastRunDate) == Shown(loaded.lastRunDate) &&
      Shown(mine.lastRunTime) == Shown(loaded.lastRunTime)) {
    mine.lastRunDate = theirs.lastRunDate;
    mine.lastRunTime = theirs.lastRunTime;
  }
  if (Shown(mine.nextRunDate) == Shown(loaded.nextRunDate) &&
      Shown(mine.nextRunTime) == Shown(loaded.nextRunTime)) {
    mine.nextRunDate = theirs.nextRunDate;
    mine.nextRunTime = theirs.nextRunTime;
  }
}

// The file on disk is the loaded one but in the run fields of its records.
bool OnlyRunFieldsDiffer(const JobTable& jobs, const JobFile& disk) {
  if (!disk.present || !jobs.loadedStamp.present || disk.count != jobs.loadedCount ||
      disk.beyond.size() != jobs.overflowRecords.size() || disk.trailing != jobs.trailingBytes) {
    return false;
  }
  for (int i = 0; i < disk.count; ++i) {
    if (!SameButRunFields(BytesOf(disk.records[i]), BytesOf(jobs.loadedRecords[i]))) return false;
  }
  for (std::size_t at = 0; at < disk.beyond.size(); at += kJobRecordSize) {
    if (!SameButRunFields(disk.beyond.data() + at, jobs.overflowRecords.data() + at)) return false;
  }
  return true;
}

}  // namespace

// Short enough for the status line before its "...space bar", whatever the
// count: a schedule of 10^15 jobs still fits.
std::string OverflowNotice(std::size_t jobs) {
  return " JOBS.CMD: " + std::to_string(jobs) + " jobs, 128 shown, the rest kept as is";
}

std::string FragmentNotice(std::size_t bytes) {
  return " JOBS.CMD: " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " after the last whole job, kept as is";
}

std::string JobFilePath(const EditorState& e) { return e.homeDir + std::string(kJobFileName); }

void LoadJobs(EditorState& e) {
  JobTable& jobs = e.jobs;
  jobs.changedFlag = false;
  JobFile file;
  e.loadError = LoadJobFile(e.platform, JobFilePath(e), file);
  jobs.loadedStamp = file.stamp;
  for (int i = 0; i < file.count; ++i) {
    jobs.slots[i + 1] = file.records[i];
    jobs.loadedRecords[i] = file.records[i];
    jobs.fileIndex[i + 1] = static_cast<std::int16_t>(i);
  }
  for (int i = file.count + 1; i <= kMaxJobs; ++i) jobs.fileIndex[i] = -1;
  jobs.loadedCount = file.count;
  jobs.jobCount = static_cast<std::uint8_t>(file.count);
  // Records beyond the table's 128 are kept as they are, to be written back.
  jobs.overflowRecords = std::move(file.beyond);
  jobs.trailingBytes = std::move(file.trailing);
}

void ReportLoadError(EditorState& e) {
  // The code goes right-aligned into the three places between the brackets.
  std::string code = std::to_string(SystemErrorOf(e.loadError));
  if (code.size() > 3) code = code.substr(code.size() - 3);
  code.insert(0, 3 - code.size(), ' ');
  StatusMessage& message = e.statusMessages[kMessageLoadError];
  std::memcpy(&message.At(13), code.data(), 3);
  TellOnStderr(e, "cannot be loaded", e.loadError, FileUse::kOpen);
  ErrorChirp(e.console);
  ShowStatus(e, kMessageLoadError);
  WaitForSpace(e.console, 0);
}

void ReportOverflow(EditorState& e) {
  std::size_t extra = e.jobs.overflowRecords.size() / kJobRecordSize;
  ShowSpaceBarNotice(e, OverflowNotice(kMaxJobs + extra));
}

void ReportTrailingBytes(EditorState& e) {
  ShowSpaceBarNotice(e, FragmentNotice(e.jobs.trailingBytes.size()));
}

void ReportHomeFolder(EditorState& e, int error) {
  const std::string folder = e.homeDir.empty() ? "." : e.homeDir;
  const std::string reason = error == EPERM     ? "JOBS.CMD in it is another user's"
                             : error == ENOENT  ? "does not exist"
                             : error == ENOTDIR ? "is not a folder"
                                                : std::strerror(error);
  TellOnStderr(
      e, {.program = "setquirn",
          .dosName = folder,
          .error = error,
          .use = FileUse::kWriteIn,
          .what = "JOBS.CMD cannot be saved in this home folder",
          .reason = reason,
          .hint = error == EPERM ? "set QUIRN to a folder of your own" : QuirnHint(e, error)});
  ErrorChirp(e.console);
  if (error == EPERM) {
    ShowSpaceBarNotice(e, " Shared folder, JOBS.CMD is another user's: cannot be saved");
    return;
  }
  std::string_view what = error == ENOENT    ? "does not exist"
                          : error == ENOTDIR ? "is not a folder"
                                             : "cannot be written";
  ShowSpaceBarNotice(e, " The home folder " + std::string(what) + ": JOBS.CMD cannot be saved");
}

int LockJobFileForSave(EditorState& e) {
  if (e.saveLock.IsOpen()) return 0;
  const int error = LockScheduleFolder(e.platform, e.homeDir, e.saveLock);
  if (IsFileRefusal(error)) {
    // Not the user's own plain file at the lock's name: that file is named.
    const std::string lock = e.homeDir + std::string(kScheduleLockName);
    const std::string shown = ShownPath(e.platform, lock);
    TellOnStderr(e, {.program = "setquirn",
                     .dosName = lock,
                     .error = error,
                     .what = "the writers' lock cannot be taken, not saved, the file on disk is "
                             "unchanged",
                     .hint = (error == EISDIR ? "rm -r " : "rm ") + shown + " lets it save"});
    e.exitCode = 1;
    if (!e.leavingUnseen) {
      ErrorChirp(e.console);
      ShowSpaceBarNotice(e,
                         " JOBS.CMD not saved: its lock file .quirn.lock " + FileErrorText(error));
    }
  } else if (error != 0) {
    ReportSaveError(e, error);
  }
  return error;
}

// Its close cannot fail in a way that matters: the lock ends with the handle.
void UnlockJobFile(EditorState& e) { e.saveLock.Close(); }

FileOnDisk ReconcileWithDisk(EditorState& e) {
  JobTable& jobs = e.jobs;
  auto disk = std::make_unique<JobFile>();
  // Read as the load reads it, so that the stamps compare; a file that
  // cannot be read now counts as changed.
  if (LoadJobFile(e.platform, JobFilePath(e), *disk) != 0) return FileOnDisk::kChanged;
  if (disk->stamp == jobs.loadedStamp) return FileOnDisk::kAsLoaded;
  if (!OnlyRunFieldsDiffer(jobs, *disk)) return FileOnDisk::kChanged;
  // Matched by where each record stood in the file: the table is sorted.
  for (int slot = 1; slot <= jobs.jobCount; ++slot) {
    const int index = jobs.fileIndex[slot];
    if (index < 0 || index >= disk->count) continue;
    const JobRecord& loaded = jobs.loadedRecords[index];
    if (UserChanged(jobs.slots[slot], loaded)) {
      TakeRunnersFields(jobs.slots[slot], loaded, disk->records[index]);
      continue;
    }
    std::memcpy(reinterpret_cast<char*>(&jobs.slots[slot]) + kRunFieldsFirst,
                BytesOf(disk->records[index]) + kRunFieldsFirst, kRunFieldsEnd - kRunFieldsFirst);
  }
  // The records beyond the table are never the user's to change.
  jobs.overflowRecords = std::move(disk->beyond);
  jobs.loadedStamp = disk->stamp;
  return FileOnDisk::kRunFieldsTaken;
}

ChangedFileChoice AskAboutChangedFile(EditorState& e) {
  AttentionBeep(e.console);
  ShowStatusText(e, kChangedFilePrompt);
  // The prompt fills the line: a wrong key is not shown after it.
  switch (ChooseKeyQuietly(e.console, kChangedFileKeys)) {
    case 1: return ChangedFileChoice::kReplace;
    case 2: return ChangedFileChoice::kKeep;
    default: return ChangedFileChoice::kBack;
  }
}

void BuildDescriptionList(EditorState& e) {
  JobTable& jobs = e.jobs;
  for (int i = 1; i <= kMaxJobs; ++i) MakeBlanks(jobs.descriptionList[i], 30);
  for (int i = 1; i <= jobs.jobCount; ++i)
    SetListEntry(jobs.descriptionList[i], jobs.slots[i].description);
}

void SortJobs(EditorState& e) {
  JobTable& jobs = e.jobs;
  const int count = jobs.jobCount;
  if (count < 2) return;
  bool exchanged = true;
  for (int i = 1; i <= count - 1 && exchanged; ++i) {
    exchanged = false;
    for (int j = count; j >= i + 1; --j) {
      if (Less(jobs.descriptionList[j], jobs.descriptionList[j - 1])) {
        std::swap(jobs.slots[j], jobs.slots[j - 1]);
        std::swap(jobs.descriptionList[j], jobs.descriptionList[j - 1]);
        std::swap(jobs.fileIndex[j], jobs.fileIndex[j - 1]);
        exchanged = true;
      }
    }
  }
}

void LocateSavedJob(EditorState& e) {
  JobTable& jobs = e.jobs;
  int p = 0;
  for (int i = 1; i <= jobs.jobCount; ++i) {
    if (jobs.descriptionList[i] == jobs.savedDescription) p = i;
  }
  if (p == 0) return;
  // The first job too is shown at the top, so the highlight is on it.
  if (p <= 5) {
    jobs.windowTop = 0;
    jobs.windowRow = static_cast<std::uint8_t>(p);
  } else {
    jobs.windowTop = static_cast<std::uint8_t>(p - 5);
    jobs.windowRow = 5;
  }
}

void SaveJobs(EditorState& e) {
  JobTable& jobs = e.jobs;
  Platform& platform = e.platform;
  ShowStatus(e, kMessageSaving);
  platform.Pause(kSaveMessageMilliseconds);
  if (!jobs.changedFlag) {
    UnlockJobFile(e);
    return;
  }
  // Held from the look at the file on disk (when the caller took it there)
  // through the rename, so no other writer's file comes between.
  if (LockJobFileForSave(e) != 0) return;

  // The new schedule is written beside the old one and renamed over it only
  // when it is whole, so a failure at any point leaves the old file as it was.
  int error = SaveJobFile(e.platform, JobFilePath(e), &jobs.slots[1], jobs.jobCount,
                          jobs.overflowRecords, jobs.trailingBytes);
  UnlockJobFile(e);
  if (error != 0) {
    ReportSaveError(e, error);
    return;
  }
  jobs.changedFlag = false;
}

void JobToForm(EditorState& e, int n) {
  const JobRecord& job = e.jobs.slots[n];
  SetFormField(e, kFieldDescription, job.description.View());
  SetFormField(e, kFieldFrequency, job.frequency.View());
  SetFormField(e, kFieldStartHours, Piece(job.startTime, 1, 2));
  SetFormField(e, kFieldStartMinutes, Piece(job.startTime, 3, 2));
  SetFormField(e, kFieldEndHours, Piece(job.endTime, 1, 2));
  SetFormField(e, kFieldEndMinutes, Piece(job.endTime, 3, 2));
  SetFormField(e, kFieldLastRunDate, job.lastRunDate.View());
  SetFormField(e, kFieldLastRunPoint, {});
  SetFormField(e, kFieldLastRunHours, Piece(job.lastRunTime, 1, 2));
  SetFormField(e, kFieldLastRunMinutes, Piece(job.lastRunTime, 3, 2));
  SetFormField(e, kFieldLastRunSeconds, Piece(job.lastRunTime, 5, 2));
  SetFormField(e, kFieldNextRunDate, job.nextRunDate.View());
  SetFormField(e, kFieldNextRunCheck, {});
  SetFormField(e, kFieldNextRunHours, Piece(job.nextRunTime, 1, 2));
  SetFormField(e, kFieldNextRunMinutes, Piece(job.nextRunTime, 3, 2));
  SetFormField(e, kFieldNextRunSeconds, Piece(job.nextRunTime, 5, 2));
  SetFormField(e, kFieldCommandPath, job.commandPath.View());
  e.workingDayMask = job.dayMask;
}

void FormToJob(EditorState& e, int n) {
  JobRecord& job = e.jobs.slots[n];
  auto field = [&e](int f) { return std::string(FormFieldText(e, f)); };
  job.description.Assign(field(kFieldDescription));
  job.frequency.Assign(field(kFieldFrequency));
  job.startTime.Assign(field(kFieldStartHours) + field(kFieldStartMinutes));
  job.endTime.Assign(field(kFieldEndHours) + field(kFieldEndMinutes));
  job.nextRunDate.Assign(field(kFieldNextRunDate));
  job.nextRunTime.Assign(field(kFieldNextRunHours) + field(kFieldNextRunMinutes) +
                         field(kFieldNextRunSeconds));
  job.commandPath.Assign(field(kFieldCommandPath));
  job.dayMask = e.workingDayMask;
  job.carriageReturn = 13;
  job.lineFeed = 10;
  SetListEntry(e.jobs.descriptionList[n], job.description);
}

}  // namespace quirn

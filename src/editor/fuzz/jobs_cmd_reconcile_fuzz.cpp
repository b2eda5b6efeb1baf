// The editor's save looking at a JOBS.CMD that another program changed:
// any loaded file, any change of it, with or without an edit of the user's.
// The input: a byte of flags (1: the user renamed the first job of the
// list; 2: the user gave it another next-run date), two bytes of the loaded file's length, the
// loaded file, then edits of three bytes each (an offset of two bytes and a value; an offset past
// the end appends the value) that make the file on disk of it.
//
// The verdict is checked against the rule said plainly over the whole
// file: the same length, every record the same outside its run fields, the
// fragment the same. When it is taken, only run fields may have moved: every
// record takes the last-run and next-run fields of its record on disk, but
// for a next run the user changed, which stays the user's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "schedule/job_record.h"
#include "testing/scripted_platform.h"

namespace {

constexpr std::size_t kRecord = sizeof(quirn::JobRecord);
constexpr std::size_t kRunFirst = offsetof(quirn::JobRecord, lastRunDate);
constexpr std::size_t kRunEnd = offsetof(quirn::JobRecord, commandPath);

bool OnlyRunFieldsDiffer(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const std::size_t whole = a.size() / kRecord * kRecord;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t at = i % kRecord;
    const bool runField = i < whole && at >= kRunFirst && at < kRunEnd;
    if (!runField && a[i] != b[i]) return false;
  }
  return true;
}

std::string Bytes(const quirn::JobRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), kRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool renames = (data[0] & 1) != 0;
  const bool movesNextRun = (data[0] & 2) != 0;
  std::size_t loadedSize = data[1] | static_cast<std::size_t>(data[2]) << 8;
  if (loadedSize > size - 3) loadedSize = size - 3;
  const std::string loaded(reinterpret_cast<const char*>(data) + 3, loadedSize);
  std::string disk = loaded;
  for (std::size_t at = 3 + loadedSize; at + 3 <= size; at += 3) {
    const std::size_t offset = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    const char value = static_cast<char>(data[at + 2]);
    if (offset < disk.size()) {
      disk[offset] = value;
    } else {
      disk.push_back(value);
    }
  }

  quirn::ScriptedPlatform platform;
  platform.WriteHostFile("JOBS.CMD", loaded);
  quirn::EditorState e(platform);
  quirn::LoadJobs(e);
  if (e.loadError != 0) return 0;
  quirn::BuildDescriptionList(e);
  quirn::SortJobs(e);
  quirn::JobTable& jobs = e.jobs;
  jobs.changedFlag = true;
  if (renames && jobs.jobCount > 0) {
    jobs.slots[1].description.Assign(jobs.slots[1].description.View() == "x" ? "y" : "x");
  }
  if (movesNextRun && jobs.jobCount > 0) {
    // A date other than the loaded one, as the form shows it (blanks at its
    // end are the form's padding).
    std::string_view shown = jobs.slots[1].nextRunDate.View();
    while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
    jobs.slots[1].nextRunDate.Assign(shown == "010199" ? "010198" : "010199");
  }
  quirn::JobRecord before[quirn::kMaxJobs + 1];
  for (int i = 1; i <= jobs.jobCount; ++i) before[i] = jobs.slots[i];
  const std::string beyondBefore = jobs.overflowRecords;

  platform.WriteHostFile("JOBS.new", disk);
  if (std::rename(platform.PathOf("JOBS.new").c_str(), platform.PathOf("JOBS.CMD").c_str()) != 0)
    std::abort();
  if (quirn::LockJobFileForSave(e) != 0) std::abort();
  const quirn::FileOnDisk verdict = quirn::ReconcileWithDisk(e);
  quirn::UnlockJobFile(e);

  const bool runFieldsOnly = OnlyRunFieldsDiffer(loaded, disk);
  if (verdict == quirn::FileOnDisk::kChanged) {
    if (runFieldsOnly) std::abort();
    // Nothing taken from a file that is asked about.
    for (int i = 1; i <= jobs.jobCount; ++i) {
      if (Bytes(jobs.slots[i]) != Bytes(before[i])) std::abort();
    }
    if (jobs.overflowRecords != beyondBefore) std::abort();
    return 0;
  }
  if (!runFieldsOnly) std::abort();
  if (verdict == quirn::FileOnDisk::kAsLoaded && disk != loaded) std::abort();
  // Every slot is what it was with the run fields of its record on disk,
  // but for the next run the user changed; a slot added has none.
  constexpr std::size_t kNextRunFirst = offsetof(quirn::JobRecord, nextRunDate);
  for (int i = 1; i <= jobs.jobCount; ++i) {
    std::string expected = Bytes(before[i]);
    const int index = jobs.fileIndex[i];
    if (index >= 0 && static_cast<std::size_t>(index + 1) * kRecord <= disk.size()) {
      const std::size_t takenEnd = movesNextRun && i == 1 ? kNextRunFirst : kRunEnd;
      expected.replace(
          kRunFirst, takenEnd - kRunFirst,
          disk.substr(static_cast<std::size_t>(index) * kRecord + kRunFirst, takenEnd - kRunFirst));
    }
    if (Bytes(jobs.slots[i]) != expected) std::abort();
  }
  const std::size_t table = static_cast<std::size_t>(jobs.loadedCount) * kRecord;
  if (jobs.overflowRecords != disk.substr(table, beyondBefore.size())) std::abort();
  return 0;
}

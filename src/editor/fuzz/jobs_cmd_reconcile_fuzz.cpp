// The editor's save looking at a JOBS.CMD that another program changed:
// any loaded file, any change of it, with or without an edit of the user's.
// The input: a byte of flags (1: the user renamed the first job of the
// list), two bytes of the loaded file's length, the loaded file, then edits
// of three bytes each (an offset of two bytes and a value; an offset past
// the end appends the value) that make the file on disk of it.
//
// The verdict is checked against the rule said plainly over the whole
// file: the same length, every record the same outside its run fields, the
// fragment the same. When it is taken, only run fields may have moved, and
// only into the records the user left.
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
  // Every slot is what it was, or that with the run fields of a record of
  // the file on disk whose other bytes are its own; the user's rename kept.
  for (int i = 1; i <= jobs.jobCount; ++i) {
    const std::string now = Bytes(jobs.slots[i]);
    const std::string was = Bytes(before[i]);
    if (now == was) continue;
    if (renames && i == 1) std::abort();
    if (now.substr(0, kRunFirst) != was.substr(0, kRunFirst) ||
        now.substr(kRunEnd) != was.substr(kRunEnd)) {
      std::abort();
    }
    bool found = false;
    for (std::size_t at = 0; at + kRecord <= disk.size() && !found; at += kRecord) {
      found = disk.compare(at, kRecord, now) == 0 && loaded.compare(at, kRecord, was) == 0;
    }
    if (!found) std::abort();
  }
  const std::size_t table = static_cast<std::size_t>(jobs.loadedCount) * kRecord;
  if (jobs.overflowRecords != disk.substr(table, beyondBefore.size())) std::abort();
  return 0;
}

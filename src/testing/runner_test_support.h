// What the runner's process tests share: a schedule made of records, files
// of a scratch home written and read whole, the count of a text in a log,
// and the wait for the keepers a scan left running.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "schedule/job_record_test_support.h"
#include "testing/tmux_session.h"

namespace quirn::testing {

// JOBS.CMD's bytes: the records one after another.
inline std::string ScheduleOf(const std::vector<RecordText>& jobs) {
  std::string bytes;
  for (const RecordText& job : jobs) bytes += RecordBytes(job);
  return bytes;
}

// How many times `what` stands in `text`, overlaps counted.
inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A file written whole, then given `mode` (the umask does not narrow it).
inline void WriteWholeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// A file's bytes, "" when there is none.
inline std::string ReadFileIfThere(const std::string& path) {
  return std::filesystem::exists(path) ? ReadWholeFile(path) : std::string();
}

// Until no keeper holds a job's lock in `runsFolder`: each keeper holds its
// job's lock until the end line is in, so a shared lock on each waits for
// them all.
inline void WaitForJobLocks(const std::string& runsFolder) {
  std::error_code ignored;
  if (!std::filesystem::is_directory(runsFolder, ignored)) return;
  for (const auto& entry : std::filesystem::directory_iterator(runsFolder, ignored)) {
    if (entry.path().extension() != ".lock") continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::flock(fd, LOCK_SH);
    ::close(fd);
  }
}

}  // namespace quirn::testing

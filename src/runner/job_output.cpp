#include "runner/job_output.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runner/job_launch.h"
#include "runner/runner.h"

namespace quirn {

int OpenJobOutput(const std::string& path, JobOutput& output) {
  output = JobOutput{};
  output.file =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (output.file < 0) return errno;
  // A file left from before keeps its inode, not a wider mode.
  ::fchmod(output.file, 0600);
  // Without inotify (its handles are few per user) the keeper looks at the
  // size on a short timer instead.
  output.notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (output.notify >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", output.file);
    if (::inotify_add_watch(output.notify, self, IN_MODIFY) < 0) {
      ::close(output.notify);
      output.notify = -1;
    }
  }
  return 0;
}

void KeepOutputWithinLimit(JobOutput& output) {
  struct stat st {};
  if (output.file < 0 || ::fstat(output.file, &st) != 0 || st.st_size <= kOutputLimit) return;
  // Appends land at the end, so the first bytes stay as the job wrote them.
  if (::ftruncate(output.file, kOutputLimit) == 0) output.cut = true;
}

void TakeOutputWakeUps(JobOutput& output) {
  if (output.notify >= 0) {
    alignas(inotify_event) char events[4096];
    while (::read(output.notify, events, sizeof events) > 0) {
    }
  }
  KeepOutputWithinLimit(output);
}

void FinishJobOutput(JobOutput& output) {
  KeepOutputWithinLimit(output);
  if (output.cut && ::ftruncate(output.file, kOutputLimit) == 0) {
    const char* note = kOutputCutNote.data();
    std::size_t left = kOutputCutNote.size();
    off_t at = kOutputLimit;
    while (left > 0) {
      const ssize_t n = ::pwrite(output.file, note, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      note += n;
      left -= static_cast<std::size_t>(n);
      at += n;
    }
  }
  if (output.notify >= 0) ::close(output.notify);
  if (output.file >= 0) ::close(output.file);
  output.notify = output.file = -1;
}

}  // namespace quirn

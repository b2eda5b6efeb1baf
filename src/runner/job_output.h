// A job's output file in RUNS. The job writes it itself, its stdout and
// stderr opened for appending, so that the job never depends on a reader:
// a keeper that dies leaves the job writing on. The keeper keeps the first
// kOutputLimit bytes of it: it cuts what lies beyond each time the file
// grows, and at the run's end puts the note where the output was cut.
#pragma once

#include <string>
#include <string_view>

namespace quirn {

struct JobOutput {
  int file = -1;    // the job's stdout and stderr, opened O_APPEND
  int notify = -1;  // an inotify handle that wakes on each write, or -1
  bool cut = false;
};

// Makes the file afresh (0600, not through a link). 0, or the errno.
int OpenJobOutput(const std::string& path, JobOutput& output);
// Cuts the file back to the limit when the job wrote beyond it.
void KeepOutputWithinLimit(JobOutput& output);
// Reads the wake-ups the inotify handle gathered, then keeps the limit.
void TakeOutputWakeUps(JobOutput& output);
// At the run's end: the last cut, the note when there was one, and the
// handles closed.
void FinishJobOutput(JobOutput& output);

}  // namespace quirn

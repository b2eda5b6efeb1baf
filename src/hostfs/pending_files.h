// Named temporary files that must not outlive the program. A replace that
// writes under a temporary name holds its path here from the moment the file
// exists until it is renamed or removed; whatever ends the program early
// (Exit, or SIGTERM, SIGHUP and SIGINT) removes what is still held. The first
// file held sets a handler for those signals where they have none (the
// terminal's own handlers call RemovePendingFiles too).
// The paths are copied in beforehand, so removing them needs only unlink(2)
// and is safe inside a signal handler.
#pragma once

namespace quirn {

constexpr int kMaxPendingFiles = 16;
constexpr int kNoPendingSlot = -1;

// The slot that now holds `path`, or kNoPendingSlot when the table is full or
// the path too long (the file is then not removed at an early end).
int HoldPendingFile(const char* path);
// The file was renamed or removed: its slot is free again.
void ReleasePendingFile(int slot);
// Removes every file still held. Async-signal-safe.
void RemovePendingFiles();

}  // namespace quirn

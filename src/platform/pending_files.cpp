#include "platform/pending_files.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace quirn {

namespace {

struct PendingFileTable {
  char paths[kMaxPendingFiles][PATH_MAX];
  // Set only once the path is complete and cleared before the slot is reused,
  // so a handler never sees half a path.
  volatile std::sig_atomic_t held[kMaxPendingFiles];
};

// The one table of the process: a signal handler has no other way to reach it.
PendingFileTable gPendingFiles;

}  // namespace

int HoldPendingFile(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return kNoPendingSlot;
  for (int slot = 0; slot < kMaxPendingFiles; ++slot) {
    if (gPendingFiles.held[slot]) continue;
    std::memcpy(gPendingFiles.paths[slot], path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gPendingFiles.held[slot] = 1;
    return slot;
  }
  return kNoPendingSlot;
}

void ReleasePendingFile(int slot) {
  if (slot < 0 || slot >= kMaxPendingFiles) return;
  gPendingFiles.held[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void RemovePendingFiles() {
  for (int slot = 0; slot < kMaxPendingFiles; ++slot) {
    if (!gPendingFiles.held[slot]) continue;
    gPendingFiles.held[slot] = 0;
    ::unlink(gPendingFiles.paths[slot]);
  }
}

}  // namespace quirn

#include "hostfs/pending_files.h"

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
  bool handlersChecked;
};

// The one table of the process, at namespace scope on purpose: a signal
// handler has no other way to reach it.
PendingFileTable gPendingFiles;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void RemovePendingFilesAndEnd(int signal) {
  RemovePendingFiles();
  // The handler was reset to the default on entry: the signal now ends the
  // program as it would have without us.
  ::raise(signal);
}

// Where nothing else handles an end signal (the terminal's restore removes
// the files itself), a handler removes the files first. A signal that was
// ignored stays ignored.
void RemoveOnEndSignals() {
  if (gPendingFiles.handlersChecked) return;
  gPendingFiles.handlersChecked = true;
  for (int signal : kEndSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction removal {};
    removal.sa_handler = RemovePendingFilesAndEnd;
    sigemptyset(&removal.sa_mask);
    removal.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(signal, &removal, nullptr);
  }
}

}  // namespace

int HoldPendingFile(const char* path) {
  RemoveOnEndSignals();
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

#include "terminal/terminal_restore.h"

#include "hostfs/pending_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace quirn {

namespace {

// The process's signal state, at namespace scope on purpose: a signal
// handler can reach nothing else. The restore the handlers read (a lock-free
// atomic is safe to read in a handler), whether they are installed (once a
// process), and the stack they run on, so that a stack overflow can still
// restore.
std::atomic<const TerminalRestore*> gGuarded{nullptr};
bool gHandlersInstalled = false;
alignas(16) char gSignalStack[64 * 1024];

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

void RestoreGuarded() {
  if (const TerminalRestore* restore = gGuarded.exchange(nullptr)) RestoreTerminal(*restore);
}

extern "C" void OnEndSignal(int signal) {
  RestoreGuarded();
  RemovePendingFiles();  // a save under way leaves no temporary file
  ::_exit(128 + signal);
}

extern "C" void OnCrashSignal(int signal) {
  RestoreGuarded();
  RemovePendingFiles();
  // The handler was reset to the default on entry: the signal now ends the
  // program as it would have without us.
  ::raise(signal);
}

void InstallHandlers() {
  stack_t stack{};
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction end {};
  end.sa_handler = OnEndSignal;
  sigemptyset(&end.sa_mask);
  for (int signal : kEndSignals) sigaddset(&end.sa_mask, signal);
  end.sa_flags = SA_ONSTACK;
  for (int signal : kEndSignals) ::sigaction(signal, &end, nullptr);

  struct sigaction crash {};
  crash.sa_handler = OnCrashSignal;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (int signal : kCrashSignals) ::sigaction(signal, &crash, nullptr);
}

}  // namespace

void SaveShellModes(TerminalRestore& restore) {
  restore.haveShellModes = ::tcgetattr(restore.inputFd, &restore.shellModes) == 0;
}

void AddToReset(TerminalRestore& restore, const char* capability) {
  if (capability == nullptr) return;
  for (const char* p = capability; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (restore.resetLength < sizeof restore.reset) restore.reset[restore.resetLength++] = *p;
  }
}

void RestoreTerminal(const TerminalRestore& restore) {
  std::size_t written = 0;
  while (written < restore.resetLength) {
    ssize_t n = ::write(restore.outputFd, restore.reset + written, restore.resetLength - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (restore.haveShellModes) ::tcsetattr(restore.inputFd, TCSANOW, &restore.shellModes);
}

void GuardTerminal(const TerminalRestore& restore) {
  if (!gHandlersInstalled) {
    InstallHandlers();
    gHandlersInstalled = true;
  }
  gGuarded.store(&restore);
}

void UnguardTerminal() { gGuarded.store(nullptr); }

}  // namespace quirn

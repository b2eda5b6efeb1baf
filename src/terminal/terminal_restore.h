// Giving the terminal back however the program ends, a signal handler
// included. The reset is prepared as bytes beforehand, so restoring needs
// only write(2) and tcsetattr(3).
//
// Once the terminal is guarded, SIGTERM, SIGHUP and SIGINT restore it,
// remove the temporary files still held (pending_files.h) and end the
// program with 128 + the signal; a crash signal or SIGQUIT does the same and
// is then raised again, to end the program as it would have without us.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cstddef>

namespace quirn {

struct TerminalRestore {
  int inputFd = STDIN_FILENO;    // whose modes are put back
  int outputFd = STDOUT_FILENO;  // where the reset is written
  char reset[512] = {};
  std::size_t resetLength = 0;
  termios shellModes{};
  bool haveShellModes = false;
};

// Remembers the terminal modes of inputFd as they are now, before the
// program changes them.
void SaveShellModes(TerminalRestore& restore);

// Appends a terminal capability's text to the reset, without its padding
// ("$<5>"), which only slow hardware terminals need. Nothing for nullptr;
// what does not fit is dropped.
void AddToReset(TerminalRestore& restore, const char* capability);

// Writes the reset and puts the saved modes back. Async-signal-safe.
void RestoreTerminal(const TerminalRestore& restore);

// From now on the signals restore `restore`, which must outlive the guard.
void GuardTerminal(const TerminalRestore& restore);
// The terminal is back: the signals end the program without writing to it.
void UnguardTerminal();

}  // namespace quirn

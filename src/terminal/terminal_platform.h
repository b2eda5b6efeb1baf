// terminal/: what only the full-screen editor needs of the host. Here the
// platform of the full-screen program: HostPlatform's files, clock,
// environment and streams, with the text screen and keyboard on the user's
// terminal through ncursesw.
//
//   int main() {
//     quirn::TerminalPlatform& platform = quirn::TerminalPlatform::Start("setquirn");
//     ... draw into platform.screen, call platform.ReadKey() ...
//     platform.Exit(0);
//   }
//
// The terminal is given back (normal mode, cursor shown, the program's
// screen cleared) by Exit, by std::exit and a return from main, on SIGTERM,
// SIGHUP and SIGINT (the program then ends with 128 + the signal) and on a
// crash signal or SIGQUIT, which is raised again once the terminal is back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostfs/host_platform.h"
#include "terminal/cell_style.h"
#include "terminal/key_decoder.h"
#include "terminal/screen_diff.h"
#include "terminal/terminal_restore.h"

namespace quirn {

class TerminalPlatform : public HostPlatform {
 public:
  // Takes over the terminal, once per process. When standard input or
  // output is not a terminal, writes "<programName>: needs a terminal" on
  // stderr and ends the program with exit code 1.
  static TerminalPlatform& Start(std::string_view programName);

  ~TerminalPlatform() override;
  TerminalPlatform(const TerminalPlatform&) = delete;
  TerminalPlatform& operator=(const TerminalPlatform&) = delete;

  // No colour when the terminal has none or NO_COLOR is set and not empty.
  bool Monochrome() override;
  // Shows the screen, then waits for a key. While the terminal is too small
  // for the screen, keys are dropped, and Esc is a request to leave
  // (Platform::leaveHandler).
  std::uint8_t ReadKey() override;
  // Tones are silent; the bell stands for the sound signals.
  void StartTone(int hertz) override;
  void StopTone() override;
  void RingBell() override;
  // Shows the screen, then waits the real time.
  void Pause(int milliseconds) override;
  // While the terminal is in use, text for stderr waits and is written once
  // the terminal is back, so that clearing the screen does not wipe it.
  int WriteErr(std::string_view text) override;
  [[noreturn]] void Exit(int code) override;

  // Sends the cells that changed since they were last shown, and the cursor.
  void ShowScreen();

 private:
  TerminalPlatform() = default;
  void Begin(std::string_view programName);
  void Restore();
  bool SizeChanged();
  bool TooSmall() const;
  void ShowNotice();
  void TakeNoticeKeys();
  void ShowCursor();
  bool WritesExactColours() const;
  void ShowExactScreen();
  int NextInput(int timeoutMilliseconds);

  bool active_ = false;
  CellPalette palette_;
  KeyDecoder decoder_;
  ShownScreen shown_;  // what the terminal shows of `screen`
  TerminalRestore restore_;
  int rows_ = 0;  // the terminal's size when last shown
  int columns_ = 0;
  std::string heldErr_;
};

}  // namespace quirn

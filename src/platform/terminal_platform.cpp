#include "platform/terminal_platform.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"

namespace quirn {

namespace {

// ---- Giving the terminal back from a signal handler --------------------------
// Everything the handlers touch is prepared beforehand, so that they need
// only write(2), tcsetattr(3) and _exit(2) or raise(3).

volatile std::sig_atomic_t gTerminalTaken = 0;
char gResetSequence[512];
std::size_t gResetLength = 0;
termios gShellModes;
bool gHaveShellModes = false;
alignas(16) char gSignalStack[64 * 1024];  // a stack overflow can still restore

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};

void WriteResetSequence() {
  std::size_t written = 0;
  while (written < gResetLength) {
    ssize_t n = ::write(STDOUT_FILENO, gResetSequence + written, gResetLength - written);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (gHaveShellModes) ::tcsetattr(STDIN_FILENO, TCSANOW, &gShellModes);
}

extern "C" void OnEndSignal(int signal) {
  if (gTerminalTaken) WriteResetSequence();
  ::_exit(128 + signal);
}

extern "C" void OnCrashSignal(int signal) {
  if (gTerminalTaken) WriteResetSequence();
  gTerminalTaken = 0;
  // The handler was reset to the default on entry: the signal now ends the
  // program as it would have without us.
  ::raise(signal);
}

// Appends a terminfo capability without its padding ("$<5>"), which only
// slow hardware terminals need.
void AppendCapability(const char* name) {
  const char* text = tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (gResetLength < sizeof gResetSequence) gResetSequence[gResetLength++] = *p;
  }
}

// Normal attributes, the screen cleared, the cursor shown, the alternate
// screen left: what endwin would do, as one prepared write.
void PrepareResetSequence() {
  gResetLength = 0;
  for (const char* name : {"sgr0", "clear", "cnorm", "rmcup"}) AppendCapability(name);
}

void InstallSignalHandlers() {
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

// ---- Setting up --------------------------------------------------------------

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void RefuseToStart(std::string_view programName, std::string_view reason) {
  std::string message(programName);
  message += ": ";
  message += reason;
  message += "\n";
  WriteStderr(message);
  std::exit(1);
}

// The glyphs go out as UTF-8 and typed keys are read as UTF-8; a locale of
// another character set falls back to C.UTF-8 for characters.
void ChooseLocale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool ColourRefused() {
  const char* noColour = std::getenv("NO_COLOR");
  return noColour != nullptr && noColour[0] != '\0';
}

void SetUpPairs(const CellPalette& palette) {
  for (int index = 0; index < PaletteSize(palette); ++index) {
    ColourPair entry = PaletteEntry(palette, index);
    if (entry.pair != 0) init_extended_pair(entry.pair, entry.foreground, entry.background);
  }
}

constexpr std::uint16_t kHiddenCursorBit = 0x2000;

// The BIOS cursor shape as curs_set's visibility: a shape of several scan
// lines, such as the insert cursor 0x050A, is shown as a block.
int CursorVisibilityOf(std::uint16_t shape) {
  if ((shape & kHiddenCursorBit) != 0) return 0;
  int first = (shape >> 8) & 0x1F;
  int last = shape & 0x1F;
  return last - first >= 3 ? 2 : 1;
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

constexpr int kTimedOut = -1;
constexpr int kResized = -2;

}  // namespace

// ---- TerminalPlatform --------------------------------------------------------

TerminalPlatform& TerminalPlatform::Start(std::string_view programName) {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    RefuseToStart(programName, "needs a terminal");
  }
  static TerminalPlatform platform;  // its destructor gives the terminal back at exit
  if (!platform.active_) platform.Begin(programName);
  return platform;
}

void TerminalPlatform::Begin(std::string_view programName) {
  ChooseLocale();
  gHaveShellModes = ::tcgetattr(STDIN_FILENO, &gShellModes) == 0;
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    RefuseToStart(programName, "cannot work with this terminal type (TERM)");
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // key sequences are decoded here, whatever terminfo says
  meta(stdscr, TRUE);
  bool colour = !ColourRefused() && has_colors() && start_color() == OK;
  palette_ = ChoosePalette(!colour, colour ? COLORS : 0, colour ? COLOR_PAIRS : 0);
  SetUpPairs(palette_);
  PrepareResetSequence();
  InstallSignalHandlers();
  gTerminalTaken = 1;
  active_ = true;
  shownStale_ = true;
  getmaxyx(stdscr, rows_, columns_);
}

namespace {

// endwin leaves the cursor on the last row; a terminal that has no alternate
// screen would show the editor's end there instead of a clean screen.
void ClearMainScreenWithoutAlternate() {
  const char* leave = tigetstr("rmcup");
  if (leave != nullptr && leave != reinterpret_cast<char*>(-1)) return;
  const char* clear = tigetstr("clear");
  if (clear == nullptr || clear == reinterpret_cast<char*>(-1)) return;
  putp(clear);
  std::fflush(stdout);
}

}  // namespace

TerminalPlatform::~TerminalPlatform() { Restore(); }

void TerminalPlatform::Restore() {
  if (!active_) return;
  active_ = false;
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  wrefresh(stdscr);
  curs_set(1);
  endwin();
  ClearMainScreenWithoutAlternate();
  gTerminalTaken = 0;
  if (!heldErr_.empty()) {
    HostPlatform::WriteErr(heldErr_);
    heldErr_.clear();
  }
}

bool TerminalPlatform::Monochrome() { return palette_.mode == ColourMode::kMonochrome; }

void TerminalPlatform::StartTone(int) {}
void TerminalPlatform::StopTone() {}

void TerminalPlatform::RingBell() {
  if (active_) beep();
}

void TerminalPlatform::Pause(int milliseconds) {
  ShowScreen();
  HostPlatform::Pause(milliseconds);
}

int TerminalPlatform::WriteErr(std::string_view text) {
  if (active_ && ::isatty(STDERR_FILENO) == 1) {
    heldErr_.append(text);
    return 0;
  }
  return HostPlatform::WriteErr(text);
}

void TerminalPlatform::Exit(int code) {
  Restore();
  HostPlatform::Exit(code);
}

// ---- Showing the screen -------------------------------------------------------

bool TerminalPlatform::SizeChanged() {
  int rows = 0;
  int columns = 0;
  getmaxyx(stdscr, rows, columns);
  if (rows == rows_ && columns == columns_) return false;
  rows_ = rows;
  columns_ = columns;
  shownStale_ = true;
  werase(stdscr);
  return true;
}

bool TerminalPlatform::TooSmall() const { return rows_ < kScreenRows || columns_ < kScreenColumns; }

void TerminalPlatform::ShowScreen() {
  if (!active_) return;
  SizeChanged();
  // Showing may itself learn of a resize (doupdate handles SIGWINCH): then
  // everything is drawn again for the new size.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TooSmall()) {
      ShowNotice();
    } else {
      ShowCells();
      ShowCursor();
    }
    wrefresh(stdscr);
    if (!SizeChanged()) break;
  }
}

void TerminalPlatform::ShowNotice() {
  std::string notice = "Please enlarge the terminal to 80 x 25 (it is " + std::to_string(columns_) +
                       " x " + std::to_string(rows_) + ")";
  werase(stdscr);
  mvwaddnstr(stdscr, 0, 0, notice.c_str(), columns_);
  curs_set(0);
  shownStale_ = true;
}

void TerminalPlatform::ShowCells() {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      if (shownStale_ || screen.cells[row][column] != shown_.cells[row][column]) ShowCell(row, column);
    }
  }
  shown_ = screen;
  shownStale_ = false;
}

void TerminalPlatform::ShowCell(int row, int column) {
  const Cell& cell = screen.cells[row][column];
  CellStyle style = StyleOf(cell.attribute, palette_);
  wchar_t text[2] = {style.blank ? L' ' : static_cast<wchar_t>(Cp437ToUnicode(cell.character)), L'\0'};
  attr_t attributes = A_NORMAL;
  if (style.bold) attributes |= A_BOLD;
  if (style.reverse) attributes |= A_REVERSE;
  if (style.dim) attributes |= A_DIM;
  cchar_t shown;
  int pair = style.pair;
  setcchar(&shown, text, attributes, 0, &pair);
  // Writing without moving the cursor keeps the bottom right cell from
  // scrolling the window.
  mvwadd_wchnstr(stdscr, row, column, &shown, 1);
}

void TerminalPlatform::ShowCursor() {
  curs_set(CursorVisibilityOf(cursorShape));
  wmove(stdscr, Clamp(cursorRow, 0, kScreenRows - 1), Clamp(cursorColumn, 0, kScreenColumns - 1));
}

// ---- Keyboard -------------------------------------------------------------------

std::uint8_t TerminalPlatform::ReadKey() {
  if (!active_) return HostPlatform::ReadKey();
  std::uint8_t byte = 0;
  if (TakeKeyByte(decoder_, byte)) return byte;
  ShowScreen();
  for (;;) {
    int input = NextInput(AwaitingMore(decoder_) ? kEscapeWaitMilliseconds : -1);
    if (input == kResized) {
      ShowScreen();
      continue;
    }
    if (input == kTimedOut) {
      FeedTimeout(decoder_);
    } else if (TooSmall()) {
      ResetDecoder(decoder_);  // nothing may act on a screen the user cannot see
    } else {
      FeedByte(decoder_, static_cast<std::uint8_t>(input));
    }
    if (TakeKeyByte(decoder_, byte)) return byte;
  }
}

// The next byte from the terminal, kResized, or kTimedOut after
// `timeoutMilliseconds` (never, when negative). A terminal that has gone
// away ends the program as a hang-up does.
int TerminalPlatform::NextInput(int timeoutMilliseconds) {
  wtimeout(stdscr, timeoutMilliseconds);
  for (;;) {
    errno = 0;
    int input = wgetch(stdscr);
    if (input == KEY_RESIZE) return kResized;
    if (input != ERR) return input & 0xFF;
    if (timeoutMilliseconds >= 0) return kTimedOut;
    if (errno != EINTR) Exit(128 + SIGHUP);
  }
}

}  // namespace quirn

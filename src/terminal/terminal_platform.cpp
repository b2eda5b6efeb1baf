// The thin curses writer under TerminalPlatform, and the one file that knows
// curses: what to send comes from the screen diff (screen_diff.h), how the
// terminal is given back from the restore (terminal_restore.h).
#include "terminal/terminal_platform.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <term.h>  // defines the capabilities' names, such as `lines`, as macros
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

// A terminfo string capability, or nullptr when the terminal lacks it.
const char* CapabilityText(const char* name) {
  const char* text = tigetstr(name);
  return text == nullptr || text == reinterpret_cast<char*>(-1) ? nullptr : text;
}

// Normal attributes, the screen cleared, the cursor shown, the alternate
// screen left: what endwin would do, as one prepared write.
void PrepareReset(TerminalRestore& restore) {
  restore.resetLength = 0;
  for (const char* name : {"sgr0", "clear", "cnorm", "rmcup"})
    AddToReset(restore, CapabilityText(name));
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

// QUIRN_PALETTE=terminal keeps the terminal's own themed colours.
PaletteChoice ChosenPalette() {
  const char* choice = std::getenv("QUIRN_PALETTE");
  return choice != nullptr && std::strcmp(choice, "terminal") == 0 ? PaletteChoice::kTerminal
                                                                   : PaletteChoice::kVga;
}

// TERM as it may be shown in a message: control bytes become '?'.
std::string ShownTerminalType(const char* type) {
  std::string shown;
  for (const char* p = type; *p != '\0' && shown.size() < 64; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  return shown;
}

// Why the terminal named by TERM cannot show the screen, or empty when it
// can: it must be known, place the cursor anywhere and clear the screen.
// Only the terminal's description is read; nothing is sent to it.
std::string TerminalUnfit() {
  const char* type = std::getenv("TERM");
  if (type == nullptr || type[0] == '\0') return "TERM is not set: the terminal type is unknown";
  int error = 0;
  if (setupterm(type, STDOUT_FILENO, &error) != OK) {
    return "cannot work with this terminal type (TERM=" + ShownTerminalType(type) + ")";
  }
  bool fit = CapabilityText("cup") != nullptr && CapabilityText("clear") != nullptr;
  del_curterm(cur_term);
  if (fit) return "";
  return "TERM=" + ShownTerminalType(type) + " cannot place the cursor and clear the screen";
}

void SetUpPairs(const CellPalette& palette) {
  for (int index = 0; index < PaletteSize(palette); ++index) {
    ColourPair entry = PaletteEntry(palette, index);
    if (entry.pair != 0) init_extended_pair(entry.pair, entry.foreground, entry.background);
  }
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
  if (std::string unfit = TerminalUnfit(); !unfit.empty()) RefuseToStart(programName, unfit);
  static TerminalPlatform platform;  // its destructor gives the terminal back at exit
  if (!platform.active_) platform.Begin(programName);
  return platform;
}

void TerminalPlatform::Begin(std::string_view programName) {
  ChooseLocale();
  SaveShellModes(restore_);
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    RefuseToStart(programName, "cannot work with this terminal type (TERM)");
  }
  // Raw keys, as the PC's keyboard gave them: Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S
  // and Ctrl-Q are keys like any other, not signals or flow control, and
  // Enter stays 13.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // key sequences are decoded here, whatever terminfo says
  meta(stdscr, TRUE);
  // A terminal that says it takes 24-bit colours is sent the VGA colours
  // as they are, whatever its description says of colours: curses has no
  // way to send them, so the cells are written here (ExactCellWriter).
  const PaletteChoice choice = ChosenPalette();
  const bool refused = ColourRefused();
  const bool exact =
      !refused && choice == PaletteChoice::kVga && TakesExactColours(std::getenv("COLORTERM"));
  const bool colour = !refused && !exact && has_colors() && start_color() == OK;
  palette_ = ChoosePalette(!exact && !colour, colour ? COLORS : 0, colour ? COLOR_PAIRS : 0, choice,
                           exact);
  SetUpPairs(palette_);
  PrepareReset(restore_);
  GuardTerminal(restore_);
  active_ = true;
  shown_.stale = true;
  getmaxyx(stdscr, rows_, columns_);
}

namespace {

// endwin leaves the cursor on the last row; a terminal that has no alternate
// screen would show the editor's end there instead of a clean screen.
void ClearMainScreenWithoutAlternate() {
  if (CapabilityText("rmcup") != nullptr) return;
  const char* clear = CapabilityText("clear");
  if (clear == nullptr) return;
  putp(clear);
  std::fflush(stdout);
}

}  // namespace

TerminalPlatform::~TerminalPlatform() { Restore(); }

void TerminalPlatform::Restore() {
  if (!active_) return;
  active_ = false;
  // Curses does not know what was written past it: the clear must be sent.
  if (WritesExactColours()) clearok(curscr, TRUE);
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  wrefresh(stdscr);
  curs_set(1);
  endwin();
  ClearMainScreenWithoutAlternate();
  UnguardTerminal();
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

namespace {

// Puts the runs of the screen diff into the curses window.
class CellWriter : public RunSink {
 public:
  explicit CellWriter(const CellPalette& palette) : palette_(palette) {}

  void SendRun(const CellRun& run) override {
    cchar_t shown[kScreenColumns];
    for (int i = 0; i < run.length; ++i) shown[i] = CursesCell(run.cells[i]);
    // Writing without moving the cursor keeps the bottom right cell from
    // scrolling the window.
    mvwadd_wchnstr(stdscr, run.row, run.column, shown, run.length);
  }

 private:
  cchar_t CursesCell(const Cell& cell) const {
    CellStyle style = StyleOf(cell.attribute, palette_);
    wchar_t text[2] = {style.blank ? L' ' : static_cast<wchar_t>(Cp437ToUnicode(cell.character)),
                       L'\0'};
    attr_t attributes = A_NORMAL;
    if (style.bold) attributes |= A_BOLD;
    if (style.reverse) attributes |= A_REVERSE;
    if (style.dim) attributes |= A_DIM;
    cchar_t shown;
    int pair = style.pair;
    setcchar(&shown, text, attributes, 0, &pair);
    return shown;
  }

  const CellPalette& palette_;
};

}  // namespace

namespace {

void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The runs of the screen diff as the terminal's own cursor moves, 24-bit
// colours and UTF-8, gathered into one write. Each colour change resets
// every attribute first, and the text ends with the attributes normal, as
// curses expects them.
class ExactCellWriter : public RunSink {
 public:
  ExactCellWriter() {
    const char* noWrap = CapabilityText("rmam");
    const char* wrap = CapabilityText("smam");
    // Writing the bottom right cell scrolls a terminal that wraps at once.
    lastCellScrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    if (noWrap != nullptr && wrap != nullptr) {
      noWrap_ = noWrap;
      wrap_ = wrap;
    }
  }

  void SendRun(const CellRun& run) override {
    MoveTo(run.row, run.column);
    for (int i = 0; i < run.length; ++i) {
      const bool last = run.row == kScreenRows - 1 && run.column + i == kScreenColumns - 1;
      if (last && lastCellScrolls_) {
        if (noWrap_.empty()) break;  // left unwritten rather than scroll the screen
        text_ += noWrap_;
      }
      const Cell& cell = run.cells[i];
      if (cell.attribute != attribute_ || !attributeSet_) {
        text_ += ExactColourSgr(cell.attribute);
        attribute_ = cell.attribute;
        attributeSet_ = true;
      }
      AppendUtf8(text_, Cp437ToUnicode(cell.character));
      if (last && lastCellScrolls_) text_ += wrap_;
    }
  }

  void MoveTo(int row, int column) {
    const char* move = CapabilityText("cup");
    if (move != nullptr) text_ += tiparm(move, row, column);
  }

  // The text to send, the attributes normal at its end.
  const std::string& Finish() {
    if (attributeSet_) {
      const char* normal = CapabilityText("sgr0");
      text_ += normal != nullptr ? normal : "\x1b[0m";
    }
    return text_;
  }

 private:
  std::string text_;
  std::uint8_t attribute_ = 0;
  bool attributeSet_ = false;
  bool lastCellScrolls_ = false;
  std::string noWrap_;
  std::string wrap_;
};

}  // namespace

bool TerminalPlatform::WritesExactColours() const {
  return palette_.mode == ColourMode::kExactColours;
}

// What the terminal shows is sent here, past curses, which keeps the screen
// it last drew (blank, or the notice): when nothing shown can be trusted,
// curses clears the terminal first, so that its screen and the terminal's
// agree again.
void TerminalPlatform::ShowExactScreen() {
  if (shown_.stale) {
    clearok(curscr, TRUE);
    werase(stdscr);
    wrefresh(stdscr);
  }
  ExactCellWriter writer;
  SendChangedRuns(screen, shown_, writer);
  writer.MoveTo(Clamp(cursorRow, 0, kScreenRows - 1), Clamp(cursorColumn, 0, kScreenColumns - 1));
  WriteStdout(writer.Finish());
  curs_set(CursorVisibilityOf(cursorShape));
}

bool TerminalPlatform::SizeChanged() {
  int height = 0;
  int width = 0;
  getmaxyx(stdscr, height, width);
  if (height == rows_ && width == columns_) return false;
  rows_ = height;
  columns_ = width;
  shown_.stale = true;
  werase(stdscr);
  return true;
}

bool TerminalPlatform::TooSmall() const { return !TerminalHoldsScreen(rows_, columns_); }

void TerminalPlatform::ShowScreen() {
  if (!active_) return;
  SizeChanged();
  // Showing may itself learn of a resize (doupdate handles SIGWINCH): then
  // everything is drawn again for the new size.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TooSmall()) {
      if (WritesExactColours()) clearok(curscr, TRUE);
      ShowNotice();
      wrefresh(stdscr);
    } else if (WritesExactColours()) {
      ShowExactScreen();
    } else {
      CellWriter writer(palette_);
      SendChangedRuns(screen, shown_, writer);
      ShowCursor();
      wrefresh(stdscr);
    }
    if (!SizeChanged()) break;
  }
}

void TerminalPlatform::ShowNotice() {
  werase(stdscr);
  // Each line in the columns there are; the way out on a line of its own,
  // so that a narrow terminal shows it too.
  mvwaddnstr(stdscr, 0, 0, SizeNotice(rows_, columns_).c_str(), columns_);
  if (CanLeave() && rows_ > 1) mvwaddnstr(stdscr, 1, 0, SizeNoticeLeave().c_str(), columns_);
  curs_set(0);
  shown_.stale = true;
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
    } else {
      FeedByte(decoder_, static_cast<std::uint8_t>(input));
    }
    if (TooSmall()) {
      TakeNoticeKeys();
      continue;
    }
    if (TakeKeyByte(decoder_, byte)) return byte;
  }
}

// Nothing may act on a screen the user cannot see: the keys typed in the
// notice are dropped, but Esc asks the program to leave.
void TerminalPlatform::TakeNoticeKeys() {
  std::uint8_t byte = 0;
  while (TakeKeyByte(decoder_, byte)) {
    if (byte == 0) {
      TakeKeyByte(decoder_, byte);  // an extended key's scan code, dropped with it
    } else if (byte == 27) {
      ResetDecoder(decoder_);
      RequestLeave();
    }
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

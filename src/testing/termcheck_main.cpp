// termcheck LOGFILE: shows a test screen of code page 437 glyphs in several
// attributes on the real terminal, then reads keys and appends each to
// LOGFILE as it was decoded ("13", or "0 71" for an extended key).
// Esc in the notice of a terminal too small for the screen logs "leave" and
// ends with code 4.
// Keys with a job: q ends through Exit(0), x returns from main, c crashes,
// e ends with a run-time error, i and h switch the cursor to the insert
// shape and to hidden.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "terminal/terminal_platform.h"

namespace {

using quirn::TerminalPlatform;

void Put(TerminalPlatform& p, int row, int column, std::uint8_t character, std::uint8_t attribute) {
  p.CellAt(row, column) = quirn::Cell{character, attribute};
}

void PutText(TerminalPlatform& p, int row, int column, const std::string& text,
             std::uint8_t attribute) {
  for (char c : text) Put(p, row, column++, static_cast<std::uint8_t>(c), attribute);
}

void PutCodes(TerminalPlatform& p, int row, int column, std::initializer_list<int> codes,
              std::uint8_t attribute) {
  for (int code : codes) Put(p, row, column++, static_cast<std::uint8_t>(code), attribute);
}

// The attributes of row 10, one letter each from 'A' on.
constexpr std::uint8_t kSwatches[] = {0x07, 0x70, 0x1E, 0x4F, 0x0C, 0x2A, 0x5D,
                                      0x3B, 0x09, 0x60, 0x08, 0xCE, 0x00};

void DrawTestScreen(TerminalPlatform& p) {
  p.textAttr = 0x07;
  p.ClearScreen();
  PutText(p, 1, 1, "termcheck: q quits", 0x70);
  // Row 3: every code below 32, then 127.
  for (int code = 0; code < 32; ++code) Put(p, 3, code + 1, static_cast<std::uint8_t>(code), 0x07);
  Put(p, 3, 34, 127, 0x07);
  // Rows 5-7: a double frame around shade and block, yellow on blue.
  PutCodes(p, 5, 1, {201, 205, 205, 205, 205, 205, 205, 205, 205, 187}, 0x1E);
  PutCodes(p, 6, 1, {186, 177, 177, 177, 177, 219, 219, 219, 219, 186}, 0x1E);
  PutCodes(p, 7, 1, {200, 205, 205, 205, 205, 205, 205, 205, 205, 188}, 0x1E);
  // Row 8: single-line box pieces.
  PutCodes(p, 8, 1, {218, 196, 194, 196, 191, 179, 195, 197, 180, 192, 193, 217}, 0x07);
  for (std::size_t i = 0; i < sizeof kSwatches; ++i) {
    Put(p, 10, static_cast<int>(i) + 1, static_cast<std::uint8_t>('A' + i), kSwatches[i]);
  }
  // Row 12: an escape sequence held as text must stay text.
  PutText(p, 12, 1, "esc:", 0x07);
  PutText(p, 12, 5, "\x1b[31mred?", 0x07);
  PutText(p, 25, 1, "ready", 0x07);
  Put(p, 25, 80, '*', 0x07);
  p.GotoXY(7, 25);
}

std::string KeyText(TerminalPlatform& p, std::uint8_t key) {
  if (key != 0) return std::to_string(key);
  return "0 " + std::to_string(p.ReadKey());
}

void Log(std::FILE* log, const std::string& line) {
  std::fputs((line + "\n").c_str(), log);
  std::fflush(log);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: termcheck LOGFILE\n", stderr);
    return 2;
  }
  std::FILE* log = std::fopen(argv[1], "a");
  if (log == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  TerminalPlatform& p = TerminalPlatform::Start("termcheck");
  Log(log, "pid " + std::to_string(::getpid()));
  // Esc in the size notice: logged, then the end with code 4.
  static TerminalPlatform* platform = &p;
  static std::FILE* leaveLog = log;
  p.leaveHandler.leave = [](void*) {
    Log(leaveLog, "leave");
    platform->Exit(4);
  };
  DrawTestScreen(p);
  for (;;) {
    std::string key = KeyText(p, p.ReadKey());
    Log(log, key);
    PutText(p, 24, 1, "last key: " + key + "      ", 0x07);
    if (key == "113") p.Exit(0);                                                  // q
    if (key == "120") return 0;                                                   // x
    if (key == "99") std::raise(SIGSEGV);                                         // c
    if (key == "101") p.RuntimeError(5, "termcheck");                             // e
    if (key == "105") p.cursorShape = p.cursorShape == 0x050A ? 0x0607 : 0x050A;  // i
    if (key == "104") p.cursorShape ^= 0x2000;                                    // h
  }
}

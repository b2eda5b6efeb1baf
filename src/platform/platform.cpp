/*
 * Carries the host-independent half of Platform: a text console that works only on the in-memory
 * cells and cursor, the wording and sorting of file errors, and the way out after a failure.
 * Console writes go through WriteChar and NextRow, which keep the 0-based cursor inside the
 * screen; nothing here shows the cells. Error output reaches the host through the virtual WriteErr
 * and Exit.
 */
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quirn {

namespace {

void ScrollUp(Platform& p) {
  for (int r = 0; r + 1 < kScreenRows; ++r) {
    // Going from the top down, each row is read before it is overwritten; source and target are
    // separate rows, so memcpy never overlaps.
    std::memcpy(p.screen.cells[r], p.screen.cells[r + 1], sizeof p.screen.cells[r]);
  }
  for (Cell& c : p.screen.cells[kScreenRows - 1]) c = Cell{' ', p.textAttr};
}

// On the last row (24) the cursor row stays and the cells move up instead, so cursorRow never
// reaches kScreenRows.
void NextRow(Platform& p) {
  p.cursorColumn = 0;
  if (p.cursorRow + 1 < kScreenRows) {
    ++p.cursorRow;
  } else {
    ScrollUp(p);
  }
}

}  // namespace

void Platform::WriteChar(std::uint8_t character) {
  screen.cells[cursorRow][cursorColumn] = Cell{character, textAttr};
  // The wrap comes with the write, not before the next one: a character at column 79 makes the
  // count 80 and moves on at once, so filling the bottom right cell scrolls the screen.
  if (++cursorColumn >= kScreenColumns) NextRow(*this);
}

void Platform::WriteText(std::string_view text) {
  for (char c : text) WriteChar(static_cast<std::uint8_t>(c));
}

void Platform::WriteLineEnd() { NextRow(*this); }

void Platform::GotoXY(int column, int row) {
  // A position outside the screen leaves the cursor wholly unmoved; neither coordinate is clamped,
  // as WriteChar indexes the cells unchecked.
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  cursorColumn = column - 1;
  cursorRow = row - 1;
}

void Platform::ClearScreen() {
  for (auto& row : screen.cells) {
    for (Cell& c : row) c = Cell{' ', textAttr};
  }
  cursorRow = 0;
  cursorColumn = 0;
}

void Platform::RequestLeave() {
  if (leaveHandler.leave == nullptr || leaving_) return;
  // Cleared again on every way back, also when Exit unwinds (a test's).
  struct Running {
    // A reference, so that the destructor resets the member leaving_ itself and not a copy.
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(leaving_);
  leaveHandler.leave(leaveHandler.context);
}

void Platform::KeepNameLookups(NameCache*) {}

int Platform::ResolveName(std::string_view dosName, std::string& hostPath) {
  std::optional<std::string> path = HostPath(dosName);
  // HostPath gives no reason for a missing path, so ENOENT stands for it, and hostPath keeps its
  // old value.
  if (!path) return ENOENT;
  hostPath = std::move(*path);
  return 0;
}

std::int64_t Platform::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Platform::ReadSecretLine(std::string_view, std::string& line) {
  line.clear();
  return false;
}

bool IsFileRefusal(int error) {
  switch (error) {
    case kErrorForeignLink:
    case kErrorForeignLinkOnTheWay:
    case kErrorIsFifo:
    case kErrorIsDevice:
    case kErrorIsSocket:
    case kErrorAttributesNotKept:
    case kErrorNotOwnFile:
    case kErrorIsLink:
    case kErrorAmbiguousName:
    case kErrorRelativeDrive:
    case EISDIR: return true;
    default: return false;
  }
}

int SystemErrorOf(int error) {
  switch (error) {
    case kErrorForeignLink:
    case kErrorForeignLinkOnTheWay: return EACCES;
    case kErrorIsFifo:
    case kErrorIsDevice:
    case kErrorIsSocket: return ENXIO;
    case kErrorAttributesNotKept: return EOPNOTSUPP;
    default: return error;
  }
}

std::string FileErrorText(int error) {
  switch (error) {
    case kErrorForeignLink: return "is a symbolic link of another user";
    case kErrorForeignLinkOnTheWay: return "leads through a symbolic link of another user";
    case kErrorIsFifo: return "is a FIFO";
    case kErrorIsDevice: return "is a device";
    case kErrorIsSocket: return "is a socket";
    case kErrorNotOwnFile: return "belongs to another user";
    case kErrorIsLink: return "is a symbolic link";
    case kErrorAttributesNotKept:
      return "cannot keep its ACL and extended attributes in a new file: left as it was";
    case EISDIR: return "is a folder";
    case kErrorAmbiguousName: return "matches more than one file without regard to case";
    case kErrorRelativeDrive:
      return "lies on a drive whose folder (QUIRN_DRIVE_X) is no absolute path";
    default: return std::strerror(error);
  }
}

std::string RuntimeErrorText(int number, std::string_view location) {
  std::string line = "Runtime error " + std::to_string(number) + " at ";
  line.append(location);
  line += ".\n";
  return line;
}

void Platform::HoldLine(std::string_view line) {
  heldLines_ += line;
  heldLines_ += '\n';
}

void Platform::WriteHeldLines() {
  if (heldLines_.empty()) return;
  // Once only, and never a second time from a failed write of them.
  const std::string lines = std::move(heldLines_);
  // A moved-from string has unspecified contents, so it is emptied explicitly before WriteErr
  // runs.
  heldLines_.clear();
  WriteErr(lines);
}

// The error text goes out ahead of the held lines, and both before Exit, which does not come back
// to write them.
void Platform::RuntimeError(int number, std::string_view location) {
  WriteErr(RuntimeErrorText(number, location));
  WriteHeldLines();
  Exit(number);
  std::abort();  // Exit never returns
}

}  // namespace quirn

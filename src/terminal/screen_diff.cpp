/*
 * Compares the wanted screen with a copy of what the terminal was last sent, hands each stretch of
 * differing cells to a sink, and then updates the copy, so that the next call sends only later
 * changes. Separate helpers judge the terminal's size and the cursor's shape.
 */
#include "terminal/screen_diff.h"

namespace quirn {

namespace {

constexpr std::uint16_t kHiddenCursorBit = 0x2000;

// The column after the run of cells that starts at `column` and must be sent.
int RunEnd(const Cell* wanted, const Cell* shown, int column, bool stale) {
  if (stale) return kScreenColumns;
  while (column < kScreenColumns && wanted[column] != shown[column]) ++column;
  return column;
}

}  // namespace

int SendChangedRuns(const TextScreen& wanted, ShownScreen& shown, RunSink& sink) {
  int sent = 0;
  for (int row = 0; row < kScreenRows; ++row) {
    const Cell* want = wanted.cells[row];
    const Cell* have = shown.cells.cells[row];
    int column = 0;
    while (column < kScreenColumns) {
      if (!shown.stale && want[column] == have[column]) {
        ++column;
        continue;
      }
      int end = RunEnd(want, have, column, shown.stale);
      // The run points into `wanted` and copies nothing, so a sink that keeps cells must copy
      // them.
      sink.SendRun(CellRun{row, column, end - column, want + column});
      sent += end - column;
      column = end;
    }
  }
  shown.cells = wanted;
  shown.stale = false;
  return sent;
}

bool TerminalHoldsScreen(int rows, int columns) {
  return rows >= kScreenRows && columns >= kScreenColumns;
}

std::string SizeNotice(int rows, int columns) {
  return "Please enlarge the terminal to 80 x 25 (it is " + std::to_string(columns) + " x " +
         std::to_string(rows) + ")";
}

std::string SizeNoticeLeave() { return "Esc = leave"; }

int CursorVisibilityOf(std::uint16_t shape) {
  if ((shape & kHiddenCursorBit) != 0) return 0;
  // The high byte holds the first scan line and the low byte the last: 0x0607 gives 7 - 6 = 1, a
  // normal cursor.
  int first = (shape >> 8) & 0x1F;
  int last = shape & 0x1F;
  return last - first >= 3 ? 2 : 1;
}

}  // namespace quirn

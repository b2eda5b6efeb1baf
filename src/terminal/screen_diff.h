// What a terminal must be sent to show the 80 x 25 text screen: the runs of
// cells that differ from what it shows now. No terminal library here, so
// the diff is tested with a sink that records what it is given.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace quirn {

// What the terminal shows of the text screen, as last sent.
struct ShownScreen {
  TextScreen cells;
  // Nothing shown can be trusted (before the first show, after a resize or
  // a notice): every cell is sent.
  bool stale = true;
};

// Neighbouring cells of one row to be sent, left to right.
struct CellRun {
  int row = 0;     // 0-based
  int column = 0;  // 0-based, of the first cell
  int length = 0;
  const Cell* cells = nullptr;  // `length` cells of the wanted screen
};

class RunSink {
 public:
  virtual void SendRun(const CellRun& run) = 0;

 protected:
  ~RunSink() = default;
};

// Gives `sink` the runs of cells where `wanted` differs from `shown` (every
// row whole when `shown` is stale), top to bottom; afterwards `shown` holds
// `wanted`. Returns the number of cells sent.
int SendChangedRuns(const TextScreen& wanted, ShownScreen& shown, RunSink& sink);

// Whether a terminal of this size holds the whole text screen.
bool TerminalHoldsScreen(int rows, int columns);

// The line shown instead of the screen on a terminal too small for it, and
// the line under it for a program that can be left from there.
std::string SizeNotice(int rows, int columns);
std::string SizeNoticeLeave();

// How the terminal shows a BIOS cursor shape: 0 hidden, 1 normal, 2 very
// visible (a shape of several scan lines, such as the insert cursor 0x050A).
int CursorVisibilityOf(std::uint16_t shape);

}  // namespace quirn

/*
 * Draws text blocks, patterns, frames and shadows into the platform's character cells, and keeps a
 * stack of copies of screen rectangles. The drawing functions write through CellOn, which drops
 * positions off the screen, while SaveRegion and RestoreRegion clip their rectangle first and then
 * address cells directly. ScreenState ties the calls together: WriteBlock reads blockFirstLine,
 * DrawShadow reads shadowAttr, and the save pair moves regionCount. Saves and restores must nest,
 * since the last copy saved is the first to come back. FillPattern, SaveRegion and RestoreRegion
 * set screenStatus; the other drawing calls leave it alone.
 */
#include "screen/screen.h"

#include <algorithm>
#include <new>

namespace quirn {

// Indexed in lookup order: the first entry whose corner matches wins.
const FrameStyle kFrameStyles[kFrameStyleCount] = {
    {218, 196, 191, 179, 217, 192},
    {201, 205, 187, 186, 188, 200},
    {213, 205, 184, 179, 190, 212},
    {214, 196, 183, 186, 189, 211},
};

namespace {

// A line holding just this character is not drawn; it sends WriteBlock back to the start of the
// block.
constexpr std::uint8_t kRingLine = '\\';

// The cell at a 1-based position, or null off the screen: rectangles that
// overhang the screen are clipped rather than written out of bounds.
Cell* CellOn(ScreenState& s, int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return nullptr;
  return &s.platform.CellAt(row, column);
}

void PutChar(ScreenState& s, int row, int column, std::uint8_t character, std::uint8_t attr) {
  if (Cell* cell = CellOn(s, row, column)) *cell = Cell{character, attr};
}

void PutAttr(ScreenState& s, int row, int column, std::uint8_t attr) {
  if (Cell* cell = CellOn(s, row, column)) cell->attribute = attr;
}

// The part of a rectangle that lies on the screen; empty when none does.
struct Clip {
  int top, left, bottom, right;  // inclusive, 1-based
  int Rows() const { return bottom >= top ? bottom - top + 1 : 0; }
  int Columns() const { return right >= left ? right - left + 1 : 0; }
};

// Bounds are inclusive, hence the - 1. Row 22, column 70, size 10 x 20 gives rows 22 to 25 and
// columns 70 to 80. A rectangle wholly off the screen ends before it starts and counts as empty.
Clip ClipToScreen(int row, int column, int height, int width) {
  return Clip{std::max(row, 1), std::max(column, 1), std::min(row + height - 1, kScreenRows),
              std::min(column + width - 1, kScreenColumns)};
}

}  // namespace

std::uint16_t VideoSegment(ScreenState& s) {
  return s.platform.Monochrome() ? kMonochromeSegment : kColourSegment;
}

void WriteBlock(ScreenState& s, BlockRef block, std::uint8_t row, std::uint8_t column,
                std::uint8_t height, std::uint8_t width, std::uint8_t attr) {
  const std::size_t capacity = block[0];
  if (capacity == 0) return;  // a block of empty lines draws nothing
  // A short line still takes the full capacity plus its length byte, so lines lie a fixed step
  // apart: with capacity 56, the ninth starts at byte 8 * 57 = 456.
  const std::size_t stride = capacity + 1;
  BlockRef line = block + static_cast<std::size_t>(s.blockFirstLine) * stride;
  for (int r = 0; r < height; ++r, line += stride) {
    std::size_t n = line[0];
    // An empty line ends the drawing. Nothing else but the height bounds the walk, so a block
    // without an empty or ring line must hold blockFirstLine + height lines.
    if (n == 0) return;
    if (n == 1 && line[1] == kRingLine) {
      line = block;
      n = line[0];
    }
    for (int k = 0; k < width; ++k) {
      // The column wraps at the capacity, not at the line's own length, so the blanks after a
      // short line repeat too: "AB" with capacity 3 over 8 columns gives "AB AB AB".
      const std::size_t p = static_cast<std::size_t>(k) % capacity;
      const std::uint8_t character = p < n ? line[1 + p] : ' ';
      Cell* cell = CellOn(s, row + r, column + k);
      if (cell == nullptr) continue;
      cell->character = character;
      // Attribute 0 means keep the cell's colours, whereas FillAttr and FillPattern write a 0 like
      // any other value.
      if (attr != 0) cell->attribute = attr;
    }
  }
}

void FillAttr(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
              std::uint8_t width, std::uint8_t attr) {
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) PutAttr(s, row + r, column + k, attr);
  }
}

void FillPattern(ScreenState& s, std::string_view pattern, std::uint8_t row, std::uint8_t column,
                 std::uint8_t height, std::uint8_t width, std::uint8_t attr) {
  s.screenStatus = kScreenOk;
  if (pattern.empty()) return;  // nothing to repeat
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) {
      PutChar(s, row + r, column + k,
              static_cast<std::uint8_t>(pattern[static_cast<std::size_t>(k) % pattern.size()]),
              attr);
    }
  }
}

void DrawShadow(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width) {
  const int right = column + width;
  const int bottom = row + height;
  for (int r = row + 1; r <= bottom; ++r) PutAttr(s, r, right, s.shadowAttr);
  for (int c = column + 1; c <= right; ++c) PutAttr(s, bottom, c, s.shadowAttr);
}

void DrawFrame(ScreenState& s, std::uint8_t style, std::uint8_t row, std::uint8_t column,
               std::uint8_t height, std::uint8_t width, std::uint8_t attr) {
  // A style that matches no table entry serves as the character for the whole border.
  FrameStyle f{style, style, style, style, style, style};
  for (const FrameStyle& entry : kFrameStyles) {
    if (entry.topLeft == style) {
      f = entry;
      break;
    }
  }
  const int top = row - 1;
  const int left = column - 1;
  const int bottom = row + height;
  const int right = column + width;
  PutChar(s, top, left, f.topLeft, attr);
  PutChar(s, top, right, f.topRight, attr);
  PutChar(s, bottom, right, f.bottomRight, attr);
  PutChar(s, bottom, left, f.bottomLeft, attr);
  for (int c = column; c < right; ++c) {
    PutChar(s, top, c, f.horizontal, attr);
    PutChar(s, bottom, c, f.horizontal, attr);
  }
  for (int r = row; r < bottom; ++r) {
    PutChar(s, r, left, f.vertical, attr);
    PutChar(s, r, right, f.vertical, attr);
  }
}

void SaveRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width) {
  if (s.regionCount >= kRegionStackSize) {
    s.screenStatus = kScreenStackLimit;
    return;
  }
  if (height == 0 || width == 0) {
    s.screenStatus = kScreenZeroSize;
    return;
  }
  // Only the cells on the screen are kept; RestoreRegion clips the same way.
  const Clip clip = ClipToScreen(row, column, height, width);
  // Two bytes a cell. A rectangle wholly off the screen has size 0 but still takes a stack entry,
  // so its matching restore pops the right one.
  const std::size_t size = static_cast<std::size_t>(clip.Rows() * clip.Columns() * 2);
  std::unique_ptr<std::uint8_t[]> cells(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
  if (!cells) s.platform.RuntimeError(203, "SaveRegion");
  std::size_t at = 0;
  for (int r = clip.top; r <= clip.bottom; ++r) {
    for (int c = clip.left; c <= clip.right; ++c) {
      const Cell& cell = s.platform.CellAt(r, c);
      cells[at++] = cell.character;
      cells[at++] = cell.attribute;
    }
  }
  SavedRegion& entry = s.regionStack[s.regionCount++];
  entry.cells = std::move(cells);
  entry.size = static_cast<std::uint16_t>(size);
  s.screenStatus = kScreenOk;
}

void RestoreRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                   std::uint8_t width) {
  if (s.regionCount == 0) {
    s.screenStatus = kScreenStackLimit;
    return;
  }
  // Checked before the pop, so a refused restore leaves the copy on the stack.
  if (height == 0 || width == 0) {
    s.screenStatus = kScreenZeroSize;
    return;
  }
  SavedRegion& entry = s.regionStack[--s.regionCount];
  const Clip clip = ClipToScreen(row, column, height, width);
  // A rectangle other than the saved one takes the copy's cells in order
  // and stops where the copy ends.
  std::size_t at = 0;
  for (int r = clip.top; r <= clip.bottom && at < entry.size; ++r) {
    for (int c = clip.left; c <= clip.right && at < entry.size; ++c) {
      Cell& cell = s.platform.CellAt(r, c);
      cell.character = entry.cells[at++];
      cell.attribute = entry.cells[at++];
    }
  }
  entry.cells.reset();
  entry.size = 0;
  s.screenStatus = kScreenOk;
}

}  // namespace quirn

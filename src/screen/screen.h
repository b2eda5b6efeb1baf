// Windows on the 80 x 25 text screen: text blocks, patterns, frames, shadows
// and saved rectangles, drawn straight into the platform's cells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "platform/short_string.h"

namespace quirn {

constexpr std::uint16_t kMonochromeSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;

constexpr std::uint16_t kScreenOk = 0;
constexpr std::uint16_t kScreenZeroSize = 63;
constexpr std::uint16_t kScreenStackLimit = 69;
constexpr int kRegionStackSize = 16;

struct SavedRegion {
  std::unique_ptr<std::uint8_t[]> cells;  // height x width x 2 bytes
  std::uint16_t size = 0;
};

// The screen module's state, one per program.
struct ScreenState {
  Platform& platform;
  std::uint16_t blockFirstLine = 0;
  std::uint8_t shadowAttr = 0x07;
  std::uint16_t screenStatus = kScreenOk;
  SavedRegion regionStack[kRegionStackSize];
  int regionCount = 0;
  explicit ScreenState(Platform& p) : platform(p) {}
};

// A line style of DrawFrame, named by its top-left corner (CP437 codes).
struct FrameStyle {
  std::uint8_t topLeft, horizontal, topRight, vertical, bottomRight, bottomLeft;
};
constexpr int kFrameStyleCount = 4;
extern const FrameStyle kFrameStyles[kFrameStyleCount];  // single, double, and the two mixed

// A text block: equal-capacity short strings back to back; the capacity is
// the length byte of the first line. `block` points at a line's length byte.
using BlockRef = const std::uint8_t*;

// A rectangle of the screen, in the order every operation takes it.
struct Rect {
  std::uint8_t row, column, height, width;
};

// The rectangle a pop-up window saves: its own and the shadow right of and
// below it.
constexpr Rect WithShadow(Rect r) {
  return {r.row, r.column, static_cast<std::uint8_t>(r.height + 1),
          static_cast<std::uint8_t>(r.width + 1)};
}

// A text block kept in the program's data: Lines lines of Width characters.
template <std::size_t Lines, std::size_t Width>
struct TextBlock {
  std::array<std::uint8_t, Lines*(Width + 1)> bytes{};
  BlockRef First() const { return bytes.data(); }
  // The block from its line `line` (1-based) on.
  BlockRef Line(int line) const { return bytes.data() + (line - 1) * (Width + 1); }
};

namespace text_block_detail {
// Not constexpr: reaching it stops a block's constant build.
inline void ALineOfTheBlockIsNotFull() {}
}  // namespace text_block_detail

// Builds a text block from its lines (CP437 bytes) at compile time. Every
// line must hold Width characters, since the first line's length gives the
// capacity; a shorter or longer one fails the build.
template <std::size_t Width, std::size_t Lines>
constexpr TextBlock<Lines, Width> MakeTextBlock(const std::string_view (&lines)[Lines]) {
  static_assert(Width >= 1 && Width <= 255, "a line's length is one byte");
  TextBlock<Lines, Width> block;
  std::size_t at = 0;
  for (std::string_view line : lines) {
    if (line.size() != Width) text_block_detail::ALineOfTheBlockIsNotFull();
    block.bytes[at++] = static_cast<std::uint8_t>(line.size());
    for (char c : line) block.bytes[at++] = static_cast<std::uint8_t>(c);
  }
  return block;
}

std::uint16_t VideoSegment(ScreenState& s);
void WriteBlock(ScreenState& s, BlockRef block, std::uint8_t row, std::uint8_t column,
                std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void FillAttr(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
              std::uint8_t width, std::uint8_t attr);
// The pattern's characters (a short string's significant part).
void FillPattern(ScreenState& s, std::string_view pattern, std::uint8_t row, std::uint8_t column,
                 std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void DrawShadow(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width);
void DrawFrame(ScreenState& s, std::uint8_t style, std::uint8_t row, std::uint8_t column,
               std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void SaveRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width);
void RestoreRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                   std::uint8_t width);

// The same operations on a named rectangle.
inline void WriteBlock(ScreenState& s, BlockRef block, Rect r, std::uint8_t attr) {
  WriteBlock(s, block, r.row, r.column, r.height, r.width, attr);
}
inline void FillAttr(ScreenState& s, Rect r, std::uint8_t attr) {
  FillAttr(s, r.row, r.column, r.height, r.width, attr);
}
inline void FillPattern(ScreenState& s, std::string_view pattern, Rect r, std::uint8_t attr) {
  FillPattern(s, pattern, r.row, r.column, r.height, r.width, attr);
}
inline void DrawShadow(ScreenState& s, Rect r) {
  DrawShadow(s, r.row, r.column, r.height, r.width);
}
inline void DrawFrame(ScreenState& s, std::uint8_t style, Rect r, std::uint8_t attr) {
  DrawFrame(s, style, r.row, r.column, r.height, r.width, attr);
}
inline void SaveRegion(ScreenState& s, Rect r) {
  SaveRegion(s, r.row, r.column, r.height, r.width);
}
inline void RestoreRegion(ScreenState& s, Rect r) {
  RestoreRegion(s, r.row, r.column, r.height, r.width);
}

}  // namespace quirn

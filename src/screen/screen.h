// Windows on the 80 x 25 text screen: text blocks, patterns, frames, shadows
// and saved rectangles, drawn straight into the platform's cells.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/short_string.h"
#include "platform/platform.h"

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

std::uint16_t VideoSegment(ScreenState& s);
void WriteBlock(ScreenState& s, BlockRef block, std::uint8_t row, std::uint8_t column,
                std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void FillAttr(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
              std::uint8_t width, std::uint8_t attr);
// The pattern's characters (a short string's significant part).
void FillPattern(ScreenState& s, std::string_view pattern, std::uint8_t row,
                 std::uint8_t column, std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void DrawShadow(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width);
void DrawFrame(ScreenState& s, std::uint8_t style, std::uint8_t row, std::uint8_t column,
               std::uint8_t height, std::uint8_t width, std::uint8_t attr);
void SaveRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                std::uint8_t width);
void RestoreRegion(ScreenState& s, std::uint8_t row, std::uint8_t column, std::uint8_t height,
                   std::uint8_t width);

// Builds a text block from lines of equal length (CP437 bytes), for tables
// of screens kept in the program's data. Returns the bytes of the block.
std::string MakeBlock(std::initializer_list<std::string_view> lines);

}  // namespace quirn

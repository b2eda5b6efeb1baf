/*
 * Maps DOS attribute bytes to terminal colour pairs, bold, dim and reverse. ChoosePalette picks a
 * mode from the terminal's limits, and PaletteSize and PaletteEntry enumerate the pairs that mode
 * needs. StyleOf computes the same pair numbers from an attribute, so both must be given the same
 * palette.
 */
#include "platform/cell_style.h"

namespace quirn {

namespace {

// DOS orders blue, green, cyan, red, magenta, brown; terminals red, green,
// yellow, blue, magenta, cyan.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kLightGrey = 7;

int ForegroundCount(const CellPalette& palette) {
  return palette.mode == ColourMode::kSixteenColours ? 16 : 8;
}

int CombinationOf(int foreground, int background, const CellPalette& palette) {
  return background * ForegroundCount(palette) + foreground;
}

CellStyle MonochromeStyle(int foreground, int background) {
  CellStyle style;
  style.reverse = background != 0;
  style.bold = foreground >= 8;
  return style;
}

}  // namespace

int TerminalColourOf(int dosColour) {
  // Bit 3 (bright) carries over unchanged: 9 becomes 4 + 8 = 12.
  return kTerminalColour[dosColour & 7] + (dosColour & 8);
}

CellPalette ChoosePalette(bool colourRefused, int colours, int pairs) {
  CellPalette palette;
  if (colourRefused || colours < 8 || pairs < 64) return palette;
  if (colours >= 16 && pairs >= 128) {
    palette.mode = ColourMode::kSixteenColours;
    // With a pair to spare, numbering starts at 1 and black on black gets its own; at exactly 128,
    // the combinations fill 0 to 127.
    palette.firstPair = pairs > 128 ? 1 : 0;
  } else {
    palette.mode = ColourMode::kEightColours;
    palette.firstPair = pairs > 64 ? 1 : 0;
  }
  return palette;
}

int PaletteSize(const CellPalette& palette) {
  if (palette.mode == ColourMode::kMonochrome) return 0;
  return ForegroundCount(palette) * 8;
}

ColourPair PaletteEntry(const CellPalette& palette, int index) {
  int count = ForegroundCount(palette);
  // Undoes CombinationOf: with 16 foregrounds, index 30 gives foreground 14 on background 1.
  int foreground = index % count;
  ColourPair entry;
  entry.pair = index + palette.firstPair;  // 0 only for black on black, unset
  entry.foreground = count == 16 ? TerminalColourOf(foreground) : kTerminalColour[foreground];
  entry.background = kTerminalColour[index / count];
  return entry;
}

CellStyle StyleOf(std::uint8_t attribute, const CellPalette& palette) {
  int foreground = attribute & 0x0F;
  // The mask drops bit 7, so backgrounds stay within 0 to 7.
  int background = (attribute >> 4) & 0x07;
  if (palette.mode == ColourMode::kMonochrome) return MonochromeStyle(foreground, background);
  CellStyle style;
  if (palette.mode == ColourMode::kEightColours && foreground >= 8) {
    style.bold = true;
    foreground -= 8;
  }
  int combination = CombinationOf(foreground, background, palette);
  style.pair = combination + palette.firstPair;
  if (style.pair == 0) {
    // Black on black without a pair of its own: a blank on black, or, for
    // dark grey, light grey dimmed.
    style.pair = CombinationOf(kLightGrey, 0, palette);
    style.blank = !style.bold;
    // Bold here marks dark grey, so dim must copy it before it is cleared.
    style.dim = style.bold;
    style.bold = false;
  }
  return style;
}

}  // namespace quirn

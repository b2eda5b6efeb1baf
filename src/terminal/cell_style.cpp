#include "terminal/cell_style.h"

namespace quirn {

namespace {

// DOS orders blue, green, cyan, red, magenta, brown; terminals red, green,
// yellow, blue, magenta, cyan.
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA palette (#000000, #0000AA, #00AA00, #00AAAA, #AA0000, #AA00AA,
// #AA5500, #AAAAAA, #555555, #5555FF, #55FF55, #55FFFF, #FF5555, #FF55FF,
// #FFFF55, #FFFFFF) as the nearest colours of xterm's 6 x 6 x 6 cube and
// grey ramp.
constexpr int kVgaColour[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                240, 63, 83, 87, 203, 207, 227, 231};

constexpr std::uint32_t kVgaRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

constexpr int kLightGrey = 7;

int ForegroundCount(const CellPalette& palette) {
  return palette.mode == ColourMode::kEightColours ? 8 : 16;
}

// The terminal colour number of a foreground or background DOS colour.
int ColourNumberOf(int dosColour, const CellPalette& palette) {
  switch (palette.mode) {
    case ColourMode::kVgaColours: return VgaColourOf(dosColour);
    case ColourMode::kSixteenColours: return TerminalColourOf(dosColour);
    default: return kTerminalColour[dosColour & 7];
  }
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

int TerminalColourOf(int dosColour) { return kTerminalColour[dosColour & 7] + (dosColour & 8); }

int VgaColourOf(int dosColour) { return kVgaColour[dosColour & 15]; }

std::uint32_t VgaRgbOf(int dosColour) { return kVgaRgb[dosColour & 15]; }

namespace {

void AppendRgb(std::string& sgr, std::uint32_t rgb) {
  sgr += std::to_string(rgb >> 16) + ';' + std::to_string((rgb >> 8) & 0xFF) + ';' +
         std::to_string(rgb & 0xFF);
}

}  // namespace

std::string ExactColourSgr(std::uint8_t attribute) {
  std::string sgr = "\x1b[0;38;2;";
  AppendRgb(sgr, VgaRgbOf(attribute & 0x0F));
  sgr += ";48;2;";
  AppendRgb(sgr, VgaRgbOf((attribute >> 4) & 0x07));
  sgr += 'm';
  return sgr;
}

bool TakesExactColours(const char* colourTerm) {
  if (colourTerm == nullptr) return false;
  const std::string value = colourTerm;
  return value == "truecolor" || value == "24bit";
}

CellPalette ChoosePalette(bool colourRefused, int colours, int pairs, PaletteChoice choice,
                          bool exactColours) {
  CellPalette palette;
  if (colourRefused) return palette;
  if (exactColours && choice == PaletteChoice::kVga) {
    palette.mode = ColourMode::kExactColours;
    return palette;
  }
  if (colours < 8 || pairs < 64) return palette;
  if (colours >= 256 && pairs >= 128 && choice == PaletteChoice::kVga) {
    palette.mode = ColourMode::kVgaColours;
    palette.firstPair = pairs > 128 ? 1 : 0;
  } else if (colours >= 16 && pairs >= 128) {
    palette.mode = ColourMode::kSixteenColours;
    palette.firstPair = pairs > 128 ? 1 : 0;
  } else {
    palette.mode = ColourMode::kEightColours;
    palette.firstPair = pairs > 64 ? 1 : 0;
  }
  return palette;
}

int PaletteSize(const CellPalette& palette) {
  if (palette.mode == ColourMode::kMonochrome || palette.mode == ColourMode::kExactColours)
    return 0;
  return ForegroundCount(palette) * 8;
}

ColourPair PaletteEntry(const CellPalette& palette, int index) {
  int count = ForegroundCount(palette);
  int foreground = index % count;
  ColourPair entry;
  entry.pair = index + palette.firstPair;  // 0 only for black on black, unset
  entry.foreground = ColourNumberOf(foreground, palette);
  entry.background = ColourNumberOf(index / count, palette);
  return entry;
}

CellStyle StyleOf(std::uint8_t attribute, const CellPalette& palette) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  if (palette.mode == ColourMode::kMonochrome) return MonochromeStyle(foreground, background);
  if (palette.mode == ColourMode::kExactColours) return CellStyle{};  // ExactColourSgr shows it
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
    style.dim = style.bold;
    style.bold = false;
  }
  return style;
}

}  // namespace quirn

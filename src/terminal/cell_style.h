// How a terminal shows the DOS text attributes: colour pairs for the 16
// foreground and 8 background colours, or bold and reverse video where no
// colour may be used. A terminal that takes 24-bit colours (COLORTERM says
// so) is sent the PC's own VGA colours exactly; one of 256 colours shows
// them through the fixed xterm colours 16-255, which no theme changes; one
// of 8 or 16 through its own, themed, colours.
#pragma once

#include <cstdint>
#include <string>

namespace quirn {

enum class ColourMode {
  kMonochrome,
  kEightColours,
  kSixteenColours,
  kVgaColours,
  kExactColours,  // 24-bit colours, sent as they are (ExactColourSgr); no pairs
};

struct CellPalette {
  ColourMode mode = ColourMode::kMonochrome;
  // The pair number of combination 0 (black on black): 1 where the terminal
  // has a pair to spare, else 0, and black on black then borrows the pair
  // of light grey on black.
  int firstPair = 1;
};

// Which colours to show where the terminal can show the VGA ones.
enum class PaletteChoice {
  kVga,       // the PC's colours
  kTerminal,  // the terminal's 16, as its theme sets them (QUIRN_PALETTE=terminal)
};

// Whether the terminal takes 24-bit colours, by the value of COLORTERM
// ("truecolor" or "24bit"; nullptr when it is not set).
bool TakesExactColours(const char* colourTerm);

// The palette for a terminal with this many colours and colour pairs, or
// that takes 24-bit colours whatever those numbers say; monochrome when
// colour is refused (NO_COLOR) or too few are offered.
CellPalette ChoosePalette(bool colourRefused, int colours, int pairs, PaletteChoice choice,
                          bool exactColours);

// The number of foreground/background combinations the palette sets up.
int PaletteSize(const CellPalette& palette);

struct ColourPair {
  int pair = 0;        // 0: this combination has no pair of its own
  int foreground = 0;  // terminal colour numbers
  int background = 0;
};
// Combination `index` (0 <= index < PaletteSize) and the pair that shows it.
ColourPair PaletteEntry(const CellPalette& palette, int index);

struct CellStyle {
  int pair = 0;
  bool bold = false;
  bool reverse = false;
  bool dim = false;
  bool blank = false;  // show a blank whatever the character
};

// How a cell of this attribute shows. The blink bit is not shown.
CellStyle StyleOf(std::uint8_t attribute, const CellPalette& palette);

// The terminal colour number (0-15) of a DOS colour.
int TerminalColourOf(int dosColour);

// The xterm colour (16-255) nearest to a DOS colour in the VGA palette.
int VgaColourOf(int dosColour);

// A DOS colour as the VGA shows it, 0xRRGGBB.
std::uint32_t VgaRgbOf(int dosColour);

// The SGR sequence that shows an attribute in 24-bit colours: every earlier
// attribute reset, then the foreground and the background (the blink bit is
// not shown).
std::string ExactColourSgr(std::uint8_t attribute);

}  // namespace quirn

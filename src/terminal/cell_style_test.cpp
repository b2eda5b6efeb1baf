// DOS attributes on terminals of 256, 16 and 8 colours and on monochrome
// ones: which colour pair, bold, reverse or dim a cell gets.
#include "terminal/cell_style.h"

#include <gtest/gtest.h>

#include <set>

namespace quirn {
namespace {

// curses colour numbers
constexpr int kBlack = 0, kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kMagenta = 5, kCyan = 6,
              kWhite = 7;

constexpr PaletteChoice kVga = PaletteChoice::kVga;
constexpr PaletteChoice kTheme = PaletteChoice::kTerminal;

// Checks the thresholds of ChoosePalette with exactColours false: 64 pairs cover 8 foregrounds by
// 8 backgrounds, 128 cover 16 by 8. With exactly that many, black on black falls on pair 0, so
// firstPair is 0; one pair more lets every combination move up by one.
TEST(CellStyle, PaletteFollowsTheTerminal) {
  struct Case {
    bool refused;
    int colours;
    int pairs;
    PaletteChoice choice;
    ColourMode mode;
    int firstPair;
  };
  const Case cases[] = {
      {true, 256, 65536, kVga, ColourMode::kMonochrome, 1},  // NO_COLOR
      {true, 256, 65536, kTheme, ColourMode::kMonochrome, 1},
      {false, 0, 0, kVga, ColourMode::kMonochrome, 1},     // vt100
      {false, 8, 32, kVga, ColourMode::kMonochrome, 1},    // too few pairs for 64 combinations
      {false, 8, 64, kVga, ColourMode::kEightColours, 0},  // xterm, screen, linux
      {false, 8, 256, kVga, ColourMode::kEightColours, 1},
      {false, 16, 64, kVga, ColourMode::kEightColours, 0},
      {false, 16, 128, kVga, ColourMode::kSixteenColours, 0},
      {false, 16, 256, kVga, ColourMode::kSixteenColours, 1},   // xterm-16color
      {false, 88, 7744, kVga, ColourMode::kSixteenColours, 1},  // xterm-88color has no VGA colours
      {false, 256, 65536, kTheme, ColourMode::kSixteenColours, 1},
      {false, 256, 65536, kVga, ColourMode::kVgaColours, 1},  // xterm-256color, tmux-256color
      {false, 256, 128, kVga, ColourMode::kVgaColours, 0},
      {false, 256, 64, kVga, ColourMode::kEightColours, 0},
  };
  for (const Case& c : cases) {
    CellPalette palette = ChoosePalette(c.refused, c.colours, c.pairs, c.choice, false);
    EXPECT_EQ(palette.mode, c.mode) << c.colours << " colours, " << c.pairs << " pairs";
    // A monochrome palette sets up no pairs, so the firstPair given in those rows plays no part.
    if (c.mode != ColourMode::kMonochrome) {
      EXPECT_EQ(palette.firstPair, c.firstPair) << c.colours << " colours, " << c.pairs << " pairs";
    }
  }
}

// COLORTERM=truecolor or 24bit: the VGA colours exactly, whatever the
// terminal's description says of colours; NO_COLOR and
// QUIRN_PALETTE=terminal still win.
TEST(CellStyle, ATerminalOf24BitColoursGetsTheVgaColoursExactly) {
  const std::pair<const char*, bool> values[] = {
      {"truecolor", true},  {"24bit", true}, {nullptr, false},     {"", false},
      {"TRUECOLOR", false}, {"256", false},  {"truecolour", false}};
  // The comparison is exact, so capitals and the British spelling are refused. The nullptr row
  // must return before a std::string is built from it.
  for (auto [value, exact] : values) {
    // Streaming a null char pointer is not allowed, hence the substitute text.
    EXPECT_EQ(TakesExactColours(value), exact) << (value ? value : "(unset)");
  }
  struct Case {
    bool refused;
    int colours;
    int pairs;
    PaletteChoice choice;
    ColourMode mode;
  };
  // These rows fix the order of the checks: refusal first, then 24-bit colours, and only then the
  // counts, so 0 colours and 0 pairs still give exact colours. The theme's choice skips the 24-bit
  // step and is judged by the counts as usual.
  const Case cases[] = {
      {false, 8, 64, kVga, ColourMode::kExactColours},  // TERM=xterm, screen
      {false, 0, 0, kVga, ColourMode::kExactColours},   // no colours in terminfo
      {false, 256, 65536, kVga, ColourMode::kExactColours},
      {true, 256, 65536, kVga, ColourMode::kMonochrome},
      {false, 8, 64, kTheme, ColourMode::kEightColours},
      {false, 256, 65536, kTheme, ColourMode::kSixteenColours},
  };
  for (const Case& c : cases) {
    CellPalette palette = ChoosePalette(c.refused, c.colours, c.pairs, c.choice, true);
    EXPECT_EQ(palette.mode, c.mode) << c.colours << " colours, " << c.pairs << " pairs";
  }
  EXPECT_EQ(PaletteSize(ChoosePalette(false, 8, 64, kVga, true)), 0) << "no pairs to set up";

  // In 0x6A the low four bits are 10, 0x55FF55, written 85;255;85, and bits 4 to 6 are 6,
  // 0xAA5500, written 170;85;0. In 0x9E the upper half is 9, which loses its top bit and becomes
  // 1, blue.
  const std::pair<std::uint8_t, const char*> sgr[] = {
      {0x6A, "\x1b[0;38;2;85;255;85;48;2;170;85;0m"},  // the job list: light green on brown
      {0x17, "\x1b[0;38;2;170;170;170;48;2;0;0;170m"},
      {0x30, "\x1b[0;38;2;0;0;0;48;2;0;170;170m"},
      {0x08, "\x1b[0;38;2;85;85;85;48;2;0;0;0m"},  // dark grey, not bold
      {0x00, "\x1b[0;38;2;0;0;0;48;2;0;0;0m"},
      {0x9E, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},  // blink is not shown
      {0xFF, "\x1b[0;38;2;255;255;255;48;2;170;170;170m"},
  };
  for (auto [attribute, expected] : sgr) {
    // The attribute is widened to int because a std::uint8_t would be streamed as a character.
    EXPECT_EQ(ExactColourSgr(attribute), expected) << "attribute 0x" << std::hex << int{attribute};
  }
}

// Every attribute gets a pair the terminal has and that was set up.
TEST(CellStyle, EveryAttributeHasAPairWithinTheTerminalsPairs) {
  // The exact fits 64 and 128, one pair more than each, and plenty. At 129 pairs with 16 colours
  // the last combination, 127, gets pair 128, still below the limit.
  for (int pairs : {64, 65, 128, 129, 256}) {
    for (int colours : {8, 16, 256}) {
      for (PaletteChoice choice : {kVga, kTheme}) {
        CellPalette palette = ChoosePalette(false, colours, pairs, choice, false);
        std::set<int> setUp;
        for (int i = 0; i < PaletteSize(palette); ++i) {
          int pair = PaletteEntry(palette, i).pair;
          // Pair 0 is curses' own default pair and cannot be set up like the rest. Leaving it out
          // of the set makes the check below fail for any attribute that StyleOf would still send
          // to it.
          if (pair == 0) continue;
          EXPECT_LT(pair, pairs);
          EXPECT_TRUE(setUp.insert(pair).second) << "pair " << pair << " set up twice";
        }
        // The counter is an int because a std::uint8_t would wrap at 255 and the loop would never
        // end. The upper 128 values carry the blink bit and must land on the same pairs.
        for (int attribute = 0; attribute < 256; ++attribute) {
          CellStyle style = StyleOf(static_cast<std::uint8_t>(attribute), palette);
          EXPECT_TRUE(setUp.count(style.pair))
              << colours << "/" << pairs << " attribute " << attribute;
        }
      }
    }
  }
}

// A style with its pair number resolved to terminal colours, so that expectations need not depend
// on firstPair. The defaults let a case name just the two colours when no flag is set.
struct Shown {
  int foreground;
  int background;
  bool bold = false;
  bool dim = false;
  bool blank = false;
};

// Looks the pair up among the palette's entries, the reverse of what StyleOf computes. It needs a
// palette with pairs: for a monochrome or exact one PaletteSize is 0 and the search fails.
Shown ShownAs(std::uint8_t attribute, const CellPalette& palette) {
  CellStyle style = StyleOf(attribute, palette);
  for (int i = 0; i < PaletteSize(palette); ++i) {
    ColourPair entry = PaletteEntry(palette, i);
    if (entry.pair == style.pair)
      return {entry.foreground, entry.background, style.bold, style.dim, style.blank};
  }
  ADD_FAILURE() << "no pair for attribute " << int{attribute};
  // ADD_FAILURE does not stop the test, so a value is still needed; -1 is no colour number and
  // matches no expectation.
  return {-1, -1};
}

void ExpectShown(const CellPalette& palette, std::uint8_t attribute, Shown expected) {
  Shown got = ShownAs(attribute, palette);
  EXPECT_EQ(got.foreground, expected.foreground) << "attribute 0x" << std::hex << int{attribute};
  EXPECT_EQ(got.background, expected.background) << "attribute 0x" << std::hex << int{attribute};
  EXPECT_EQ(got.bold, expected.bold) << "attribute 0x" << std::hex << int{attribute};
  EXPECT_EQ(got.dim, expected.dim) << "attribute 0x" << std::hex << int{attribute};
  EXPECT_EQ(got.blank, expected.blank) << "attribute 0x" << std::hex << int{attribute};
}

TEST(CellStyle, SixteenColoursShowBrightForegroundsAsColours8To15) {
  CellPalette palette = ChoosePalette(false, 256, 65536, kTheme, false);
  ExpectShown(palette, 0x07, {kWhite, kBlack});
  // Foreground 14 becomes 3 + 8 = 11 and background 1 becomes 4; the combination is 1 * 16 + 14 =
  // 30, shown by pair 31.
  ExpectShown(palette, 0x1E, {8 + kYellow, kBlue});  // yellow on blue
  ExpectShown(palette, 0x4F, {8 + kWhite, kRed});
  ExpectShown(palette, 0x2A, {8 + kGreen, kGreen});
  ExpectShown(palette, 0x3B, {8 + kCyan, kCyan});
  ExpectShown(palette, 0x5D, {8 + kMagenta, kMagenta});
  ExpectShown(palette, 0x60, {kBlack, kYellow});     // black on brown
  ExpectShown(palette, 0x08, {8 + kBlack, kBlack});  // dark grey
  ExpectShown(palette, 0x00, {kBlack, kBlack});
  ExpectShown(palette, 0x9E, {8 + kYellow, kBlue});  // blink is not shown
}

// Each DOS colour as the xterm colour nearest to it in the VGA palette,
// as foreground and as background, with no bold or dim: the colour itself
// is bright or dark.
TEST(CellStyle, TwoHundredFiftySixColoursShowTheVgaPalette) {
  const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  CellPalette palette = ChoosePalette(false, 256, 65536, kVga, false);
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(VgaColourOf(colour), expected[colour]) << "DOS colour " << colour;
    // Black is 16, from the fixed part of the xterm colours, and not 0, which a theme may change.
    ExpectShown(palette, static_cast<std::uint8_t>(colour), {expected[colour], 16});
    // Backgrounds have three bits, so only colours 0 to 7 can be tried there, each under bright
    // white.
    if (colour < 8)
      ExpectShown(palette, static_cast<std::uint8_t>(colour << 4 | 15), {231, expected[colour]});
  }
  ExpectShown(palette, 0x6A, {83, 130});  // the job list: light green on brown
  ExpectShown(palette, 0x30, {16, 37});   // the status line
  ExpectShown(palette, 0x9E, {227, 19});  // blink is not shown
}

TEST(CellStyle, EightColoursShowBrightForegroundsInBold) {
  CellPalette palette = ChoosePalette(false, 8, 256, kVga, false);
  ExpectShown(palette, 0x1E, {kYellow, kBlue, true});
  ExpectShown(palette, 0x0C, {kRed, kBlack, true});
  ExpectShown(palette, 0x04, {kRed, kBlack, false});
  // With a pair to spare black on black is pair 1, so dark grey keeps its own colours and bold,
  // and nothing is borrowed.
  ExpectShown(palette, 0x08, {kBlack, kBlack, true});
}

TEST(CellStyle, BlackOnBlackBorrowsAPairWhenNoneIsSpare) {
  CellPalette palette = ChoosePalette(false, 8, 64, kVga, false);
  // Combination 0 plus firstPair 0 gives pair 0, which StyleOf replaces with pair 7, light grey on
  // black. The blank flag then hides the character, which would otherwise appear in grey.
  ExpectShown(palette, 0x00, {kWhite, kBlack, false, false, true});
  ExpectShown(palette, 0x08, {kWhite, kBlack, false, true, false});  // dark grey as dim grey
  ExpectShown(palette, 0x07, {kWhite, kBlack});
  ExpectShown(palette, 0x70, {kBlack, kWhite});
  palette = ChoosePalette(false, 16, 128, kVga, false);
  ExpectShown(palette, 0x00, {kWhite, kBlack, false, false, true});
  // With 16 foregrounds dark grey is combination 8 and has a pair of its own, so only 0x00 borrows
  // here.
  ExpectShown(palette, 0x08, {8 + kBlack, kBlack});
}

TEST(CellStyle, MonochromeUsesReverseAndBoldOnly) {
  CellPalette palette = ChoosePalette(true, 256, 65536, kVga, false);
  struct Case {
    std::uint8_t attribute;
    bool reverse;
    bool bold;
  };
  // Any background but black turns on reverse, whatever its colour, and foregrounds from 8 up turn
  // on bold. So 0x10 looks like 0x70, and 0x00 like 0x07.
  const Case cases[] = {{0x07, false, false}, {0x0F, false, true}, {0x70, true, false},
                        {0x1F, true, true},   {0x10, true, false}, {0x00, false, false}};
  for (const Case& c : cases) {
    CellStyle style = StyleOf(c.attribute, palette);
    EXPECT_EQ(style.pair, 0) << "no colour pair on a monochrome screen";
    EXPECT_EQ(style.reverse, c.reverse) << int{c.attribute};
    EXPECT_EQ(style.bold, c.bold) << int{c.attribute};
  }
}

}  // namespace
}  // namespace quirn

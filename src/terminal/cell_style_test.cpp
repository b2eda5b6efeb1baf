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
    CellPalette palette = ChoosePalette(c.refused, c.colours, c.pairs, c.choice);
    EXPECT_EQ(palette.mode, c.mode) << c.colours << " colours, " << c.pairs << " pairs";
    if (c.mode != ColourMode::kMonochrome) {
      EXPECT_EQ(palette.firstPair, c.firstPair) << c.colours << " colours, " << c.pairs << " pairs";
    }
  }
}

// Every attribute gets a pair the terminal has and that was set up.
TEST(CellStyle, EveryAttributeHasAPairWithinTheTerminalsPairs) {
  for (int pairs : {64, 65, 128, 129, 256}) {
    for (int colours : {8, 16, 256}) {
      for (PaletteChoice choice : {kVga, kTheme}) {
        CellPalette palette = ChoosePalette(false, colours, pairs, choice);
        std::set<int> setUp;
        for (int i = 0; i < PaletteSize(palette); ++i) {
          int pair = PaletteEntry(palette, i).pair;
          if (pair == 0) continue;
          EXPECT_LT(pair, pairs);
          EXPECT_TRUE(setUp.insert(pair).second) << "pair " << pair << " set up twice";
        }
        for (int attribute = 0; attribute < 256; ++attribute) {
          CellStyle style = StyleOf(static_cast<std::uint8_t>(attribute), palette);
          EXPECT_TRUE(setUp.count(style.pair))
              << colours << "/" << pairs << " attribute " << attribute;
        }
      }
    }
  }
}

struct Shown {
  int foreground;
  int background;
  bool bold = false;
  bool dim = false;
  bool blank = false;
};

Shown ShownAs(std::uint8_t attribute, const CellPalette& palette) {
  CellStyle style = StyleOf(attribute, palette);
  for (int i = 0; i < PaletteSize(palette); ++i) {
    ColourPair entry = PaletteEntry(palette, i);
    if (entry.pair == style.pair)
      return {entry.foreground, entry.background, style.bold, style.dim, style.blank};
  }
  ADD_FAILURE() << "no pair for attribute " << int{attribute};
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
  CellPalette palette = ChoosePalette(false, 256, 65536, kTheme);
  ExpectShown(palette, 0x07, {kWhite, kBlack});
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
  CellPalette palette = ChoosePalette(false, 256, 65536, kVga);
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(VgaColourOf(colour), expected[colour]) << "DOS colour " << colour;
    ExpectShown(palette, static_cast<std::uint8_t>(colour), {expected[colour], 16});
    if (colour < 8)
      ExpectShown(palette, static_cast<std::uint8_t>(colour << 4 | 15), {231, expected[colour]});
  }
  ExpectShown(palette, 0x6A, {83, 130});  // the job list: light green on brown
  ExpectShown(palette, 0x30, {16, 37});   // the status line
  ExpectShown(palette, 0x9E, {227, 19});  // blink is not shown
}

TEST(CellStyle, EightColoursShowBrightForegroundsInBold) {
  CellPalette palette = ChoosePalette(false, 8, 256, kVga);
  ExpectShown(palette, 0x1E, {kYellow, kBlue, true});
  ExpectShown(palette, 0x0C, {kRed, kBlack, true});
  ExpectShown(palette, 0x04, {kRed, kBlack, false});
  ExpectShown(palette, 0x08, {kBlack, kBlack, true});
}

TEST(CellStyle, BlackOnBlackBorrowsAPairWhenNoneIsSpare) {
  CellPalette palette = ChoosePalette(false, 8, 64, kVga);
  ExpectShown(palette, 0x00, {kWhite, kBlack, false, false, true});
  ExpectShown(palette, 0x08, {kWhite, kBlack, false, true, false});  // dark grey as dim grey
  ExpectShown(palette, 0x07, {kWhite, kBlack});
  ExpectShown(palette, 0x70, {kBlack, kWhite});
  palette = ChoosePalette(false, 16, 128, kVga);
  ExpectShown(palette, 0x00, {kWhite, kBlack, false, false, true});
  ExpectShown(palette, 0x08, {8 + kBlack, kBlack});
}

TEST(CellStyle, MonochromeUsesReverseAndBoldOnly) {
  CellPalette palette = ChoosePalette(true, 256, 65536, kVga);
  struct Case {
    std::uint8_t attribute;
    bool reverse;
    bool bold;
  };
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

// The screen operations, checked cell by cell against a screen painted with
// a known pattern, so that any cell written by mistake shows.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// A block of lines of any length, as WriteBlock meets them: the first
// line's length is the capacity, each line keeps its own length (cut to the
// capacity) and is padded with blanks.
std::string MakeBlock(std::initializer_list<std::string_view> lines) {
  std::string block;
  // begin() of an empty list must not be read, and there is no first line to give a capacity.
  if (lines.size() == 0) return block;
  // The length is stored in one byte, so the capacity stops at 255.
  const std::size_t capacity = std::min<std::size_t>(lines.begin()->size(), 255);
  for (std::string_view line : lines) {
    const std::size_t n = std::min(line.size(), capacity);
    block += static_cast<char>(n);
    block.append(line.substr(0, n));
    block.append(capacity - n, ' ');
  }
  return block;
}

// Fixture that paints the screen before each test and keeps a copy to compare with. `platform`
// must be declared before `screen`, because ScreenState takes a reference to it when it is built.
struct ScreenTest : ::testing::Test {
  ScriptedPlatform platform;
  ScreenState screen{platform};
  TextScreen before;

  // Every cell its own character and attribute.
  void SetUp() override {
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        // Characters are lowercase letters, so the uppercase text, blanks and frame characters the
        // tests draw differ from what was there. Attributes run from 1 to 250 and are never 0, so
        // a written 0 shows.
        platform.CellAt(r, c) = Cell{static_cast<std::uint8_t>('a' + (r * 3 + c) % 26),
                                     static_cast<std::uint8_t>(1 + (r * 11 + c) % 250)};
      }
    }
    // Taken last, once the whole pattern is painted; a test that calls SetUp again gets a fresh
    // screen and a matching copy.
    before = platform.screen;
  }

  // Positions are 1-based as in the screen calls, while the stored arrays count from 0.
  Cell Before(int row, int column) const { return before.cells[row - 1][column - 1]; }

  // Every cell outside `inside` is as it was.
  template <typename Inside>
  void ExpectOthersUnchanged(Inside inside) const {
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        // The cells a test expects to change are skipped here, so it has to check their contents
        // itself.
        if (inside(r, c)) continue;
        EXPECT_EQ(platform.screen.cells[r - 1][c - 1], Before(r, c))
            << "row " << r << " column " << c;
      }
    }
  }

  // The end row and column are exclusive: row 3 with height 2 covers rows 3 and 4.
  static bool InRect(int r, int c, int row, int column, int height, int width) {
    return r >= row && r < row + height && c >= column && c < column + width;
  }
};

// The cells where two screens differ, as "row,column" words; empty when none.
std::string Differences(const TextScreen& a, const TextScreen& b) {
  std::string result;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      // Character and attribute both count, and positions are printed 1-based so that they match
      // the calls in the tests.
      if (!(a.cells[r][c] == b.cells[r][c]))
        result += std::to_string(r + 1) + "," + std::to_string(c + 1) + " ";
    }
  }
  return result;
}

BlockRef Ref(const std::string& block, int line = 1) {
  // The result points into `block`, so the string must outlive it and stay unmodified while it is
  // used.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
  return bytes + static_cast<std::size_t>(line - 1) * (bytes[0] + 1);
}

// Line i of a numbered block: "Li" then a letter of its own, full length.
std::string Line(int i, int capacity) {
  std::string line = "L" + std::to_string(i);
  line.resize(static_cast<std::size_t>(capacity), static_cast<char>('A' + i % 26));
  return line;
}

// A block of `count` full lines of capacity `capacity`.
std::string NumberedBlock(int count, int capacity) {
  std::string block;
  for (int i = 1; i <= count; ++i) {
    // Capacity must be at most 255 to fit the length byte. The block has no empty line at its end,
    // so a test must not draw past its last line.
    block += static_cast<char>(capacity);
    block += Line(i, capacity);
  }
  return block;
}

TEST_F(ScreenTest, VideoSegmentFollowsTheAdapter) {
  platform.monochrome = true;
  EXPECT_EQ(VideoSegment(screen), 0xB000);
  platform.monochrome = false;
  EXPECT_EQ(VideoSegment(screen), 0xB800) << "asked afresh every time";
}

// Only the characters may change; each attribute is compared with the painted one, which is never
// 0.
TEST_F(ScreenTest, WriteBlockWithAttributeZeroKeepsEveryAttribute) {
  const std::string block = MakeBlock({"ABCD", "EFGH"});
  WriteBlock(screen, Ref(block), 3, 10, 2, 4, 0);
  EXPECT_EQ(platform.TextAt(3, 10, 4), "ABCD");
  EXPECT_EQ(platform.TextAt(4, 10, 4), "EFGH");
  for (int r = 3; r <= 4; ++r) {
    for (int c = 10; c < 14; ++c) EXPECT_EQ(platform.AttrAt(r, c), Before(r, c).attribute);
  }
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 3, 10, 2, 4); });
}

// Eight columns over a capacity of 3 wrap twice and stop inside the third copy. The second line is
// shorter than the capacity, so its padding blank appears in each repeat.
TEST_F(ScreenTest, WriteBlockShortLineShowsBlanksAndLongRowsRepeatTheLine) {
  const std::string block = MakeBlock({"ABC", "AB"});
  WriteBlock(screen, Ref(block), 5, 1, 2, 8, 0x1E);
  EXPECT_EQ(platform.TextAt(5, 1, 8), "ABCABCAB");
  EXPECT_EQ(platform.TextAt(6, 1, 8), "AB AB AB");
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(platform.AttrAt(6, c), 0x1E);
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 5, 1, 2, 8); });
}

TEST_F(ScreenTest, WriteBlockNarrowerThanTheLineShowsItsStart) {
  const std::string block = MakeBlock({"ABCDEFGH"});
  WriteBlock(screen, Ref(block), 1, 1, 1, 3, 0x07);
  // The fourth column is read as well, to show that the write stopped after three characters.
  EXPECT_EQ(platform.TextAt(1, 1, 4),
            std::string("ABC") + static_cast<char>(Before(1, 4).character));
}

TEST_F(ScreenTest, WriteBlockFromALineInsideALargerBlock) {
  const std::string form = NumberedBlock(16, 56);
  WriteBlock(screen, Ref(form, 9), 13, 12, 2, 56, 0x1F);
  EXPECT_EQ(platform.TextAt(13, 12, 56), Line(9, 56));
  EXPECT_EQ(platform.TextAt(14, 12, 56), Line(10, 56));
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 13, 12, 2, 56); });
}

// The height asks for six rows, but the empty third line ends the drawing after rows 2 and 3.
// "SIX" is never reached, and the remaining rows keep their cells rather than turning blank.
TEST_F(ScreenTest, WriteBlockStopsAtAnEmptyLine) {
  const std::string block = MakeBlock({"ONE", "TWO", "", "SIX"});
  WriteBlock(screen, Ref(block), 2, 2, 6, 3, 0x30);
  EXPECT_EQ(platform.TextAt(2, 2, 3), "ONE");
  EXPECT_EQ(platform.TextAt(3, 2, 3), "TWO");
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 2, 2, 2, 3); });
}

// The third line holds only the backslash, so row 3 shows "TOP" again and row 4 goes on with
// "MID"; "END" lies beyond the ring line and is never drawn.
TEST_F(ScreenTest, WriteBlockBackslashLineRestartsAtTheReferencedLine) {
  const std::string block = MakeBlock({"TOP", "MID", "\\", "END"});
  WriteBlock(screen, Ref(block), 1, 1, 4, 3, 0x07);
  EXPECT_EQ(platform.TextAt(1, 1, 3), "TOP");
  EXPECT_EQ(platform.TextAt(2, 1, 3), "MID");
  EXPECT_EQ(platform.TextAt(3, 1, 3), "TOP");
  EXPECT_EQ(platform.TextAt(4, 1, 3), "MID");

  // The ring goes back to the line referenced, not to the first drawn.
  screen.blockFirstLine = 1;
  WriteBlock(screen, Ref(block), 10, 1, 3, 3, 0x07);
  EXPECT_EQ(platform.TextAt(10, 1, 3), "MID");
  EXPECT_EQ(platform.TextAt(11, 1, 3), "TOP");
  EXPECT_EQ(platform.TextAt(12, 1, 3), "MID");
}

TEST_F(ScreenTest, WriteBlockSkipsBlockFirstLineLines) {
  const std::string list = NumberedBlock(20, 30);
  screen.blockFirstLine = 3;
  WriteBlock(screen, Ref(list), 6, 10, 10, 30, 0x70);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(platform.TextAt(6 + i, 10, 30), Line(4 + i, 30)) << i;
  EXPECT_EQ(screen.blockFirstLine, 3) << "kept across calls";
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 6, 10, 10, 30); });
}

// Columns 75 to 80 take six of the ten characters, and the third line would fall on row 26.
// Clipping must cut the text at the edge, not carry it to the next row.
TEST_F(ScreenTest, WriteBlockClipsAtTheScreenEdges) {
  const std::string block = MakeBlock({"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ0123"});
  WriteBlock(screen, Ref(block), 24, 75, 3, 10, 0x4E);
  EXPECT_EQ(platform.TextAt(24, 75, 6), "ABCDEF");
  EXPECT_EQ(platform.TextAt(25, 75, 6), "KLMNOP");
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 24, 75, 2, 6); });
}

TEST_F(ScreenTest, FillPatternRepeatsFromTheFirstCharacterOnEveryRow) {
  // Starts from another status, so that the final check proves FillPattern sets it.
  screen.screenStatus = kScreenZeroSize;
  FillPattern(screen, "XY", 7, 20, 3, 5, 0);
  for (int r = 7; r <= 9; ++r) {
    // The width is odd on purpose: a pattern running on from row to row would start the second row
    // with "Y".
    EXPECT_EQ(platform.TextAt(r, 20, 5), "XYXYX");
    for (int c = 20; c < 25; ++c)
      EXPECT_EQ(platform.AttrAt(r, c), 0) << "attribute 0 is written too";
  }
  EXPECT_EQ(screen.screenStatus, kScreenOk);
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 7, 20, 3, 5); });
}

// A one-character pattern fills whole rows. The byte is above 127, so it also covers the
// conversion from char to the cell's unsigned character.
TEST_F(ScreenTest, FillPatternOfTheBackground) {
  FillPattern(screen, "\xb1", 2, 1, 23, 80, 0x17);
  for (int r = 2; r <= 24; ++r) {
    EXPECT_EQ(platform.RowText(r), std::string(80, '\xb1'));
    EXPECT_EQ(platform.AttrAt(r, 80), 0x17);
  }
  // The filled rows span all 80 columns, so the row alone tells whether a cell may change.
  ExpectOthersUnchanged([](int r, int) { return r >= 2 && r <= 24; });
}

TEST_F(ScreenTest, FillAttrKeepsTheCharacters) {
  FillAttr(screen, 4, 8, 3, 10, 0x5A);
  for (int r = 4; r <= 6; ++r) {
    for (int c = 8; c < 18; ++c) {
      EXPECT_EQ(platform.AttrAt(r, c), 0x5A);
      EXPECT_EQ(platform.CellAt(r, c).character, Before(r, c).character);
    }
  }
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 4, 8, 3, 10); });
}

// The rectangle asks for rows 20 to 29 and columns 70 to 89; just the part up to row 25 and column
// 80 exists. The far corner and the first cell are both checked.
TEST_F(ScreenTest, FillAttrClipsAtTheScreenEdges) {
  FillAttr(screen, 20, 70, 10, 20, 0x5A);
  EXPECT_EQ(platform.AttrAt(25, 80), 0x5A);
  EXPECT_EQ(platform.AttrAt(20, 70), 0x5A);
  ExpectOthersUnchanged([](int r, int c) { return r >= 20 && c >= 70; });
}

// The window covers rows 11 to 21 and columns 7 to 71. Its shadow is column 72 from row 12 and row
// 22 from column 8, so cells (11,72) and (22,7) stay as they were.
TEST_F(ScreenTest, DrawShadowRightOfAndBelowTheWindow) {
  DrawShadow(screen, 11, 7, 11, 65);
  auto shadow = [](int r, int c) {
    return (c == 72 && r >= 12 && r <= 22) || (r == 22 && c >= 8 && c <= 72);
  };
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      if (!shadow(r, c)) continue;
      EXPECT_EQ(platform.AttrAt(r, c), 0x07) << r << "," << c;
      EXPECT_EQ(platform.CellAt(r, c).character, Before(r, c).character);
    }
  }
  ExpectOthersUnchanged(shadow);
}

// The attribute is read from the state at the time of the call. A 2 x 2 window at (1,1) has a
// shadow of just three cells: (2,3), (3,2) and (3,3).
TEST_F(ScreenTest, DrawShadowUsesShadowAttr) {
  screen.shadowAttr = 0x08;
  DrawShadow(screen, 1, 1, 2, 2);
  EXPECT_EQ(platform.AttrAt(3, 3), 0x08);
  EXPECT_EQ(platform.AttrAt(2, 3), 0x08);
  EXPECT_EQ(platform.AttrAt(3, 2), 0x08);
  ExpectOthersUnchanged(
      [](int r, int c) { return (c == 3 && r >= 2 && r <= 3) || (r == 3 && c >= 2 && c <= 3); });
}

// The character DrawFrame must put at (r, c) for a rectangle, or 0 inside/outside.
std::uint8_t FrameCell(const FrameStyle& f, int r, int c, int row, int column, int height,
                       int width) {
  // The border lies one cell outside the rectangle. Row 5, column 12, size 16 x 56 puts it on rows
  // 4 and 21 and columns 11 and 68.
  const int top = row - 1, bottom = row + height, left = column - 1, right = column + width;
  const bool onRow = r == top || r == bottom;
  const bool onColumn = c == left || c == right;
  if (onRow && onColumn) {
    if (r == top) return c == left ? f.topLeft : f.topRight;
    return c == left ? f.bottomLeft : f.bottomRight;
  }
  // The strict comparisons leave out cells that share a border row or column but lie beyond a
  // corner.
  if (onRow && c > left && c < right) return f.horizontal;
  if (onColumn && r > top && r < bottom) return f.vertical;
  return 0;
}

TEST_F(ScreenTest, DrawFrameInEachStyleCellByCell) {
  for (const FrameStyle& style : kFrameStyles) {
    // Repaints for each style, so that a border cell this style misses shows the pattern and not
    // the previous frame.
    SetUp();
    DrawFrame(screen, style.topLeft, 5, 12, 16, 56, 0x1B);
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        const std::uint8_t expected = FrameCell(style, r, c, 5, 12, 16, 56);
        if (expected == 0) {
          // Covers the inside as well as the outside: a frame must not clear what it surrounds.
          EXPECT_EQ(platform.CellAt(r, c), Before(r, c)) << r << "," << c;
        } else {
          EXPECT_EQ(platform.CellAt(r, c), (Cell{expected, 0x1B})) << r << "," << c;
        }
      }
    }
  }
}

// Spells the codes out instead of reading them from kFrameStyles, so a wrong table entry shows
// here, while the cell by cell test would take it as expected.
TEST_F(ScreenTest, DrawFrameCornersOfTheJobForm) {
  DrawFrame(screen, 201, 5, 12, 16, 56, 0x1F);
  EXPECT_EQ(platform.CellAt(4, 11).character, 201);   // ╔
  EXPECT_EQ(platform.CellAt(21, 68).character, 188);  // ╝
  EXPECT_EQ(platform.CellAt(4, 68).character, 187);
  EXPECT_EQ(platform.CellAt(21, 11).character, 200);
  EXPECT_EQ(platform.CellAt(4, 12).character, 205);
  EXPECT_EQ(platform.CellAt(5, 11).character, 186);
}

// 177 is no entry's top-left corner, so DrawFrame uses it for the corners and both kinds of edge.
TEST_F(ScreenTest, DrawFrameWithAnotherCharacterFillsTheBorder) {
  DrawFrame(screen, 177, 3, 3, 4, 6, 0x70);
  const FrameStyle shade{177, 177, 177, 177, 177, 177};
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      const std::uint8_t expected = FrameCell(shade, r, c, 3, 3, 4, 6);
      if (expected != 0) {
        EXPECT_EQ(platform.CellAt(r, c), (Cell{177, 0x70})) << r << "," << c;
      }
    }
  }
  ExpectOthersUnchanged([&](int r, int c) { return FrameCell(shade, r, c, 3, 3, 4, 6) != 0; });
}

// With no rows or columns inside, the border lines touch: top and left are 9, bottom and right are
// 10. The edge loops do not run, and just the four corners are drawn.
TEST_F(ScreenTest, DrawFrameOfZeroSizeClosesOnItself) {
  DrawFrame(screen, 218, 10, 10, 0, 0, 0x07);
  EXPECT_EQ(platform.CellAt(9, 9).character, 218);
  EXPECT_EQ(platform.CellAt(9, 10).character, 191);
  EXPECT_EQ(platform.CellAt(10, 10).character, 217);
  EXPECT_EQ(platform.CellAt(10, 9).character, 192);
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 9, 9, 2, 2); });

  SetUp();
  // Height 0 with width 3 still draws both horizontal edges, on rows 9 and 10 over columns 10 to
  // 12, but no vertical ones.
  DrawFrame(screen, 218, 10, 10, 0, 3, 0x07);
  EXPECT_EQ(platform.TextAt(9, 9, 5), "\xda\xc4\xc4\xc4\xbf");
  EXPECT_EQ(platform.TextAt(10, 9, 5), "\xc0\xc4\xc4\xc4\xd9");
  ExpectOthersUnchanged([](int r, int c) { return InRect(r, c, 9, 9, 2, 5); });
}

TEST_F(ScreenTest, DrawFrameAroundTheWholeScreenWritesNothingOffIt) {
  // The border would lie on rows 0 and 26 and columns 0 and 81, so no cell may change.
  DrawFrame(screen, 201, 1, 1, 25, 80, 0x07);
  EXPECT_EQ(Differences(platform.screen, before), "");
  // One cell smaller on each side, the border falls exactly on the outermost rows and columns.
  DrawFrame(screen, 201, 2, 2, 23, 78, 0x07);
  EXPECT_EQ(platform.CellAt(1, 1).character, 201);
  EXPECT_EQ(platform.CellAt(25, 80).character, 188);
}

// The saved rectangle is one row and one column larger than the pop-up, because the shadow reaches
// row 18 and column 42. Saving 14 x 34 alone would leave the shadow behind.
TEST_F(ScreenTest, SaveAndRestoreGiveBackTheCellsUnderAPopUp) {
  SaveRegion(screen, 4, 8, 15, 35);
  EXPECT_EQ(screen.screenStatus, kScreenOk);
  EXPECT_EQ(screen.regionCount, 1);
  EXPECT_EQ(screen.regionStack[0].size, 15 * 35 * 2);
  FillPattern(screen, "#", 4, 8, 14, 34, 0x1F);
  DrawShadow(screen, 4, 8, 14, 34);
  RestoreRegion(screen, 4, 8, 15, 35);
  EXPECT_EQ(screen.screenStatus, kScreenOk);
  EXPECT_EQ(screen.regionCount, 0);
  EXPECT_EQ(Differences(platform.screen, before), "");
  EXPECT_EQ(screen.regionStack[0].cells, nullptr) << "the copy is released";
}

TEST_F(ScreenTest, SeventeenthSaveIsRefusedAndTheSixteenComeBackInReverse) {
  for (int i = 0; i < kRegionStackSize; ++i) {
    // A different character before each save, 'A' to 'P', identifies each copy when it comes back.
    platform.CellAt(1, 1).character = static_cast<std::uint8_t>('A' + i);
    SaveRegion(screen, 1, 1, 1, 1);
    EXPECT_EQ(screen.screenStatus, kScreenOk);
  }
  platform.CellAt(1, 1).character = '!';
  SaveRegion(screen, 1, 1, 1, 1);
  EXPECT_EQ(screen.screenStatus, kScreenStackLimit);
  EXPECT_EQ(screen.regionCount, kRegionStackSize);
  EXPECT_EQ(platform.CellAt(1, 1).character, '!');

  for (int i = kRegionStackSize - 1; i >= 0; --i) {
    RestoreRegion(screen, 1, 1, 1, 1);
    EXPECT_EQ(screen.screenStatus, kScreenOk);
    EXPECT_EQ(platform.CellAt(1, 1).character, 'A' + i);
  }
  // One restore too many: an empty stack reports the same status as a full one.
  RestoreRegion(screen, 1, 1, 1, 1);
  EXPECT_EQ(screen.screenStatus, kScreenStackLimit);
}

TEST_F(ScreenTest, RestoreWithNothingSavedChangesNothing) {
  RestoreRegion(screen, 4, 8, 15, 35);
  EXPECT_EQ(screen.screenStatus, kScreenStackLimit);
  EXPECT_EQ(Differences(platform.screen, before), "");
  // Saving still works and the count becomes 1, which shows that the refused restore did not take
  // the count below zero.
  SaveRegion(screen, 4, 8, 15, 35);
  EXPECT_EQ(screen.screenStatus, kScreenOk);
  EXPECT_EQ(screen.regionCount, 1);
}

TEST_F(ScreenTest, ZeroHeightOrWidthIsRefusedWith63) {
  const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {0, 0}};
  for (auto [h, w] : sizes) {
    SaveRegion(screen, 3, 3, static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w));
    EXPECT_EQ(screen.screenStatus, kScreenZeroSize);
    EXPECT_EQ(screen.regionCount, 0);
  }
  // A copy must be on the stack first, since RestoreRegion tests for an empty stack before it
  // looks at the size.
  SaveRegion(screen, 3, 3, 2, 2);
  for (auto [h, w] : sizes) {
    RestoreRegion(screen, 3, 3, static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(w));
    EXPECT_EQ(screen.screenStatus, kScreenZeroSize);
    EXPECT_EQ(screen.regionCount, 1) << "the copy stays on the stack";
  }
  // A full stack is judged before the size.
  for (int i = 1; i < kRegionStackSize; ++i) SaveRegion(screen, 3, 3, 2, 2);
  SaveRegion(screen, 3, 3, 0, 0);
  EXPECT_EQ(screen.screenStatus, kScreenStackLimit);
}

// The copy holds 4 x 5 cells, 40 bytes, of which the three visible rows use 30. The width is
// unchanged, so each row lines up with the one it was saved from.
TEST_F(ScreenTest, RestoreWritesNoRowBelowTheScreen) {
  SaveRegion(screen, 20, 1, 4, 5);
  FillPattern(screen, "*", 20, 1, 6, 5, 0x07);
  RestoreRegion(screen, 23, 1, 4, 5);
  // Rows 23 to 25 take saved rows 20 to 22; the fourth would be row 26.
  for (int i = 0; i < 3; ++i) {
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(platform.CellAt(23 + i, c), Before(20 + i, c)) << i;
  }
  // Rows 20 to 22 keep the pattern, as the copy goes to the position given to RestoreRegion and
  // not to where it was saved.
  EXPECT_EQ(platform.TextAt(20, 1, 5), "*****");
  EXPECT_EQ(platform.TextAt(22, 1, 5), "*****");
  EXPECT_EQ(screen.screenStatus, kScreenOk);
}

// Rows 22 to 25 and columns 70 to 80 are visible, so 88 bytes are kept instead of 400. Both calls
// clip alike, which puts each cell back in its own place.
TEST_F(ScreenTest, RectanglesOverhangingTheScreenSaveAndRestoreTheirVisiblePart) {
  SaveRegion(screen, 22, 70, 10, 20);
  EXPECT_EQ(screen.regionStack[0].size, 4 * 11 * 2);
  FillPattern(screen, "*", 22, 70, 10, 20, 0x07);
  RestoreRegion(screen, 22, 70, 10, 20);
  EXPECT_EQ(Differences(platform.screen, before), "");
}

// Three saved cells make 6 bytes. They fill columns 1 to 3 of the first row and are then used up,
// so column 4 and the whole second row keep the pattern.
TEST_F(ScreenTest, RestoreIntoALargerRectangleStopsWhereTheCopyEnds) {
  SaveRegion(screen, 1, 1, 1, 3);
  FillPattern(screen, "*", 1, 1, 2, 4, 0x07);
  RestoreRegion(screen, 1, 1, 2, 4);
  EXPECT_EQ(platform.CellAt(1, 1), Before(1, 1));
  EXPECT_EQ(platform.CellAt(1, 3), Before(1, 3));
  EXPECT_EQ(platform.TextAt(1, 4, 1), "*");
  EXPECT_EQ(platform.TextAt(2, 1, 4), "****");
}

TEST(MakeBlock, LinesTakeTheCapacityOfTheFirst) {
  const std::string block = MakeBlock({"ABCD", "XY", "\\", "", "TOOLONG"});
  // The literals are split after each length byte, because a hex escape would otherwise take the
  // following "ABCD" as more digits. The empty line needs an explicit length of 5, since its zero
  // byte would end a plain literal.
  const std::string expected = std::string(
                                   "\x04"
                                   "ABCD"
                                   "\x02"
                                   "XY  "
                                   "\x01"
                                   "\\   ") +
                               std::string("\x00    ", 5) +
                               "\x04"
                               "TOOL";
  EXPECT_EQ(block, expected);
  EXPECT_EQ(MakeBlock({}), "");
}

}  // namespace
}  // namespace quirn

namespace quirn {
namespace {

constexpr std::string_view kThreeLines[3] = {"ABCD", "EFGH", "IJKL"};
// The width is given and the number of lines comes from the array. Being constexpr, the block is
// built by the compiler, so a line that is not 4 characters long would not compile.
constexpr auto kThreeLineBlock = MakeTextBlock<4>(kThreeLines);

TEST(MakeTextBlock, LaysOutFullLinesAsTheBlockThatWriteBlockDraws) {
  const std::string bytes(kThreeLineBlock.bytes.begin(), kThreeLineBlock.bytes.end());
  EXPECT_EQ(bytes,
            "\x04"
            "ABCD"
            "\x04"
            "EFGH"
            "\x04"
            "IJKL");
  EXPECT_EQ(kThreeLineBlock.First(), kThreeLineBlock.bytes.data());
  // Line counts from 1, and each line takes 5 bytes, so the third starts at byte 10.
  EXPECT_EQ(kThreeLineBlock.Line(3), kThreeLineBlock.bytes.data() + 10);
}

TEST_F(ScreenTest, ANamedRectangleDrawsAsItsFourNumbers) {
  const Rect box{3, 5, 2, 4};
  // Starting at the second line leaves exactly the two lines the box has room for.
  WriteBlock(screen, kThreeLineBlock.Line(2), box, 0x1E);
  DrawShadow(screen, box);
  EXPECT_EQ(platform.TextAt(3, 5, 4), "EFGH");
  EXPECT_EQ(platform.TextAt(4, 5, 4), "IJKL");
  EXPECT_EQ(platform.CellAt(4, 8).attribute, 0x1E);
  EXPECT_EQ(platform.CellAt(5, 9).attribute, screen.shadowAttr);  // the shadow's corner
  // The grown rectangle covers rows 3 to 5 and columns 5 to 9, which takes in the shadow's column
  // 9 and row 5.
  const Rect saved = WithShadow(box);
  EXPECT_EQ(saved.height, 3);
  EXPECT_EQ(saved.width, 5);
  ExpectOthersUnchanged([&](int r, int c) {
    // The box, then the shadow's right strip on rows 4 and 5, then its bottom strip on columns 6
    // to 9; the two strips share the corner (5,9).
    return InRect(r, c, 3, 5, 2, 4) || InRect(r, c, 4, 9, 2, 1) || InRect(r, c, 5, 6, 1, 4);
  });
}

}  // namespace
}  // namespace quirn

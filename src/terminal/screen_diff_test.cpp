// The screen diff seen through a sink that records every run it is given.
#include "terminal/screen_diff.h"

#include <gtest/gtest.h>

#include <vector>

namespace quirn {
namespace {

// Owns its cells, because a CellRun only points into the wanted screen, which a test may change or
// drop before it looks at the runs.
struct SentRun {
  int row;
  int column;
  std::vector<Cell> cells;
};

class RecordingSink : public RunSink {
 public:
  void SendRun(const CellRun& run) override {
    runs.push_back({run.row, run.column, std::vector<Cell>(run.cells, run.cells + run.length)});
  }
  std::vector<SentRun> runs;
};

TextScreen BlankScreen() { return TextScreen{}; }

// Nothing is clipped, so the text must fit in its row: "ab" at column 78 just fills columns 78 and
// 79.
void Put(TextScreen& screen, int row, int column, const char* text, std::uint8_t attribute = 0x07) {
  for (int i = 0; text[i] != '\0'; ++i) {
    screen.cells[row][column + i] = Cell{static_cast<std::uint8_t>(text[i]), attribute};
  }
}

// Gives the characters alone; a test of attributes has to look at `cells` itself.
std::string TextOf(const SentRun& run) {
  std::string text;
  for (const Cell& cell : run.cells) text += static_cast<char>(cell.character);
  return text;
}

TEST(ScreenDiff, AStaleTerminalIsSentEveryRowWhole) {
  TextScreen wanted = BlankScreen();
  Put(wanted, 24, 79, "*");
  // Stale from the start, so 25 runs of 80 cells, 2000 in all, must go out whatever its cells
  // hold.
  ShownScreen shown;
  RecordingSink sink;
  EXPECT_EQ(SendChangedRuns(wanted, shown, sink), kScreenRows * kScreenColumns);
  ASSERT_EQ(sink.runs.size(), static_cast<std::size_t>(kScreenRows));
  for (int row = 0; row < kScreenRows; ++row) {
    EXPECT_EQ(sink.runs[row].row, row);
    EXPECT_EQ(sink.runs[row].column, 0);
    EXPECT_EQ(sink.runs[row].cells.size(), static_cast<std::size_t>(kScreenColumns));
  }
  EXPECT_EQ(sink.runs[24].cells[79].character, '*') << "the bottom right cell is sent too";
  EXPECT_FALSE(shown.stale);
}

TEST(ScreenDiff, OnlyTheChangedCellsAreSentInRuns) {
  ShownScreen shown;
  RecordingSink first;
  TextScreen before = BlankScreen();
  Put(before, 3, 10, "hello world");
  // Brings `shown` up to `before` and ends its staleness, so that the second sink receives
  // differences only.
  SendChangedRuns(before, shown, first);

  // A run holds only changed cells: an unchanged cell between two changes
  // splits them, and a run ends at the row's end.
  TextScreen after = before;
  // J replaces the h in column 10 and LL the two letters in columns 12 and 13, while the e in
  // column 11 stays and splits them. With two cells at the end of row 7 and one at the start of
  // row 8, that makes 1 + 2 + 2 + 1 = 6 cells in four runs.
  Put(after, 3, 10, "J");
  Put(after, 3, 12, "LL");
  Put(after, 7, 78, "ab");
  Put(after, 8, 0, "c");
  RecordingSink sink;
  EXPECT_EQ(SendChangedRuns(after, shown, sink), 6);
  ASSERT_EQ(sink.runs.size(), 4u);
  EXPECT_EQ(sink.runs[0].row, 3);
  EXPECT_EQ(sink.runs[0].column, 10);
  EXPECT_EQ(TextOf(sink.runs[0]), "J");
  EXPECT_EQ(sink.runs[1].row, 3);
  EXPECT_EQ(sink.runs[1].column, 12);
  EXPECT_EQ(TextOf(sink.runs[1]), "LL");
  EXPECT_EQ(sink.runs[2].row, 7);
  EXPECT_EQ(sink.runs[2].column, 78);
  EXPECT_EQ(TextOf(sink.runs[2]), "ab");
  EXPECT_EQ(sink.runs[3].row, 8);
  EXPECT_EQ(sink.runs[3].column, 0);
  EXPECT_EQ(TextOf(sink.runs[3]), "c");
}

TEST(ScreenDiff, AnAttributeAloneIsAChange) {
  ShownScreen shown;
  RecordingSink first;
  TextScreen screen = BlankScreen();
  Put(screen, 0, 0, "title", 0x30);
  SendChangedRuns(screen, shown, first);
  // The character stays `t`, so a comparison of characters alone would send nothing here.
  screen.cells[0][2].attribute = 0x3F;
  RecordingSink sink;
  EXPECT_EQ(SendChangedRuns(screen, shown, sink), 1);
  ASSERT_EQ(sink.runs.size(), 1u);
  EXPECT_EQ(sink.runs[0].column, 2);
  EXPECT_EQ(sink.runs[0].cells[0], (Cell{'t', 0x3F}));
}

TEST(ScreenDiff, NothingChangedSendsNothingUntilTheTerminalGoesStale) {
  ShownScreen shown;
  RecordingSink first;
  TextScreen screen = BlankScreen();
  SendChangedRuns(screen, shown, first);
  RecordingSink again;
  EXPECT_EQ(SendChangedRuns(screen, shown, again), 0);
  EXPECT_TRUE(again.runs.empty());
  // The cells still match, so the full redraw below comes from this flag alone.
  shown.stale = true;  // as after a resize
  RecordingSink redraw;
  EXPECT_EQ(SendChangedRuns(screen, shown, redraw), kScreenRows * kScreenColumns);
}

// Exactly 25 rows and 80 columns are enough, and one fewer of either is not. The arguments are
// rows then columns, but the notice names columns first: (20, 60) reads "60 x 20".
TEST(ScreenDiff, TheScreenFitsFrom80x25) {
  EXPECT_TRUE(TerminalHoldsScreen(25, 80));
  EXPECT_TRUE(TerminalHoldsScreen(30, 100));
  EXPECT_FALSE(TerminalHoldsScreen(24, 80));
  EXPECT_FALSE(TerminalHoldsScreen(25, 79));
  EXPECT_EQ(SizeNotice(20, 60), "Please enlarge the terminal to 80 x 25 (it is 60 x 20)");
}

TEST(ScreenDiff, CursorShapesShowAsHiddenNormalOrVeryVisible) {
  struct Case {
    std::uint16_t shape;
    int visibility;
  };
  // 0x2607 has the same scan lines as 0x0607 but is hidden by the bit 0x2000. For the others the
  // last line less the first decides, with 3 or more very visible: 0x050A gives 10 - 5 = 5, 0x0007
  // gives 7, and 0x0709 only 2.
  const Case cases[] = {{0x0607, 1}, {0x2607, 0}, {0x2000, 0},
                        {0x050A, 2}, {0x0007, 2}, {0x0709, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(CursorVisibilityOf(c.shape), c.visibility) << std::hex << c.shape;
}

}  // namespace
}  // namespace quirn

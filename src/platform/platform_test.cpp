// The text console shared by both platforms, and the test platform's clock,
// keys and failure injection that every other test leans on.
#include <gtest/gtest.h>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// Each test builds its own ScriptedPlatform, so no cursor, clock, key or file state carries over
// between tests. Screen positions count from 1, but GotoXY takes column then row, while TextAt and
// AttrAt take row then column.
TEST(TextConsole, WritesAtTheCursorInTheCurrentAttribute) {
  ScriptedPlatform p;
  p.textAttr = 0x1E;
  p.GotoXY(79, 3);
  p.WriteText("ab");
  EXPECT_EQ(p.TextAt(3, 79, 2), "ab");
  EXPECT_EQ(p.AttrAt(3, 80), 0x1E);
  EXPECT_EQ(p.WhereX(), 1) << "past column 80 the cursor goes to the next row";
  EXPECT_EQ(p.WhereY(), 4);
}

TEST(TextConsole, ScrollsWhenTheLastCellIsWritten) {
  ScriptedPlatform p;
  p.GotoXY(1, 2);
  p.WriteText("second");
  p.GotoXY(80, 25);
  // Filling column 80 of row 25 moves everything up one row: "second" goes from row 2 to 1, 'z'
  // from 25 to 24, and row 25 comes in blank.
  p.WriteChar('z');
  EXPECT_EQ(p.TextAt(1, 1, 6), "second");
  EXPECT_EQ(p.TextAt(24, 80, 1), "z");
  EXPECT_EQ(p.RowText(25), std::string(80, ' '));
}

TEST(TextConsole, LineEndAndClearScreen) {
  ScriptedPlatform p;
  p.GotoXY(10, 5);
  p.WriteLineEnd();
  EXPECT_EQ(p.WhereX(), 1);
  EXPECT_EQ(p.WhereY(), 6);
  p.textAttr = 0x30;
  p.ClearScreen();
  EXPECT_EQ(p.AttrAt(25, 80), 0x30);
  EXPECT_EQ(p.WhereY(), 1);
}

TEST(TextConsole, GotoOutsideTheScreenIsIgnored) {
  ScriptedPlatform p;
  p.GotoXY(5, 6);
  // A bad coordinate drops the whole move; clamping would have left the cursor at column 80 or row
  // 1.
  p.GotoXY(81, 1);
  p.GotoXY(1, 0);
  EXPECT_EQ(p.WhereX(), 5);
  EXPECT_EQ(p.WhereY(), 6);
}

TEST(ScriptedPlatform, PausesAdvanceTheClockAtOnce) {
  ScriptedPlatform p;
  p.clockStart = {1999, 12, 31, 23, 59, 59};
  // 999 ms stays inside 23:59:59; one more completes the second and carries through to the year.
  p.Pause(999);
  EXPECT_EQ(p.Now().year, 1999);
  p.Pause(1);
  ClockReading now = p.Now();
  EXPECT_EQ(now.year, 2000);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(p.elapsedMilliseconds, 1000);
}

TEST(ScriptedPlatform, ExtendedKeysArriveAsZeroThenScanCode) {
  ScriptedPlatform p;
  p.PushKeys("a");
  p.PushExtended(kScanUp);
  EXPECT_EQ(p.ReadKey(), 'a');
  EXPECT_EQ(p.ReadKey(), 0);
  EXPECT_EQ(p.ReadKey(), kScanUp);
  EXPECT_THROW(p.ReadKey(), KeysExhausted);
}

TEST(ScriptedPlatform, ExitIsSeenAsTheProgramsCode) {
  ScriptedPlatform p;
  EXPECT_EQ(RunToExit([&] {
              p.RuntimeError(101, "TEST");
              // Not reached: RuntimeError leaves first, so the result is 101, not 0.
              return 0;
            }),
            101);
  EXPECT_EQ(p.err, "Runtime error 101 at TEST.\n");
  EXPECT_EQ(RunToExit([] { return 7; }), 7);
}

TEST(ScriptedPlatform, WriteBudgetCutsAWriteShort) {
  ScriptedPlatform p;
  FileHandle h = kNoFile;
  ASSERT_EQ(p.CreateFile("OUT.BIN", h), 0);
  // The budget counts bytes across writes: the first takes all 5, so the second stores nothing and
  // gets the error.
  p.writeBudget = 5;
  EXPECT_EQ(p.WriteFile(h, "abcdefgh", 8), 5);
  EXPECT_EQ(p.WriteFile(h, "ij", 2), -ENOSPC);
  p.CloseFile(h);
  EXPECT_EQ(p.ReadHostFile("OUT.BIN"), "abcde");
}

}  // namespace
}  // namespace quirn

// The console routines on the scripted platform: key lists and their echo,
// the wait for the space bar, the sound signals, attributes, the cursor slot,
// short strings and the clock texts.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// The default capacity of 255 lets a test write S("YN") for a key list; a test about capacity
// names its own N.
template <std::size_t N = 255>
ShortString<N> S(std::string_view value) {
  ShortString<N> s;
  s.Assign(value);
  return s;
}

// Enter, Esc, space, Tab, marker, Shift-Tab, Right, Left.
const Text kDayKeys = MakeText(std::string("\r\x1b \t") + '\0' + "\x0f\x4d\x4b");
// Enter, Esc, 'A', 'a', marker, Up, Down, Ins, PgUp, PgDn.
const Text kBrowserKeys = MakeText(std::string("\r\x1b"
                                               "Aa") +
                                   '\0' + "\x48\x50\x52\x49\x51");

// The platform is declared before the console because Console keeps a reference to it and members
// are built in declaration order.
struct ConsoleTest : ::testing::Test {
  ScriptedPlatform platform;
  Console console{platform};

  // A prompt slot on the status line, as the editor sets one up.
  void PlaceSlot() {
    // GotoXY takes column then row, while TextAt and AttrAt take row then column, so this slot is
    // read back as (25, 40).
    platform.GotoXY(40, 25);
    platform.textAttr = 0x4F;
  }
};

// The lower-case y becomes Y before the lookup, which finds it at position 1. The same upper-cased
// byte is what the echo puts in the cell, with the attribute set by PlaceSlot.
TEST_F(ConsoleTest, YesNoEchoesTheUpperCasedKeyWithoutMovingTheCursor) {
  PlaceSlot();
  platform.PushKeys("y");
  EXPECT_EQ(ChooseKey(console, S("YN")), 1);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "Y");
  EXPECT_EQ(platform.AttrAt(25, 40), 0x4F);
  EXPECT_EQ(platform.WhereX(), 40);
  EXPECT_EQ(platform.WhereY(), 25);
}

TEST_F(ConsoleTest, AKeyOutsideTheListShowsAndTheWaitGoesOnSilently) {
  PlaceSlot();
  platform.PushKeys("x");
  // The script runs dry while ChooseKey is still waiting, and the exception is the proof: x was
  // neither accepted nor answered with a return value of 0.
  EXPECT_THROW(ChooseKey(console, S("YN")), KeysExhausted);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "X");
  EXPECT_EQ(platform.bells, 0);
  EXPECT_TRUE(platform.tones.empty());

  // Both keys land in the same cell, so N replaces X; a cursor that advanced would have left N in
  // column 41.
  platform.PushKeys("xn");
  EXPECT_EQ(ChooseKey(console, S("YN")), 2);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "N");
  EXPECT_EQ(platform.TextAt(25, 41, 1), " ") << "the echo never advances";
  EXPECT_EQ(platform.bells, 0);
}

// The marker is at position 5 of kDayKeys, so the three extended keys give 6, 7 and 8. In the last
// case q is echoed but not listed, Up is not among the scan codes, and Enter ends the wait without
// an echo, which leaves Q in the slot.
TEST_F(ConsoleTest, DayKeysResults) {
  struct Case {
    std::string keys;
    std::uint8_t result;
    char shown;  // the slot afterwards
  };
  const Case cases[] = {
      {ExtendedKey(kScanLeft), 8, ' '},
      {ExtendedKey(kScanShiftTab), 6, ' '},
      {ExtendedKey(kScanRight), 7, ' '},
      {"\r", 1, ' '},
      {"\x1b", 2, ' '},
      {" ", 3, ' '},
      {"\t", 4, ' '},
      {"q" + ExtendedKey(kScanUp) + "\r", 1, 'Q'},
  };
  // A fresh platform for each case keeps the echo of one from being taken for that of the next.
  for (const Case& c : cases) {
    ScriptedPlatform p;
    Console con{p};
    p.GotoXY(10, 3);
    p.WriteChar(' ');
    // Writing the blank moves the cursor on, so it is put back on the slot before the prompt
    // starts.
    p.GotoXY(10, 3);
    p.PushKeys(c.keys);
    EXPECT_EQ(ChooseKey(con, kDayKeys), c.result) << testing::PrintToString(c.keys);
    EXPECT_EQ(p.TextAt(3, 10, 1), std::string(1, c.shown)) << testing::PrintToString(c.keys);
    EXPECT_TRUE(p.keys.empty());
  }
}

TEST_F(ConsoleTest, TheQuietChoiceShowsNoKeyAndWaitsOn) {
  PlaceSlot();
  // The first call reads x and y. The second reads 1, then the pair 0 and 0x48, which is dropped
  // because the list has no marker, and ends at n.
  platform.PushKeys(std::string("xy1") + '\0' + "\x48" + "n");
  const std::string before = platform.Dump();
  EXPECT_EQ(ChooseKeyQuietly(console, S("YN")), 1) << "y is taken, upper-cased";
  EXPECT_EQ(ChooseKeyQuietly(console, S("YN")), 2) << "1 and an extended key are passed over";
  EXPECT_TRUE(platform.keys.empty());
  EXPECT_EQ(platform.Dump(), before) << "nothing is echoed";
  EXPECT_EQ(platform.bells, 0);
}

TEST_F(ConsoleTest, EnterAndEscAreNeverEchoed) {
  PlaceSlot();
  // The question mark stands in the slot as a witness: an echo of Enter or Esc, codes 13 and 27,
  // would overwrite it. Codes up to 31 are matched but not shown.
  platform.WriteChar('?');
  platform.GotoXY(40, 25);
  platform.PushKeys("\r");
  EXPECT_EQ(ChooseKey(console, kDayKeys), 1);
  platform.PushKeys("\x1b");
  EXPECT_EQ(ChooseKey(console, kDayKeys), 2);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "?");
}

TEST_F(ConsoleTest, ExtendedKeyIsIgnoredWhenTheListHasNoMarker) {
  PlaceSlot();
  // The scan code equals 'Y' but must not be taken for it, nor echoed.
  platform.PushExtended('Y');
  platform.PushKeys("n");
  // The 0 and the 'Y' after it are consumed together, so the next key judged is n, at position 2.
  EXPECT_EQ(ChooseKey(console, S("YN")), 2);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "N");
  EXPECT_TRUE(platform.keys.empty());
}

TEST_F(ConsoleTest, OrdinaryKeyNeverMatchesAScanCode) {
  PlaceSlot();
  // 'H' is 0x48, the scan code of Up after the marker.
  const Text list = MakeText(std::string("\r") + '\0' + "\x48");
  // The marker is at 2, so H is searched for in position 1 alone and misses, though it is still
  // echoed. The extended key then finds the same byte at position 3. That makes three bytes read:
  // one for H, two for Up.
  platform.PushKeys("H");
  platform.PushExtended(kScanUp);
  EXPECT_EQ(ChooseKey(console, list), 3);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "H");
  EXPECT_EQ(platform.keysRead, 3u);
}

// The 'a' at position 4 is never the result, since keys are upper-cased before the lookup and 'A'
// stands at 3. It still takes a position, which puts the marker at 5 and Up at 6.
TEST_F(ConsoleTest, BothCasesOfALetterGiveThePositionOfTheUpperCase) {
  struct Case {
    std::string keys;
    std::uint8_t result;
  };
  const Case cases[] = {
      {"a", 3},
      {"A", 3},
      {ExtendedKey(kScanUp), 6},
      {ExtendedKey(kScanDown), 7},
      {ExtendedKey(kScanIns), 8},
      {ExtendedKey(kScanPgUp), 9},
      {ExtendedKey(kScanPgDn), 10},
  };
  for (const Case& c : cases) {
    platform.PushKeys(c.keys);
    EXPECT_EQ(ChooseKey(console, kBrowserKeys), c.result) << testing::PrintToString(c.keys);
  }
}

TEST_F(ConsoleTest, HighCodesAreEchoedAndNotUpperCased) {
  PlaceSlot();
  platform.PushKeys(
      "\x82\x1f"
      "y");  // é, then a control code
  // The first call ends at the byte 0x82, which lies outside a..z and so is compared as it is. The
  // second call reads 0x1f, finds no match, and goes on to y.
  EXPECT_EQ(ChooseKey(console, S("Y\x82")), 2);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "\x82");
  EXPECT_EQ(ChooseKey(console, S("Y\x82")), 1);
  EXPECT_EQ(platform.TextAt(25, 40, 1), "Y") << "code 31 is not shown, y is";
}

TEST_F(ConsoleTest, EchoInTheLastCellDoesNotScroll) {
  platform.GotoXY(1, 24);
  platform.WriteText("above");
  // Column 80 of row 25 is the last cell of the screen. A scroll would move the text written on
  // row 24 up a line, so finding it in place shows that the echo bypassed the console's writing.
  platform.GotoXY(80, 25);
  platform.PushKeys("y");
  EXPECT_EQ(ChooseKey(console, S("YN")), 1);
  EXPECT_EQ(platform.TextAt(25, 80, 1), "Y");
  EXPECT_EQ(platform.TextAt(24, 1, 5), "above");
  EXPECT_EQ(platform.WhereX(), 80);
  EXPECT_EQ(platform.WhereY(), 25);
}

// A list that is empty or ends in the marker returns 0 at once, even when ordinary keys come
// before the marker, as in the third list.
TEST_F(ConsoleTest, ListsWithNothingToWaitForReturnWithoutReadingAKey) {
  EXPECT_EQ(ChooseKey(console, S("")), 0);
  EXPECT_EQ(ChooseKey(console, MakeText(std::string(1, '\0'))), 0);
  EXPECT_EQ(ChooseKey(console, MakeText(std::string("YN") + '\0')), 0);
  EXPECT_EQ(platform.keysRead, 0u);
}

// Each byte that is not accepted costs one chirp. ExtendedKey(32) shows the difference from
// ChooseKey: its leading 0 chirps, then the scan code 32 counts as the space bar and ends the
// wait.
TEST_F(ConsoleTest, WaitForSpace) {
  struct Case {
    std::uint8_t allowEsc;
    std::string keys;
    bool result;
    int chirps;
  };
  const Case cases[] = {
      {0, " ", true, 0},
      {0, "\x1b ", true, 1},
      {1, "\x1b", false, 0},
      {2, "\x1b ", true, 1},  // only exactly 1 allows Esc
      {1, "ab ", true, 2},
      // An extended key: its 0 chirps, and its scan code is judged as a byte.
      {0, ExtendedKey(kScanF1) + " ", true, 2},
      {0, ExtendedKey(32), true, 1},
  };
  for (const Case& c : cases) {
    ScriptedPlatform p;
    Console con{p};
    p.PushKeys(c.keys);
    const std::string before = p.Dump();
    EXPECT_EQ(WaitForSpace(con, c.allowEsc), c.result) << testing::PrintToString(c.keys);
    EXPECT_EQ(p.bells, c.chirps) << testing::PrintToString(c.keys);
    // One chirp logs three starts and three stops, hence six tone events.
    EXPECT_EQ(p.tones.size(), static_cast<std::size_t>(6 * c.chirps));
    EXPECT_TRUE(p.keys.empty());
    EXPECT_EQ(p.Dump(), before) << "nothing is echoed";
  }
}

// Pairs of time and frequency compare and print directly in the assertions; a frequency of 0 marks
// the moment a tone stops.
std::vector<std::pair<long, int>> Tones(const ScriptedPlatform& p) {
  std::vector<std::pair<long, int>> result;
  for (const ToneEvent& t : p.tones) result.emplace_back(t.atMilliseconds, t.hertz);
  return result;
}

// Each tone lasts 20 ms and is followed by 30 ms of silence, so the starts are 50 ms apart. The
// silence also follows the last tone, which gives six pauses.
TEST_F(ConsoleTest, AttentionBeepIsThreeShortTonesAndOneBell) {
  AttentionBeep(console);
  const std::vector<std::pair<long, int>> expected = {{0, 2200}, {20, 0},     {50, 2200},
                                                      {70, 0},   {100, 2200}, {120, 0}};
  EXPECT_EQ(Tones(platform), expected);
  EXPECT_EQ(platform.pauses, (std::vector<int>{20, 30, 20, 30, 20, 30}));
  EXPECT_EQ(platform.bells, 1);
}

// Tones of 40 ms with gaps of 30 ms start at 0, 70 and 140. No gap follows the third, so there are
// five pauses and the signal ends at 180.
TEST_F(ConsoleTest, ErrorChirpRisesInThreeTonesAndRingsOnce) {
  ErrorChirp(console);
  const std::vector<std::pair<long, int>> expected = {{0, 1100}, {40, 0},     {70, 1650},
                                                      {110, 0},  {140, 2200}, {180, 0}};
  EXPECT_EQ(Tones(platform), expected);
  EXPECT_EQ(platform.pauses, (std::vector<int>{40, 30, 40, 30, 40}));
  EXPECT_EQ(platform.bells, 1);
}

TEST(Attributes, SetTextAttrDropsBlink) {
  ScriptedPlatform p;
  Console console{p};
  // 0x9E loses bit 7 and becomes 0x1E; 0x70 has that bit clear and comes through unchanged.
  SetTextAttr(console, 0x9E);
  EXPECT_EQ(p.textAttr, 0x1E);
  SetTextAttr(console, 0x70);
  EXPECT_EQ(p.textAttr, 0x70);
}

// For 0x6A the low three bits, 2, move up and the 6 moves down, giving 0x26; bit 3 is lost. For
// 0xF1 bit 7 stays in place: 0x10, 0x07 and 0x80 make 0x97. Inverting twice therefore does not
// bring back an attribute that had bit 3 set.
TEST(Attributes, InverseAttrSwapsColoursKeepsBlinkDropsIntensity) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0x70, 0x07}, {0x1F, 0x71}, {0x6A, 0x26},
                                                         {0x07, 0x70}, {0xF1, 0x97}, {0x00, 0x00}};
  for (auto [in, out] : cases) EXPECT_EQ(InverseAttr(in), out) << int(in);
}

TEST_F(ConsoleTest, CursorSlotKeepsTheFirstSaveUntilARestore) {
  platform.cursorShape = 0x0607;
  platform.GotoXY(12, 7);
  SaveCursor(console);
  // Row 7 and column 12 are stored from 0, as 6 in the high byte and 11 in the low.
  EXPECT_EQ(console.slot.position, 0x060B);

  SetCursorShape(console, kCursorHidden);
  EXPECT_EQ(platform.cursorShape, kCursorHidden);
  platform.GotoXY(1, 25);
  SaveCursor(console);  // the slot is full: ignored
  SetCursorShape(console, kCursorInsert);
  platform.GotoXY(70, 2);

  // Shape and position must come from the first save, made at column 12, row 7, and not from the
  // ignored one at column 1, row 25.
  RestoreCursor(console);
  EXPECT_EQ(platform.cursorShape, 0x0607);
  EXPECT_EQ(platform.WhereX(), 12);
  EXPECT_EQ(platform.WhereY(), 7);

  SetCursorShape(console, kCursorHidden);
  platform.GotoXY(3, 4);
  RestoreCursor(console);  // the slot is empty: nothing happens
  EXPECT_EQ(platform.cursorShape, kCursorHidden);
  EXPECT_EQ(platform.WhereX(), 3);
  EXPECT_EQ(platform.WhereY(), 4);

  SaveCursor(console);  // an emptied slot takes a new save
  platform.GotoXY(9, 9);
  RestoreCursor(console);
  EXPECT_EQ(platform.WhereX(), 3);
  EXPECT_EQ(platform.WhereY(), 4);
}

TEST(ShortStrings, MakeBlanks) {
  ShortString<30> s = S<30>("something");
  MakeBlanks(s, 5);
  EXPECT_EQ(s.View(), "     ");
  MakeBlanks(s, 0);
  EXPECT_EQ(s.View(), "");
  ShortString<4> small;
  // A non-blank byte in the last place shows that the fill reaches the full capacity and not
  // merely that the length was set.
  small.text[3] = 'x';
  MakeBlanks(small, 200);
  EXPECT_EQ(small.length, 4) << "cut to the capacity";
  EXPECT_EQ(small.View(), "    ");
}

// A start past the end gives an empty text, and a count that runs over is cut to what is left. In
// the case 200, 200 the sum is 400, more than a byte holds, so arithmetic in 8 bits would wrap to
// 144.
TEST(ShortStrings, SubText) {
  struct Case {
    const char* s;
    std::uint8_t start, count;
    const char* result;
  };
  const Case cases[] = {
      {"ABC", 2, 5, "BC"},     {"ABC", 4, 1, ""},     {"ABC", 1, 3, "ABC"},
      {"ABC", 3, 1, "C"},      {"ABC", 2, 0, ""},     {"", 1, 1, ""},
      {"ABCDEF", 2, 3, "BCD"}, {"ABC", 200, 200, ""}, {"ABC", 1, 255, "ABC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubText(S(c.s), c.start, c.count).View(), c.result)
        << c.s << " " << int(c.start) << " " << int(c.count);
  }
}

TEST(ShortStrings, PutTextPadsPastTheSourceAndLengthensTheDestination) {
  ShortString<20> dest = S<20>("ABCDEF");
  // Positions 5 to 8 receive X, Y and two blanks, because the source has just two characters to
  // give. The put ends at 8, past the old length of 6, so the length becomes 8.
  PutText(dest, 5, 4, S<2>("XY"), 1);
  EXPECT_EQ(dest.View(), "ABCDXY  ");

  ShortString<20> inside = S<20>("ABCDEFGH");
  PutText(inside, 3, 4, S("ZZZZ"), 1);
  EXPECT_EQ(inside.View(), "ABZZZZGH") << "a put inside keeps the length";

  ShortString<20> fromMiddle = S<20>("..........");
  // Source position 5 is the A of Apr, and its three characters go to positions 2 to 4.
  PutText(fromMiddle, 2, 3, S("Mar Apr May"), 5);
  EXPECT_EQ(fromMiddle.View(), ".Apr......");

  ShortString<20> unchanged = S<20>("ABC");
  PutText(unchanged, 2, 0, S("XYZ"), 1);
  EXPECT_EQ(unchanged.View(), "ABC");
}

TEST(ShortStrings, PutTextStopsAtTheCapacity) {
  struct Record {
    ShortString<6> field = S<6>("ABCD");
    ShortString<8> next = S<8>("intact");
  } record;
  // Each field is one length byte plus its capacity, 7 and 9 bytes. With no gap between them, a
  // write past field would hit the length of next first.
  static_assert(sizeof(Record) == 16, "the two fields lie back to back");
  // Ten characters are asked for from position 5, but the capacity of 6 leaves room for two, W and
  // X.
  PutText(record.field, 5, 10, S("WXYZ"), 1);
  EXPECT_EQ(record.field.length, 6);
  EXPECT_EQ(record.field.View(), "ABCDWX");
  EXPECT_EQ(record.next.View(), "intact");
}

TEST(ShortStrings, PutTextFromItself) {
  ShortString<10> s = S<10>("ABCDEF");
  // Source and destination overlap, shifted by one. A plain forward copy would read bytes it had
  // just written and give AAAAAF.
  PutText(s, 2, 4, s, 1);
  EXPECT_EQ(s.View(), "AABCDF") << "the source is read as it was before the put";
}

// Blanks and control codes go from the right end alone. The explicit length 4 is needed because
// the text contains a 0 byte, and 0xff must stay, which a comparison as signed characters would
// get wrong.
TEST(ShortStrings, TrimRight) {
  struct Case {
    std::string s, result;
  };
  const Case cases[] = {
      {"   ", ""},    {"AB  ", "AB"}, {"AB\t", "AB"},
      {"A B", "A B"}, {"", ""},       {std::string("X \0\x1f", 4), "X"},
      {"X!", "X!"},   {" A", " A"},   {"\xff", "\xff"},
  };
  for (const Case& c : cases) {
    Text t = MakeText(c.s);
    TrimRight(t);
    EXPECT_EQ(t.View(), c.result) << testing::PrintToString(c.s);
  }
}

TEST(ShortStrings, FillBytes) {
  std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Zero and negative counts must leave every byte alone; the later call with offset 2 and count 3
  // changes indexes 2, 3 and 4.
  FillBytes(buffer, 2, 0, 0xEE);
  FillBytes(buffer, 2, -3, 0xEE);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  FillBytes(buffer, 2, 3, ' ');
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 8),
            (std::vector<std::uint8_t>{1, 2, ' ', ' ', ' ', 6, 7, 8}));
}

// The year is taken from 1900 and cut to two digits: 2003 gives 103 and then 03, and 2100 gives
// 200 and then 00.
TEST(ClockTexts, TimeAndDateHaveTwoDigitsEachPart) {
  struct Case {
    ClockReading clock;
    const char* time;
    const char* date;
  };
  const Case cases[] = {
      {{2003, 3, 5, 7, 5, 9}, "07:05:09", "030305"},
      {{1999, 12, 31, 23, 59, 59}, "23:59:59", "991231"},
      {{2000, 1, 1, 0, 0, 0}, "00:00:00", "000101"},
      {{2079, 10, 20, 12, 30, 45}, "12:30:45", "791020"},
      {{2100, 2, 28, 1, 2, 3}, "01:02:03", "000228"},
  };
  for (const Case& c : cases) {
    ScriptedPlatform p;
    Console console{p};
    p.clockStart = c.clock;
    // The capacities are exactly the lengths of the two texts, the smallest that hold them whole.
    ShortString<8> time;
    ShortString<6> date;
    TimeText(console, time);
    DateText(console, date);
    EXPECT_EQ(time.View(), c.time);
    EXPECT_EQ(date.View(), c.date);
  }
}

TEST(ClockTexts, ALargerTextTakesTheLengthOfTheClockText) {
  ScriptedPlatform p;
  Console console{p};
  p.clockStart = {2003, 3, 5, 7, 5, 9};
  // The text starts longer than either result, so a length left as it was would show old
  // characters behind the time.
  Text t = MakeText("a longer text than eight");
  TimeText(console, t);
  EXPECT_EQ(t.View(), "07:05:09");
  DateText(console, t);
  EXPECT_EQ(t.View(), "030305");
}

// The integer reading behind frequency counts and key file numbers.
struct IntegerCase {
  std::string text;
  int position;  // 0 when read whole
  std::int32_t value;
};

// A failure position counts from 1 and includes blanks, sign and "$": in "$80000000" the value
// first exceeds 2147483647 at the eighth digit, which is position 9. The negative range reaches
// one further, so -2147483648 is read whole while -2147483649 fails at its last digit.
TEST(ReadInteger, FollowsTheReadingRules) {
  const IntegerCase cases[] = {
      {"12", 0, 12},
      {"  7", 0, 7},
      {"+5", 0, 5},
      {"-2", 0, -2},
      {"$1F", 0, 31},
      {"$ff", 0, 255},
      {"-$10", 0, -16},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, -2147483647 - 1},
      {"", 1, 0},  // the text ends where a digit is needed
      {"   ", 4, 0},
      {"+", 2, 0},
      {"$", 2, 0},
      {"2 HOURS", 2, 0},  // fails at the blank
      {"HOURS", 1, 0},
      {"+ HOURS", 2, 0},
      {"1.5", 2, 0},
      {"12A", 3, 0},  // a hex digit outside "$"
      {"$1G", 3, 0},
      {"+-3", 2, 0},
      {"2147483648", 10, 0},  // overflows at its last digit
      {"-2147483649", 11, 0},
      {"$80000000", 9, 0},
      {"\xAB HOURS", 1, 0},
  };
  for (const IntegerCase& c : cases) {
    // Starting from 99 shows that a failed read really writes 0 and does not leave the caller's
    // old value.
    std::int32_t value = 99;
    EXPECT_EQ(ReadInteger(c.text, value), c.position) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quirn

// EditForm and ShowForm on small forms: template characters, keys, exit
// codes and the resume protocol, bracket marks, insert mode, record layouts
// and the screen's edges.
#include "forms/forms.h"

#include <gtest/gtest.h>

#include "forms/form_test_support.h"

namespace quirn::testing {
namespace {

// The shape the tests expect whenever insert mode is off; kCursorInsert is its counterpart while
// it is on. Comparing the platform's shape with it shows that the end of insert mode reached the
// screen and not just form.insertMode.
constexpr std::uint16_t kNormalCursor = 0x0607;

// ---- Template characters ---------------------------------------------------

struct TemplateCase {
  char templateCharacter;
  const char* stored;  // the field before editing
  std::string keys;
  const char* expected;  // stored and shown after leaving
  // Kept apart from `expected` because of the 'I' row: there "pw" is stored, but six blanks are
  // shown.
  const char* shown;     // the screen after leaving
};

class TemplateCharacters : public FormTest {};

// Runs one six-wide field through each row: type the keys, leave the field, then compare the
// stored text and the screen separately. Leaving is what formats the text, so "1a2" under 'N' is
// stored right-aligned as "    12".
TEST_F(TemplateCharacters, EachTakesAndStoresItsCharacters) {
  // A row needs a final Enter unless its keys fill the six places: "3.1415" leaves on its sixth
  // character. Under 'N' a letter is dropped while typing (1a2 gives 12), but a comma is taken and
  // spoils the number, so "1,5" becomes 0. Digit templates set the decimals: '2' turns 3.1415 into
  // 3.14 and '1' rounds 2.25 up to 2.3.
  const TemplateCase cases[] = {
      {'X', "", "a1 \x82\xff\r", "a1 \x82\xff ", "a1 \x82\xff "},
      {'X', "",
       std::string("\x01\x1f"
                   "b\r"),
       "b     ", "b     "},
      {'C', "", "abc\r", "ABC   ", "ABC   "},
      {'C', "", "a-z{\x82\r", "A-Z{\x82 ", "A-Z{\x82 "},
      {'I', "", "pw\r", "pw    ", "      "},
      {'N', "", "1a2\r", "    12", "    12"},
      {'N', "  12", "\r", "    12", "    12"},
      {'N', "", "1,5\r", "     0", "     0"},
      {'N', "", "-7\r", "    -7", "    -7"},
      {'0', "", "3.7\r", "     4", "     4"},
      {'2', "", "3.1415", "  3.14", "  3.14"},
      {'1', "", "2.25\r", "   2.3", "   2.3"},
      {'6', "", "1\r", "1.0000", "1.0000"},
      {'3', "", "x-.5\r", "-0.500", "-0.500"},
      {'Z', "", "5\r", "000005", "000005"},
      {'Z', "", "-3\r", "000003", "000003"},
      {'Z', "", "1x2\r", "000012", "000012"},
      {'Z', "", "\r", "000000", "000000"},
      {'7', "  ab", "\r", "ab    ", "ab    "},
      {'8', "  12", "\r", "12    ", "12    "},
      {'8', "", "q\r", "q     ", "q     "},
  };
  for (const TemplateCase& c : cases) {
    platform.keys.clear();
    Use({{' ', 3, 10, 6}});
    SetField(0, c.stored);
    // The '#' cells prove that leaving repaints the whole width. Without them, a blank expected on
    // the screen could just be a cell that was never written.
    Paint(3, 10, "######");
    Keys(c.keys);
    Edit(std::string(1, c.templateCharacter));
    SCOPED_TRACE(std::string("template '") + c.templateCharacter + "' keys " + c.keys);
    EXPECT_EQ(form.control.exitCode, kFormComplete);
    EXPECT_EQ(Field(0), c.expected);
    EXPECT_EQ(Screen(3, 10, 6), c.shown);
    // Leftover keys would mean that the form ended too early, for instance on a character that
    // should have been ignored.
    EXPECT_TRUE(platform.keys.empty());
  }
}

// Takes a hidden field through each way of redrawing. "ab" over "secret" gives "abcret", inserting
// c gives "abccre", Del in insert mode takes it out again, and F2 brings back "secret" at position
// 0. Typing "xyz" then stores "xyzret", which also proves that the undo worked on text that was
// never visible.
TEST_F(TemplateCharacters, HiddenFieldNeverShowsItsText) {
  Use({{' ', 3, 10, 6}});
  SetField(0, "secret");
  Paint(3, 10, "######");
  Keys("ab");
  Key(kScanIns);
  Keys("c");
  Key(kScanDel);
  Key(kScanIns);
  Key(kScanF2);
  Keys("xyz\r");
  Edit("I");
  EXPECT_EQ(Field(0), "xyzret");
  EXPECT_EQ(Screen(3, 10, 6), "      ") << "not while typing, redrawing, undoing or leaving";
}

// The blank in the middle of "X X" turns field 1 off, so Enter in field 0 goes straight to field
// 2. The six cells read at the end include columns 9 and 14, where marks would stand.
TEST_F(TemplateCharacters, BlankFieldIsPassedOver) {
  Use({{' ', 3, 10, 4}, {' ', 4, 10, 4}, {' ', 5, 10, 4}});
  SetField(1, "keep");
  Paint(4, 10, "####");
  Keys("ab\r");
  Keys("cd\r");
  Edit("X X");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(Field(0), "ab  ");
  EXPECT_EQ(Field(1), "keep");
  EXPECT_EQ(Field(2), "cd  ");
  EXPECT_EQ(Screen(4, 9, 6), " #### ") << "a blank field gets no marks and no redraw";
}

// Entering a number field strips the leading blanks so that typing starts at the left. The blank
// inside "4 5" stays, since nothing is parsed until the field is left.
TEST_F(TemplateCharacters, NumberTextMovesLeftOnEntering) {
  Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}});
  SetField(0, "   4 5");
  SetField(1, "      ");
  Paint(3, 10, "######");
  // With no key queued the run stops at the first read, so the screen shows the field just as
  // entering left it.
  Keys("");
  EditUntilKeysRunOut("NX");
  EXPECT_EQ(Screen(3, 10, 6), "4 5   ");
  EXPECT_EQ(platform.AttrAt(3, 10), kAttr);
}

TEST_F(TemplateCharacters, LettersDoNotEnterANumberField) {
  Use({{' ', 3, 10, 4}});
  Keys("ab");
  EditUntilKeysRunOut("Z");
  EXPECT_EQ(Screen(3, 10, 4), "    ");
  EXPECT_EQ(form.fieldPosition, 0);
  EXPECT_TRUE(platform.tones.empty()) << "ignored without a sound";
}

// ---- Number formatting when a field is left ----------------------------------

struct FormatCase {
  char templateCharacter;
  std::uint8_t kind;
  std::uint8_t width;
  std::string before;
  std::string after;
};

class NumberFormatting : public FormTest {};

// Enter is the one key pressed, so the change comes from entering and leaving alone. The exit code
// is not compared because the '~' row returns kFormCheck while the others complete.
TEST_F(NumberFormatting, FieldsAreFormattedWhenLeft) {
  // In a date under 'Z' each character that is not a digit turns into a zero where it stands: "1 2
  // 96" becomes "102096". Number formatting stops above width 20, so the 21-wide 'N' text is moved
  // left on entering but not right-aligned. Twenty nines round to 1 followed by twenty zeros, and
  // the first 20 of those 21 digits are kept.
  const FormatCase cases[] = {
      {'Z', ' ', 2, "5 ", "05"},
      {'Z', ' ', 2, "  ", "00"},
      {'Z', ' ', 2, "-3", "03"},
      {'N', ' ', 4, "12", "  12"},
      {'2', ' ', 6, "3.1415", "  3.14"},
      {'Z', '/', 6, "1 2 96", "102096"},
      {'Z', '/', 6, "-1.2.3", "010203"},
      {'Z', '~', 2, " 7", "07"},
      {'3', ' ', 4, "12", "12.0"},
      {'N', ' ', 4, "1.5.", "   0"},
      {'N', ' ', 21, "  12", "12" + std::string(19, ' ')},
      {'Z', ' ', 21, " 1 ", " 1 " + std::string(18, ' ')},
      {'N', ' ', 20, "99999999999999999999", "10000000000000000000"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::string("template '") + c.templateCharacter + "' before '" + c.before + "'");
    platform.keys.clear();
    Use({{c.kind, 3, 10, c.width}});
    SetField(0, c.before);
    Keys("\r");
    Edit(std::string(1, c.templateCharacter));
    EXPECT_EQ(Field(0), c.after);
    // Matters most for the twenty nines, whose formatted result is one digit longer than the
    // field.
    EXPECT_TRUE(GuardIntact());
  }
}

// ---- Ordinary keys -------------------------------------------------------------

class OrdinaryKeys : public FormTest {
 protected:
  // Three fields let a test leave the first or second one forward without completing the form.
  void SetUp() override { Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}, {' ', 5, 10, 6}}); }
};

// The position goes back to 0 on Enter, unlike Up and Down, which carry it into the next field.
TEST_F(OrdinaryKeys, EnterStoresAndMovesToTheNextFieldAtItsStart) {
  Keys("abc\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "abc   ");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(form.fieldPosition, 0);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 4);
}

// Six characters fill the width of six, so no Enter is queued; one more would also leave field 1.
TEST_F(OrdinaryKeys, TypingTheLastCharacterMovesOn) {
  Keys("abcdef");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "abcdef");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 4);
}

// Typing goes to the screen at once but reaches the record when the field is left. Field 0 was
// left by Enter and is stored; field 1 is abandoned with "new" still visible. Esc also sets
// resumeField to 0, so the next call starts at the beginning.
TEST_F(OrdinaryKeys, EscReturnsWithoutStoringThisVisit) {
  SetField(1, "old");
  Keys("first\r");
  Keys("new");
  Keys("\x1b");
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormEscape);
  EXPECT_EQ(form.control.resumeField, 0);
  EXPECT_EQ(Field(0), "first ") << "fields left before Esc keep what was stored";
  EXPECT_EQ(Field(1), "old   ");
  EXPECT_EQ(Screen(4, 10, 3), "new") << "the screen still shows the typing";
  EXPECT_EQ(Screen(4, 9, 1), " ") << "the marks are gone";
}

TEST_F(OrdinaryKeys, BackspaceBlanksTheCharacterLeft) {
  SetField(0, "hello");
  Keys("abc\b");
  EditUntilKeysRunOut("XXX");
  // The "lo" of "hello" is missing here although the field still holds it: the test never painted
  // the stored text, and entering a plain field does not paint it either. The second run shows
  // that it is there, storing "abxlo ".
  EXPECT_EQ(Screen(3, 10, 6), "ab    ");
  EXPECT_EQ(form.fieldPosition, 2);
  EXPECT_EQ(CursorColumn(), 12);
  Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}, {' ', 5, 10, 6}});
  SetField(0, "hello");
  Keys("abc\bx\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "abxlo ");
}

TEST_F(OrdinaryKeys, BackspaceAtTheStartLeavesFieldAlone) {
  SetField(0, "hello");
  Keys("\b\b\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "hello ");
  EXPECT_EQ(form.currentField, 1);
}

struct TabCase {
  std::uint8_t width;
  std::uint16_t position;  // after Tab
};

// Tab moves when position + 7 is still below the width and otherwise stays. Two Tabs at width 20
// go 0, 7, 14; at width 10 the second would reach 14, so the position stays 7; at width 7 even the
// first has no room.
TEST(TabKey, MovesSevenPlacesUnlessWithinSevenOfTheEnd) {
  const TabCase cases[] = {{10, 7}, {8, 7}, {7, 0}, {3, 0}, {20, 14}};
  for (const TabCase& c : cases) {
    ScriptedPlatform platform;
    Console console{platform};
    FormState form{console};
    FieldEntry table[] = {{' ', 3, 10, c.width}, {'*', 1, 1, 0}};
    std::uint8_t record[32] = {};
    platform.PushKeys("\t\t");
    // No key leaves the field, so the run ends with the exception at the third read. The position
    // can still be checked because it lives in the FormState and not in the call.
    EXPECT_THROW(EditForm(form, record, "X", table, 0x1E), KeysExhausted);
    EXPECT_EQ(form.fieldPosition, c.position) << "width " << int(c.width);
    EXPECT_EQ(platform.WhereX(), 10 + c.position);
  }
}

// The field is six wide, so Tab has no room to move; it must end insert mode all the same.
TEST_F(OrdinaryKeys, TabEndsInsertMode) {
  Key(kScanIns);
  Keys("\t");
  EditUntilKeysRunOut("XXX");
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
}

// ---- Extended keys ---------------------------------------------------------------

class ExtendedKeys : public FormTest {
 protected:
  void SetUp() override { Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}, {' ', 5, 10, 6}}); }
};

// Position 2 is not carried back: Shift-Tab puts the cursor at the start of the previous field,
// where Up would keep it at 2.
TEST_F(ExtendedKeys, ShiftTabStoresAndGoesBackAtPositionZero) {
  Keys("\r");
  Keys("ab");
  Key(kScanShiftTab);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(1), "ab    ");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 3);
}

// With no field before it, the field is stored and entered again at position 0. So c goes over the
// a on the screen, while the record keeps "ab" from the Shift-Tab until the field is left again.
TEST_F(ExtendedKeys, ShiftTabInTheFirstFieldStaysThere) {
  Keys("ab");
  Key(kScanShiftTab);
  Keys("c");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(Field(0), "ab    ");
  EXPECT_EQ(Screen(3, 10, 6), "cb    ");
}

// The first run checks the screen after the undo, the second the stored result: q over the
// restored "abcdef" gives "qbcdef", so the undo also reset the edited text and the position.
TEST_F(ExtendedKeys, F2UndoesThisVisit) {
  SetField(0, "abcdef");
  Paint(3, 10, "abcdef");
  Keys("xy");
  Key(kScanF2);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Screen(3, 10, 6), "abcdef");
  EXPECT_EQ(form.fieldPosition, 0);
  EXPECT_EQ(CursorColumn(), 10);
  Keys("xy");
  Key(kScanF2);
  Keys("q\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "qbcdef");
}

TEST_F(ExtendedKeys, FunctionKeysReturnTheirNumberAndResumeInTheSameField) {
  // The exit code is the scan code minus 58, so 0x3E to 0x44 give 4 to 10 and stay clear of the
  // codes 1 to 3 for complete, check and escape.
  for (std::uint8_t scan = 0x3E; scan <= 0x44; ++scan) {
    SCOPED_TRACE(int(scan));
    Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}, {' ', 5, 10, 6}});
    // The fields and resumeField are set up anew because the round before ended after resuming in
    // field 1; without this the next round would not start at field 0.
    form.control.resumeField = 0;
    platform.keys.clear();
    Keys("a\r");
    Keys("typed");
    Key(scan);
    Edit("XXX");
    EXPECT_EQ(form.control.exitCode, scan - 58);
    EXPECT_EQ(form.control.exitField, 1);
    EXPECT_EQ(form.control.resumeField, 1);
    // A step of 0 makes the next call open resumeField itself and not a neighbour.
    EXPECT_EQ(form.control.step, 0);
    EXPECT_EQ(Field(1), "      ") << "this visit's typing is not stored";
    EXPECT_EQ(Screen(4, 10, 5), "typed");
    EXPECT_EQ(Screen(4, 16, 1), " ") << "the marks are gone";
    // "typed" left the position at 5, the last place of six. The z lands there and moves on to
    // field 2; the five blanks before it show that the earlier typing was dropped.
    Keys("z");
    EditUntilKeysRunOut("XXX");
    EXPECT_EQ(Field(1), "     z") << "the next call resumes in the same field, same position";
    EXPECT_EQ(form.currentField, 2);
  }
}

TEST_F(ExtendedKeys, HomeStoresTheFieldAndGoesToFieldZeroPositionZero) {
  Keys("\r\r");
  Keys("abc");
  Key(kScanHome);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(2), "abc   ");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 0);
  EXPECT_EQ(CursorColumn(), 10);
  EXPECT_EQ(CursorRow(), 3);
}

// The first run carries position 2 from field 0 into field 1. In the second, c goes in at position
// 2, which makes it 3, and Up takes 3 back to field 0.
TEST_F(ExtendedKeys, UpAndDownMoveOneFieldKeepingThePosition) {
  Keys("ab");
  Key(kScanDown);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "ab    ");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(CursorColumn(), 12);
  Keys("c");
  Key(kScanUp);
  Key(kScanUp);  // at field 0: it stays there
  // Picks up in field 1 with the kept position; leaving resumeField at 0 would start the second
  // run in field 0.
  form.control.resumeField = 1;
  form.control.step = 0;
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(1), "  c   ");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 3);
  EXPECT_EQ(CursorColumn(), 13);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ExtendedKeys, DownInTheLastFieldCompletesTheForm) {
  Keys("\r\r");
  Key(kScanDown);
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(form.control.resumeField, 0);
}

// After "ab" the position is 2; Left makes it 1, x replaces the b and makes it 2 again. Two more
// Lefts reach 0, and the last one stores the field and goes back.
TEST_F(ExtendedKeys, LeftMovesBackAndAtPositionZeroLeavesBackward) {
  Keys("\r");
  Keys("ab");
  Key(kScanLeft);
  Keys("x");  // over the b
  Key(kScanLeft);
  Key(kScanLeft);
  Key(kScanLeft);  // at position 0: back to field 0
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(1), "ax    ");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 0);
}

// Option value 2 changes where Left lands: on the last place of the previous field, position 5 at
// column 15, and not at its start.
TEST_F(ExtendedKeys, LeftAtPositionZeroWithOptionBitOneGoesToThePreviousFieldsEnd) {
  form.control.options = 2;
  Keys("\r");
  Key(kScanLeft);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 5);
  EXPECT_EQ(CursorColumn(), 15);
  EXPECT_EQ(CursorRow(), 3);
}

// There is no field to go back to, so the jump to the end must not be applied to the current
// field: the position stays 0 and does not become 5.
TEST_F(ExtendedKeys, LeftWithOptionBitOneInTheFirstFieldStaysAtZero) {
  form.control.options = 2;
  Key(kScanLeft);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 0);
}

// Typing a makes the position 1. Four Rights reach 5, the last place, and stay in the field; a
// fifth leaves it. Both runs start at position 0, although the first stopped at 5.
TEST_F(ExtendedKeys, RightMovesOnAndAtTheEndLeavesForwardAtPositionZero) {
  Keys("a");
  for (int i = 0; i < 4; ++i) Key(kScanRight);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(CursorColumn(), 15);
  Keys("a");
  for (int i = 0; i < 5; ++i) Key(kScanRight);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "a     ");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(form.fieldPosition, 0);
  EXPECT_EQ(CursorColumn(), 10);
}

// End finishes from the first field without visiting the other two, and the current field is
// stored on the way.
TEST_F(ExtendedKeys, EndInAPlainFieldCompletesTheForm) {
  Keys("ab");
  Key(kScanEnd);
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(Field(0), "ab    ");
  EXPECT_EQ(form.control.resumeField, 0);
}

TEST_F(ExtendedKeys, InsertModeShiftsTheRestRightAndUsesTheInsertCursor) {
  SetField(0, "abcdef");
  // Parks the cursor away from the form, so that column 12 below must have been set by the editor.
  platform.GotoXY(40, 20);
  Key(kScanRight);
  Key(kScanIns);
  Keys("X");
  EditUntilKeysRunOut("XXX");
  EXPECT_TRUE(form.insertMode);
  EXPECT_EQ(platform.cursorShape, kCursorInsert);
  EXPECT_EQ(Screen(3, 10, 6), "aXbcde") << "the last character falls off";
  EXPECT_EQ(CursorColumn(), 12);
  EXPECT_EQ(Field(0), "abcdef");
  // Repeats the edit from position 0, since the first run never left the field. Right ends insert
  // mode if it is still on, so the Ins that follows switches it on and not off.
  Key(kScanRight);
  Key(kScanIns);
  Keys("X\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "aXbcde");
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(platform.cursorShape, kNormalCursor) << "leaving the field ends insert mode";
}

TEST_F(ExtendedKeys, InsSwitchesInsertModeOffAgain) {
  SetField(0, "abcdef");
  // Overwriting draws just the typed character, so the text around it has to be on the screen
  // beforehand for "abXdef" to be readable.
  Paint(3, 10, "abcdef");
  Key(kScanRight);
  Key(kScanRight);
  Key(kScanIns);
  Key(kScanIns);
  Keys("X");
  EditUntilKeysRunOut("XXX");
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
  EXPECT_EQ(Screen(3, 10, 6), "abXdef");
  EXPECT_EQ(CursorColumn(), 13);
}

// Right and two inserted characters make the position 3, so the cursor belongs at column 13, not
// at the parked place.
TEST_F(ExtendedKeys, EndingInsertModePutsTheCursorAtThePosition) {
  platform.GotoXY(40, 20);
  Key(kScanRight);
  Key(kScanIns);
  Keys("ab");
  Key(kScanIns);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
  EXPECT_EQ(CursorColumn(), 13);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ExtendedKeys, KeysThatEndInsertMode) {
  // These keys end in different ways: End completes the form and F9 returns its number, while the
  // others keep editing until the keys run out. The try block below lets one loop cover both.
  const std::uint8_t enders[] = {kScanLeft, kScanRight, kScanCtrlEnd, kScanHome, kScanEnd, kScanF9};
  for (std::uint8_t scan : enders) {
    SCOPED_TRACE(int(scan));
    Use({{' ', 3, 10, 6}, {' ', 4, 10, 6}, {' ', 5, 10, 6}});
    form.control.resumeField = 0;
    platform.keys.clear();
    Key(kScanRight);
    Key(kScanIns);
    Key(scan);
    try {
      Edit("XXX");
    } catch (const KeysExhausted&) {
    }
    EXPECT_FALSE(form.insertMode);
    EXPECT_EQ(platform.cursorShape, kNormalCursor);
  }
}

// At position 2 Del takes out the c, moves the rest left and puts a blank at the end, while the
// cursor stays. The keys are repeated with Enter because the first run showed the change but did
// not store it.
TEST_F(ExtendedKeys, DelClosesTheGap) {
  SetField(0, "abcdef");
  Key(kScanRight);
  Key(kScanRight);
  Key(kScanDel);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Screen(3, 10, 6), "abdef ");
  EXPECT_EQ(CursorColumn(), 12);
  Key(kScanRight);
  Key(kScanRight);
  Key(kScanDel);
  Keys("\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "abdef ");
}

// The first Right ends insert mode, so the second Ins switches it on again at position 2. Del then
// removes the b on the left and steps back to position 1.
TEST_F(ExtendedKeys, DelInInsertModeRemovesTheCharacterLeftOfTheCursor) {
  SetField(0, "abcdef");
  Key(kScanIns);
  Key(kScanDel);  // at position 0: nothing
  Key(kScanRight);
  Key(kScanRight);
  Key(kScanIns);
  Key(kScanDel);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Screen(3, 10, 6), "acdef ");
  EXPECT_EQ(form.fieldPosition, 1);
  EXPECT_EQ(CursorColumn(), 11);
}

// Blanking starts at the cursor's own position: from 2 on, "cdef" goes and "ab" stays.
TEST_F(ExtendedKeys, CtrlEndBlanksToTheEnd) {
  SetField(0, "abcdef");
  Key(kScanRight);
  Key(kScanRight);
  Key(kScanCtrlEnd);
  Keys("\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "ab    ");
  EXPECT_EQ(Screen(3, 10, 6), "ab    ");
}

// Enter comes last to show that the keys before it neither changed the text nor moved to another
// field.
TEST_F(ExtendedKeys, KeysWithoutAnActionAreIgnoredSilently) {
  SetField(0, "abcdef");
  Keys(std::string("\x01\x0a\x1f", 3));
  for (std::uint8_t scan : {0x3B, 0x3D, 0x49, 0x51, 0x99, 0x00, 0x01}) Key(scan);
  Keys("\r");
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(Field(0), "abcdef");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_TRUE(platform.tones.empty());
  EXPECT_EQ(platform.bells, 0);
}

// ---- Fields per row ----------------------------------------------------------------

class FieldsPerRow : public FormTest {
 protected:
  // Two rows of three fields.
  void SetUp() override {
    // Numbered 0 1 2 over 3 4 5, so with fieldsPerRow at 3 Up and Down subtract or add 3.
    Use({{' ', 3, 10, 4},
         {' ', 3, 20, 4},
         {' ', 3, 30, 4},
         {' ', 4, 10, 4},
         {' ', 4, 20, 4},
         {' ', 4, 30, 4}});
    form.control.fieldsPerRow = 3;
  }
  // Starts editing at `field` and presses one key.
  void PressIn(std::uint16_t field, std::uint8_t scan) {
    form.control.resumeField = field;
    // Step 0 opens `field` itself. The position is cleared next because such a resume keeps the
    // one from the previous call.
    form.control.step = 0;
    form.fieldPosition = 0;
    platform.keys.clear();
    Key(scan);
    // Down from field 3 completes the form and returns; the other moves wait for a further key and
    // end by exception.
    try {
      Edit("XXXXXX");
    } catch (const KeysExhausted&) {
    }
  }
};

// Down completes the form when the target equals the field count: 3 + 3 = 6 with six fields. From
// field 1 it reaches 4, and Up from 4 gives 1.
TEST_F(FieldsPerRow, UpAndDownMoveARow) {
  PressIn(1, kScanDown);
  EXPECT_EQ(form.currentField, 4);
  PressIn(4, kScanUp);
  EXPECT_EQ(form.currentField, 1);
  PressIn(3, kScanDown);
  EXPECT_EQ(form.control.exitCode, kFormComplete) << "down from the last row's first field";
}

// A target below 0 or beyond the count is refused: Up from 2 would give -1, Down from 4 gives 7.
// Just the exact count of 6 ends the form, so these two fields stay where they are.
TEST_F(FieldsPerRow, NoMoveLeavesTheForm) {
  for (std::uint16_t field : {0, 1, 2}) {
    PressIn(field, kScanUp);
    EXPECT_EQ(form.currentField, field) << "up in the first row, field " << field;
    EXPECT_EQ(form.control.exitCode, 0);
  }
  for (std::uint16_t field : {4, 5}) {
    PressIn(field, kScanDown);
    EXPECT_EQ(form.currentField, field) << "down in the last row, field " << field;
    EXPECT_EQ(form.control.exitCode, 0);
  }
}

// ---- Exit codes and the resume protocol ------------------------------------------

class ExitCodes : public FormTest {
 protected:
  // The checked field sits in the middle, so it can be left in both directions.
  void SetUp() override { Use({{' ', 3, 10, 4}, {'~', 4, 10, 4}, {' ', 5, 10, 4}}); }
};

// The caller gets control after field 1 is stored and before field 2 opens. Calling again with the
// control words unchanged accepts the field, and editing goes on in field 2.
TEST_F(ExitCodes, LeavingACheckedFieldForwardReturnsItsCheck) {
  Keys("\r");
  Keys("ab\r");
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(form.control.resumeField, 1);
  EXPECT_EQ(Field(1), "ab  ") << "the field is stored before the check";
  Keys("cd\r");
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(form.control.resumeField, 0);
  EXPECT_EQ(Field(2), "cd  ");
}

// This is how a caller rejects an entry: it sets step to 0 before calling again. Field 1 reopens
// with the cursor at position 3, column 13, where Down left it.
TEST_F(ExitCodes, CheckWithStepZeroEditsTheSameFieldWhereItWasLeft) {
  Keys("\r");
  Keys("abc");
  Key(kScanDown);
  Edit("XXX");
  ASSERT_EQ(form.control.exitCode, kFormCheck);
  form.control.step = 0;
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(CursorColumn(), 13);
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(ExitCodes, CheckCanSendEditingBack) {
  Use({{' ', 3, 10, 4}, {' ', 4, 10, 4}, {' ', 5, 10, 4}, {'~', 6, 10, 4}});
  Keys("\r\r\r\r");
  Edit("XXXX");
  ASSERT_EQ(form.control.exitField, 3);
  form.control.resumeField = 1;  // field 2 again: ResumeField k goes on at k + 1
  Keys("y\r");
  EditUntilKeysRunOut("XXXX");
  EXPECT_EQ(Field(2), "y   ");
  EXPECT_EQ(form.currentField, 3);
}

// The step of -1 records the direction, so a caller that simply calls again goes on backward. In
// the second part option value 1 suppresses the check and field 0 opens at once.
TEST_F(ExitCodes, LeavingACheckedFieldBackwardRaisesItsCheckUnlessOptionBitZero) {
  Keys("\r");
  Key(kScanShiftTab);
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(form.control.step, -1);

  form.control.resumeField = 0;
  form.control.options = 1;
  Keys("\r");
  Key(kScanShiftTab);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.control.exitCode, 0);
  EXPECT_EQ(form.currentField, 0);
}

// The check names field 2, the last one, although End was pressed in field 1 and field 2 is of the
// plain kind. The next call goes on at 2 + 1 = 3, the field count, and so completes without
// editing.
TEST_F(ExitCodes, EndInACheckedFieldRaisesTheCheckOfTheLastField) {
  Keys("\r");
  Key(kScanEnd);
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 2);
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  // Enter counts as one read and End as two, so the second call read nothing.
  EXPECT_EQ(platform.keysRead, 3u) << "the last field was not edited";
}

// The error returns before the length bytes are set, which is why the first one is still 0.
// resumeField is cleared so that a later call starts at the beginning.
TEST_F(ExitCodes, EmptyTemplate) {
  SetField(0, "ab");
  form.control.resumeField = 2;
  form.control.step = 1;
  Edit("");
  EXPECT_EQ(form.control.exitCode, kFormEmptyTemplate);
  EXPECT_EQ(form.control.resumeField, 0);
  EXPECT_EQ(LengthByte(0), 0) << "nothing is touched";
  EXPECT_EQ(platform.keysRead, 0u);
}

// Index 254 is the 255th entry and the last place where the marker is found; at 255 the search has
// already given up. The table holds 300 entries, so reading a little too far would stay inside it.
TEST(EndMarker, MustBeAmongTheFirst255Entries) {
  struct Case {
    int markerAt;  // -1: none
    std::uint16_t exitCode;
  };
  const Case cases[] = {{254, kFormComplete}, {255, kFormNoEndMarker}, {-1, kFormNoEndMarker}};
  for (const Case& c : cases) {
    ScriptedPlatform platform;
    Console console{platform};
    FormState form{console};
    std::vector<FieldEntry> table(300, FieldEntry{' ', 1, 1, 0});
    if (c.markerAt >= 0) table[static_cast<std::size_t>(c.markerAt)].kind = '*';
    std::vector<std::uint8_t> record(400, 0x55);
    // Set just for the failing cases, to show that the error clears it; in the good case it would
    // move the starting field.
    if (c.exitCode == kFormNoEndMarker) form.control.resumeField = 3;
    EditForm(form, record.data(), " ", table.data(), 0x1E);
    EXPECT_EQ(form.control.exitCode, c.exitCode) << "marker at " << c.markerAt;
    EXPECT_EQ(form.control.resumeField, 0);
    if (c.exitCode == kFormNoEndMarker) {
      EXPECT_EQ(record[0], 0x55) << "nothing is touched";
    }
  }
}

// 3 + 1 = 4 lies beyond the count of three fields, so the result is 0. A target of exactly 3 would
// complete the form.
TEST_F(ExitCodes, ResumeBeyondTheFormReturnsZeroWithoutReadingKeys) {
  form.control.resumeField = 3;
  form.control.step = 1;
  Edit("XXX");
  EXPECT_EQ(form.control.exitCode, 0);
  EXPECT_EQ(platform.keysRead, 0u);
}

// Option value 1 lets Shift-Tab leave the checked field 1 without its check. Field 0 is blank in
// the template, so the move goes on backward past the start, and the call returns 0 with field 1
// stored.
TEST_F(ExitCodes, BackwardPastAFirstFieldThatIsNotEditedReturnsZero) {
  form.control.options = 1;
  Keys("a");
  Key(kScanShiftTab);
  Edit(" XX");
  EXPECT_EQ(form.control.exitCode, 0);
  EXPECT_EQ(Field(1), "a   ");
}

TEST(CheckPoints, AZeroWidthFieldTakesNoInput) {
  ScriptedPlatform platform;
  Console console{platform};
  FormState form{console};
  const FieldEntry table[] = {
      {' ', 3, 10, 2}, {'~', 1, 1, 0}, {' ', 1, 1, 0}, {' ', 4, 10, 2}, {'*', 1, 1, 0}};
  // With a length byte before each field, the two-wide first field takes bytes 0 to 2, the check
  // points take bytes 3 and 4, and the last field has its length at 5 and its text at 6 and 7. The
  // 0x55 filling makes the 0 later found at byte 3 a written value.
  std::uint8_t record[16];
  std::fill(std::begin(record), std::end(record), 0x55);
  platform.PushKeys("ab");
  EditForm(form, record, "XXXX", table, 0x1E);
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(record[3], 0) << "a check point's length byte is its width";
  // A plain check point reached with Step 0 moves on instead of looping.
  form.control.resumeField = 2;
  form.control.step = 0;
  platform.PushKeys("cd");
  EditForm(form, record, "XXXX", table, 0x1E);
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 6), 2), "cd");
}

// ---- Bracket marks ---------------------------------------------------------------

class BracketMarks : public FormTest {};

TEST_F(BracketMarks, EachStyleMarksTheFieldAndTheCellsComeBack) {
  // Spelled out again and not taken from kBracketPairs, so that a changed table makes the test
  // fail.
  const std::uint8_t pairs[4][2] = {{'[', ']'}, {0x10, 0x11}, {0xE8, 0xE8}, {0xAF, 0xAE}};
  for (std::uint16_t style = 0; style < 4; ++style) {
    SCOPED_TRACE(style);
    Use({{' ', 3, 10, 4}});
    platform.keys.clear();
    form.control.resumeField = 0;
    form.control.bracketStyle = style;
    platform.CellAt(3, 9) = Cell{'L', 0x47};
    platform.CellAt(3, 14) = Cell{'R', 0x52};
    Keys("a");
    EditUntilKeysRunOut("X");
    EXPECT_EQ(platform.CellAt(3, 9), (Cell{pairs[style][0], kAttr}));
    EXPECT_EQ(platform.CellAt(3, 14), (Cell{pairs[style][1], kAttr}));
    // The first run stopped inside the field with the marks still drawn. Without fresh cells the
    // second run would save the marks as background and put them back on leaving.
    platform.CellAt(3, 9) = Cell{'L', 0x47};
    platform.CellAt(3, 14) = Cell{'R', 0x52};
    Keys("a\r");
    Edit("X");
    EXPECT_EQ(platform.CellAt(3, 9), (Cell{'L', 0x47}));
    EXPECT_EQ(platform.CellAt(3, 14), (Cell{'R', 0x52}));
  }
}

// The top bit of the attribute is dropped for marks, text and the platform's current attribute
// alike: 0x9E becomes 0x1E.
TEST_F(BracketMarks, EditAttributeLosesItsBlinkBit) {
  Use({{' ', 3, 10, 4}});
  Keys("a");
  EXPECT_THROW(Edit("X", 0x9E), KeysExhausted);
  EXPECT_EQ(platform.AttrAt(3, 9), 0x1E);
  EXPECT_EQ(platform.AttrAt(3, 10), 0x1E);
  EXPECT_EQ(platform.textAttr, 0x1E);
}

// The left mark would fall in column 0, which in a row-by-row screen buffer is column 80 of the
// row above; the dots in row 2 would show such a write. The right mark 0x11 belongs to the default
// bracketStyle of 1.
TEST_F(BracketMarks, FieldInColumnOneHasOnlyARightMark) {
  Use({{' ', 3, 1, 4}, {' ', 10, 1, 4}});
  Paint(2, 1, std::string(80, '.'));
  Paint(3, 5, "R");
  Keys("ab");
  EditUntilKeysRunOut("XX");
  EXPECT_EQ(Screen(3, 1, 5), std::string("ab  \x11"));
  EXPECT_EQ(Screen(2, 1, 80), std::string(80, '.')) << "no cell before column 1 is touched";
  Paint(3, 5, "R");
  Keys("ab\r");
  EditUntilKeysRunOut("XX");
  EXPECT_EQ(Screen(3, 1, 5), "ab  R");
  EXPECT_EQ(Screen(2, 1, 80), std::string(80, '.'));
}

// The first field covers columns 78 to 80, so its right mark would be at 81, or column 1 of row 4
// if it wrapped. The second field lies wholly off the screen in row 30 and must still take its
// keys and store them.
TEST_F(BracketMarks, MarksOffTheScreenAreSkipped) {
  Use({{' ', 3, 78, 3}, {' ', 30, 10, 2}});
  Paint(4, 1, "next");
  Keys("abc");
  Keys("xy");
  Edit("XX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(Screen(3, 77, 4), " abc");
  EXPECT_EQ(Screen(4, 1, 4), "next") << "nothing wraps onto the next row";
  EXPECT_EQ(Field(1), "xy");
}

// ---- Date fields -----------------------------------------------------------------

class DateFields : public FormTest {
 protected:
  // The six characters are spread over eight cells, columns 20 to 27, with painted slashes at 22
  // and 25. The marks go to 19 and 28, so the background covers both.
  void SetUp() override {
    Use({{'/', 5, 20, 6}, {' ', 6, 20, 2}});
    Paint(5, 19, " __/__/__ ", 0x07);
  }
};

// Five of six characters are typed, so the last cell still shows its underscore and the cursor
// waits at column 27. The second run fills the field, and the blanks at positions 1 and 3 become
// zeros: 10/20/96.
TEST_F(DateFields, CharactersSkipTheSlashesAndTheRightMarkFollowsTheYear) {
  Keys("1 2 9");
  EditUntilKeysRunOut("ZX");
  EXPECT_EQ(Screen(5, 19, 10), std::string("\x10") + "1 /2 /9_\x11");
  EXPECT_EQ(platform.AttrAt(5, 22), 0x07) << "the slashes are the background's";
  EXPECT_EQ(CursorColumn(), 27);
  // Repainted because the first run ended with the marks and its typing still on the screen.
  Paint(5, 19, " __/__/__ ", 0x07);
  Keys("1 2 96");
  EditUntilKeysRunOut("ZX");
  EXPECT_EQ(Field(0), "102096") << "each blank becomes a zero in place";
  EXPECT_EQ(Screen(5, 19, 10), " 10/20/96 ");
}

TEST_F(DateFields, CursorColumnOfEachPosition) {
  // The column is 20 + p + p / 2 with whole division, one extra cell per slash passed: position 3
  // gives 24 and position 4 gives 26.
  const int columns[] = {20, 21, 23, 24, 26, 27};
  for (int p = 0; p < 6; ++p) {
    Use({{'/', 5, 20, 6}, {' ', 6, 20, 2}});
    platform.keys.clear();
    form.control.resumeField = 0;
    for (int i = 0; i < p; ++i) Key(kScanRight);
    EditUntilKeysRunOut("XX");
    EXPECT_EQ(CursorColumn(), columns[p]) << "position " << p;
  }
}

// In the second part 9 replaces the 2 at position 1. Had Ins worked, the rest would have moved
// right; had Ctrl-End worked, blanks would follow.
TEST_F(DateFields, InsAndCtrlEndDoNothing) {
  Key(kScanIns);
  EditUntilKeysRunOut("XX");
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
  SetField(0, "123456");
  Key(kScanRight);
  Key(kScanIns);
  Key(kScanCtrlEnd);
  Keys("9");
  Keys("\r");
  EditUntilKeysRunOut("XX");
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
  EXPECT_EQ(Field(0), "193456");
}

// ---- Record layout and sizes -----------------------------------------------------

class RecordLayout : public FormTest {};

TEST_F(RecordLayout, EveryLengthByteIsSetToTheWidthAtEachCall) {
  Use({{' ', 3, 10, 3}, {' ', 4, 10, 5}, {' ', 5, 10, 2}});
  // A wrong length that the call must replace with 5. Esc is the first key, so it is starting the
  // call, not storing a field, that writes the length bytes.
  record[Offset(1) - 1] = 200;
  Keys("\x1b");
  Edit("XXX");
  EXPECT_EQ(LengthByte(0), 3);
  EXPECT_EQ(LengthByte(1), 5);
  EXPECT_EQ(LengthByte(2), 2);
  EXPECT_TRUE(GuardIntact());
}

// Passing false selects a record without length bytes: three and two characters fill bytes 0 to 4
// exactly. Editing and showing must agree on this layout, so both are run.
TEST_F(RecordLayout, BareFieldsLieOneAfterAnother) {
  Use({{' ', 3, 10, 3}, {' ', 4, 10, 2}}, false);
  std::fill(record.begin(), record.begin() + 5, '.');
  Keys("abc");
  Keys("de");
  Edit("XX");
  EXPECT_EQ(std::string(record.begin(), record.begin() + 5), "abcde");
  EXPECT_TRUE(GuardIntact());
  Use({{' ', 3, 10, 3}, {' ', 4, 10, 2}}, false);
  std::copy_n("xyzuv", 5, record.begin());
  Show();
  EXPECT_EQ(Screen(3, 10, 3), "xyz");
  EXPECT_EQ(Screen(4, 10, 2), "uv");
}

// Five template characters meet two fields and the marker, and the count stops at 3. The marker is
// treated as width 0 whatever its entry says; a width of 5 would read and write beyond the record.
TEST_F(RecordLayout, TemplateLongerThanTheTableMakesTheEndMarkerAFieldOfNoWidth) {
  Use({{' ', 3, 10, 2}, {' ', 4, 10, 2}});
  table.back().width = 5;  // whatever the marker says, it has no place in the record
  Keys("ab");
  Keys("cd");
  Edit("XXXXX");
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(form.fieldCount, 3);
  EXPECT_TRUE(GuardIntact());
  EXPECT_TRUE(platform.keys.empty());
}

// Eighty keys fill the editable part and leave the field. The other 20 characters keep their
// stored text, and the length byte still gives the full 100.
TEST_F(RecordLayout, WidthAbove80IsEditedOverItsFirst80Characters) {
  Use({{' ', 2, 1, 100}, {' ', 3, 1, 2}});
  SetField(0, std::string(100, 'z'));
  Keys(std::string(80, 'a'));
  EditUntilKeysRunOut("XX");
  EXPECT_EQ(form.currentField, 1) << "the 80th character moves on";
  EXPECT_EQ(Field(0), std::string(80, 'a') + std::string(20, 'z'));
  EXPECT_EQ(LengthByte(0), 100);
  EXPECT_EQ(Screen(3, 1, 2), "  ") << "nothing wrapped onto the next row";
  EXPECT_TRUE(GuardIntact());
}

// Left with option value 2 asks for the end of a field 100 wide. Position 99 would lie beyond the
// 80 characters that can be edited, so 79 is used, at column 80.
TEST_F(RecordLayout, PositionIsClampedToTheFieldOnEntering) {
  Use({{' ', 2, 1, 100}, {' ', 3, 1, 3}});
  form.control.options = 2;
  Keys("\r");
  Key(kScanLeft);
  EditUntilKeysRunOut("XX");
  EXPECT_EQ(form.fieldPosition, 79);
  EXPECT_EQ(CursorColumn(), 80);
}

// The call starts in field 2 (1 + 1). Option value 1 silences the check point on the way back and
// value 2 asks for the end, which must come from the six-wide field 0 and not from the check
// point's width of 0.
TEST_F(RecordLayout, BackwardOverACheckPointLandsOnTheLastPosition) {
  Use({{' ', 3, 10, 6}, {'~', 1, 1, 0}, {' ', 4, 10, 4}});
  form.control.options = 3;
  form.control.resumeField = 1;
  form.control.step = 1;
  Key(kScanLeft);
  EditUntilKeysRunOut("XXX");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(form.fieldPosition, 5);
  EXPECT_EQ(CursorColumn(), 15);
}

// Row 3 + 2 and column 10 + 5 put the text at row 5, column 15. The blanks around it are the
// restored cells under the marks.
TEST_F(RecordLayout, OffsetsMoveTheFieldsWhileEditing) {
  Use({{' ', 3, 10, 2}});
  form.control.rowOffset = 2;
  form.control.columnOffset = 5;
  Keys("ab");
  Edit("X");
  EXPECT_EQ(Screen(5, 14, 4), " ab ");
  EXPECT_EQ(Screen(3, 10, 2), "  ");
}

// Only columns 78 to 80 exist for this field, so d and e are not shown but are stored. Row 24
// would have changed if a write past the last cell had scrolled the screen.
TEST_F(RecordLayout, WritesStopAtTheLastCellWithoutScrolling) {
  Use({{' ', 25, 78, 5}});
  Paint(24, 1, "row 24");
  Keys("abcde");
  Edit("X");
  EXPECT_EQ(Screen(25, 77, 4), " abc");
  EXPECT_EQ(Screen(24, 1, 6), "row 24");
  EXPECT_EQ(Field(0), "abcde");
}

// ---- ShowForm --------------------------------------------------------------------

class ShowFormTest : public FormTest {};

// Unlike EditForm, ShowForm ignores the row and column offsets, which are set here to prove it. It
// also drops the attribute's top bit (0x9B becomes 0x1B), skips the slash cells, cuts text at
// column 80 and puts the cursor back. The exit code of 9 is planted to show that it is cleared.
TEST_F(ShowFormTest, PaintsEveryFieldAtItsPlace) {
  Use({{' ', 3, 10, 4}, {'/', 4, 10, 6}, {'~', 1, 1, 0}, {' ', 5, 79, 4}});
  SetField(0, "abcd");
  SetField(1, "123196");
  SetField(3, "wxyz");
  Paint(4, 10, "  /  /  ");
  form.control.rowOffset = 5;
  form.control.columnOffset = 5;
  form.control.exitCode = 9;
  platform.GotoXY(33, 12);
  Show(0x9B);
  EXPECT_EQ(Screen(3, 10, 4), "abcd") << "offsets are not added";
  EXPECT_EQ(Screen(4, 10, 8), "12/31/96");
  EXPECT_EQ(platform.AttrAt(4, 12), 0x07);
  EXPECT_EQ(platform.AttrAt(3, 10), 0x1B);
  EXPECT_EQ(Screen(5, 79, 2), "wx");
  EXPECT_EQ(Screen(6, 1, 2), "  ");
  EXPECT_EQ(form.control.exitCode, 0);
  EXPECT_EQ(platform.cursorShape, kNormalCursor);
  EXPECT_EQ(CursorColumn(), 33);
  EXPECT_EQ(CursorRow(), 12);
}

// ShowForm has its own limit and code: it paints 256 entries and then reports 40, whereas EditForm
// gives up after 255 with 50 and touches nothing. Entry index 255 falls in row 1 + 255 / 80 = 4,
// column 1 + 255 % 80 = 16.
TEST(ShowFormMarker, WithoutEndMarkerShows256EntriesAndReports40) {
  ScriptedPlatform platform;
  Console console{platform};
  FormState form{console};
  std::vector<FieldEntry> table;
  for (int i = 0; i < 257; ++i) {
    table.push_back(
        {' ', static_cast<std::uint8_t>(1 + i / 80), static_cast<std::uint8_t>(1 + i % 80), 1});
  }
  // Two bytes per entry, a length byte and one character, for all 257 entries, so the last one
  // would be readable if it were wrongly shown.
  std::vector<std::uint8_t> record(2 * 257, 'x');
  ShowForm(form, record.data(), table.data(), 0x1E);
  EXPECT_EQ(form.control.exitCode, 40);
  EXPECT_EQ(platform.TextAt(4, 16, 1), "x") << "the 256th entry";
  EXPECT_EQ(platform.TextAt(4, 17, 1), " ") << "the 257th is not read";
}

}  // namespace
}  // namespace quirn::testing

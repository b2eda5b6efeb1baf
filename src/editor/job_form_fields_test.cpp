// The form editor on the schedule editor's job form, its own table and
// template: its 17 fields, the checked fields and check points, and the
// moves its users rely on.
#include <gtest/gtest.h>

#include <vector>

#include "editor/job_form.h"
#include "forms/form_test_support.h"

namespace quirn::testing {
namespace {

constexpr std::string_view kJobTemplate = kJobFormTemplateText;

class JobForm : public FormTest {
 protected:
  // Some tests call this again midway to start over. The table is copied without its end marker;
  // 128 is the 111 characters of the fields plus their 17 length bytes.
  void SetUp() override {
    form.control = FormControl{};
    ASSERT_EQ(JobFormTable()[kJobFormFields].kind, '*');
    Use(std::vector<FieldEntry>(JobFormTable(), JobFormTable() + kJobFormFields));
    ASSERT_EQ(RecordSize(), 128u);
    form.control.options = 1;
  }
  void EditJob() { Edit(kJobTemplate); }
  void EditJobUntilKeysRunOut() { EditUntilKeysRunOut(kJobTemplate); }
  // Runs the form to the exit of the frequency check, as after "DAILY".
  void PassFrequency() {
    // The first Enter leaves the description empty. Fields 2 to 10 are closed in this template, so
    // the next call goes on at field 11, the next run date.
    Keys("\rDAILY\r");
    EditJob();
    ASSERT_EQ(form.control.exitCode, kFormCheck);
    ASSERT_EQ(form.control.exitField, 1);
  }
};

TEST_F(JobForm, The30thCharacterOfTheDescriptionMovesToTheFrequency) {
  const std::string description = "Nightly backup of the servers!";
  ASSERT_EQ(description.size(), 30u);
  // Thirty characters fill the field exactly, so the last one moves on without Enter.
  Keys(description);
  EditJobUntilKeysRunOut();
  EXPECT_EQ(Field(0), description);
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(CursorColumn(), 25);
  EXPECT_EQ(CursorRow(), 10);
}

TEST_F(JobForm, LeavingTheFrequencyForwardRaisesItsCheck) {
  std::string right;
  // Ten steps to the right run off the end of the ten-character field, just as typing "1234 HOURS"
  // fills it.
  for (int i = 0; i < 10; ++i) right += ExtendedKey(kScanRight);
  const std::string ways[] = {"daily\r", "1234 HOURS", right, ExtendedKey(kScanDown)};
  for (const std::string& way : ways) {
    SCOPED_TRACE(::testing::PrintToString(way));
    SetUp();
    platform.keys.clear();
    Keys("\r" + way);
    EditJob();
    EXPECT_EQ(form.control.exitCode, kFormCheck);
    EXPECT_EQ(form.control.exitField, 1);
    EXPECT_EQ(form.control.resumeField, 1);
    EXPECT_TRUE(platform.keys.empty());
  }
  // Down, the last way tried, typed nothing, so the field is blank after the restart.
  EXPECT_EQ(Field(1), "          ");
}

TEST_F(JobForm, LeavingTheFrequencyBackwardGoesToTheDescriptionWithoutACheck) {
  const std::uint8_t ways[] = {kScanShiftTab, kScanUp, kScanLeft};
  for (std::uint8_t scan : ways) {
    SCOPED_TRACE(int(scan));
    SetUp();
    platform.keys.clear();
    Keys("\r");
    Key(scan);
    EditJobUntilKeysRunOut();
    EXPECT_EQ(form.control.exitCode, 0);
    EXPECT_EQ(form.currentField, 0);
    EXPECT_EQ(CursorRow(), 6);
  }
}

TEST_F(JobForm, TypedFrequencyIsStoredInCapitals) {
  // FindFrequencyKind matches capitals only, so the frequency check relies on this conversion.
  Keys("\rabc\r");
  EditJob();
  EXPECT_EQ(Field(1), "ABC       ");
}

TEST_F(JobForm, NextRunDateRaisesTheCheckPointBeforeTheHours) {
  PassFrequency();
  // Six characters, blanks included, fill the date. The editor then stops at field 12, which has
  // no width and serves only as a check point.
  Keys("1 2 96");
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 12);
  EXPECT_EQ(Field(11), "102096") << "blanks become zeros in place";
  EXPECT_EQ(Screen(15, 57, 8), "10 20 96") << "the slashes belong to the background";
  EXPECT_EQ(Field(13), "  ") << "the hours were not edited";
  EditJobUntilKeysRunOut();
  EXPECT_EQ(form.currentField, 13);
  EXPECT_EQ(CursorColumn(), 57);
  EXPECT_EQ(CursorRow(), 17);
}

TEST_F(JobForm, StepZeroEditsTheSameFieldWhereItWasLeft) {
  // Three letters leave the cursor at position 3, column 25 + 3 = 28, and with step 0 the next
  // call returns there.
  Keys("\rDAI");
  Key(kScanDown);
  EditJob();
  ASSERT_EQ(form.control.exitField, 1);
  form.control.step = 0;
  EditJobUntilKeysRunOut();
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(CursorColumn(), 28);
}

TEST_F(JobForm, PositionCarriedFromALongerFieldIsClamped) {
  // The frequency has no position 25; its last one is 9, at column 25 + 9 = 34.
  Keys(std::string(25, 'd'));
  Key(kScanDown);
  EditJobUntilKeysRunOut();
  EXPECT_EQ(form.currentField, 1);
  EXPECT_EQ(form.fieldPosition, 9);
  EXPECT_EQ(CursorColumn(), 34);
}

TEST_F(JobForm, F9ReturnsWithoutStoringAndResumesInTheSameField) {
  SetField(1, "WEEKLY");
  Keys("\rABC");
  Key(kScanF9);
  EditJob();
  EXPECT_EQ(form.control.exitCode, 9);
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(form.control.resumeField, 1);
  EXPECT_EQ(Field(1), "WEEKLY    ");
  // Enter alone raises the check with the old text, which shows that ABC was dropped and not
  // carried into this call.
  Keys("\r");
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(Field(1), "WEEKLY    ") << "the same field, from its stored text";
}

TEST_F(JobForm, EscKeepsTheFieldsAlreadyLeft) {
  // Enter stores Backup on leaving the description, while DAILY is still being typed when Esc
  // arrives and is lost.
  Keys("Backup\rDAILY");
  Keys("\x1b");
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormEscape);
  EXPECT_EQ(form.control.resumeField, 0);
  EXPECT_EQ(Field(0), "Backup" + std::string(24, ' '));
  EXPECT_EQ(Field(1), std::string(10, ' '));
}

TEST_F(JobForm, EndInTheDescriptionCompletesTheForm) {
  Keys("Job");
  Key(kScanEnd);
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormComplete);
  EXPECT_EQ(form.control.resumeField, 0);
}

TEST_F(JobForm, EndInTheFrequencyRaisesTheCommandPathCheck) {
  Keys("\r");
  // The jump ends at field 16, which raises its own check first, so completing the form takes a
  // second call.
  Key(kScanEnd);
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 16);
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormComplete);
}

TEST_F(JobForm, HomeGoesToTheDescriptionAtPositionZero) {
  // From a plain field the same call goes on there.
  form.control.resumeField = 12;
  // 12 + 1 starts the editor at field 13, the hours; 15 + 1 further down starts it at the command
  // path.
  form.control.step = 1;
  Keys("1");
  Key(kScanHome);
  EditJobUntilKeysRunOut();
  EXPECT_EQ(Field(13), "01");
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(CursorColumn(), 31);
  EXPECT_EQ(CursorRow(), 6);

  // From a checked field the jump is made first, so the check exit names
  // field 0, which has no check, and the next call starts there.
  SetUp();
  form.control.resumeField = 15;
  form.control.step = 1;
  Keys("c:\\run.bat");
  Key(kScanHome);
  EditJob();
  EXPECT_EQ(form.control.exitCode, kFormCheck);
  EXPECT_EQ(form.control.exitField, 0);
  EXPECT_EQ(form.control.resumeField, 0);
  EXPECT_EQ(Field(16), "C:\\RUN.BAT" + std::string(29, ' '));
  EditJobUntilKeysRunOut();
  EXPECT_EQ(form.currentField, 0);
  EXPECT_EQ(CursorColumn(), 31);
  EXPECT_EQ(CursorRow(), 6);
}

TEST_F(JobForm, TimeFieldsAreRightAlignedWithLeadingZeros) {
  form.control.resumeField = 12;
  form.control.step = 1;
  Keys("5\r");
  Keys("\r");
  // Two characters fill the seconds, so the check comes without Enter, and a zero takes the place
  // of the sign.
  Keys("-3");
  EditJob();
  EXPECT_EQ(form.control.exitField, 15);
  EXPECT_EQ(Field(13), "05");
  EXPECT_EQ(Field(14), "00");
  EXPECT_EQ(Field(15), "03");
}

TEST_F(JobForm, LettersAreNotTakenByTheDateField) {
  PassFrequency();
  Keys("ab12x3456");
  EditJob();
  EXPECT_EQ(Field(11), "123456");
}

TEST_F(JobForm, InsertModeInTheDescription) {
  // All 30 positions are taken, so the inserted b pushes the Z out.
  SetField(0, std::string(29, 'a') + "Z");
  Key(kScanIns);
  Keys("b\r");
  EditJobUntilKeysRunOut();
  EXPECT_EQ(Field(0), "b" + std::string(29, 'a')) << "the last character falls off";
  EXPECT_EQ(platform.cursorShape, 0x0607);
}

TEST_F(JobForm, BackspaceAtZeroAndTabNearTheEnd) {
  Keys("\r\b");  // at position 0: nothing
  Keys("A\t");   // 1 + 7 is below 10
  Keys("X\t");   // 9 + 7 is not: nothing
  // Y lands on position 9, the last one, and so raises the check without Enter; the skipped
  // positions 1 to 7 stay blank.
  Keys("Y");
  EditJob();
  EXPECT_EQ(form.control.exitField, 1);
  EXPECT_EQ(Field(1), "A       XY");
}

TEST_F(JobForm, BracketMarksAroundTheFieldBeingEdited) {
  Paint(6, 30, "\xb3");
  Paint(6, 61, "\xb3");
  // Unusual characters and attributes let the test tell a restored cell from a redrawn one. The
  // date covers columns 57 to 64 with its slashes, so its marks go to 56 and 65.
  Paint(15, 56, ":", 0x30);
  Paint(15, 65, ";", 0x31);
  Keys("x");
  EditJobUntilKeysRunOut();
  EXPECT_EQ(platform.CellAt(6, 30), (Cell{0x10, kAttr}));
  EXPECT_EQ(platform.CellAt(6, 61), (Cell{0x11, kAttr}));

  SetUp();
  Paint(6, 30, "\xb3");
  Paint(6, 61, "\xb3");
  PassFrequency();
  Keys("12");
  EditJobUntilKeysRunOut();
  EXPECT_EQ(platform.CellAt(15, 56), (Cell{0x10, kAttr}));
  EXPECT_EQ(platform.CellAt(15, 65), (Cell{0x11, kAttr})) << "right after the year";
  EXPECT_EQ(platform.CellAt(6, 30), (Cell{0xb3, 0x07})) << "the description's cells are back";
  EXPECT_EQ(platform.CellAt(6, 61), (Cell{0xb3, 0x07}));

  SetUp();
  Paint(15, 56, ":", 0x30);
  Paint(15, 65, ";", 0x31);
  PassFrequency();
  // The sixth digit leaves the date, so the painted cells must be back by the time the check exit
  // returns.
  Keys("123126");
  EditJob();
  EXPECT_EQ(platform.CellAt(15, 56), (Cell{':', 0x30}));
  EXPECT_EQ(platform.CellAt(15, 65), (Cell{';', 0x31}));
}

}  // namespace
}  // namespace quirn::testing

// The editor's frame on the scripted platform: the home folder, colours,
// title row and background, the animations on the virtual clock, the status
// line, the command line, and whole runs from start to exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/job_session_test_support.h"
#include "testing/process_runner.h"
#include "testing/program_entry.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::RecordBytes;
using testing::RecordText;
using testing::SessionPlatform;
using testing::Shot;

// Checks the editor's drawing and its whole runs by comparing screen cells, attributes, pauses,
// exit codes and files on a SessionPlatform. The platform takes a Shot of the screen at a pause
// and at a key read, the latter with pause 0, so a test can look back into a call that has already
// returned. The FrameTest cases run once in colour and once in monochrome and draw the frame with
// ShowTitle first. The run tests queue their keys before RunEditor; the opening animation fills
// shots 0 to 55, so shots[56] is the screen at the first key.
constexpr std::uint8_t kShade = 177;

std::string Job(const std::string& description) {
  RecordText r;
  r.description = description;
  r.frequency = "WEEKLY";
  r.nextRunDate = "010127";
  r.nextRunTime = "020000";
  r.commandPath = "RUN.BAT";
  return RecordBytes(r);
}

std::vector<int> Repeat(int value, int times) {
  return std::vector<int>(static_cast<std::size_t>(times), value);
}

// An inner {450} becomes a vector holding 450, not one of 450 zeros, so Concat({Repeat(10, 57),
// {450}}) has 58 entries.
std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The screen at the first key read.
const Shot& FirstKeyShot(const SessionPlatform& p) {
  for (const Shot& s : p.shots) {
    if (s.pause == 0) return s;
  }
  // Static, because the caller gets a reference that must outlive this call. ADD_FAILURE marks the
  // test failed without leaving it, so the caller goes on with an empty shot.
  static const Shot none{};
  ADD_FAILURE() << "no key was read";
  return none;
}

int RunEditor(SessionPlatform& p, std::vector<std::string> args = {"setquirn"}) {
  return testing::RunEntry(p, RunSetquirn, std::move(args));
}

bool ScreenIsClear(const TextScreen& screen, std::uint8_t attr) {
  for (const auto& row : screen.cells) {
    for (const Cell& c : row) {
      if (c.character != ' ' || c.attribute != attr) return false;
    }
  }
  return true;
}

// ---- Home folder and colours --------------------------------------------------

TEST(HomeDir, TakesQuirnWithOneBackslashAtTheEnd) {
  struct Case {
    std::optional<std::string> quirn;
    std::string file;
  };
  // An unset and an empty value both leave the bare file name. A backslash is added only when the
  // value does not end in one, so a drive's root keeps its single one, and a path written with
  // slashes gets one as well.
  const Case cases[] = {
      {std::nullopt, "JOBS.CMD"},
      {"", "JOBS.CMD"},
      {"C:\\SCHED", "C:\\SCHED\\JOBS.CMD"},
      {"C:\\SCHED\\", "C:\\SCHED\\JOBS.CMD"},
      {"C:\\", "C:\\JOBS.CMD"},
      {"/srv/quirn", "/srv/quirn\\JOBS.CMD"},
  };
  for (const Case& c : cases) {
    SessionPlatform p;
    EditorState e(p);
    e.homeDir = MakeHomeDir(c.quirn);
    EXPECT_EQ(JobFilePath(e), c.file) << c.quirn.value_or("(unset)");
  }
}

TEST(ChooseColours, MonochromeAndColourColumns) {
  struct Case {
    bool monochrome;
    ColourScheme colours;
  };
  const Case cases[] = {
      {true, {0x07, 0x70, 0x70, 0x0F, 0x0F, 0x0F}},
      {false, {0x17, 0x30, 0x6A, 0x1F, 0x1E, 0x1B}},
  };
  for (const Case& c : cases) {
    SessionPlatform p;
    p.monochrome = c.monochrome;
    EditorState e(p);
    ChooseColours(e);
    const ColourScheme& s = e.colours;
    EXPECT_EQ(std::vector<int>(
                  {s.workAttr, s.statusAttr, s.listAttr, s.showAttr, s.editAttr, s.dayCursorAttr}),
              std::vector<int>({c.colours.workAttr, c.colours.statusAttr, c.colours.listAttr,
                                c.colours.showAttr, c.colours.editAttr, c.colours.dayCursorAttr}))
        << (c.monochrome ? "monochrome" : "colour");
  }
}

// ---- Title, background and form box ------------------------------------------------

class FrameTest : public ::testing::TestWithParam<bool> {
 protected:
  SessionPlatform p;
  // Declared after p, since members are built in that order and e is constructed from p.
  EditorState e{p};

  FrameTest() {
    // The colours depend on this flag, so it has to be set before ChooseColours.
    p.monochrome = GetParam();
    ChooseColours(e);
  }
};

INSTANTIATE_TEST_SUITE_P(Screens, FrameTest, ::testing::Values(false, true),
                         [](const auto& instance) {
                           return instance.param ? "Monochrome" : "Colour";
                         });

bool InFormBox(int row, int column) {
  return row >= 5 && row <= 20 && column >= 12 && column <= 67;
}
// The shadow lies one row down and one column right of the box: a column at 68 and a row at 21
// that meet in the corner, with nothing beside row 5 or under column 12.
bool InShadow(int row, int column) {
  return (column == 68 && row >= 6 && row <= 21) || (row == 21 && column >= 13 && column <= 68);
}

TEST_P(FrameTest, ShowTitleDrawsTitleBackgroundFormBoxShadowAndStatusLine) {
  // A mark in the last cell; the check at the end of the test finds it gone only if the clear
  // reached column 80.
  p.CellAt(25, 80) = Cell{'#', 0x4E};
  ShowTitle(e);
  const std::uint8_t work = e.colours.workAttr;
  const std::uint8_t status = e.colours.statusAttr;

  // Columns 36 to 61 are compared with themselves, which leaves their text open and pins the 35
  // characters before and the 19 after. The next check asks only that this text starts at column
  // 36 without a blank.
  EXPECT_EQ(p.RowText(1),
            " SETQUIRN - QUIRN Batch Schedule   " + p.TextAt(1, 36, 26) + "     version 2.7   ");
  EXPECT_EQ(p.TextAt(1, 36, 26).find_first_not_of(' '), 0u);
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(p.AttrAt(1, c), status) << c;

  for (int r = 2; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (InFormBox(r, c)) {
        ASSERT_EQ(p.AttrAt(r, c), work) << r << "," << c;
      } else if (InShadow(r, c)) {
        ASSERT_EQ(p.AttrAt(r, c), 0x07) << r << "," << c;
        // The array counts rows and columns from 0, the platform's own calls from 1. The shadow
        // changes only the attribute; the background character stays.
        ASSERT_EQ(p.screen.cells[r - 1][c - 1].character, kShade) << r << "," << c;
      } else {
        ASSERT_EQ(p.AttrAt(r, c), work) << r << "," << c;
        ASSERT_EQ(p.screen.cells[r - 1][c - 1].character, kShade) << r << "," << c;
      }
    }
  }
  EXPECT_EQ(p.TextAt(5, 12, 56), std::string(56, ' '));
  // The byte B1 is 177, the same as kShade: an empty field is drawn as its width in fill
  // characters. Here 19 + 30 + 7 = 56.
  EXPECT_EQ(p.TextAt(6, 12, 56), "   Job Description " + std::string(30, '\xB1') + "       ");
  EXPECT_EQ(p.TextAt(11, 12, 56),
            "   \xDA\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2"
            "\xC4\xC4\xBF                    \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4   ");
  EXPECT_EQ(p.TextAt(14, 12, 56),
            "   \xC3\xC4\xC4\xC1\xC4\xC4\xC1\xC4\xC4\xC1\xC4\xC4\xC1\xC2\xC4\xC1\xC4\xC4\xC1"
            "\xC4\xC4\xB4                               ");
  EXPECT_EQ(p.TextAt(19, 12, 56), "   File Path " + std::string(39, '\xB1') + "    ");
  EXPECT_EQ(p.TextAt(20, 12, 56), std::string(56, ' '));

  EXPECT_EQ(
      p.TextAt(25, 1, 79),
      " \x11\xD9= Edit command file data, 'A'=add, 'S'=save,             [ ]  ...Esc = quit ");
  for (int c = 1; c <= 79; ++c) ASSERT_EQ(p.AttrAt(25, c), status) << c;
  // The clear gave column 80 the status attribute; nothing wrote it since.
  EXPECT_EQ(p.screen.cells[24][79], (Cell{' ', status}));
}

TEST_P(FrameTest, OpenAnimationGrowsTheBoxIn56StepsOf10Milliseconds) {
  ShowTitle(e);
  // One pause a step, 560 ms in all. ASSERT rather than EXPECT, because the loop below indexes the
  // shots by these pauses.
  ASSERT_EQ(p.pauses, Repeat(10, 56));
  // Each shot is taken in a pause, before that step draws: shot i + 1 shows
  // step i, the box of height 15 - k div 4 and width 57 - k for k = 56 - i.
  for (int i = 0; i + 1 < 56; ++i) {
    const Shot& s = p.shots[i + 1];
    const int k = 56 - i;
    const int height = 15 - k / 4;
    const int width = 57 - k;
    SCOPED_TRACE("k = " + std::to_string(k));
    // Each pair looks at the last cell inside the box and the first one outside it, which fixes
    // the size exactly. Row 5 and column 12 are blank margins of the form, so no label gets in the
    // way.
    EXPECT_EQ(s.Char(5, 12 + width - 1), ' ');
    EXPECT_EQ(s.Char(5, 12 + width), kShade);
    EXPECT_EQ(s.Char(5 + height - 1, 12), ' ');
    EXPECT_EQ(s.Char(5 + height, 12), kShade);
  }
  // Before the first step nothing of the box is there.
  EXPECT_EQ(p.shots[0].Char(5, 12), kShade);
}

TEST_P(FrameTest, CloseAnimationPaintsBoxAndShadowOverIn57StepsThenHolds) {
  ShowTitle(e);
  p.pauses.clear();
  CloseAnimation(e);
  EXPECT_EQ(p.pauses, Concat({Repeat(10, 57), {450}}));
  for (int r = 2; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(p.screen.cells[r - 1][c - 1], (Cell{kShade, e.colours.workAttr})) << r << "," << c;
    }
  }
}

TEST_P(FrameTest, ShowStatusFillsColumns1To79AndNeverColumn80) {
  ShowTitle(e);
  const std::uint8_t status = e.colours.statusAttr;
  struct Case {
    int n;
    std::string text;
    int slot;  // the column between the brackets of a prompt, 0 for none
  };
  const Case cases[] = {
      {3, " Accept ? [Y/N] ==> [ ] ", 22},
      {6, " \x19\x1A / Up/Down Arrows=Position,  \x11\xD9=Select  'A'=add    [ ]    ...Esc = menu ",
       56},
      {13, " Are you sure you want to delete this record [Y/N] \xCD>[ ] ", 55},
      {15, " Select Days Run: \x11\xD9=Approve Mask, SpcBar=Select/Desel., Tab=Fwd ...Esc = quit",
       0},
      {14, " DOS Error [   ] loading SetQuirn      ...aborting !  ", 0},
      {5, " Saving Command File ..... wait ! ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // Two marks, set again for each message: the one in column 80 must survive the call, the one
    // in column 70 must be overwritten, if only by padding.
    p.CellAt(25, 80) = Cell{'#', 0x4E};
    p.CellAt(25, 70) = Cell{'@', 0x4E};
    // Row 24 would change if writing the last line scrolled the screen.
    const std::string above = p.RowText(24);
    ShowStatus(e, c.n);
    EXPECT_EQ(p.TextAt(25, 1, 79), c.text + std::string(79 - c.text.size(), ' '));
    for (int col = 1; col <= 79; ++col) ASSERT_EQ(p.AttrAt(25, col), status) << col;
    EXPECT_EQ(p.screen.cells[24][79], (Cell{'#', 0x4E}));
    EXPECT_EQ(p.RowText(24), above);
    EXPECT_EQ(p.WhereY(), 25);
    // The cursor stays behind the message's own text and not behind the padding: the accept prompt
    // has 24 characters, so it ends at column 25.
    EXPECT_EQ(p.WhereX(), static_cast<int>(c.text.size()) + 1);
    if (c.slot != 0) {
      EXPECT_EQ(p.TextAt(25, c.slot - 1, 3), "[ ]");
    }
  }
}

// ---- Whole runs ----------------------------------------------------------------------

TEST(SetquirnRun, EscInTheBrowserSavesNothingAndLeavesAClearScreen) {
  SessionPlatform p;
  // Stored out of order, so that Alpha at the top of the list shows the sort, while the unchanged
  // bytes show that sorting alone does not reach the file.
  const std::string bytes = Job("Beta") + Job("Alpha");
  p.WriteHostFile("JOBS.CMD", bytes);
  // Set back 48 hours, so that even a rewrite with the same bytes would show in the time.
  const auto old = fs::last_write_time(p.PathOf("JOBS.CMD")) - std::chrono::hours(48);
  fs::last_write_time(p.PathOf("JOBS.CMD"), old);
  p.PushKeys("\x1b");
  EXPECT_EQ(RunEditor(p), 0);
  // The opening, the save message, then the close with its hold. The 700 ms pass even though
  // nothing is written.
  EXPECT_EQ(p.pauses, Concat({Repeat(10, 56), {700}, Repeat(10, 57), {450}}));
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), bytes);
  EXPECT_EQ(fs::last_write_time(p.PathOf("JOBS.CMD")), old);
  EXPECT_TRUE(ScreenIsClear(p.screen, 0x07));
  EXPECT_EQ(p.textAttr, 0x07);
  // The browser came up on the sorted list, and the save message showed
  // during the 700 ms.
  ASSERT_FALSE(p.shots.empty());
  EXPECT_EQ(p.shots[56].Text(7, 10, 5), "Alpha");
  EXPECT_EQ(p.shots[56].Text(25, 1, 5), std::string(" \x19\x1A /"));
  EXPECT_EQ(p.shots[57].pause, 700);
  EXPECT_EQ(p.shots[57].Text(25, 1, 34), " Saving Command File ..... wait ! ");
}

TEST(SetquirnRun, WithoutAScheduleTheFormComesUpAndEscEndsWithoutAFile) {
  SessionPlatform p;
  p.PushKeys("\x1b");
  EXPECT_EQ(RunEditor(p), 0);
  EXPECT_FALSE(p.HostFileExists("JOBS.CMD"));
  EXPECT_EQ(p.shots[56].Text(25, 1, 25), " Edit Command File record");
  EXPECT_TRUE(ScreenIsClear(p.screen, 0x07));
}

TEST(SetquirnRun, QuirnNamesTheHomeFolder) {
  SessionPlatform p;
  fs::create_directory(p.PathOf("home"));
  p.WriteHostFile("home/JOBS.CMD", Job("In the home folder"));
  // A second schedule where an ignored QUIRN would look; its text would then appear in the list.
  p.WriteHostFile("JOBS.CMD", Job("In the current folder"));
  p.environment["QUIRN"] = p.folder + "/home";
  p.PushKeys("\x1b");
  EXPECT_EQ(RunEditor(p), 0);
  EXPECT_EQ(p.shots[56].Text(7, 10, 18), "In the home folder");
}

TEST(SetquirnRun, HelpAndVersionPrintWithoutTouchingScreenOrFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string start;
  };
  // In the last case the extra word is skipped and the first option wins, so --help after
  // --version has no effect.
  const Case cases[] = {
      {{"setquirn", "--version"}, "setquirn 2.7\n"},
      {{"setquirn", "--help"}, "Usage: setquirn"},
      {{"setquirn", "extra", "--version", "--help"}, "setquirn 2.7\n"},
  };
  for (const Case& c : cases) {
    SessionPlatform p;
    const TextScreen before = p.screen;
    EXPECT_EQ(RunEditor(p, c.args), 0);
    EXPECT_EQ(p.out.substr(0, c.start.size()), c.start) << c.args[1];
    EXPECT_EQ(std::memcmp(&before, &p.screen, sizeof before), 0);
    EXPECT_TRUE(p.shots.empty());
    EXPECT_TRUE(p.pauses.empty());
    EXPECT_TRUE(fs::is_empty(p.folder));
  }
}

// Only a word beginning with '-' is an option; the editor refuses those it
// does not know (the process tests of every program's options show it).
TEST(SetquirnRun, OtherArgumentsAreIgnored) {
  SessionPlatform p;
  p.WriteHostFile("JOBS.CMD", Job("Alpha"));
  p.PushKeys("\x1b");
  EXPECT_EQ(RunEditor(p, {"setquirn", "-", "JOBS.CMD"}), 0);
  EXPECT_TRUE(p.out.empty());
  EXPECT_EQ(p.shots[56].Text(7, 10, 5), "Alpha");
}

// An existing schedule that cannot be loaded is reported with its error
// code, and the run ends without saving and with exit code 1.
TEST(SetquirnRun, AScheduleThatCannotBeLoadedEndsTheRunWithCode1) {
  struct Case {
    const char* name;
    std::function<void(SessionPlatform&)> make;
    std::string code;
  };
  const Case cases[] = {
      {"read-only",
       [](SessionPlatform& p) {
         p.WriteHostFile("JOBS.CMD", Job("Kept"));
         fs::permissions(p.PathOf("JOBS.CMD"), fs::perms::owner_read);
       },
       " 13"},
      {"a folder", [](SessionPlatform& p) { fs::create_directory(p.PathOf("JOBS.CMD")); }, " 21"},
      // The system's number for a FIFO that cannot be used (ENXIO), never a
      // code of the file layer's own.
      {"a FIFO", [](SessionPlatform& p) { ::mkfifo(p.PathOf("JOBS.CMD").c_str(), 0600); }, "  6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    c.make(p);
    // A FIFO is not opened here: reading it would wait for a writer.
    const bool fifo = fs::is_fifo(p.PathOf("JOBS.CMD"));
    const std::string before = fifo ? "" : p.ReadHostFile("JOBS.CMD");
    p.PushKeys("\x1bx ");  // only the space bar goes on
    EXPECT_EQ(RunEditor(p), 1);
    EXPECT_EQ(p.keysRead, 3u);
    EXPECT_EQ(FirstKeyShot(p).Text(25, 1, 55),
              " DOS Error [" + c.code + "] loading SetQuirn      ...aborting !   ");
    EXPECT_GE(p.bells, 2);  // the message's chirp and the wrong key's
    for (int pause : p.pauses) EXPECT_NE(pause, 700);
    if (fifo) {
      EXPECT_TRUE(fs::is_fifo(p.PathOf("JOBS.CMD"))) << "never replaced";
    } else {
      EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), before);
    }
    EXPECT_TRUE(ScreenIsClear(p.screen, 0x07));
  }
}

TEST(SetquirnRun, MoreThan128RecordsAreAnnouncedAndKept) {
  SessionPlatform p;
  std::string bytes;
  // Two records more than the table takes, from Job 130 down to Job 1, so that a save in sorted
  // order would change the bytes.
  for (int i = 130; i >= 1; --i) bytes += Job("Job " + std::to_string(i));
  p.WriteHostFile("JOBS.CMD", bytes);
  p.PushKeys(" \x1b");
  EXPECT_EQ(RunEditor(p), 0);
  const std::string notice = p.shots[56].Row(25);
  EXPECT_NE(notice.find(" 130 "), std::string::npos) << notice;
  EXPECT_NE(notice.find(" 128 "), std::string::npos) << notice;
  EXPECT_NE(notice.find("...space bar"), std::string::npos) << notice;
  EXPECT_EQ(p.shots[57].Text(25, 1, 4), std::string(" \x19\x1A "));
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), bytes);
}

// Deleting the only job changes the schedule; a save that then fails keeps
// the old file, says so, and ends the run with code 1.
TEST(SetquirnRun, ASaveThatFailsEndsTheRunWithCode1) {
  SessionPlatform p;
  const std::string bytes = Job("Only");
  p.WriteHostFile("JOBS.CMD", bytes);
  // Creating a file now fails with EACCES, the 13 in the message expected below.
  p.createError = EACCES;
  // Enter opens the job, F9 asks to delete it, Y agrees, Esc leaves the editor and the space bar
  // answers the error message.
  p.PushKeys("\r");
  p.PushExtended(kScanF9);
  p.PushKeys("Y\x1b ");
  EXPECT_EQ(RunEditor(p), 1);
  // An empty queue shows that the space bar was asked for and not left over.
  EXPECT_TRUE(p.keys.empty());
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), bytes);
  std::string status;  // at the last key read, the space bar
  for (const Shot& s : p.shots) {
    if (s.pause == 0) status = s.Row(25);
  }
  EXPECT_NE(status.find("(error 13)"), std::string::npos) << status;
  EXPECT_TRUE(ScreenIsClear(p.screen, 0x07));
}

// The program itself, with no terminal at all: stdin, stdout and stderr
// are not one, and the folder it runs in stays empty.
TEST(SetquirnProgram, HelpAndVersionNeedNoTerminal) {
  SessionPlatform p;  // for its folder
  struct Case {
    std::string argument;
    std::string start;
  };
  const Case cases[] = {{"--version", "setquirn 2.7\n"}, {"--help", "Usage: setquirn"}};
  for (const Case& c : cases) {
    // QUIRN names the same folder the program runs in, so a file written to either place would
    // fail the empty-folder check.
    const testing::ProcessResult r =
        testing::RunProcess({.program = testing::QuirnProgram("setquirn"),
                             .args = {c.argument},
                             .folder = p.folder,
                             .environment = {{"QUIRN", p.folder}}});
    EXPECT_EQ(r.code, 0) << c.argument << ": " << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, c.start.size()), c.start) << c.argument << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(p.folder));
  }
}

}  // namespace
}  // namespace quirn

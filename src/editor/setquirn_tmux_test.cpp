// setquirn itself in a real terminal: a tmux pane of 80 x 25 on a schedule
// of 25 jobs, read back through capture-pane while the keys page through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"
#include "testing/pane_colours.h"
#include "testing/process_runner.h"
#include "testing/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using quirn::testing::Eventually;
using quirn::testing::Look;
using quirn::testing::ReadWholeFile;
using quirn::testing::ShellQuoted;
using quirn::testing::TmuxSession;

// A job record of JOBS.CMD, every text at its capacity.
std::string Record(const std::string& description) {
  return quirn::testing::RecordBytes(quirn::testing::DailyJob(description));
}

std::string TaskName(int i) { return "Task " + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// One pane running setquirn; its home folder is the session's own.
class EditorPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quirn::testing::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    pane_ = std::make_unique<TmuxSession>("setquirn");
    folder_ = pane_->Folder();
    ASSERT_FALSE(folder_.empty());
    // 25 jobs, stored out of order: the editor shows them sorted.
    for (int i = 25; i >= 1; --i) jobs_ += Record(TaskName(i));
    std::ofstream(folder_ / "JOBS.CMD", std::ios::binary) << jobs_;
    written_ = fs::last_write_time(folder_ / "JOBS.CMD") - std::chrono::hours(24);
    fs::last_write_time(folder_ / "JOBS.CMD", written_);
  }

  // Starts setquirn with `environment` (such as "TERM=screen" or "-u TERM")
  // once what it sends to the terminal is piped to the file "sent"; then
  // the shell runs `afterwards`.
  bool Launch(const std::string& environment, const std::string& redirect = "",
              const std::string& afterwards = "") {
    const std::string program = quirn::testing::QuirnProgram("setquirn");
    return pane_->StartRecorded("env -u NO_COLOR " + environment +
                                    " QUIRN=" + ShellQuoted(folder_.string()) + " " +
                                    ShellQuoted(program) + redirect,
                                afterwards);
  }
  bool Start(const std::string& environment = "") {
    return Launch(environment) &&
           Eventually([&] { return Row(5).find("JOB FILE DESCRIPTION") != std::string::npos; });
  }
  std::string Sent() const { return pane_->Sent(); }
  long Bells() const {
    std::string sent = Sent();
    return std::count(sent.begin(), sent.end(), '\a');
  }
  // The process id of setquirn, the child of the pane's shell.
  int ProgramId() const { return pane_->CommandId(); }

  std::string Row(int row) const { return pane_->Row(row); }  // 1-based
  void Keys(const std::string& keys) const { pane_->SendKeys(keys); }

  // The list row `row` (7..16) reads `text` between the box's sides.
  bool ListRowIs(int row, const std::string& text) const {
    return Row(row).find("\u2551 " + text + " \u2551") != std::string::npos;
  }
  bool Highlighted(int row, int job) const {
    return ListRowIs(row,
                     TaskName(job) + std::string(19, ' ') + "[" + TaskName(job).substr(5) + "]");
  }
  bool Blank(int row) const { return ListRowIs(row, std::string(30, ' ')); }
  bool Shows(int row, int job) const {
    return ListRowIs(row, TaskName(job) + std::string(23, ' '));
  }

  // Waits for the program to end and gives its exit status (-1: it did not).
  int ExitCode() const { return pane_->ExitCode(); }
  bool FileUnchanged() const {
    return ReadWholeFile(folder_ / "JOBS.CMD") == jobs_ &&
           fs::last_write_time(folder_ / "JOBS.CMD") == written_;
  }

  std::unique_ptr<TmuxSession> pane_;
  fs::path folder_;
  std::string jobs_;
  fs::file_time_type written_;
};

TEST_F(EditorPane, PagesThroughTwentyFiveJobsAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  EXPECT_TRUE(Shows(16, 10));
  EXPECT_NE(Row(1).find("SETQUIRN - QUIRN Batch Schedule"), std::string::npos);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 11); })) << Row(7);
  EXPECT_TRUE(Shows(16, 20));

  Keys("Down");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 12); })) << Row(8);
  EXPECT_TRUE(Shows(7, 11));

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 22); })) << Row(8);
  EXPECT_TRUE(Shows(11, 25));
  for (int row = 12; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 25); })) << Row(7);
  for (int row = 8; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(FileUnchanged());
  // The program cleared the screen as it left.
  for (int row = 1; row <= 20; ++row)
    EXPECT_EQ(Row(row).find_first_not_of(' '), std::string::npos) << Row(row);
}

// SIGTERM, SIGHUP and SIGINT sent from outside end the editor at once: what
// was changed is not saved.
class EditorPaneSignal : public EditorPane, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, EditorPaneSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& instance) {
                           return instance.param == SIGTERM  ? "Term"
                                  : instance.param == SIGHUP ? "Hup"
                                                             : "Int";
                         });

TEST_P(EditorPaneSignal, EndsWithoutSaving) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  Keys("Enter");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("F9=Delete Record") != std::string::npos; }))
      << Row(25);
  Keys("F9");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("delete this record") != std::string::npos; }))
      << Row(25);
  Keys("y");
  // Task 01 is gone from the table in memory: Task 02 is job 1 now.
  ASSERT_TRUE(Eventually([&] { return ListRowIs(7, TaskName(2) + std::string(19, ' ') + "[01]"); }))
      << Row(7);
  const int pid = ProgramId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  EXPECT_EQ(ExitCode(), 128 + GetParam());
  EXPECT_TRUE(FileUnchanged());
}

// In a pane too small for the screen, Esc leaves the editor: the deletion
// accepted is saved, the form open at the time is abandoned.
TEST_F(EditorPane, EscInTheSizeNoticeSavesWhatWasAcceptedAndLeaves) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  Keys("Enter");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("F9=Delete Record") != std::string::npos; }));
  Keys("F9");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("delete this record") != std::string::npos; }));
  Keys("y");
  ASSERT_TRUE(Eventually([&] { return ListRowIs(7, TaskName(2) + std::string(19, ' ') + "[01]"); }))
      << Row(7);
  Keys("Enter");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("F9=Delete Record") != std::string::npos; }));
  pane_->Type("Renamed");
  pane_->Tmux("resize-window -t main -x 60 -y 20");
  ASSERT_TRUE(Eventually([&] { return Row(2) == "Esc = leave"; })) << pane_->Screen();
  EXPECT_EQ(Row(1), "Please enlarge the terminal to 80 x 25 (it is 60 x 20)");
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  std::string saved = ReadWholeFile(folder_ / "JOBS.CMD");
  EXPECT_EQ(saved.size(), 24 * sizeof(quirn::JobRecord));
  EXPECT_EQ(saved.find(TaskName(1)), std::string::npos) << "the deletion is saved";
  EXPECT_EQ(saved.find("Renamed"), std::string::npos) << "the open form is abandoned";
  EXPECT_EQ(saved.find(Record(TaskName(2))), 0u);
}

// Ctrl-C, Ctrl-\\, Ctrl-Z, Ctrl-S and Ctrl-Q are keys like any other: the
// list and the form's fields ignore them without a sound, and the next key
// works; where the editor waits for the space bar they are wrong keys.
TEST_F(EditorPane, ControlKeysAreKeysLikeAnyOther) {
  const auto controlKeys = [&] {
    Keys("C-c");
    Keys("-H 1c");
    Keys("C-z C-s C-q");
  };
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  controlKeys();
  Keys("Down");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 2); })) << pane_->Screen();
  EXPECT_TRUE(Shows(7, 1));

  Keys("Enter");
  ASSERT_TRUE(Eventually([&] {
    return Row(6).find("Job Description►Task 02") != std::string::npos;
  })) << pane_->Screen();
  controlKeys();
  pane_->Type("X");
  ASSERT_TRUE(Eventually([&] {
    return Row(6).find("Job Description►Xask 02") != std::string::npos;
  })) << pane_->Screen();
  EXPECT_EQ(Bells(), 0) << "no sound for the control keys";

  // A wrong frequency: its message chirps, and so does Ctrl-C while the
  // editor waits for the space bar.
  Keys("Enter C-End");
  pane_->Type("every day");
  Keys("Enter");
  ASSERT_TRUE(
      Eventually([&] { return Row(25).find("Invalid frequency spec") != std::string::npos; }));
  ASSERT_TRUE(Eventually([&] { return Bells() > 0; }));
  const long bells = Bells();
  Keys("C-c");
  EXPECT_TRUE(Eventually([&] { return Bells() > bells; }));
  Keys("Space");
  ASSERT_TRUE(Eventually([&] {
    return Row(10).find("Frequency►EVERY DAY ◄") != std::string::npos;
  })) << pane_->Screen();
  Keys("Escape");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 2); })) << pane_->Screen();
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(FileUnchanged());
}

TEST_F(EditorPane, CtrlCThenEscSavesTheJobJustAccepted) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  Keys("Enter");
  ASSERT_TRUE(
      Eventually([&] { return Row(6).find("Job Description►Task 01") != std::string::npos; }));
  Keys("C-End");
  pane_->Type("Renamed");
  Keys("End");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("Accept ? [Y/N]") != std::string::npos; }));
  Keys("y");
  ASSERT_TRUE(Eventually([&] { return ListRowIs(7, "Renamed" + std::string(19, ' ') + "[01]"); }))
      << pane_->Screen();
  Keys("C-c");
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  const std::string saved = ReadWholeFile(folder_ / "JOBS.CMD");
  EXPECT_EQ(saved.size(), jobs_.size());
  EXPECT_NE(saved.find("Renamed"), std::string::npos);
  EXPECT_EQ(saved.find("Task 01"), std::string::npos);
}

std::string LookText(const Look* look) {
  if (look == nullptr) return "(not on the screen)";
  return "foreground " + std::to_string(look->foreground) + ", background " +
         std::to_string(look->background) + (look->bold ? ", bold" : "") +
         (look->dim ? ", dim" : "") + (look->reverse ? ", reverse" : "");
}

// The editor's attributes as the pane shows them: on a terminal of 256
// colours the VGA palette's xterm colours, on 8 colours and with
// QUIRN_PALETTE=terminal the terminal's own, with NO_COLOR none at all.
struct Looks {
  Look status;     // 0x30: title row and status line
  Look work;       // 0x17: background pattern and form box
  Look list;       // 0x6A: job list
  Look highlight;  // 0x26: the job list's highlight
  Look shown;      // 0x1F: a stored job's field values
  Look edit;       // 0x1E: the field being edited
  Look help;       // 0x70: the frequency help box
};

struct PaletteCase {
  const char* name;
  const char* environment;
  Looks looks;
};

const PaletteCase kPaletteCases[] = {
    {"Vga", "", {{16, 37}, {248, 19}, {83, 130}, {130, 34}, {231, 19}, {227, 19}, {16, 248}}},
    {"ThemedColours",
     "QUIRN_PALETTE=terminal",
     {{0, 6}, {7, 4}, {10, 3}, {3, 2}, {15, 4}, {11, 4}, {0, 7}}},
    {"EightColours",
     "TERM=screen",
     {{0, 6}, {7, 4}, {2, 3, true}, {3, 2}, {7, 4, true}, {3, 4, true}, {0, 7}}},
    {"NoColour",
     "NO_COLOR=1",
     {{-1, -1, false, false, true},
      {-1, -1},
      {-1, -1, false, false, true},
      {-1, -1},
      {-1, -1, true},
      {-1, -1, true},
      {-1, -1, false, false, true}}},
};

void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.name; }

class EditorPaneColours : public EditorPane, public ::testing::WithParamInterface<PaletteCase> {};

INSTANTIATE_TEST_SUITE_P(Palettes, EditorPaneColours, ::testing::ValuesIn(kPaletteCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST_P(EditorPaneColours, TheColoursFollowTheTerminal) {
  const PaletteCase& c = GetParam();
  ASSERT_TRUE(Start(c.environment));
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << pane_->Screen();
  const auto expect = [&](int row, const std::string& text, const Look& want, const char* what) {
    auto rows = quirn::testing::ParseCapture(pane_->ScreenWithColours());
    const Look* got = quirn::testing::LookOf(rows, row, text);
    EXPECT_TRUE(got != nullptr && *got == want)
        << what << " (\"" << text << "\" on row " << row << "): " << LookText(got) << ", wanted "
        << LookText(&want);
  };
  expect(1, "SETQUIRN", c.looks.status, "title row");
  expect(3, "▒", c.looks.work, "background pattern");
  expect(7, "Task 01", c.looks.highlight, "highlight");
  expect(8, "Task 02", c.looks.list, "job list");
  expect(25, "Up/Down", c.looks.status, "status line");

  Keys("Enter");
  ASSERT_TRUE(
      Eventually([&] { return Row(6).find("Job Description►Task 01") != std::string::npos; }));
  expect(6, "Job Description", c.looks.work, "form box");
  expect(6, "►", c.looks.edit, "mark of the field being edited");
  expect(10, "DAILY", c.looks.shown, "stored value");

  Keys("Enter C-End");
  pane_->Type("every day");
  Keys("Enter");
  ASSERT_TRUE(
      Eventually([&] { return Row(12).find("The acceptable FREQUENCY") != std::string::npos; }));
  expect(12, "The acceptable", c.looks.help, "help box");

  Keys("Space");
  ASSERT_TRUE(
      Eventually([&] { return Row(10).find("Frequency►EVERY DAY ◄") != std::string::npos; }));
  Keys("Escape");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << pane_->Screen();
  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(FileUnchanged());
  if (std::string(c.environment) == "NO_COLOR=1") {
    for (int parameter : quirn::testing::SgrParametersSent(Sent())) {
      EXPECT_FALSE(quirn::testing::IsColourParameter(parameter))
          << "colour code sent: " << parameter;
    }
  }
}

// A terminal that cannot show the screen: one line on stderr naming TERM,
// exit code 1, JOBS.CMD untouched and nothing sent to the terminal.
TEST_F(EditorPane, ATerminalThatCannotServeIsRefusedBeforeAnyFileOrTheScreen) {
  struct Case {
    const char* environment;
    const char* message;
  };
  const Case cases[] = {
      {"TERM=dumb", "setquirn: TERM=dumb cannot place the cursor and clear the screen\n"},
      {"-u TERM", "setquirn: TERM is not set: the terminal type is unknown\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    pane_ = std::make_unique<TmuxSession>("setquirn");
    folder_ = pane_->Folder();
    std::ofstream(folder_ / "JOBS.CMD", std::ios::binary) << jobs_;
    fs::last_write_time(folder_ / "JOBS.CMD", written_);
    const std::string err = pane_->PathOf("err");
    ASSERT_TRUE(Launch(c.environment, " 2> " + ShellQuoted(err), "printf %s END; sleep 600"));
    EXPECT_EQ(ExitCode(), 1);
    EXPECT_EQ(ReadWholeFile(err), c.message);
    ASSERT_TRUE(Eventually([&] { return Sent().find("END") != std::string::npos; })) << Sent();
    EXPECT_EQ(Sent(), "END") << "only the shell's marker reached the terminal";
    EXPECT_TRUE(FileUnchanged());
  }
}

}  // namespace

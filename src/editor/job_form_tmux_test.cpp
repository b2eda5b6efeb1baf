// The job form in a real terminal: setquirn runs in a tmux pane of 80 x 25
// in an empty home folder; keys are typed as a person types them, the test
// waits for each screen, and at the end reads JOBS.CMD byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/tmux_session.h"

namespace quirn::testing {
namespace {

namespace fs = std::filesystem;

// The local date `daysAhead` days from now as MMDDYY, as the editor's clock
// gives it.
std::string LocalDate(int daysAhead) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(daysAhead) * 86400;
  std::tm local{};
  ::localtime_r(&t, &local);
  auto two = [](int n) { return std::to_string(100 + n).substr(1); };
  return two(local.tm_mon + 1) + two(local.tm_mday) + two(local.tm_year % 100);
}

std::string Slashed(const std::string& mmddyy) {
  return mmddyy.substr(0, 2) + "/" + mmddyy.substr(2, 2) + "/" + mmddyy.substr(4, 2);
}

// setquirn in a pane, on an empty home folder within the session's folder.
class EditorPane : public TmuxSession {
 public:
  EditorPane() : TmuxSession("jobform") {
    if (!Folder().empty()) fs::create_directory(Home());
  }

  fs::path Home() const { return Folder() / "home"; }

  bool Start(const std::string& program) {
    const std::string home = ShellQuoted(Home().string());
    return TmuxSession::Start("cd " + home + " && QUIRN=" + home + " " + ShellQuoted(program),
                              "sleep 600");
  }

  void Keys(const std::string& names) const { SendKeys(names); }
};

// The frequency help box as the pane shows it, rows 11 to 21 from column 7.
const char* const kHelpBox[] = {
    "┌───────────────────────────────────────────────────────────────┐",
    "│  The acceptable FREQUENCY responses are :                     │",
    "│                                                               │",
    "│   'SINGLE RUN', 'HOURLY', 'DAILY', 'WEEKLY', 'MONTHLY',       │",
    "│   or expressions like 'xx HOURS' or ' xx DAYS ', which mean   │",
    "│   every 'xx' hours or days. With hours it is also legal to    │",
    "│   create fractions like '3¼' or '7½' using the Alt-NumPad to  │",
    "│   produce the ASC code for the two fractions (Alt-171=½,      │",
    "│   Alt-172=¼).                                                 │",
    "│                                 Space bar to continue ....    │",
    "└───────────────────────────────────────────────────────────────┘",
};

// The form box, rows 5 to 20 from column 12, inside the background.
const char* const kFormBox[] = {
    "                                                        ",
    "   Job Description►▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒◄      ",
    "                                                        ",
    "   ══════════════════════════════════════════════════   ",
    "                                                        ",
    "   Frequency ▒▒▒▒▒▒▒▒▒▒     Last Run :  date mm/dd/yy   ",
    "   ┌──┬──┬──┬──┬──┬──┬──┐                    ────────   ",
    "   │Mo│Tu│We│Th│Fr│Sa│Su│               time hh:mm:ss   ",
    "   │  │  │  │  │  │  │  │                               ",
    "   ├──┴──┴──┴──┴┬─┴──┴──┤                               ",
    "   │ start time │ ▒▒:▒▒ │   Next Run :  date mm/dd/yy   ",
    "   │ end time   │ ▒▒:▒▒ │                    ────────   ",
    "   └────────────┴───────┘               time hh:mm:ss   ",
    "   Command                                              ",
    "   File Path ▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒    ",
    "                                                        ",
};

std::string Shades(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "▒";
  return text;
}

const std::string kEditStatus = " Edit Command File record";
const std::string kAcceptStatus = " Accept ? [Y/N] ==> [ ]";
const std::string kBrowserStatus = " ↓→ / Up/Down Arrows=Position,";

#define WAIT(pane, condition) \
  ASSERT_TRUE(condition) << "waiting for " #condition "\n" << (pane).LastScreen()

TEST(JobFormInATerminal, AddChangeAndDeleteJobsAsAPersonDoes) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const std::string program = QuirnProgram("setquirn");
  ASSERT_TRUE(fs::exists(program)) << program;

  EditorPane pane;
  // The command file lies outside the home folder and is typed as a host
  // path, which the field turns into capitals.
  const std::string runBat = (pane.Folder() / "run.bat").string();
  ASSERT_LE(runBat.size(), 39u);
  std::ofstream(runBat) << "@echo off\r\n";
  std::string runBatTyped = runBat;
  for (char& c : runBatTyped) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(pane.Start(program));

  // An empty home folder: the form of a first job comes up at once.
  WAIT(pane, pane.WaitForRow(6, "Job Description►"));
  WAIT(pane, pane.WaitForRow(25, kEditStatus));
  for (int line = 0; line < 16; ++line) {
    EXPECT_EQ(pane.Last()[static_cast<std::size_t>(4 + line)],
              Shades(11) + kFormBox[line] + Shades(13))
        << "form box line " << line + 1;
  }

  // A frequency the form does not know: message 12 and the help box.
  pane.Type("Nightly backup");
  pane.Keys("Enter");
  pane.Type("every day");
  pane.Keys("Enter");
  WAIT(pane, pane.WaitForRow(25, " Invalid frequency spec !  ...redo !"));
  WAIT(pane, pane.WaitForRow(21, "└─────"));
  for (int line = 0; line < 11; ++line) {
    const std::string& row = pane.Last()[static_cast<std::size_t>(10 + line)];
    EXPECT_NE(row.find(kHelpBox[line]), std::string::npos)
        << "help box line " << line + 1 << ": " << row;
    EXPECT_EQ(row.find(kHelpBox[line]), std::string("▒▒▒▒▒▒").size()) << "at column 7";
  }
  pane.Keys("Space");
  WAIT(pane, pane.WaitForRow(10, "Frequency►EVERY DAY ◄"));
  WAIT(pane, pane.WaitForRow(11, "┌──┬──┬──┬──┬──┬──┬──┐"));
  EXPECT_EQ(pane.Row(25).rfind(kEditStatus, 0), 0u);

  // DAILY, Monday and Wednesday; today is proposed; a date two days ahead
  // is typed, so that midnight passing changes nothing.
  const std::string todayBefore = LocalDate(0);
  pane.Keys("C-End");
  pane.Type("daily");
  pane.Keys("Enter");
  WAIT(pane, pane.WaitForRow(25, " Select Days Run:"));
  pane.Keys("Space Right Right Space Enter");
  WAIT(pane, pane.WaitForRow(15, "date►"));
  const std::string proposed = pane.Row(15);
  const std::string todayAfter = LocalDate(0);
  EXPECT_TRUE(proposed.find("date►" + Slashed(todayBefore) + "◄") != std::string::npos ||
              proposed.find("date►" + Slashed(todayAfter) + "◄") != std::string::npos)
      << proposed;
  EXPECT_NE(pane.Row(13).find("│██│  │██│  │  │  │  │"), std::string::npos) << pane.Row(13);
  const std::string nextRun = LocalDate(2);
  pane.Type(nextRun + "063000" + runBat);
  pane.Keys("Enter");
  bool warned = false;
  WAIT(pane, pane.WaitFor([&](const std::vector<std::string>& s) {
    if (s.size() < 25) return false;
    if (s[24].find(" Warning :") != std::string::npos) warned = true;
    return s[24].rfind(kAcceptStatus, 0) == 0;
  }));
  EXPECT_FALSE(warned) << "the command file exists";
  EXPECT_NE(pane.Row(19).find("File Path " + runBatTyped), std::string::npos) << pane.Row(19);
  EXPECT_NE(pane.Row(17).find("time 06:30:00"), std::string::npos);
  pane.Keys("y");

  // A second form follows at once: 2 HOURS, its time window, a command
  // file that does not exist.
  WAIT(pane, pane.WaitForRow(6, "Job Description►▒▒▒▒"));
  pane.Type("Pump check");
  pane.Keys("Enter");
  pane.Type("2 hours");
  pane.Keys("Enter");
  WAIT(pane, pane.WaitForRow(25, " Select Days Run:"));
  pane.Keys("Enter");
  WAIT(pane, pane.WaitForRow(15, "start time │►▒▒◄"));
  pane.Type("08001800" + nextRun + "080000" + "missing.bat");
  pane.Keys("Enter");
  // The warning stands for 2.1 seconds, then the form goes on.
  WAIT(pane, pane.WaitForRow(25, kAcceptStatus));
  EXPECT_NE(pane.Row(15).find("start time │ 08:00 │"), std::string::npos) << pane.Row(15);
  EXPECT_NE(pane.Row(16).find("end time   │ 18:00 │"), std::string::npos) << pane.Row(16);
  EXPECT_NE(pane.Row(13).find("│██│██│██│██│██│  │  │"), std::string::npos) << pane.Row(13);
  pane.Keys("y");

  // The browser, on the job just saved; it is changed.
  WAIT(pane, pane.WaitForRow(25, kBrowserStatus));
  WAIT(pane, pane.WaitForRow(8, "Pump check                [02]"));
  EXPECT_NE(pane.Row(7).find("Nightly backup"), std::string::npos);
  pane.Keys("Enter");
  WAIT(pane, pane.WaitForRow(25, "F9=Delete Record"));
  WAIT(pane, pane.WaitForRow(6, "Job Description►Pump check"));
  EXPECT_NE(pane.Row(10).find("Last Run :  date 00/00/00"), std::string::npos) << pane.Row(10);
  pane.Keys("C-End");
  pane.Type("Water pump");
  pane.Keys("End");
  WAIT(pane, pane.WaitForRow(25, kAcceptStatus));
  pane.Keys("y");
  WAIT(pane, pane.WaitForRow(8, "Water pump                [02]"));

  // The first job is deleted.
  pane.Keys("Up Enter");
  WAIT(pane, pane.WaitForRow(6, "Job Description►Nightly backup"));
  pane.Keys("F9");
  WAIT(pane, pane.WaitForRow(25, " Are you sure you want to delete this record [Y/N] ═>[ ]"));
  pane.Keys("y");
  WAIT(pane, pane.WaitForRow(25, kBrowserStatus));
  WAIT(pane, pane.WaitForRow(7, "Water pump                [01]"));
  EXPECT_EQ(pane.Row(8).find("Nightly"), std::string::npos);

  pane.Keys("Escape");
  const int exitCode = pane.ExitCode();
  ASSERT_NE(exitCode, -1) << "setquirn did not end\n" << pane.LastScreen();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ReadWholeFile(pane.Home() / "JOBS.CMD"),
            RecordBytes({"Water pump", "2 HOURS", "0800", "1800", "000000", "000000", nextRun,
                         "080000", "MISSING.BAT", 31}));
}

}  // namespace
}  // namespace quirn::testing

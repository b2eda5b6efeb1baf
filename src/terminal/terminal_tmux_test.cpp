// The real terminal platform, seen from outside: termcheck runs in a tmux
// pane of 80 x 25 and the tests read the pane (capture-pane), what the
// program sent (pipe-pane), the keys it decoded (its log), and the terminal
// modes and exit status once it has ended.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "testing/pane_colours.h"
#include "testing/tmux_session.h"

namespace {

using quirn::testing::Eventually;
using quirn::testing::HaveTmux;
using quirn::testing::IsColourParameter;
using quirn::testing::Lines;
using quirn::testing::Look;
using quirn::testing::PaneCell;
using quirn::testing::ParseCapture;
using quirn::testing::ReadWholeFile;
using quirn::testing::Rgb;
using quirn::testing::SgrParametersSent;
using quirn::testing::ShellOutput;
using quirn::testing::ShellQuoted;

// ---- A pane running termcheck ------------------------------------------------

class TermcheckPane : public quirn::testing::TmuxSession {
 public:
  TermcheckPane() : TmuxSession("term") {}

  // Starts termcheck with `environment` (such as "NO_COLOR=1") once the
  // pane's output is piped to a file, and waits for its screen; afterwards
  // the shell records the terminal modes and logs "done".
  bool Start(const std::string& environment = "") {
    return Launch(environment) && Eventually([&] { return Row(25).rfind("ready", 0) == 0; });
  }

  // Starts termcheck as Start does, without waiting for its screen. With
  // `marker`, for a run that is to be refused, termcheck's stderr goes to
  // the file "err" and the shell writes the marker to the terminal once
  // termcheck has ended, after everything termcheck sent.
  bool Launch(const std::string& environment, const std::string& marker = "") {
    std::string log = ShellQuoted(PathOf("log"));
    std::string command = "ulimit -c 0; env -u NO_COLOR " + environment + " " +
                          ShellQuoted(TERMCHECK_PATH) + " " + log +
                          (marker.empty() ? "" : " 2> " + ShellQuoted(PathOf("err")));
    std::string afterwards =
        "stty -a > " + ShellQuoted(PathOf("stty")) + "; echo done >> " + log + "; " +
        (marker.empty() ? "" : "printf %s " + ShellQuoted(marker) + "; ") + "sleep 600";
    return StartRecorded(command, afterwards);
  }

  std::vector<std::string> Log() const { return Lines(ReadWholeFile(PathOf("log"))); }
  std::string TerminalModes() const { return ReadWholeFile(PathOf("stty")); }
  std::string Err() const { return ReadWholeFile(PathOf("err")); }
  // The modes of the pane's terminal now, while the program runs.
  std::string ModesNow() const {
    return ShellOutput("stty -a -F " + ShellQuoted(Display("#{pane_tty}")));
  }
  int ProgramId() const {
    std::vector<std::string> log = Log();
    return !log.empty() && log[0].rfind("pid ", 0) == 0 ? std::stoi(log[0].substr(4)) : 0;
  }
  bool Ended() const {
    return Eventually([&] {
      std::vector<std::string> log = Log();
      return !log.empty() && log.back() == "done";
    });
  }
  std::string ExitLine() const { return "exit " + std::to_string(ExitCode()); }

  // Sends one key and gives the line that termcheck logged for it.
  std::string KeyLogged(const std::string& arguments) const {
    std::size_t before = Log().size();
    SendKeys(arguments);
    if (!Eventually([&] { return Log().size() > before; })) return "(nothing logged)";
    return Log()[before];
  }
};

class TerminalPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

// ---- The screen ----------------------------------------------------------------

TEST_F(TerminalPane, ShowsCodePage437GlyphsAndNoControlByte) {
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  std::vector<std::string> rows = Lines(pane.Screen());
  ASSERT_EQ(rows.size(), 25u) << pane.Screen();
  EXPECT_EQ(rows[0], "termcheck: q quits");
  EXPECT_EQ(rows[2], " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ ⌂") << "code 0 blank, 1-31, then 127";
  EXPECT_EQ(rows[4], "╔════════╗");
  EXPECT_EQ(rows[5], "║▒▒▒▒████║");
  EXPECT_EQ(rows[6], "╚════════╝");
  EXPECT_EQ(rows[7], "┌─┬─┐│├┼┤└┴┘");
  EXPECT_EQ(rows[11], "esc:←[31mred?") << "an ESC byte of content shows as its glyph";
  EXPECT_EQ(rows[24], "ready" + std::string(74, ' ') + "*") << "the bottom right cell too";

  std::string plain = pane.Screen();
  for (unsigned char c : plain) {
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int{c} << " on the screen";
  }
  auto cells = ParseCapture(pane.ScreenWithColours());
  ASSERT_GE(cells.size(), 12u);
  for (const PaneCell& cell : cells[11]) {  // light grey on black, as the VGA palette has them
    EXPECT_EQ(cell.look.foreground, 248) << "'" << cell.glyph << "' of the text holding ESC [31m";
    EXPECT_EQ(cell.look.background, 16);
  }
}

// The letters A.. of row 10 carry the attributes 0x07, 0x70, 0x1E, 0x4F,
// 0x0C, 0x2A, 0x5D, 0x3B, 0x09, 0x60, 0x08, 0xCE, 0x00.
struct Swatch {
  int foreground;
  int background;
  bool bold = false;
  bool dim = false;
  bool reverse = false;
  bool blank = false;
};

struct ColourCase {
  const char* what;
  std::string environment;
  std::vector<Swatch> swatches;
};

// The swatches in monochrome: reverse for a background, bold for a bright
// foreground.
const std::vector<Swatch> kMonochromeSwatches = {
    {-1, -1},
    {-1, -1, false, false, true},
    {-1, -1, true, false, true},
    {-1, -1, true, false, true},
    {-1, -1, true},
    {-1, -1, true, false, true},
    {-1, -1, true, false, true},
    {-1, -1, true, false, true},
    {-1, -1, true},
    {-1, -1, false, false, true},
    {-1, -1, true},
    {-1, -1, true, false, true},
    {-1, -1},
};

// The swatches in the VGA's own 24-bit colours.
const std::vector<Swatch> kExactSwatches = {
    {Rgb(0xAAAAAA), Rgb(0x000000)}, {Rgb(0x000000), Rgb(0xAAAAAA)}, {Rgb(0xFFFF55), Rgb(0x0000AA)},
    {Rgb(0xFFFFFF), Rgb(0xAA0000)}, {Rgb(0xFF5555), Rgb(0x000000)}, {Rgb(0x55FF55), Rgb(0x00AA00)},
    {Rgb(0xFF55FF), Rgb(0xAA00AA)}, {Rgb(0x55FFFF), Rgb(0x00AAAA)}, {Rgb(0x5555FF), Rgb(0x000000)},
    {Rgb(0x000000), Rgb(0xAA5500)}, {Rgb(0x555555), Rgb(0x000000)}, {Rgb(0xFFFF55), Rgb(0xAA0000)},
    {Rgb(0x000000), Rgb(0x000000)},
};

TEST_F(TerminalPane, AttributesShowAsTheTerminalsColours) {
  // clang-format off
  const std::vector<ColourCase> cases = {
      {"256 colours: the VGA palette as xterm's fixed colours",
       "",
       {{248, 16}, {16, 248}, {227, 19}, {231, 124}, {203, 16}, {83, 34}, {207, 127}, {87, 37},
        {63, 16}, {16, 130}, {240, 16}, {227, 124}, {16, 16}}},
      {"16 colours, as the terminal's theme has them: bright foregrounds are colours 8-15",
       "QUIRN_PALETTE=terminal",
       {{7, 0}, {0, 7}, {11, 4}, {15, 1}, {9, 0}, {10, 2}, {13, 5}, {14, 6}, {12, 0}, {0, 3}, {8, 0},
        {11, 1}, {0, 0}}},
      {"8 colours and 64 pairs: bright foregrounds are bold",
       "TERM=screen",
       {{7, 0}, {0, 7}, {3, 4, true}, {7, 1, true}, {1, 0, true}, {2, 2, true}, {5, 5, true},
        {6, 6, true}, {4, 0, true}, {0, 3}, {7, 0, false, true}, {3, 1, true}, {7, 0, false, false, false, true}}},
      {"24-bit colours where COLORTERM says so, whatever terminfo says: the VGA palette exactly",
       "TERM=screen COLORTERM=truecolor",
       kExactSwatches},
      {"24-bit colours on a terminal of 256 colours too",
       "COLORTERM=24bit",
       kExactSwatches},
      {"QUIRN_PALETTE=terminal still takes the theme's colours",
       "COLORTERM=truecolor QUIRN_PALETTE=terminal",
       {{7, 0}, {0, 7}, {11, 4}, {15, 1}, {9, 0}, {10, 2}, {13, 5}, {14, 6}, {12, 0}, {0, 3}, {8, 0},
        {11, 1}, {0, 0}}},
      {"monochrome: reverse for a background, bold for a bright foreground",
       "NO_COLOR=1",
       kMonochromeSwatches},
      {"NO_COLOR is monochrome also where 24-bit colours could be sent",
       "COLORTERM=truecolor NO_COLOR=1",
       kMonochromeSwatches},
  };
  // clang-format on
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.what);
    TermcheckPane pane;
    ASSERT_TRUE(pane.Start(c.environment)) << pane.Screen();
    auto rows = ParseCapture(pane.ScreenWithColours());
    ASSERT_GE(rows.size(), 10u);
    const std::vector<PaneCell>& row = rows[9];
    for (std::size_t i = 0; i < c.swatches.size(); ++i) {
      const Swatch& want = c.swatches[i];
      std::string letter(1, static_cast<char>('A' + i));
      if (want.blank) {
        EXPECT_TRUE(i >= row.size() || row[i].glyph == " ") << letter << " shows as a blank";
        continue;
      }
      ASSERT_LT(i, row.size()) << pane.ScreenWithColours();
      const Look& got = row[i].look;
      EXPECT_EQ(row[i].glyph, letter);
      EXPECT_EQ(got.foreground, want.foreground) << letter;
      EXPECT_EQ(got.background, want.background) << letter;
      EXPECT_EQ(got.bold, want.bold) << letter;
      EXPECT_EQ(got.dim, want.dim) << letter;
      EXPECT_EQ(got.reverse, want.reverse) << letter;
    }
    if (c.environment.find("NO_COLOR=1") != std::string::npos) {
      for (int parameter : SgrParametersSent(pane.Sent())) {
        EXPECT_FALSE(IsColourParameter(parameter)) << "colour escape sent: " << parameter;
      }
    }
  }
}

TEST_F(TerminalPane, AKeySendsOnlyTheCellsThatChanged) {
  for (const char* environment : {"", "COLORTERM=truecolor"}) {
    SCOPED_TRACE(environment);
    TermcheckPane pane;
    ASSERT_TRUE(pane.Start(environment)) << pane.Screen();
    ASSERT_TRUE(Eventually([&] { return pane.Sent().find("ready") != std::string::npos; }));
    std::size_t firstScreen = pane.Sent().size();
    EXPECT_GT(firstScreen, 300u) << "the first screen is sent whole";
    ASSERT_EQ(pane.KeyLogged("k"), "107");
    ASSERT_TRUE(Eventually([&] { return pane.Sent().find("107") != std::string::npos; }));
    // The row "last key: 107" is about 15 cells; the whole screen is 2000.
    EXPECT_LT(pane.Sent().size() - firstScreen, 120u);
  }
}

TEST_F(TerminalPane, TheCursorFollowsTheBiosCursor) {
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  EXPECT_EQ(pane.Display("#{cursor_x} #{cursor_y} #{cursor_flag}"), "6 24 1");
  pane.SendKeys("h");  // shape 0x2607: hidden
  EXPECT_TRUE(Eventually([&] { return pane.Display("#{cursor_flag}") == "0"; }));
  pane.SendKeys("h");
  EXPECT_TRUE(Eventually([&] { return pane.Display("#{cursor_flag}") == "1"; }));
  // The insert shape 0x050A asks for the very visible cursor (cvvis, the
  // same in tmux's and screen's terminfo).
  ASSERT_EQ(pane.Sent().find("\x1b[34l"), std::string::npos);
  pane.SendKeys("i");
  EXPECT_TRUE(Eventually([&] { return pane.Sent().find("\x1b[34l") != std::string::npos; }));
}

TEST_F(TerminalPane, ASmallTerminalShowsANoticeAndAResizeRedraws) {
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  pane.Tmux("resize-window -t main -x 60 -y 20");
  EXPECT_TRUE(Eventually([&] {
    return pane.Row(1) == "Please enlarge the terminal to 80 x 25 (it is 60 x 20)" &&
           pane.Row(2) == "Esc = leave" && pane.Row(25).empty();
  })) << pane.Screen();
  pane.Tmux("resize-window -t main -x 100 -y 30");
  EXPECT_TRUE(Eventually([&] {
    std::vector<std::string> rows = Lines(pane.Screen());
    return rows.size() == 30 && rows[5] == "║▒▒▒▒████║" && rows[24].rfind("ready", 0) == 0 &&
           rows[24].size() == 80 && rows[25].empty();
  })) << pane.Screen();
}

TEST_F(TerminalPane, EscInTheSizeNoticeAsksTheProgramToLeave) {
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  pane.Tmux("resize-window -t main -x 30 -y 10");
  ASSERT_TRUE(Eventually([&] { return pane.Row(2) == "Esc = leave"; })) << pane.Screen();
  EXPECT_EQ(pane.Row(1), "Please enlarge the terminal to") << "cut to the columns there are";
  // Other keys act on nothing there; the program gets none of them.
  pane.SendKeys("k Up F1 Enter");
  pane.SendKeys("Escape");
  ASSERT_TRUE(pane.Ended()) << pane.Screen();
  EXPECT_EQ(pane.ExitLine(), "exit 4");
  std::vector<std::string> log = pane.Log();
  ASSERT_EQ(log.size(), 3u) << "pid, leave, done";
  EXPECT_EQ(log[1], "leave") << "the program's own way out ran";
  EXPECT_NE(pane.TerminalModes().find(" icanon"), std::string::npos) << "the terminal is back";
}

// ---- The keyboard ----------------------------------------------------------------

TEST_F(TerminalPane, KeysArriveAsTheBiosGaveThem) {
  struct Case {
    const char* keys;  // send-keys arguments
    const char* logged;
  };
  const Case cases[] = {
      {"Home", "0 71"},
      {"End", "0 79"},
      {"Up", "0 72"},
      {"Down", "0 80"},
      {"Left", "0 75"},
      {"Right", "0 77"},
      {"PPage", "0 73"},
      {"NPage", "0 81"},
      {"IC", "0 82"},
      {"DC", "0 83"},
      {"BTab", "0 15"},
      {"C-End", "0 117"},
      {"F1", "0 59"},
      {"F5", "0 63"},
      {"F10", "0 68"},
      {"Escape", "27"},
      {"Enter", "13"},
      {"Tab", "9"},
      {"BSpace", "8"},
      {"-l é", "130"},
      {"-l ½", "171"},
      {"-l ▒", "177"},
      {"-l €z", "122"},
      // Keys that a terminal's line discipline would take for signals and
      // flow control.
      {"C-c", "3"},
      {"-H 1c", "28"},
      {"C-z", "26"},
      {"C-s", "19"},
      {"C-q", "17"},
      {"C-m", "13"},
      // Forms another terminal sends, whatever tmux's own are.
      {"-H 1b 5b 48", "0 71"},
      {"-H 1b 4f 46", "0 79"},
      {"-H 1b 5b 37 7e", "0 71"},
      {"-H 1b 5b 34 3b 35 7e", "0 117"},
      {"-H 1b 5b 5b 41", "0 59"},
      {"-H 7f", "8"},
  };
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  for (const Case& c : cases) EXPECT_EQ(pane.KeyLogged(c.keys), c.logged) << "send-keys " << c.keys;
}

// A mode of `stty -a` as a word of its own ("isig", or "-isig" when off).
bool HasMode(const std::string& modes, const std::string& mode) {
  std::string spaced = " " + modes + " ";
  for (char& c : spaced) {
    if (c == '\n' || c == ';') c = ' ';
  }
  return spaced.find(" " + mode + " ") != std::string::npos;
}

TEST_F(TerminalPane, TheKeyboardIsRawWhileTheProgramRuns) {
  TermcheckPane pane;
  ASSERT_TRUE(pane.Start()) << pane.Screen();
  std::string modes = pane.ModesNow();
  for (const char* mode : {"-isig", "-ixon", "-icrnl", "-iexten", "-icanon", "-echo"}) {
    EXPECT_TRUE(HasMode(modes, mode)) << mode << " in\n" << modes;
  }
  // After Ctrl-S the screen still follows: no flow control holds it.
  ASSERT_EQ(pane.KeyLogged("C-s"), "19");
  ASSERT_EQ(pane.KeyLogged("k"), "107");
  EXPECT_TRUE(Eventually([&] { return pane.Row(24).rfind("last key: 107", 0) == 0; }))
      << pane.Screen();
}

// ---- Giving the terminal back --------------------------------------------------

TEST_F(TerminalPane, TheTerminalIsRestoredHoweverTheProgramEnds) {
  struct Case {
    const char* what;
    const char* key;  // or nullptr to send the signal
    int signal;
    const char* exitLine;
    const char* environment = "";
  };
  const Case cases[] = {
      {"Exit", "q", 0, "exit 0"},
      {"return from main", "x", 0, "exit 0"},
      {"run-time error", "e", 0, "exit 5"},
      {"SIGTERM", nullptr, SIGTERM, "exit 143"},
      {"SIGHUP", nullptr, SIGHUP, "exit 129"},
      {"SIGINT", nullptr, SIGINT, "exit 130"},
      {"crash", "c", 0, "exit 139"},
      {"Exit on a terminal without an alternate screen", "q", 0, "exit 0", "TERM=vt100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TermcheckPane pane;
    ASSERT_TRUE(pane.Start(c.environment)) << pane.Screen();
    if (c.key != nullptr) {
      pane.SendKeys(c.key);
    } else {
      ASSERT_GT(pane.ProgramId(), 0);
      ::kill(pane.ProgramId(), c.signal);
    }
    ASSERT_TRUE(pane.Ended()) << pane.Screen();
    EXPECT_EQ(pane.ExitLine(), c.exitLine);
    std::string modes = pane.TerminalModes();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    for (const char* mode : {"isig", "ixon", "icrnl", "iexten"})
      EXPECT_TRUE(HasMode(modes, mode)) << mode;
    EXPECT_EQ(pane.Display("#{alternate_on} #{cursor_flag}"), "0 1");
    std::string screen = pane.Screen();
    EXPECT_EQ(screen.find("ready"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("═"), std::string::npos) << screen;
    if (!std::string(c.environment).empty()) {
      // Cleared in place, so what the shell writes next starts at the top.
      EXPECT_EQ(pane.Display("#{cursor_x} #{cursor_y}"), "0 0");
    }
    if (std::string(c.what) == "run-time error") {
      EXPECT_NE(screen.find("Runtime error 5 at termcheck."), std::string::npos)
          << "the report outlives the cleared screen:\n"
          << screen;
    }
  }
}

// A terminal that cannot show the screen: one line on stderr naming TERM,
// exit code 1, and not a byte sent to the terminal.
TEST_F(TerminalPane, ATerminalThatCannotServeIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* environment;
    const char* message;
  };
  const Case cases[] = {
      {"TERM=dumb", "termcheck: TERM=dumb cannot place the cursor and clear the screen\n"},
      {"-u TERM", "termcheck: TERM is not set: the terminal type is unknown\n"},
      {"TERM=", "termcheck: TERM is not set: the terminal type is unknown\n"},
      {"TERM=no-such-terminal",
       "termcheck: cannot work with this terminal type (TERM=no-such-terminal)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    TermcheckPane pane;
    ASSERT_TRUE(pane.Launch(c.environment, "END"));
    ASSERT_TRUE(pane.Ended()) << pane.Screen();
    EXPECT_EQ(pane.ExitLine(), "exit 1");
    EXPECT_EQ(pane.Err(), c.message);
    ASSERT_TRUE(Eventually([&] { return pane.Sent().find("END") != std::string::npos; }));
    EXPECT_EQ(pane.Sent(), "END") << "only the shell's marker reached the terminal";
    EXPECT_EQ(pane.Log(), std::vector<std::string>{"done"}) << "termcheck never started its screen";
  }
}

TEST(TerminalStart, WithoutATerminalItSaysSoAndExits1) {
  std::string command =
      ShellQuoted(TERMCHECK_PATH) + " /dev/null </dev/null 2>&1; echo \"status $?\"";
  EXPECT_EQ(ShellOutput(command), "termcheck: needs a terminal\nstatus 1\n");
}

}  // namespace

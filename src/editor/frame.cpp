// The editor's frame: colours, the title row and background, the opening
// and closing animations, the status line, and the run from start to end.
#include <array>
#include <cstring>
#include <string_view>

#include "editor/editor.h"

namespace quirn {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kVersion = "2.7";

// "SETQUIRN - QUIRN Batch Schedule", three blanks, a credit of 26
// characters, five blanks, the version.
constexpr std::string_view kBanner =
    "SETQUIRN - QUIRN Batch Schedule   keeps the batch jobs going     version 2.7";
static_assert(kBanner.size() == 76, "the title fills columns 2 to 77");
static_assert(kBanner.ends_with(kVersion), "the title names the version --version gives");

constexpr std::string_view kHelpText =
    "Usage: setquirn [--help | --version]\n"
    "\n"
    "Full-screen editor of the job schedule JOBS.CMD in the folder that the\n"
    "environment variable QUIRN names (the current folder when it is not set).\n"
    "Up, Down, PgUp and PgDn move through the jobs, Enter edits one, A or Ins\n"
    "adds one, and Esc leaves, writing the schedule back when it was changed.\n";

constexpr std::uint8_t kShade = 177;
constexpr std::uint8_t kLeaveAttr = 0x07;

constexpr int kFormLines = 16;
constexpr int kFormWidth = 56;
constexpr std::string_view kFormText[kFormLines] = {
    "                                                        ",
    "   Job Description "
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1       ",
    "                                                        ",
    "   \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD   ",
    "                                                        ",
    "   Frequency \xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1     Last Run :  date mm/dd/yy   ",
    "   \xDA\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xC2\xC4\xC4\xBF"
    "                    \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4   ",
    "   \xB3Mo\xB3Tu\xB3We\xB3Th\xB3"
    "Fr\xB3Sa\xB3Su\xB3               time hh:mm:ss   ",
    "   \xB3  \xB3  \xB3  \xB3  \xB3  \xB3  \xB3  \xB3                               ",
    "   \xC3\xC4\xC4\xC1\xC4\xC4\xC1\xC4\xC4\xC1\xC4\xC4\xC1\xC2\xC4\xC1\xC4\xC4\xC1\xC4\xC4\xB4"
    "                               ",
    "   \xB3 start time \xB3 \xB1\xB1:\xB1\xB1 \xB3   Next Run :  date mm/dd/yy   ",
    "   \xB3 end time   \xB3 \xB1\xB1:\xB1\xB1 \xB3                    \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4   ",
    "   \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9"
    "               time hh:mm:ss   ",
    "   Command                                              ",
    "   File Path \xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
    "\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1    ",
    "                                                        ",
};

template <std::size_t Lines, std::size_t Width>
constexpr std::array<std::uint8_t, Lines*(Width + 1)> MakeTextBlock(const std::string_view (&lines)[Lines]) {
  std::array<std::uint8_t, Lines*(Width + 1)> block{};
  std::size_t at = 0;
  for (std::string_view line : lines) {
    block[at++] = static_cast<std::uint8_t>(line.size());
    for (char c : line) block[at++] = static_cast<std::uint8_t>(c);
  }
  return block;
}

template <std::size_t Lines>
constexpr bool LinesAreFull(const std::string_view (&lines)[Lines], std::size_t width) {
  for (std::string_view line : lines) {
    if (line.size() != width) return false;
  }
  return true;
}
static_assert(LinesAreFull(kFormText, kFormWidth), "every line of a text block is full");

constexpr auto kFormBox = MakeTextBlock<kFormLines, kFormWidth>(kFormText);

void WriteStatusLine(EditorState& e, std::string_view text) {
  Platform& p = e.platform;
  SetTextAttr(e.console, e.colours.statusAttr);
  p.GotoXY(1, 25);
  // Column 80 of the last row is never written: the screen would scroll.
  for (int i = 0; i < kScreenColumns - 1; ++i) p.WriteChar(' ');
  p.GotoXY(1, 25);
  p.WriteText(text.substr(0, StatusMessage::kCapacity));
}

}  // namespace

BlockRef FormBox() { return kFormBox.data(); }

BlockRef FormBoxLine(int line) { return kFormBox.data() + (line - 1) * (kFormWidth + 1); }

void ChooseColours(EditorState& e) {
  if (VideoSegment(e.screen) == kMonochromeSegment) {
    e.colours = ColourScheme{0x07, 0x70, 0x70, 0x0F, 0x0F, 0x0F};
  } else {
    e.colours = ColourScheme{0x17, 0x30, 0x6A, 0x1F, 0x1E, 0x1B};
  }
}

void ShowTitle(EditorState& e) {
  Platform& p = e.platform;
  SetTextAttr(e.console, e.colours.statusAttr);
  p.ClearScreen();
  p.GotoXY(2, 1);
  p.WriteText(kBanner);
  p.WriteLineEnd();
  const char shade[] = {static_cast<char>(kShade)};
  FillPattern(e.screen, std::string_view(shade, 1), 2, 1, 23, 80, e.colours.workAttr);
  OpenAnimation(e);
  ShowStatus(e, kMessageMainKeys);
}

void OpenAnimation(EditorState& e) {
  e.screen.blockFirstLine = 0;
  for (int k = kFormWidth; k >= 1; --k) {
    e.platform.Pause(kAnimationStepMilliseconds);
    WriteBlock(e.screen, FormBox(), 5, 12, static_cast<std::uint8_t>(15 - k / 4),
               static_cast<std::uint8_t>(57 - k), e.colours.workAttr);
  }
  WriteBlock(e.screen, FormBox(), 5, 12, 16, 56, e.colours.workAttr);
  DrawShadow(e.screen, 5, 12, 16, 56);
}

void CloseAnimation(EditorState& e) {
  const std::uint8_t attr = e.colours.workAttr;
  DrawFrame(e.screen, kShade, 5, 12, 16, 56, attr);
  DrawFrame(e.screen, kShade, 6, 13, 14, 54, attr);
  for (int k = 0; k <= kFormWidth; ++k) {
    e.platform.Pause(kAnimationStepMilliseconds);
    DrawFrame(e.screen, kShade, static_cast<std::uint8_t>(5 + k / 4), static_cast<std::uint8_t>(12 + k),
              static_cast<std::uint8_t>(14 - k / 4), static_cast<std::uint8_t>(56 - k), attr);
  }
  e.platform.Pause(kCloseHoldMilliseconds);
}

void ShowStatus(EditorState& e, int n) {
  if (n < 1 || n > kStatusMessageCount) return;
  WriteStatusLine(e, e.statusMessages[n].View());
}

void ShowStatusText(EditorState& e, std::string_view text) { WriteStatusLine(e, text); }

SetquirnRequest ReadSetquirnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::strcmp(argv[i], "--help") == 0) return SetquirnRequest::kHelp;
    if (std::strcmp(argv[i], "--version") == 0) return SetquirnRequest::kVersion;
  }
  return SetquirnRequest::kEdit;
}

int RunSetquirn(Platform& platform, int argc, char** argv) {
  switch (ReadSetquirnCommandLine(argc, argv)) {
    case SetquirnRequest::kHelp:
      platform.WriteOut(kHelpText);
      return 0;
    case SetquirnRequest::kVersion:
      platform.WriteOut("setquirn " + std::string(kVersion) + "\n");
      return 0;
    case SetquirnRequest::kEdit:
      break;
  }

  EditorState e(platform);
  e.homeDir = MakeHomeDir(platform.GetEnv("QUIRN"));
  ChooseColours(e);
  ShowTitle(e);
  LoadJobs(e);
  if (e.loadError != 0) {
    // Neither shown as an empty schedule nor ever written over.
    ReportLoadError(e);
    e.exitCode = 1;
  } else {
    BuildDescriptionList(e);
    SortJobs(e);
    if (!e.jobs.overflowRecords.empty()) ReportOverflow(e);
    MainCycle(e);
    SaveJobs(e);
  }
  CloseAnimation(e);
  SetTextAttr(e.console, kLeaveAttr);
  platform.ClearScreen();
  return e.exitCode;
}

}  // namespace quirn

// The editor's frame: colours, the title row and background, the opening
// and closing animations, the status line, and the run from start to end.
#include <string_view>

#include "cli/command_line.h"
#include "editor/editor.h"
#include "platform/version.h"
#include "schedule/schedule_text.h"

namespace quirn {

namespace {

using namespace std::string_view_literals;

// "SETQUIRN - QUIRN Batch Schedule", three blanks, a credit of 26
// characters, five blanks, the version.
constexpr std::string_view kBanner =
    "SETQUIRN - QUIRN Batch Schedule   keeps the batch jobs going     version " QUIRN_VERSION;
static_assert(kBanner.size() == 76, "the title fills columns 2 to 77");

constexpr std::string_view kProgram = "setquirn";
constexpr std::string_view kUsage =
    "Usage: setquirn [--list [--json] | --check | --help | -h | --version]";
constexpr std::string_view kSynopses[] = {"", "--list [--json]", "--check"};
constexpr HelpItem kHelpItems[] = {
    {"--list",
     "prints every job of JOBS.CMD, one line a job: number,\ndescription, frequency, "
     "window, days, last and next run,\ncommand"},
    {"--list --json", "the same as a JSON array of objects, for scripts"},
    {"--check",
     "checks every job as the job form checks an entry, one line\na finding; exit 1 "
     "when a finding is more than a warning"},
};

std::string HelpText() {
  return FormatHelp(
      {.program = kProgram,
       .synopses = kSynopses,
       .summary = "Full-screen editor of the job schedule JOBS.CMD in the folder that the\n"
                  "environment variable QUIRN names (the current folder when it is not set).\n"
                  "Up, Down, PgUp and PgDn move through the jobs, Enter edits one, A or Ins\n"
                  "adds one, and Esc leaves, writing the schedule back when it was changed.\n",
       .items = kHelpItems,
       .notes = "--list and --check only read JOBS.CMD and need no terminal; a missing or\n"
                "unreadable JOBS.CMD is told on stderr with exit 1.\n"});
}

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

constexpr auto kFormBox = MakeTextBlock<kFormWidth>(kFormText);
static_assert(kFormBoxRect.height == kFormLines && kFormBoxRect.width == kFormWidth);

void WriteStatusLine(EditorState& e, std::string_view text) {
  Platform& p = e.platform;
  SetTextAttr(e.console, e.colours.statusAttr);
  p.GotoXY(1, 25);
  // Column 80 of the last row is never written: the screen would scroll.
  for (int i = 0; i < kScreenColumns - 1; ++i) p.WriteChar(' ');
  p.GotoXY(1, 25);
  p.WriteText(text.substr(0, StatusMessage::kCapacity));
}

// Before a changed table is saved over a JOBS.CMD that another program has
// changed since the start, the user says which to keep; Esc goes back to
// the job list, and the next Esc asks again. A change in the run fields
// alone (the runner's, after a scan) is taken without a word. The writers'
// lock is held from the look at the file to the save's rename, and let go
// while the user answers or edits. False: nothing is to be saved.
bool KeepOrReplace(EditorState& e) {
  while (e.jobs.changedFlag) {
    if (LockJobFileForSave(e) != 0) return false;
    if (ReconcileWithDisk(e) != FileOnDisk::kChanged) return true;
    UnlockJobFile(e);
    switch (AskAboutChangedFile(e)) {
      case ChangedFileChoice::kReplace: return LockJobFileForSave(e) == 0;
      case ChangedFileChoice::kKeep: return false;
      case ChangedFileChoice::kBack:
        e.quitFlag = false;
        ResumeMainCycle(e);
        break;
    }
  }
  return true;
}

// How every run ends: the form box painted away, the screen
// cleared in light grey on black.
void CloseScreen(EditorState& e) {
  CloseAnimation(e);
  SetTextAttr(e.console, kLeaveAttr);
  e.platform.ClearScreen();
}

// Esc in the notice of a terminal too small for the screen, from whatever
// wait for a key the editor is in: it ends as leaving the job list does.
// The table holds only what was accepted, so a form being edited is
// abandoned with it. A JOBS.CMD changed by another program would need the
// question which to keep, which cannot be shown: nothing is written then;
// a change in the run fields alone is taken as the job list's Esc takes it.
void LeaveFromNotice(void* context) {
  EditorState& e = *static_cast<EditorState*>(context);
  e.leavingUnseen = true;
  if (e.loadError != 0) {
    e.exitCode = 1;
  } else if (e.jobs.changedFlag && LockJobFileForSave(e) != 0) {
    // told on stderr, and the exit code set, by the lock's failure
  } else if (e.jobs.changedFlag && ReconcileWithDisk(e) == FileOnDisk::kChanged) {
    UnlockJobFile(e);
    const std::string dosName = JobFilePath(e);
    e.platform.WriteErr("setquirn: " + e.platform.HostPath(dosName).value_or(dosName) +
                        ": the changes were not saved: another program changed the file since "
                        "it was loaded, and the window was too small to ask which to keep\n");
    e.exitCode = 1;
  } else {
    SaveJobs(e);
  }
  CloseScreen(e);
  e.platform.Exit(e.exitCode);
}

// The editor can be left from the size notice while its state lives.
struct LeaveFromNoticeWhileRunning {
  Platform& platform;
  LeaveFromNoticeWhileRunning(Platform& p, EditorState& e) : platform(p) {
    platform.leaveHandler = {LeaveFromNotice, &e};
  }
  ~LeaveFromNoticeWhileRunning() { platform.leaveHandler = {}; }
};

bool HasWord(int argc, char** argv, std::string_view word) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i] == word) return true;
  }
  return false;
}

}  // namespace

BlockRef FormBox() { return kFormBox.First(); }

BlockRef FormBoxLine(int line) { return kFormBox.Line(line); }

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
  FillPattern(e.screen, std::string_view(shade, 1), kBackgroundRect, e.colours.workAttr);
  OpenAnimation(e);
  ShowStatus(e, kMessageMainKeys);
}

// The form box grows out of its top-left corner: one cell first, 15 lines
// of 56 characters last, then the whole box and its shadow.
void OpenAnimation(EditorState& e) {
  const Rect box = kFormBoxRect;
  e.screen.blockFirstLine = 0;
  for (int k = box.width; k >= 1; --k) {
    e.platform.Pause(kAnimationStepMilliseconds);
    const auto height = static_cast<std::uint8_t>(box.height - 1 - k / 4);
    const auto width = static_cast<std::uint8_t>(box.width + 1 - k);
    WriteBlock(e.screen, FormBox(), box.row, box.column, height, width, e.colours.workAttr);
  }
  WriteBlock(e.screen, FormBox(), box, e.colours.workAttr);
  DrawShadow(e.screen, box);
}

// Frames of the background shade paint the box and its shadow away; they
// keep the lower right corner inside the box while the top left moves in.
void CloseAnimation(EditorState& e) {
  const std::uint8_t attr = e.colours.workAttr;
  const Rect box = kFormBoxRect;
  const Rect inner{
      static_cast<std::uint8_t>(box.row + 1), static_cast<std::uint8_t>(box.column + 1),
      static_cast<std::uint8_t>(box.height - 2), static_cast<std::uint8_t>(box.width - 2)};
  DrawFrame(e.screen, kShade, box, attr);
  DrawFrame(e.screen, kShade, inner, attr);
  for (int k = 0; k <= box.width; ++k) {
    e.platform.Pause(kAnimationStepMilliseconds);
    const Rect frame{static_cast<std::uint8_t>(box.row + k / 4),
                     static_cast<std::uint8_t>(box.column + k),
                     static_cast<std::uint8_t>(box.height - 2 - k / 4),
                     static_cast<std::uint8_t>(box.width - k)};
    DrawFrame(e.screen, kShade, frame, attr);
  }
  e.platform.Pause(kCloseHoldMilliseconds);
}

void ShowStatus(EditorState& e, int n) {
  if (n < 1 || n > kStatusMessageCount) return;
  WriteStatusLine(e, e.statusMessages[n].View());
}

void ShowStatusText(EditorState& e, std::string_view text) { WriteStatusLine(e, text); }

namespace {

// --list and --check, and --json with --list.
bool IsScheduleWord(int argc, char** argv, std::string_view word) {
  return word == "--list" || word == "--check" ||
         (word == "--json" && HasWord(argc, argv, "--list"));
}

// The first word beginning with '-' that the editor does not know, or
// nullptr. Other words were always ignored, and still are. --json without
// --list is known, only misplaced.
const char* UnknownOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && IsOptionWord(argv[i]) && !IsScheduleWord(argc, argv, argv[i]) &&
        std::string_view(argv[i]) != "--json")
      return argv[i];
  }
  return nullptr;
}

}  // namespace

SetquirnRequest ReadSetquirnCommandLine(int argc, char** argv) {
  switch (FindCommonRequest(argc, argv)) {
    case CommonRequest::kHelp: return SetquirnRequest::kHelp;
    case CommonRequest::kVersion: return SetquirnRequest::kVersion;
    case CommonRequest::kNone: break;
  }
  if (UnknownOption(argc, argv) != nullptr) return SetquirnRequest::kUnknownOption;
  if (HasWord(argc, argv, "--list") && HasWord(argc, argv, "--check"))
    return SetquirnRequest::kListAndCheck;
  if (HasWord(argc, argv, "--json") && !HasWord(argc, argv, "--list"))
    return SetquirnRequest::kJsonWithoutList;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (std::string_view(argv[i]) == "--list") return SetquirnRequest::kList;
    if (std::string_view(argv[i]) == "--check") return SetquirnRequest::kCheck;
  }
  return SetquirnRequest::kEdit;
}

int RunSetquirn(Platform& platform, int argc, char** argv) {
  switch (ReadSetquirnCommandLine(argc, argv)) {
    case SetquirnRequest::kHelp: return AnswerHelp(platform, HelpText());
    case SetquirnRequest::kVersion: return AnswerVersion(platform, kProgram);
    case SetquirnRequest::kUnknownOption:
      return RefuseOption(platform, kProgram, UnknownOption(argc, argv), kUsage);
    case SetquirnRequest::kListAndCheck:
      return RefuseCommandLine(platform, kProgram, "--list and --check cannot be given together",
                               kUsage);
    case SetquirnRequest::kJsonWithoutList:
      return RefuseCommandLine(platform, kProgram, "--json goes with --list", kUsage);
    case SetquirnRequest::kList: return ListSchedule(platform, HasWord(argc, argv, "--json"));
    case SetquirnRequest::kCheck: return CheckSchedule(platform);
    case SetquirnRequest::kEdit: break;
  }

  EditorState e(platform);
  LeaveFromNoticeWhileRunning leaveFromNotice(platform, e);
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
    if (!e.jobs.trailingBytes.empty()) ReportTrailingBytes(e);
    int homeError = CheckHomeFolder(platform, e.homeDir, kJobFileName);
    if (homeError != 0) ReportHomeFolder(e, homeError);
    MainCycle(e);
    if (KeepOrReplace(e)) SaveJobs(e);
  }
  CloseScreen(e);
  return e.exitCode;
}

}  // namespace quirn

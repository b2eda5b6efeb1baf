// The schedule editor's state and operations: the job table and its file,
// start-up and shutdown, the job list browser, the job form and its checks,
// adding, changing and deleting jobs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar.h"
#include "cli/home_dir.h"
#include "console/console.h"
#include "forms/forms.h"
#include "hostfs/file_hold.h"
#include "hostfs/file_stamp.h"
#include "platform/platform.h"
#include "schedule/job_record.h"
#include "screen/screen.h"

namespace quirn {

constexpr int kMaxJobs = 128;
constexpr int kStatusMessageCount = 16;
constexpr int kJobFormBufferSize = 128;

struct ColourScheme {
  std::uint8_t workAttr = 0;
  std::uint8_t statusAttr = 0;
  std::uint8_t listAttr = 0;
  std::uint8_t showAttr = 0;
  std::uint8_t editAttr = 0;
  std::uint8_t dayCursorAttr = 0;
};

// The status messages that the frame and the browser show.
constexpr int kMessageMainKeys = 1;
constexpr int kMessageSaving = 5;
constexpr int kMessageBrowserKeys = 6;
constexpr int kMessageLoadError = 14;

constexpr int kSaveMessageMilliseconds = 700;
constexpr int kAnimationStepMilliseconds = 10;
constexpr int kCloseHoldMilliseconds = 450;

// The file of the schedule in the home directory.
constexpr std::string_view kJobFileName = "JOBS.CMD";
constexpr std::size_t kJobRecordSize = sizeof(JobRecord);

using StatusMessage = ShortString<78>;
using Description = ShortString<30>;

struct JobTable {
  JobRecord slots[kMaxJobs + 1];  // slots[1..128]; slot 0 unused
  std::uint8_t jobCount = 0;
  Description descriptionList[kMaxJobs + 1];  // entries 1..128
  bool changedFlag = false;
  Description savedDescription;
  std::uint8_t windowTop = 0;
  std::uint8_t windowRow = 1;
  std::uint8_t currentJob = 1;
  // Records of the file beyond the 128th: kept byte for byte and written
  // back after the table, so that no save loses them.
  std::string overflowRecords;
  // The bytes after the last whole record of the file, written back last.
  std::string trailingBytes;
  // What JOBS.CMD was when it was loaded, to see another program's change.
  FileStamp loadedStamp;
  // The table's records as they were loaded, in file order, and where each
  // slot's record stood among them (-1: added since). The save tells by
  // them the user's changes from the runner's new run fields.
  JobRecord loadedRecords[kMaxJobs];
  int loadedCount = 0;
  std::int16_t fileIndex[kMaxJobs + 1];  // 1..128, moved with the slots
  JobTable() {
    for (std::int16_t& index : fileIndex) index = -1;
  }
};

// The whole state of one run of the editor, owned by the program.
struct EditorState {
  Platform& platform;
  Console console;
  ScreenState screen;
  FormState form;

  std::string homeDir;
  ColourScheme colours;
  StatusMessage statusMessages[kStatusMessageCount + 1];  // 1..16
  JobTable jobs;

  std::uint8_t jobFormBuffer[kJobFormBufferSize] = {};
  std::uint8_t workingDayMask = 0;
  ShortString<20> jobFormTemplate;

  bool quitFlag = false;
  bool addMode = false;

  // The job form checks' clock values and last frequency kind.
  std::uint8_t frequencyKind = 0;
  ShortString<6> todayText;
  ShortString<8> nowText;
  std::uint16_t todayNumber = 0;
  CalendarState calendar;

  // Set when the run must end with code 1 (a schedule that cannot be
  // loaded or saved).
  int exitCode = 0;
  // The host's error code when a JOBS.CMD is there but cannot be loaded;
  // such a run ends without saving.
  int loadError = 0;
  // The writers' lock on the home folder, held by the save from its look at
  // JOBS.CMD on disk to the rename, never while the user edits.
  OwnedFile saveLock;
  // Set when the user leaves from the notice of a terminal too small for
  // the screen: from then on nothing waits for a key that cannot be seen.
  bool leavingUnseen = false;

  explicit EditorState(Platform& p);
};

// ---- Start-up, title, status line and shutdown ----------------------------
void ChooseColours(EditorState& e);
void ShowTitle(EditorState& e);
void OpenAnimation(EditorState& e);
void CloseAnimation(EditorState& e);
void ShowStatus(EditorState& e, int n);
// Shows a text of the editor's own on the status line, as ShowStatus does.
void ShowStatusText(EditorState& e, std::string_view text);
// Where the editor's boxes lie: the form box is the work area, the job list
// box and the frequency help box pop up over it.
constexpr Rect kBackgroundRect{2, 1, 23, 80};
constexpr Rect kFormBoxRect{5, 12, 16, 56};
constexpr Rect kBrowserBoxRect{4, 8, 14, 34};
constexpr Rect kHelpBoxRect{11, 7, 11, 65};

// The form box: 16 lines of 56 characters, drawn at kFormBoxRect.
BlockRef FormBox();
BlockRef FormBoxLine(int line);  // the block from its line `line` (1-based)
// What the command line asks for: the editor, a text on stdout (help,
// version, the schedule listed or checked), or the refusal of an unknown
// option on stderr.
enum class SetquirnRequest {
  kEdit,
  kHelp,
  kVersion,
  kUnknownOption,
  kListAndCheck,
  kJsonWithoutList,
  kList,
  kCheck
};
SetquirnRequest ReadSetquirnCommandLine(int argc, char** argv);
// The whole program: start-up, main cycle, save, shutdown; the exit code.
// For the other requests it needs no terminal and only writes a text.
int RunSetquirn(Platform& platform, int argc, char** argv);

// ---- The job table and its file --------------------------------------------
// HomeDir followed by JOBS.CMD.
std::string JobFilePath(const EditorState& e);
// The start-up notices of a schedule beyond the table and of a fragment at
// its end, as the status line shows them.
std::string OverflowNotice(std::size_t jobs);
std::string FragmentNotice(std::size_t bytes);
void LoadJobs(EditorState& e);
// The start-up notices of LoadJobs' outcome: a file that cannot be loaded
// (message 14 with the error code) and records beyond the 128th. Each waits
// for the space bar.
void ReportLoadError(EditorState& e);
void ReportOverflow(EditorState& e);
// A trailing fragment of less than a record, kept; waits for the space bar.
void ReportTrailingBytes(EditorState& e);
// A home folder in which JOBS.CMD cannot be saved; waits for the space bar.
void ReportHomeFolder(EditorState& e, int error);
// Takes the writers' lock for the save unless it is held: 0, or the host's
// error code (told to the user, and the run ends with 1).
int LockJobFileForSave(EditorState& e);
void UnlockJobFile(EditorState& e);
// JOBS.CMD on disk, read under the save's lock, against what LoadJobs read.
// A change only in the last-run and next-run fields of the same records
// (every other byte the same, those beyond the table and the trailing
// fragment included) is taken into the table: the new fields go into every
// record the user did not change, the user's own stay in the others.
enum class FileOnDisk { kAsLoaded, kRunFieldsTaken, kChanged };
FileOnDisk ReconcileWithDisk(EditorState& e);
// What the user wants done with a schedule that another program changed.
enum class ChangedFileChoice { kReplace, kKeep, kBack };
ChangedFileChoice AskAboutChangedFile(EditorState& e);
void BuildDescriptionList(EditorState& e);
void SortJobs(EditorState& e);
void LocateSavedJob(EditorState& e);
void SaveJobs(EditorState& e);
void JobToForm(EditorState& e, int n);
void FormToJob(EditorState& e, int n);

// ---- The job list browser and main cycle ------------------------------------
// Enter, Esc, A, a, the marker, then Up, Down, Ins, PgUp, PgDn.
const ShortString<10>& BrowserKeys();
// The job list box: 14 lines of 34 characters, drawn at kBrowserBoxRect.
BlockRef BrowserBox();
void MainCycle(EditorState& e);
// The main cycle from where the browser was left.
void ResumeMainCycle(EditorState& e);
void BrowseJobs(EditorState& e);
void DrawJobList(EditorState& e);

}  // namespace quirn

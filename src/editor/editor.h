// The schedule editor's state and operations: the job table and its file,
// start-up and shutdown, the job list browser, the job form and its checks,
// adding, changing and deleting jobs.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "editor/job_record.h"
#include "forms/forms.h"
#include "platform/platform.h"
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

  // Set when the run must end with code 1 (a schedule that cannot be
  // loaded or saved).
  int exitCode = 0;

  explicit EditorState(Platform& p);
};

// ---- Start-up, title, status line and shutdown ----------------------------
void ChooseColours(EditorState& e);
void ShowTitle(EditorState& e);
void OpenAnimation(EditorState& e);
void CloseAnimation(EditorState& e);
void ShowStatus(EditorState& e, int n);
// The form box: 16 lines of 56 characters, drawn at row 5, column 12.
BlockRef FormBox();
BlockRef FormBoxLine(int line);  // the block from its line `line` (1-based)
// The whole program: start-up, main cycle, save, shutdown; the exit code.
int RunSetquirn(Platform& platform, int argc, char** argv);

// ---- The job table and its file --------------------------------------------
void LoadJobs(EditorState& e);
void BuildDescriptionList(EditorState& e);
void SortJobs(EditorState& e);
void LocateSavedJob(EditorState& e);
void SaveJobs(EditorState& e);
void JobToForm(EditorState& e, int n);
void FormToJob(EditorState& e, int n);

// ---- The job list browser and main cycle ------------------------------------
void MainCycle(EditorState& e);
void BrowseJobs(EditorState& e);
void DrawJobList(EditorState& e);

}  // namespace quirn

// The job list browser and the main cycle between it and the job form.
#include <cstring>
#include <string_view>

#include "editor/editor.h"
#include "editor/job_edit.h"

namespace quirn {

namespace {

constexpr int kBoxLines = 14;
constexpr int kBoxWidth = 34;
constexpr std::string_view kBoxText[kBoxLines] = {
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
    "\xBA      JOB FILE DESCRIPTION      \xBA",
    "\xC7\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB6",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xBA                                \xBA",
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
};

constexpr auto kBox = MakeTextBlock<kBoxWidth>(kBoxText);
// Ties the drawn box to the rectangle that is saved, shadowed and restored; changing the size of
// one alone fails to compile.
static_assert(kBrowserBoxRect.height == kBoxLines && kBrowserBoxRect.width == kBoxWidth);

constexpr ShortString<10> MakeBrowserKeys() {
  // Four ordinary keys and the marker take positions 1 to 5, so the scan codes start at 6. The
  // kChoice constants repeat these positions and must be renumbered if the keys are reordered.
  constexpr std::uint8_t keys[10] = {13, 27, 'A', 'a', 0, 72, 80, 82, 73, 81};
  ShortString<10> list{};
  list.length = 10;
  for (int i = 0; i < 10; ++i) list.text[i] = keys[i];
  return list;
}
constexpr ShortString<10> kBrowserKeys = MakeBrowserKeys();

// ChooseKey's positions in BrowserKeys (a lower-case a comes back as A).
constexpr std::uint8_t kChoiceEnter = 1;
constexpr std::uint8_t kChoiceEsc = 2;
constexpr std::uint8_t kChoiceAdd = 3;
constexpr std::uint8_t kChoiceUp = 6;
constexpr std::uint8_t kChoiceDown = 7;
constexpr std::uint8_t kChoiceIns = 8;
constexpr std::uint8_t kChoicePgUp = 9;
constexpr std::uint8_t kChoicePgDn = 10;

constexpr int kListRows = 10;
// The rows of descriptions inside the job list box.
constexpr Rect kJobListRect{7, 10, kListRows, 30};
constexpr int kLastWindowTop = kMaxJobs - kListRows;  // 118: job 128 on the last row

// The list window after an arrow or a page key; any other choice leaves it.
void MoveInJobList(JobTable& jobs, std::uint8_t choice) {
  // The selected job is windowTop + windowRow, with windowRow in 1..10. BrowseJobs recomputes
  // currentJob on its next pass, so here it is still the job selected before the move.
  switch (choice) {
    case kChoiceUp:
      if (jobs.windowRow > 1) {
        --jobs.windowRow;
      } else if (jobs.windowTop > 0) {
        --jobs.windowTop;
      }
      break;
    case kChoiceDown:
      // Stopping at jobCount keeps the selection off the blank rows that a short list leaves in
      // the window.
      if (jobs.currentJob < jobs.jobCount) {
        if (jobs.windowRow < kListRows) {
          ++jobs.windowRow;
        } else if (jobs.windowTop < kLastWindowTop) {
          ++jobs.windowTop;
        }
      }
      break;
    case kChoicePgUp:
      // windowRow stays as it is: top 15, row 2 becomes top 5, row 2, and a top below 10 becomes
      // 0.
      jobs.windowTop =
          jobs.windowTop >= kListRows ? static_cast<std::uint8_t>(jobs.windowTop - kListRows) : 0;
      break;
    case kChoicePgDn:
      // Near the end the last job comes to the first row.
      if (static_cast<int>(jobs.currentJob) > static_cast<int>(jobs.jobCount) - kListRows) {
        // With 25 jobs the bound is 15: job 11 pages on to top 20, but job 21 is past the bound,
        // so top becomes 24 and row 1 holds job 25. With 5 jobs the bound is -5, which any
        // selected job exceeds.
        jobs.windowTop = static_cast<std::uint8_t>(jobs.jobCount - 1);
        jobs.windowRow = 1;
      } else {
        jobs.windowTop = static_cast<std::uint8_t>(jobs.windowTop + kListRows);
      }
      break;
    default: break;
  }
}

// The box and its shadow go, and the empty form area shows again.
void RemoveBrowser(EditorState& e) {
  // This must be the rectangle that BrowseJobs saved, shadow included.
  RestoreRegion(e.screen, WithShadow(kBrowserBoxRect));
  e.screen.blockFirstLine = 0;
  WriteBlock(e.screen, FormBox(), kFormBoxRect, e.colours.workAttr);
}

}  // namespace

const ShortString<10>& BrowserKeys() { return kBrowserKeys; }

BlockRef BrowserBox() { return kBox.First(); }

void MainCycle(EditorState& e) {
  e.jobs.windowTop = 0;
  e.jobs.windowRow = 1;
  ResumeMainCycle(e);
}

void ResumeMainCycle(EditorState& e) {
  JobTable& jobs = e.jobs;
  do {
    // An empty table has nothing to browse, so the new-job form takes the browser's place, and
    // quitting it ends the cycle.
    if (jobs.jobCount == 0) {
      e.addMode = true;
      AddJob(e);
    } else {
      e.addMode = false;
      BrowseJobs(e);
    }
    if (!e.quitFlag) {
      if (e.addMode) {
        AddJob(e);
      } else {
        EditJob(e);
      }
      // Whatever quitFlag the form leaves is cleared, so abandoning it leads back to the browser.
      // A quit ends the cycle only when it is raised in the first half of a pass.
      e.quitFlag = false;
    }
  } while (!e.quitFlag);
}

void BrowseJobs(EditorState& e) {
  JobTable& jobs = e.jobs;
  // addMode is not reset here and must be false on entry, as ResumeMainCycle makes it; a stale
  // true would end the loop after one key.
  e.quitFlag = false;
  SaveRegion(e.screen, WithShadow(kBrowserBoxRect));
  e.screen.blockFirstLine = 0;
  WriteBlock(e.screen, BrowserBox(), kBrowserBoxRect, e.colours.listAttr);
  DrawShadow(e.screen, kBrowserBoxRect);
  ShowStatus(e, kMessageBrowserKeys);
  bool chosen = false;  // Enter: edit CurrentJob
  do {
    jobs.currentJob = static_cast<std::uint8_t>(jobs.windowRow + jobs.windowTop);
    DrawJobList(e);
    // DrawJobList leaves the highlight attribute set, and ChooseKey echoes in the current
    // attribute, so it is set again on each pass.
    SetTextAttr(e.console, e.colours.statusAttr);
    e.platform.GotoXY(56, 25);
    switch (const std::uint8_t choice = ChooseKey(e.console, BrowserKeys())) {
      case kChoiceEnter: chosen = true; break;
      case kChoiceEsc: e.quitFlag = true; break;
      case kChoiceAdd:
      case kChoiceIns: e.addMode = true; break;
      default: MoveInJobList(jobs, choice); break;
    }
  } while (!chosen && !e.quitFlag && !e.addMode);
  RemoveBrowser(e);
}

void DrawJobList(EditorState& e) {
  JobTable& jobs = e.jobs;
  // The slot must be empty here; otherwise this save is ignored and the restore at the end brings
  // back an older cursor.
  SaveCursor(e.console);
  SetCursorShape(e.console, kCursorHidden);

  // The ten visible entries; past the table's end, and so past the list's
  // 128 entries that PgDn can bring into the window, the rows are blank.
  Description window[kListRows];
  for (int r = 0; r < kListRows; ++r) {
    const int entry = jobs.windowTop + r + 1;
    // This also sets the length to 30, so the copy below replaces leading characters and leaves
    // the padding. A description must fit in those 30.
    MakeBlanks(window[r], 30);
    if (entry <= jobs.jobCount) {
      std::string_view text = jobs.descriptionList[entry].View();
      std::memcpy(window[r].text, text.data(), text.size());
    }
  }
  e.screen.blockFirstLine = 0;
  WriteBlock(e.screen, &window[0].length, kJobListRect, e.colours.listAttr);

  const std::uint8_t highlight = InverseAttr(e.colours.listAttr);
  const auto row = static_cast<std::uint8_t>(kJobListRect.row - 1 + jobs.windowRow);
  FillAttr(e.screen, row, kJobListRect.column, 1, kJobListRect.width, highlight);
  SetTextAttr(e.console, highlight);
  e.platform.GotoXY(36, row);
  // Job 128 shows as [28] and job 100 as [00]. The four characters at column 36 cover the end of
  // the row, which spans columns 10 to 39.
  const int number = (jobs.currentJob + 100) % 100;
  const char text[4] = {'[', static_cast<char>('0' + number / 10),
                        static_cast<char>('0' + number % 10), ']'};
  e.platform.WriteText(std::string_view(text, 4));
  RestoreCursor(e.console);
}

}  // namespace quirn

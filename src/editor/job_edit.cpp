/*
 * Runs the job form for adding, changing and deleting jobs. RunJobForm calls EditForm repeatedly,
 * answers its requests for a field check or a deletion, and ends with quitFlag telling whether the
 * form was abandoned. AddJob and EditJob ask for acceptance after a completed form; a refusal
 * leads back into the form with its entries kept. An accepted form is copied to its slot, then the
 * table is sorted and the job found again by savedDescription.
 */
#include "editor/job_edit.h"

#include "editor/job_form.h"

namespace quirn {

namespace {

// This exit code lies in the range 4 to 10 that RunJobForm otherwise passes over, so while adding
// a job F9 just reopens the form.
constexpr std::uint16_t kFunctionKeyF9 = 9;

// The template's time window (positions 3 to 6) is closed again whenever a
// form is opened: the window opens only through an accepted frequency.
void ResetTemplate(EditorState& e) { e.jobFormTemplate.Assign(kJobFormTemplateText); }

// Message 2's slot from column 43: "F9=Delete Record" or blanks.
void SetDeleteHint(EditorState& e, bool shown) {
  // Blanks of the same 16 characters wipe an earlier hint out of the stored message, so this must
  // come before the message is shown.
  ShortString<16> hint;
  hint.Assign(shown ? "F9=Delete Record" : "                ");
  PutText(e.statusMessages[kMessageEditRecord], 43, 16, hint, 1);
}

// The accept prompt; true for Y.
bool AskAccept(EditorState& e) {
  AttentionBeep(e.console);
  SetTextAttr(e.console, e.colours.statusAttr);
  ShowStatus(e, kMessageAccept);
  e.platform.GotoXY(22, 25);
  return ChooseKey(e.console, YesNoKeys()) == 1;
}

void WipeForm(EditorState& e) {
  e.screen.blockFirstLine = 0;
  WriteBlock(e.screen, FormBox(), kFormBoxRect, e.colours.workAttr);
}

void RunCheck(EditorState& e, std::uint16_t field) {
  switch (field) {
    case kFieldFrequency: CheckFrequency(e); break;
    case kFieldStartMinutes: CheckStartTime(e); break;
    case kFieldEndMinutes: CheckEndTime(e); break;
    case kFieldNextRunCheck: CheckNextRunDate(e); break;
    case kFieldNextRunSeconds: CheckNextRunTime(e); break;
    case kFieldCommandPath: CheckCommandPath(e); break;
    default: break;
  }
}

}  // namespace

void RunJobForm(EditorState& e) {
  FormControl& control = e.form.control;
  // Cleared first, because a true value left over would make the frequency check below look
  // abandoned.
  e.quitFlag = false;
  control.options = 1;
  for (;;) {
    EditForm(e.form, e.jobFormBuffer, e.jobFormTemplate.View(), JobFormTable(), e.colours.editAttr);
    if (control.exitCode == kFormCheck) {
      RunCheck(e, control.exitField);
      if (control.exitField == kFieldFrequency && e.quitFlag) {
        control.exitCode = kFormEscape;
        control.resumeField = 0;
      }
    } else if (control.exitCode == kFunctionKeyF9 && !e.addMode) {
      // The deleted job has no form to return to, so the form ends as if by Esc and EditJob skips
      // its accept prompt.
      if (DeleteJob(e)) {
        control.exitCode = kFormEscape;
        control.resumeField = 0;
      }
    } else if (control.exitCode < 4 || control.exitCode > 10) {
      // Complete, abandoned, or a form the editor refused: the job form
      // never makes the last, but going round again would never end.
      if (control.exitCode != kFormComplete) control.exitCode = kFormEscape;
      control.resumeField = 0;
    }
    if (control.exitCode == kFormComplete || control.exitCode == kFormEscape) break;
  }
  if (control.exitCode == kFormEscape) e.quitFlag = true;
}

void AddJob(EditorState& e) {
  JobTable& jobs = e.jobs;
  if (jobs.jobCount == kMaxJobs) {
    ShowStatus(e, kMessageQueueFull);
    WaitForSpace(e.console, 0);
    return;
  }
  ResetTemplate(e);
  WriteBlock(e.screen, FormBox(), kFormBoxRect, e.colours.workAttr);
  FillBytes(e.jobFormBuffer, 0, kJobFormBufferSize, ' ');
  e.workingDayMask = 0;
  SetDeleteHint(e, false);
  e.addMode = true;
  for (;;) {
    ShowStatus(e, kMessageEditRecord);
    RunJobForm(e);
    if (e.quitFlag) {
      WipeForm(e);
      return;
    }
    if (AskAccept(e)) {
      jobs.changedFlag = true;
      ++jobs.jobCount;
      JobRecord& slot = jobs.slots[jobs.jobCount];
      jobs.fileIndex[jobs.jobCount] = -1;  // no record of the file's
      slot.lastRunDate.Assign("000000");
      slot.lastRunTime.Assign("000000");
      FormToJob(e, jobs.jobCount);
      // Taken before the sort, which may move the job to another slot.
      jobs.savedDescription.Assign(FormFieldText(e, kFieldDescription));
      SortJobs(e);
      LocateSavedJob(e);
      return;
    }
  }
}

void EditJob(EditorState& e) {
  JobTable& jobs = e.jobs;
  JobToForm(e, jobs.currentJob);
  ShowForm(e.form, e.jobFormBuffer, JobFormTable(), e.colours.showAttr);
  if (PicksDays(FormFieldText(e, kFieldFrequency))) {
    DrawDays(e);
  } else {
    WriteBlock(e.screen, FormBoxLine(kFormDayMarksLine), kDayMarksRect, e.colours.workAttr);
  }
  ResetTemplate(e);
  SetDeleteHint(e, true);
  e.addMode = false;
  for (;;) {
    ShowStatus(e, kMessageEditRecord);
    RunJobForm(e);
    if (e.quitFlag) break;
    if (AskAccept(e)) {
      jobs.changedFlag = true;
      FormToJob(e, jobs.currentJob);
      jobs.savedDescription = jobs.descriptionList[jobs.currentJob];
      SortJobs(e);
      LocateSavedJob(e);
      break;
    }
  }
  // Neither an abandoned form nor a deletion reaches the caller as a set quitFlag; AddJob does
  // leave it set.
  e.quitFlag = false;
}

bool DeleteJob(EditorState& e) {
  JobTable& jobs = e.jobs;
  AttentionBeep(e.console);
  ShowStatus(e, kMessageDeletePrompt);
  SetTextAttr(e.console, e.colours.statusAttr);
  e.platform.GotoXY(55, 25);
  bool deleted = false;
  if (ChooseKey(e.console, YesNoKeys()) == 1) {
    // The three arrays share one index and must move together. With five jobs and the third
    // deleted, 4 goes to 3 and 5 to 4, then slot 5 is cleared and the count drops to 4.
    for (int i = jobs.currentJob; i < jobs.jobCount; ++i) {
      jobs.slots[i] = jobs.slots[i + 1];
      jobs.descriptionList[i] = jobs.descriptionList[i + 1];
      jobs.fileIndex[i] = jobs.fileIndex[i + 1];
    }
    FillBytes(&jobs.slots[jobs.jobCount], 0, sizeof(JobRecord), 0);
    jobs.fileIndex[jobs.jobCount] = -1;
    MakeBlanks(jobs.descriptionList[jobs.jobCount], 30);
    jobs.changedFlag = true;
    --jobs.jobCount;
    // True when the last job went. The cursor then moves up a row, or the window scrolls if it is
    // on the top row; deleting the only job leaves currentJob at 0.
    if (jobs.currentJob > jobs.jobCount) {
      --jobs.currentJob;
      if (jobs.windowRow > 1) {
        --jobs.windowRow;
      } else if (jobs.windowTop > 0) {
        --jobs.windowTop;
      }
    }
    deleted = true;
  }
  ShowStatus(e, kMessageEditRecord);
  return deleted;
}

}  // namespace quirn

/*
 * Keeps the job form in a flat buffer of length-prefixed fields and judges what was typed into it.
 * The field table gives each field its screen cell and width, and the buffer offsets are derived
 * from it at compile time. A check reads its fields as text views, asks the schedule rules for a
 * verdict and answers through EditorState: a status message, plus a resume field or step for the
 * form editor. An accepted frequency also opens or closes the time window and proposes today as
 * the next run date.
 */
#include "editor/job_form.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "calendar/calendar.h"
#include "schedule/job_checks.h"

namespace quirn {

namespace {

// Entries hold kind, row, column and width; '~' marks a field whose forward exit raises a check.
// Entry 12 has width 0 and takes no typing: it is the check point for the date in field 11. Dates
// hold 6 characters but span 8 screen cells, because the slashes belong to the background.
constexpr FieldEntry kTable[kJobFormFields + 1] = {
    {' ', 6, 31, 30}, {'~', 10, 25, 10}, {' ', 15, 30, 2}, {'~', 15, 33, 2}, {' ', 16, 30, 2},
    {'~', 16, 33, 2}, {'/', 10, 57, 6},  {'~', 1, 1, 0},   {' ', 12, 57, 2}, {' ', 12, 60, 2},
    {' ', 12, 63, 2}, {'/', 15, 57, 6},  {'~', 1, 1, 0},   {' ', 17, 57, 2}, {' ', 17, 60, 2},
    {'~', 17, 63, 2}, {'~', 19, 25, 39}, {'*', 1, 1, 0},
};

// Offset of each field's length byte in the JobFormBuffer.
constexpr std::array<int, kJobFormFields + 1> MakeOffsets() {
  // Each field takes its width plus one length byte, so the offsets run 0, 31, 42, 45 and so on.
  // The end marker's offset, 128, is therefore the total size.
  std::array<int, kJobFormFields + 1> offsets{};
  int offset = 0;
  for (int i = 0; i <= kJobFormFields; ++i) {
    offsets[i] = offset;
    offset += kTable[i].width + 1;
  }
  return offsets;
}
constexpr auto kOffsets = MakeOffsets();
static_assert(kOffsets[kJobFormFields] == kJobFormBufferSize, "the job form fills its buffer");

template <std::size_t N>
constexpr ShortString<N> Short(std::string_view s) {
  ShortString<N> r{};
  r.length = static_cast<std::uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) r.text[i] = static_cast<std::uint8_t>(s[i]);
  return r;
}

// Enter, Esc, Space, Tab, marker, Shift-Tab, Right, Left.
constexpr ShortString<8> kDayKeys = Short<8>(std::string_view("\r\x1b \t\0\x0f\x4d\x4b", 8));
constexpr ShortString<2> kYesNo = Short<2>("YN");

constexpr auto kHelpBox = MakeTextBlock<kFrequencyHelpWidth>(kFrequencyHelpText);
static_assert(kHelpBoxRect.height == kFrequencyHelpLines &&
              kHelpBoxRect.width == kFrequencyHelpWidth);

// Where editing goes on after a failed check: the form editor resumes at
// ResumeField + Step, Step being +1 after a forward exit. The next-run date
// is reached from 6 because fields 7 to 10 are never edited.
constexpr std::uint16_t kResumeStartTime = 1;
constexpr std::uint16_t kResumeEndTime = 3;
constexpr std::uint16_t kResumeNextRunDate = 6;
constexpr std::uint16_t kResumeNextRunTime = 12;

// A failed check: the chirp, the message until the space bar, the field to
// correct, and the form's own status line again.
void FailCheck(EditorState& e, int message, std::uint16_t resumeField) {
  ErrorChirp(e.console);
  ShowStatus(e, message);
  WaitForSpace(e.console, 0);
  // The step left by the forward exit is added to this value, so 1 leads to field 2, the start
  // hours, and 12 to the next run hours.
  e.form.control.resumeField = resumeField;
  ShowStatus(e, kMessageEditRecord);
}

void FillPastDueMessage(EditorState& e) {
  StatusMessage& message = e.statusMessages[kMessagePastDue];
  PutText(message, 47, 6, e.todayText, 1);
  PutText(message, 54, 8, e.nowText, 1);
}

CheckClock ClockOf(const EditorState& e) {
  return {e.todayText.View(), e.todayNumber, e.nowText.View()};
}

void WriteAt(EditorState& e, int column, int row, std::string_view text) {
  e.platform.GotoXY(column, row);
  e.platform.WriteText(text);
}

}  // namespace

const FieldEntry* JobFormTable() { return kTable; }
BlockRef FrequencyHelpBox() { return kHelpBox.First(); }
const ShortString<2>& YesNoKeys() { return kYesNo; }

std::uint8_t* FormField(EditorState& e, int field) { return e.jobFormBuffer + kOffsets[field] + 1; }

// The view covers the full width, trailing blanks included, and ignores the length byte. It points
// into the buffer, so a later SetFormField on the same field shows through it.
std::string_view FormFieldText(const EditorState& e, int field) {
  return {reinterpret_cast<const char*>(e.jobFormBuffer + kOffsets[field] + 1),
          static_cast<std::size_t>(kTable[field].width)};
}

int FormFieldWidth(int field) { return kTable[field].width; }

void SetFormField(EditorState& e, int field, std::string_view text) {
  std::uint8_t* target = FormField(e, field);
  int width = FormFieldWidth(field);
  for (int i = 0; i < width; ++i) {
    target[i] = i < static_cast<int>(text.size()) ? static_cast<std::uint8_t>(text[i]) : ' ';
  }
  // The length is the full width even for a short text: storing "" in a two-character field gives
  // length 2 and two blanks.
  e.jobFormBuffer[kOffsets[field]] = static_cast<std::uint8_t>(width);
}

void ReadClock(EditorState& e) {
  ReadCheckClock(e.console, e.calendar, e.todayText, e.nowText, e.todayNumber);
}

void ToggleDay(EditorState& e, int day) {
  // Bit 0 is Monday, the first box. From an empty mask, toggling days 0 and 2 gives 1 + 4 = 5.
  e.workingDayMask = static_cast<std::uint8_t>(e.workingDayMask ^ (1u << day));
}

void DrawDays(EditorState& e) {
  FillAttr(e.screen, kDayBoxesRect, e.colours.workAttr);
  SetTextAttr(e.console, e.colours.workAttr);
  // Blanks all seven boxes before the chosen ones are filled, so a day just switched off loses its
  // mark.
  for (int d = 0; d < 7; ++d) WriteAt(e, 16 + 3 * d, 13, "  \xB3");
  SetTextAttr(e.console, e.colours.showAttr);
  for (int d = 0; d < 7; ++d) {
    if (e.workingDayMask & (1u << d)) WriteAt(e, 16 + 3 * d, 13, "\xDB\xDB");
  }
}

void SelectDays(EditorState& e) {
  // The values are one-based positions in kDayKeys. 5 is left out because that position holds the
  // marker, so reordering the key list means renumbering here.
  enum { kEnter = 1, kEsc = 2, kSpace = 3, kTab = 4, kShiftTab = 6, kRight = 7, kLeft = 8 };
  SaveCursor(e.console);
  SetCursorShape(e.console, kCursorHidden);
  int cursor = 0;
  e.quitFlag = false;
  ShowStatus(e, kMessageSelectDays);
  for (bool done = false; !done;) {
    DrawDays(e);
    // Four columns take in the box and both its borders: 15 to 18 for day 0, 33 to 36 for day 6.
    const Rect column{kDayBoxesRect.row,
                      static_cast<std::uint8_t>(kDayBoxesRect.column + 3 * cursor),
                      kDayBoxesRect.height, 4};
    FillAttr(e.screen, column, e.colours.dayCursorAttr);
    switch (ChooseKey(e.console, kDayKeys)) {
      case kEnter: done = true; break;
      case kEsc:
        e.quitFlag = true;
        done = true;
        break;
      case kSpace: ToggleDay(e, cursor); break;
      case kTab:
      case kRight: cursor = (cursor + 1) % 7; break;
      case kShiftTab:
      // Adding 6 steps back one day without going negative: 0 becomes 6.
      case kLeft: cursor = (cursor + 6) % 7; break;
      default: break;
    }
  }
  e.workingDayMask = ChosenDays(e.workingDayMask);
  DrawDays(e);
  ShowStatus(e, kMessageEditRecord);
  RestoreCursor(e.console);
}

void ClearTimeWindow(EditorState& e) {
  for (int field = kFieldStartHours; field <= kFieldEndMinutes; ++field) SetFormField(e, field, "");
  WriteBlock(e.screen, FormBoxLine(kFormTimeWindowLine), kTimeWindowRect, e.colours.workAttr);
}

void CheckFrequency(EditorState& e) {
  const std::string_view frequency = FormFieldText(e, kFieldFrequency);
  const FrequencyVerdict verdict = JudgeFrequency(frequency, e.frequencyKind);
  StatusMessage& message = e.statusMessages[kMessageInvalidFrequency];

  if (verdict == FrequencyVerdict::kNoKeyword) {
    ErrorChirp(e.console);
    // Wipes the "[no count]" that an earlier failure may have left in this message.
    PutText(message, 42, 10, Short<10>("          "), 1);
    ShowStatus(e, kMessageInvalidFrequency);
    // The shadow falls outside the box, so the saved region includes it; RestoreRegion has to be
    // given the same rectangle to bring the form back.
    SaveRegion(e.screen, WithShadow(kHelpBoxRect));
    WriteBlock(e.screen, FrequencyHelpBox(), kHelpBoxRect, kHelpBoxAttr);
    DrawShadow(e.screen, kHelpBoxRect);
    WaitForSpace(e.console, 0);
    // Step 0 keeps the editor in the frequency field, so resumeField can stay as it is.
    e.form.control.step = 0;
    ShowStatus(e, kMessageEditRecord);
    RestoreRegion(e.screen, WithShadow(kHelpBoxRect));
    return;
  }

  if (verdict == FrequencyVerdict::kNoCount) {
    ErrorChirp(e.console);
    PutText(message, 42, 10, Short<10>("[no count]"), 1);
    ShowStatus(e, kMessageInvalidFrequency);
    WaitForSpace(e.console, 0);
    e.form.control.step = 0;
    ShowStatus(e, kMessageEditRecord);
    return;
  }

  if (PicksDays(frequency)) SelectDays(e);

  const FrequencyRule& rule = FrequencyRuleOf(e.frequencyKind);
  // Positions count from one, so 3 to 6 are fields 2 to 5. Blanks close them, and ClearTimeWindow
  // then drops times entered under an earlier frequency.
  PutText(e.jobFormTemplate, 3, 4, Short<4>(rule.opensWindow ? "ZZZZ" : "    "), 1);
  if (!rule.opensWindow) ClearTimeWindow(e);

  ReadClock(e);
  SetTextAttr(e.console, e.colours.showAttr);
  const std::string_view today = e.todayText.View();
  WriteAt(e, 57, 15, today.substr(0, 2));
  WriteAt(e, 60, 15, today.substr(2, 2));
  WriteAt(e, 63, 15, today.substr(4, 2));
  SetFormField(e, kFieldNextRunDate, today);
}

void CheckStartTime(EditorState& e) {
  if (JudgeTime(FormFieldText(e, kFieldStartHours), FormFieldText(e, kFieldStartMinutes)) ==
      TimeVerdict::kOutOfRange) {
    FailCheck(e, kMessageInvalidTime, kResumeStartTime);
  }
}

void CheckEndTime(EditorState& e) {
  const std::string_view startHours = FormFieldText(e, kFieldStartHours);
  const std::string_view startMinutes = FormFieldText(e, kFieldStartMinutes);
  const std::string_view endHours = FormFieldText(e, kFieldEndHours);
  const std::string_view endMinutes = FormFieldText(e, kFieldEndMinutes);
  if (JudgeTime(endHours, endMinutes) == TimeVerdict::kOutOfRange) {
    FailCheck(e, kMessageInvalidTime, kResumeEndTime);
    return;
  }
  // Compared only once the end time is known to be in range. The failure leads back to the start
  // hours, so both times can be corrected.
  if (StartsAfterEnd(startHours, startMinutes, endHours, endMinutes)) {
    FailCheck(e, kMessageStartAfterEnd, kResumeStartTime);
  }
}

void CheckNextRunDate(EditorState& e) {
  const DayNumber day = NextRunDay(e.calendar, FormFieldText(e, kFieldNextRunDate));
  if (day == 0) {
    FailCheck(e, kMessageInvalidDate, kResumeNextRunDate);
    return;
  }
  ReadClock(e);
  if (!DayIsPast(day, ClockOf(e))) return;
  FillPastDueMessage(e);
  FailCheck(e, kMessagePastDue, kResumeNextRunDate);
}

void CheckNextRunTime(EditorState& e) {
  const std::string_view hours = FormFieldText(e, kFieldNextRunHours);
  const std::string_view minutes = FormFieldText(e, kFieldNextRunMinutes);
  const std::string_view seconds = FormFieldText(e, kFieldNextRunSeconds);
  if (JudgeTime(hours, minutes, seconds) == TimeVerdict::kOutOfRange) {
    FailCheck(e, kMessageInvalidTime, kResumeNextRunTime);
    return;
  }
  ReadClock(e);
  std::string time;
  time.append(hours).append(":").append(minutes).append(":").append(seconds);
  if (TimeIsPastToday(FormFieldText(e, kFieldNextRunDate), time, ClockOf(e))) {
    FillPastDueMessage(e);
    // Goes back to the date, not the hours, since a later date also makes the time acceptable.
    FailCheck(e, kMessagePastDue, kResumeNextRunDate);
  }
}

void CheckCommandPath(EditorState& e) {
  if (!CommandFileExists(e.platform, FormFieldText(e, kFieldCommandPath))) {
    ErrorChirp(e.console);
    ShowStatus(e, kMessageFileNotFound);
    // A missing file only warns: the message stands for 2.1 seconds and, with resumeField and step
    // untouched, the form goes on.
    e.platform.Pause(kFileWarningMilliseconds);
    ShowStatus(e, kMessageEditRecord);
  }
}

}  // namespace quirn

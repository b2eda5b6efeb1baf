// The job form: its field table and template, the checks that run when a
// checked field is left (frequency, weekdays, time window, next run, command
// file), and the clock values the checks compare against.
#pragma once

#include <cstdint>
#include <string_view>

#include "editor/editor.h"
#include "schedule/frequency.h"

namespace quirn {

constexpr int kJobFormFields = 17;

// Fields of the job form, by number.
constexpr int kFieldDescription = 0;
constexpr int kFieldFrequency = 1;
constexpr int kFieldStartHours = 2;
constexpr int kFieldStartMinutes = 3;
constexpr int kFieldEndHours = 4;
constexpr int kFieldEndMinutes = 5;
constexpr int kFieldLastRunDate = 6;
constexpr int kFieldNextRunDate = 11;
constexpr int kFieldNextRunCheck = 12;
constexpr int kFieldNextRunHours = 13;
constexpr int kFieldNextRunMinutes = 14;
constexpr int kFieldNextRunSeconds = 15;
constexpr int kFieldCommandPath = 16;

// The template set whenever a form is opened: the time window (positions 3
// to 6) stays closed until the frequency has been accepted.
constexpr std::string_view kJobFormTemplateText = "XC         ZCZZZC";

// Parts of the form box drawn on their own: the day boxes (rows 11 to 14),
// the day marks (form line 9, row 13) and the time window (the first 26
// columns of form lines 11 and 12, rows 15 and 16).
constexpr Rect kDayBoxesRect{11, 15, 4, 22};
constexpr int kFormDayMarksLine = 9;
constexpr Rect kDayMarksRect{13, 12, 1, 56};
constexpr int kFormTimeWindowLine = 11;
constexpr Rect kTimeWindowRect{15, 12, 2, 26};

// Status messages the form and its checks show.
constexpr int kMessageEditRecord = 2;
constexpr int kMessageAccept = 3;
constexpr int kMessageQueueFull = 4;
constexpr int kMessageInvalidDate = 8;
constexpr int kMessagePastDue = 9;
constexpr int kMessageInvalidTime = 10;
constexpr int kMessageFileNotFound = 11;
constexpr int kMessageInvalidFrequency = 12;
constexpr int kMessageDeletePrompt = 13;
constexpr int kMessageSelectDays = 15;
constexpr int kMessageStartAfterEnd = 16;

constexpr int kFileWarningMilliseconds = 2100;
constexpr std::uint8_t kHelpBoxAttr = 0x70;

// The field table, 17 fields and the end marker.
const FieldEntry* JobFormTable();
// The frequency help box, 11 lines of 65 characters.
BlockRef FrequencyHelpBox();
// "YN", the list of the accept and delete prompts.
const ShortString<2>& YesNoKeys();

// The characters of field `field` in the JobFormBuffer, its full width.
std::uint8_t* FormField(EditorState& e, int field);
std::string_view FormFieldText(const EditorState& e, int field);
int FormFieldWidth(int field);
// Stores `text` into the field, cut or blank-padded to the field's width.
void SetFormField(EditorState& e, int field, std::string_view text);

void ReadClock(EditorState& e);
void ToggleDay(EditorState& e, int day);
void DrawDays(EditorState& e);
void SelectDays(EditorState& e);
void ClearTimeWindow(EditorState& e);

void CheckFrequency(EditorState& e);
void CheckStartTime(EditorState& e);
void CheckEndTime(EditorState& e);
void CheckNextRunDate(EditorState& e);
void CheckNextRunTime(EditorState& e);
void CheckCommandPath(EditorState& e);

}  // namespace quirn

// The job form's frequency, time window and next-run checks on any field
// texts, with any keys for the prompts they open (the help box, the weekday
// selector). A next-run date that is a real calendar date from today on is
// always accepted; one with a month or a day out of every calendar never.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "editor/job_form.h"
#include "testing/scripted_platform.h"

namespace {

constexpr std::uint16_t kUntouched = 999;

bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Two(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// MMDDYY, years 80..99 as 1980..1999 and 00..79 as 2000..2079: -1 when it is
// no date of any calendar, 1 when it is a real date from 22 December 2026
// on, 0 otherwise (a past date, or one a reader may judge either way).
int DateVerdict(std::string_view text) {
  if (!AllDigits(text)) return 0;
  const int month = Two(text, 0);
  const int day = Two(text, 2);
  const int yy = Two(text, 4);
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  const int year = yy >= 80 ? 1900 + yy : 2000 + yy;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > last) return -1;
  const long ordinal = year * 10000L + month * 100L + day;
  return ordinal >= 20261222L ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The frequency (10), start and end time (8), next-run date (6) and time
  // (6); the rest is the keys.
  std::string fields(reinterpret_cast<const char*>(data), size < 30 ? size : 30);
  fields.resize(30, ' ');
  quirn::ScriptedPlatform platform;
  platform.PushKeys(
      std::string_view(reinterpret_cast<const char*>(data), size).substr(size < 30 ? size : 30));
  platform.PushKeys(std::string(40, ' ') + "\r\r\x1b\x1b");

  quirn::EditorState e(platform);
  quirn::ChooseColours(e);
  std::memset(e.jobFormBuffer, ' ', sizeof e.jobFormBuffer);
  quirn::SetFormField(e, quirn::kFieldFrequency, fields.substr(0, 10));
  quirn::SetFormField(e, quirn::kFieldStartHours, fields.substr(10, 2));
  quirn::SetFormField(e, quirn::kFieldStartMinutes, fields.substr(12, 2));
  quirn::SetFormField(e, quirn::kFieldEndHours, fields.substr(14, 2));
  quirn::SetFormField(e, quirn::kFieldEndMinutes, fields.substr(16, 2));
  quirn::SetFormField(e, quirn::kFieldNextRunDate, fields.substr(18, 6));
  quirn::SetFormField(e, quirn::kFieldNextRunHours, fields.substr(24, 2));
  quirn::SetFormField(e, quirn::kFieldNextRunMinutes, fields.substr(26, 2));
  quirn::SetFormField(e, quirn::kFieldNextRunSeconds, fields.substr(28, 2));
  try {
    quirn::ReadClock(e);
    quirn::CheckFrequency(e);
    quirn::CheckStartTime(e);
    quirn::CheckEndTime(e);
    // The frequency check may have proposed a date of its own.
    const std::string date(quirn::FormFieldText(e, quirn::kFieldNextRunDate));
    e.form.control.resumeField = kUntouched;
    quirn::CheckNextRunDate(e);
    const bool refused = e.form.control.resumeField != kUntouched;
    const int verdict = DateVerdict(date);
    if ((verdict == 1 && refused) || (verdict == -1 && !refused)) std::abort();
    quirn::CheckNextRunTime(e);
  } catch (const quirn::KeysExhausted&) {
    // A prompt read every key there was.
  }
  return 0;
}

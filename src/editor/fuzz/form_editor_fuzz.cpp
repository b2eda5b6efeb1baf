// The form editor on the job form, fed any keys under any template, called
// again after every return as its caller does. No key may write outside the
// record or leave a field's length above its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/job_form.h"
#include "forms/forms.h"
#include "testing/scripted_platform.h"

namespace {

constexpr std::size_t kRecordSize = 128;  // the job form's 17 short strings
constexpr std::size_t kGuardSize = 32;
constexpr std::uint8_t kGuardByte = 0xA5;
constexpr int kMostCalls = 400;

std::string TemplateFor(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t choice = size > 0 ? data[0] & 3 : 0;
  if (choice == 0) return std::string(quirn::kJobFormTemplateText);
  if (choice == 1) return std::string(quirn::kJobFormFields, ' ');
  if (choice == 2) return "XC" + std::string(quirn::kJobFormFields - 2, ' ');
  std::string chosen;
  static constexpr char kCharacters[] = {' ', 'X', 'C', 'Z'};
  for (int i = 0; i < quirn::kJobFormFields; ++i) {
    const std::size_t at = 1 + static_cast<std::size_t>(i);
    chosen += kCharacters[at < size ? data[at] & 3 : 0];
  }
  return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fieldTemplate = TemplateFor(data, size);
  const std::size_t keysAt = size > 18 ? 18 : size;
  quirn::ScriptedPlatform platform;
  platform.PushKeys(std::string_view(reinterpret_cast<const char*>(data) + keysAt, size - keysAt));
  quirn::Console console(platform);
  quirn::FormState form(console);

  std::uint8_t record[kRecordSize + kGuardSize];
  std::memset(record, ' ', kRecordSize);
  std::memset(record + kRecordSize, kGuardByte, kGuardSize);
  const quirn::FieldEntry* table = quirn::JobFormTable();
  std::size_t at = 0;
  for (int f = 0; f < quirn::kJobFormFields; ++f) {
    record[at] = 0;
    at += 1 + table[f].width;
  }
  if (at != kRecordSize) std::abort();

  try {
    for (int call = 0; call < kMostCalls; ++call) {
      quirn::EditForm(form, record, fieldTemplate, table, 0x1E);
    }
  } catch (const quirn::KeysExhausted&) {
    // Every key was read.
  }
  for (std::size_t i = kRecordSize; i < sizeof record; ++i) {
    if (record[i] != kGuardByte) std::abort();
  }
  at = 0;
  for (int f = 0; f < quirn::kJobFormFields; ++f) {
    if (record[at] > table[f].width) std::abort();
    at += 1 + table[f].width;
  }
  return 0;
}

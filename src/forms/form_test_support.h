// A small form of a test's own over the scripted platform: its field table,
// its record followed by guard bytes that must never change, and helpers to
// read and set fields and to run EditForm and ShowForm.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "forms/forms.h"
#include "testing/scripted_platform.h"

namespace quirn::testing {

constexpr std::uint8_t kGuardByte = 0xA5;
constexpr std::size_t kGuardSize = 32;

class FormTest : public ::testing::Test {
 protected:
  static constexpr std::uint8_t kAttr = 0x1E;

  ScriptedPlatform platform;
  Console console{platform};
  FormState form{console};
  std::vector<FieldEntry> table;
  std::vector<std::uint8_t> record;

  // The fields in order; the end marker is added. Every field starts blank.
  void Use(std::vector<FieldEntry> fields, bool stringFields = true) {
    form.control.stringFields = stringFields ? 1 : 0;
    table = std::move(fields);
    std::size_t size = 0;
    for (const FieldEntry& f : table) size += f.width + (stringFields ? 1 : 0);
    table.push_back({'*', 1, 1, 0});
    record.assign(size, ' ');
    if (stringFields) {
      for (std::size_t i = 0; i + 1 < table.size(); ++i) record[Offset(i) - 1] = 0;
    }
    record.insert(record.end(), kGuardSize, kGuardByte);
  }

  std::size_t RecordSize() const { return record.size() - kGuardSize; }

  std::size_t Offset(std::size_t field) const {
    bool s = form.control.stringFields == 1;
    std::size_t offset = s ? 1 : 0;
    for (std::size_t i = 0; i < field; ++i) offset += table[i].width + (s ? 1 : 0);
    return offset;
  }

  std::string Field(std::size_t field) const {
    const char* start = reinterpret_cast<const char*>(record.data() + Offset(field));
    return std::string(start, table[field].width);
  }

  std::uint8_t LengthByte(std::size_t field) const { return record[Offset(field) - 1]; }

  void SetField(std::size_t field, std::string_view text) {
    std::string padded(text);
    padded.resize(table[field].width, ' ');
    std::copy(padded.begin(), padded.end(), record.begin() + static_cast<long>(Offset(field)));
  }

  bool GuardIntact() const {
    for (std::size_t i = RecordSize(); i < record.size(); ++i) {
      if (record[i] != kGuardByte) return false;
    }
    return true;
  }

  void Keys(std::string_view bytes) { platform.PushKeys(bytes); }
  void Key(std::uint8_t scan) { platform.PushExtended(scan); }

  void Edit(std::string_view fieldTemplate, std::uint8_t attr = kAttr) {
    EditForm(form, record.data(), fieldTemplate, table.data(), attr);
  }
  // Runs EditForm until the script runs out in the middle of a field, so
  // that a test can look at the field being edited.
  void EditUntilKeysRunOut(std::string_view fieldTemplate) {
    EXPECT_THROW(Edit(fieldTemplate), KeysExhausted);
  }
  void Show(std::uint8_t attr = kAttr) { ShowForm(form, record.data(), table.data(), attr); }

  // Puts text on the screen directly, as a form's background would be.
  void Paint(int row, int column, std::string_view text, std::uint8_t attr = 0x07) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      platform.CellAt(row, column + static_cast<int>(i)) =
          Cell{static_cast<std::uint8_t>(text[i]), attr};
    }
  }

  std::string Screen(int row, int column, int length) const {
    return platform.TextAt(row, column, length);
  }
  int CursorColumn() const { return platform.WhereX(); }
  int CursorRow() const { return platform.WhereY(); }
};

}  // namespace quirn::testing

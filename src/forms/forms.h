// The table-driven form field editor: EditForm edits a record of fixed-width
// fields that lie at fixed places on the screen; ShowForm paints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "platform/platform.h"

namespace quirn {

// One entry of a field table; the table ends with an entry of kind '*'.
struct FieldEntry {
  std::uint8_t kind;    // ' ' plain, '~' checked, '/' date, '*' end
  std::uint8_t row;     // 1..25
  std::uint8_t column;  // 1..80
  std::uint8_t width;   // 0..255; 0 is a check point
};

// The ten words shared by the form editor and its callers.
struct FormControl {
  std::uint16_t stringFields = 1;
  std::uint16_t resumeField = 0;
  std::uint16_t fieldsPerRow = 1;
  std::int16_t step = 0;
  std::uint16_t bracketStyle = 1;
  std::uint16_t options = 0;
  std::uint16_t exitCode = 0;
  std::uint16_t exitField = 0;
  std::uint16_t rowOffset = 0;
  std::uint16_t columnOffset = 0;
};

constexpr std::uint16_t kFormComplete = 1;
constexpr std::uint16_t kFormCheck = 2;
constexpr std::uint16_t kFormEscape = 3;
constexpr std::uint16_t kFormEmptyTemplate = 40;
constexpr std::uint16_t kFormNoEndMarker = 50;

// The marks left and right of the field being edited, by BracketStyle.
constexpr std::uint8_t kBracketPairs[4][2] = {{'[', ']'}, {0x10, 0x11}, {0xE8, 0xE8}, {0xAF, 0xAE}};

// The form editor's state, kept between keys and between calls.
struct FormState {
  Console& console;
  FormControl control;
  std::uint16_t currentField = 0;
  std::uint16_t fieldPosition = 0;
  std::uint16_t jumpTarget = 0;
  bool jumpPending = false;
  std::uint16_t fieldCount = 0;
  std::uint8_t editBuffer[80] = {};
  bool insertMode = false;
  std::uint8_t lastKind = ' ';

  // The field being edited: its screen place with the offsets added, its
  // width (at most 80), kind, template character and place in the record.
  int fieldRow = 0;
  int fieldColumn = 0;
  std::uint16_t fieldWidth = 0;
  std::uint8_t fieldKind = ' ';
  std::uint8_t fieldTemplate = ' ';
  std::size_t fieldOffset = 0;
  // The screen cells under the bracket marks; a mark that would fall off the
  // screen is neither drawn nor restored.
  Cell leftCell;
  Cell rightCell;
  bool leftCellSaved = false;
  bool rightCellSaved = false;

  explicit FormState(Console& c) : console(c) {}
};

// `fieldTemplate` holds one template character per field.
void EditForm(FormState& form, std::uint8_t* record, std::string_view fieldTemplate,
              const FieldEntry* table, std::uint8_t attr);
void ShowForm(FormState& form, const std::uint8_t* record, const FieldEntry* table,
              std::uint8_t attr);

}  // namespace quirn

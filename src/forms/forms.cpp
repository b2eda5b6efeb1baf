/*
 * Lets the user edit a record through a table of fields on a text screen, and paints such a
 * record. EditForm walks the fields by number; where the template character is not blank,
 * ProcessField copies the text into editBuffer, hands keys to the two key handlers until one ends
 * the visit, then formats the text and writes it back. The handlers choose the next field through
 * control.step and an optional jump, to which EditForm adds the step. An exit code ends the walk,
 * and resumeField together with step tells the next call where to go on.
 */
#include "forms/forms.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "forms/number_text.h"
#include "platform/keys.h"

namespace quirn {

namespace {

constexpr std::uint8_t kKindCheck = '~';
constexpr std::uint8_t kKindDate = '/';
constexpr std::uint8_t kKindEnd = '*';
// A wider field is edited in its first 80 characters; the rest of it in the record stays as it is.
constexpr std::uint16_t kMaxEditWidth = 80;
// Size of the local buffers in FormatNumber, so a wider field must not be passed to it.
constexpr std::uint16_t kMaxFormatWidth = 20;
// EditForm looks for the end marker among this many entries, ShowForm
// paints one entry more before it gives up.
constexpr int kMaxEntries = 255;
constexpr std::uint16_t kShowNoEndMarker = 40;

constexpr std::uint8_t kScanF4 = 0x3E;
// F4 to F10 give the exit codes 4 to 10.
constexpr int kFunctionKeyBase = 58;

Platform& PlatformOf(FormState& form) { return form.console.platform; }

bool IsDate(const FormState& form) { return form.fieldKind == kKindDate; }

bool IsNumberCharacter(std::uint8_t c) {
  // Looks at single characters, not at their order: "1-2." can be typed, and FormatNumber deals
  // with it when the field is left.
  return c == ' ' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Templates whose typing takes number characters only.
bool TakesNumbersOnly(std::uint8_t t) { return t == 'N' || t == 'Z' || (t >= '0' && t <= '6'); }

// Templates whose text is moved left over its leading blanks on entering.
bool MovesLeft(std::uint8_t t) { return t == 'N' || (t >= '0' && t <= '8'); }

// Also takes in '7' and '8', which FormatNumber then leaves as they are.
bool IsFormatted(std::uint8_t t) { return t == 'N' || t == 'Z' || (t >= '0' && t <= '8'); }

// Width of a table entry as the record holds it; the end marker has none.
std::uint16_t StoredWidth(const FieldEntry& entry) {
  return entry.kind == kKindEnd ? 0 : entry.width;
}

// Offset of the first character of field `index` in the record.
std::size_t FieldOffset(const FieldEntry* table, std::size_t index, bool stringFields) {
  // With string fields each text has a length byte before it, hence the 1 to start with and the 1
  // per field. Widths 5 and 3 put the texts at offsets 1 and 7 and their length bytes at 0 and 6;
  // without string fields the texts are at 0 and 5.
  std::size_t offset = stringFields ? 1 : 0;
  for (std::size_t i = 0; i < index; ++i) offset += StoredWidth(table[i]) + (stringFields ? 1 : 0);
  return offset;
}

// Screen column of position p: a date field leaves a column for each slash.
int ScreenColumn(int column, bool date, int p) {
  // A date in column 10 puts its six characters in columns 10, 11, 13, 14, 16 and 17, leaving 12
  // and 15 to the slashes, so it takes eight columns in all.
  if (!date || p < 2) return column + p;
  if (p < 4) return column + p + 1;
  return column + p + 2;
}

bool OnScreen(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns;
}

// Writes one cell in the current attribute; cells off the screen are dropped.
void PutCell(Platform& platform, int row, int column, std::uint8_t character) {
  if (OnScreen(row, column)) platform.CellAt(row, column) = Cell{character, platform.textAttr};
}

void PlaceCursorAtColumn(FormState& form, int column) {
  // Cells off the screen are dropped, but the cursor has to stand somewhere, so it goes to the
  // nearest edge.
  PlatformOf(form).GotoXY(std::clamp(column, 1, kScreenColumns),
                          std::clamp(form.fieldRow, 1, kScreenRows));
}

void PlaceCursor(FormState& form) {
  PlaceCursorAtColumn(form, ScreenColumn(form.fieldColumn, IsDate(form), form.fieldPosition));
}

// What the screen shows for a character of the field: an 'I' field never
// shows what it holds.
std::uint8_t Shown(const FormState& form, std::uint8_t character) {
  return form.fieldTemplate == 'I' ? ' ' : character;
}

void PutFieldCharacter(FormState& form, int p, std::uint8_t character) {
  PutCell(PlatformOf(form), form.fieldRow, ScreenColumn(form.fieldColumn, IsDate(form), p),
          Shown(form, character));
}

// Writes the field from EditBuffer and puts the cursor back at its position.
void Redraw(FormState& form) {
  for (int p = 0; p < form.fieldWidth; ++p) PutFieldCharacter(form, p, form.editBuffer[p]);
  PlaceCursor(form);
}

void SetInsertMode(FormState& form, bool on) {
  // Returning when nothing changes keeps the saves and restores of the cursor in pairs; a second
  // save would replace the saved shape with the insert shape.
  if (on == form.insertMode) return;
  form.insertMode = on;
  if (on) {
    SaveCursor(form.console);
    SetCursorShape(form.console, kCursorInsert);
  } else {
    RestoreCursor(form.console);
    // No slash columns need counting here, because Ins does not turn insert mode on in a date
    // field.
    PlaceCursorAtColumn(form, form.fieldColumn + form.fieldPosition);
  }
}

void LeaveForward(FormState& form) {
  SetInsertMode(form, false);
  form.control.step = 1;
}

void LeaveBackward(FormState& form) {
  // Field 0 has nothing before it, so the step is 0 and EditForm visits the same field again.
  form.control.step = form.currentField > 0 ? -1 : 0;
  SetInsertMode(form, false);
}

void SaveBrackets(FormState& form) {
  Platform& platform = PlatformOf(form);
  const int row = form.fieldRow;
  const int left = form.fieldColumn - 1;
  const int right = form.fieldColumn + (IsDate(form) ? 8 : form.fieldWidth);
  // A style beyond the four pairs takes the first.
  const std::uint16_t style = form.control.bracketStyle < 4 ? form.control.bracketStyle : 0;
  // Each side is noted by itself: a field in column 1 has its left bracket in column 0, off the
  // screen, and RestoreBrackets must then leave that side alone.
  form.leftCellSaved = OnScreen(row, left);
  form.rightCellSaved = OnScreen(row, right);
  if (form.leftCellSaved) form.leftCell = platform.CellAt(row, left);
  if (form.rightCellSaved) form.rightCell = platform.CellAt(row, right);
  PutCell(platform, row, left, kBracketPairs[style][0]);
  PutCell(platform, row, right, kBracketPairs[style][1]);
}

// Works out the same two cells as SaveBrackets from fieldRow, fieldColumn, fieldKind and
// fieldWidth, so these must not change between the two calls.
void RestoreBrackets(FormState& form) {
  Platform& platform = PlatformOf(form);
  const int row = form.fieldRow;
  if (form.leftCellSaved) platform.CellAt(row, form.fieldColumn - 1) = form.leftCell;
  if (form.rightCellSaved) {
    platform.CellAt(row, form.fieldColumn + (IsDate(form) ? 8 : form.fieldWidth)) = form.rightCell;
  }
  form.leftCellSaved = false;
  form.rightCellSaved = false;
}

// Moves the text left over its leading blanks; an all-blank text stays.
void MoveTextLeft(FormState& form) {
  const int width = form.fieldWidth;
  int blanks = 0;
  while (blanks < width && form.editBuffer[blanks] == ' ') ++blanks;
  if (blanks == width) return;
  // The two ranges overlap, hence memmove. "  12 " in a width of 5 has two leading blanks and
  // becomes "12   ".
  std::memmove(form.editBuffer, form.editBuffer + blanks, static_cast<std::size_t>(width - blanks));
  std::memset(form.editBuffer + width - blanks, ' ', static_cast<std::size_t>(blanks));
}

void DeleteAtPosition(FormState& form) {
  const int width = form.fieldWidth;
  const int p = form.fieldPosition;
  // Needs a position inside the field, or the length would go below zero. Deleting at position 1
  // turns "12345" into "1345 ".
  std::memmove(form.editBuffer + p, form.editBuffer + p + 1,
               static_cast<std::size_t>(width - p - 1));
  form.editBuffer[width - 1] = ' ';
  Redraw(form);
}

// Gives true when the character completed the field.
bool TypeCharacter(FormState& form, std::uint8_t c) {
  const std::uint8_t t = form.fieldTemplate;
  if (t == 'C' && c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  // An unfit character is dropped without a sign and the cursor stays where it is.
  if (TakesNumbersOnly(t) && !IsNumberCharacter(c)) return false;
  const int width = form.fieldWidth;
  const int p = form.fieldPosition;
  if (!IsDate(form) && form.insertMode) {
    // Makes room by pushing the last character out of the field: X typed at position 1 of "ABCD"
    // gives "AXBC".
    std::memmove(form.editBuffer + p + 1, form.editBuffer + p,
                 static_cast<std::size_t>(width - p - 1));
    Redraw(form);
  }
  form.editBuffer[p] = c;
  PutFieldCharacter(form, p, c);
  ++form.fieldPosition;
  PlaceCursor(form);
  // The position has to be below the width whenever a key is handled, so filling the last place
  // leaves the field at once and starts the next one at its beginning.
  if (form.fieldPosition >= width) {
    form.fieldPosition = 0;
    LeaveForward(form);
    return true;
  }
  return false;
}

// The target is not yet the field to visit: ProcessField makes it the current field and EditForm
// then adds step. Callers therefore aim one short of the goal, or at the goal itself with step 0.
void SetJump(FormState& form, int target) {
  form.jumpTarget = static_cast<std::uint16_t>(target);
  form.jumpPending = true;
}

// Gives true when the key ends the visit of the field.
bool HandleOrdinaryKey(FormState& form, std::uint8_t key) {
  switch (key) {
    case kKeyEnter:
      form.fieldPosition = 0;
      LeaveForward(form);
      return true;
    case kKeyEsc:
      // The exit code makes ProcessField return before it writes the record, and makes EditForm
      // start afresh next time.
      form.control.exitCode = kFormEscape;
      LeaveForward(form);
      return true;
    case kKeyBackspace:
      if (form.fieldPosition > 0) {
        --form.fieldPosition;
        // Blanks the character without pulling the rest to the left, in insert mode too.
        form.editBuffer[form.fieldPosition] = ' ';
        PutFieldCharacter(form, form.fieldPosition, ' ');
        PlaceCursor(form);
      }
      return false;
    case kKeyTab:
      SetInsertMode(form, false);
      // Moves 7 places within the field or not at all: in a width of 10 it goes from 2 to 9, but
      // from 3 it stays. Tab does not leave the field.
      if (form.fieldPosition + 7 < form.fieldWidth) {
        form.fieldPosition = static_cast<std::uint16_t>(form.fieldPosition + 7);
        PlaceCursor(form);
      }
      return false;
    default:
      // Control codes without a case above are ignored.
      if (key >= 32) return TypeCharacter(form, key);
      return false;
  }
}

// Gives true when the key ends the visit, as HandleOrdinaryKey does. The record is passed as const
// because edits stay in editBuffer until ProcessField accepts them.
bool HandleExtendedKey(FormState& form, const std::uint8_t* record, const FieldEntry* table,
                       std::uint8_t scan) {
  FormControl& c = form.control;
  const int current = form.currentField;
  const int perRow = c.fieldsPerRow;
  if (scan >= kScanF4 && scan <= kScanF10) {
    SetInsertMode(form, false);
    c.exitField = form.currentField;
    // Step 0 makes the next EditForm call come back to this same field, since it starts at
    // resumeField plus step.
    c.step = 0;
    // F4 is scan code 0x3E, 62 in decimal, and 62 - 58 gives 4.
    c.exitCode = static_cast<std::uint16_t>(scan - kFunctionKeyBase);
    return true;
  }
  switch (scan) {
    case kScanShiftTab:
      form.fieldPosition = 0;
      LeaveBackward(form);
      return true;
    case kScanF2:
      // The record still holds the text from before this visit, so copying it again undoes the
      // edits. It also brings back leading blanks that MoveTextLeft had removed.
      std::memcpy(form.editBuffer, record + form.fieldOffset, form.fieldWidth);
      form.fieldPosition = 0;
      Redraw(form);
      return false;
    case kScanHome:
      SetInsertMode(form, false);
      form.fieldPosition = 0;
      // Target 0 and step 0 together land on field 0.
      SetJump(form, 0);
      c.step = 0;
      return true;
    case kScanUp:
      // With several fields a row, the first row has no row above it: the
      // move would land before field 0, outside the form.
      if (current >= perRow - 1 && (perRow <= 1 || current >= perRow)) {
        // One field short of the row above, as LeaveBackward adds -1. With three fields a row,
        // field 4 jumps to 2 and ends on 1, straight above.
        SetJump(form, current - (perRow - 1));
        LeaveBackward(form);
        return true;
      }
      return false;
    case kScanLeft:
      SetInsertMode(form, false);
      if (form.fieldPosition > 0) {
        --form.fieldPosition;
        PlaceCursor(form);
        return false;
      }
      if ((c.options & 2) != 0 && current > 0) {
        // Puts the cursor on the last character of the previous field. An entry of width 0 gives
        // 65535 here, which ProcessField cuts back once the walk reaches a field with characters.
        form.fieldPosition = static_cast<std::uint16_t>(StoredWidth(table[current - 1]) - 1);
      }
      LeaveBackward(form);
      return true;
    case kScanRight:
      SetInsertMode(form, false);
      ++form.fieldPosition;
      if (form.fieldPosition >= form.fieldWidth) {
        form.fieldPosition = 0;
        LeaveForward(form);
        return true;
      }
      PlaceCursor(form);
      return false;
    case kScanEnd:
      SetInsertMode(form, false);
      // Adding the step of 1 to the last field gives fieldCount, so End completes the form instead
      // of stopping on its last field.
      SetJump(form, form.fieldCount - 1);
      LeaveForward(form);
      return true;
    case kScanDown:
      // Down may complete the form but never lands beyond its end.
      if (perRow == 1 || current + perRow <= form.fieldCount) {
        // With three fields a row, field 1 jumps to 3 and the step takes it to 4. A sum equal to
        // fieldCount completes the form.
        SetJump(form, current + perRow - 1);
        LeaveForward(form);
        return true;
      }
      return false;
    case kScanIns:
      if (!IsDate(form)) SetInsertMode(form, !form.insertMode);
      return false;
    case kScanDel:
      // In insert mode Del takes the character before the cursor, otherwise the one under it. At
      // position 2 of "ABCD" that leaves "ACD " or "ABD ".
      if (form.insertMode) {
        if (form.fieldPosition > 0) {
          --form.fieldPosition;
          DeleteAtPosition(form);
        }
      } else {
        DeleteAtPosition(form);
      }
      return false;
    case kScanCtrlEnd:
      SetInsertMode(form, false);
      if (!IsDate(form)) {
        std::memset(form.editBuffer + form.fieldPosition, ' ',
                    static_cast<std::size_t>(form.fieldWidth - form.fieldPosition));
        Redraw(form);
      }
      return false;
    default: return false;
  }
}

void FormatNumber(FormState& form) {
  const std::uint8_t t = form.fieldTemplate;
  if (t == '7' || t == '8') return;
  const int width = form.fieldWidth;
  // The digits of a date stand for themselves by position, so template 'Z' does not rewrite them
  // as one number and goes straight to the zero filling.
  if (!(t == 'Z' && IsDate(form))) {
    ShortString<kMaxFormatWidth> text;
    std::memcpy(text.text, form.editBuffer, static_cast<std::size_t>(width));
    text.length = static_cast<std::uint8_t>(width);
    if (!IsDate(form)) TrimRight(text);
    // The template digit is the number of decimals: '3' gives three, while '0', 'N' and 'Z' give
    // none.
    const int decimals = (t >= '1' && t <= '6') ? t - '0' : 0;
    char number[kMaxFormatWidth];
    std::size_t n =
        WriteNumberText(ReadNumberText(text.View()), width, decimals, number, sizeof number);
    // A number wider than the field keeps its leading characters.
    std::memcpy(form.editBuffer, number, std::min<std::size_t>(n, static_cast<std::size_t>(width)));
  }
  // Every blank, minus and point becomes a zero, so a date typed as " 70 26" is stored as
  // "070026".
  if (t == 'Z') {
    for (int p = 0; p < width; ++p) {
      std::uint8_t& ch = form.editBuffer[p];
      if (ch == ' ' || ch == '-' || ch == '.') ch = '0';
    }
  }
}

// Makes one visit to the current field. The text is edited in editBuffer and reaches the record
// only when the visit ends without an exit code; a pending jump is then turned into the new
// current field.
void ProcessField(FormState& form, std::uint8_t* record, const FieldEntry* table,
                  std::uint8_t templateCharacter, std::uint8_t attr) {
  FormControl& c = form.control;
  const FieldEntry& entry = table[form.currentField];
  form.fieldRow = entry.row + c.rowOffset;
  form.fieldColumn = entry.column + c.columnOffset;
  form.fieldWidth = std::min<std::uint16_t>(StoredWidth(entry), kMaxEditWidth);
  form.fieldKind = entry.kind;
  form.fieldTemplate = templateCharacter;
  form.lastKind = entry.kind;
  // The position comes from the field before, which may have been wider: 9 carried into a width of
  // 5 becomes 4. Entries without width are passed over because they have no last position.
  if (form.fieldWidth >= 1 && form.fieldPosition > form.fieldWidth - 1) {
    form.fieldPosition = static_cast<std::uint16_t>(form.fieldWidth - 1);
  }
  form.fieldOffset = FieldOffset(table, form.currentField, c.stringFields == 1);

  if (form.fieldWidth == 0) {
    // A check point. One without a check must still move on, or a call that
    // arrives at it with Step 0 would never return.
    if (form.fieldKind != kKindCheck && c.step == 0) c.step = 1;
    return;
  }

  std::memset(form.editBuffer, ' ', sizeof form.editBuffer);
  std::memcpy(form.editBuffer, record + form.fieldOffset, form.fieldWidth);
  SetTextAttr(form.console, attr);
  c.step = 1;
  // Comes after the attribute is set, as the brackets are drawn in it, and before the first key,
  // as RestoreBrackets needs the saved cells.
  SaveBrackets(form);
  if (MovesLeft(form.fieldTemplate)) {
    MoveTextLeft(form);
    Redraw(form);
  }
  PlaceCursor(form);

  Platform& platform = PlatformOf(form);
  bool done = false;
  while (!done) {
    std::uint8_t key = platform.ReadKey();
    // A zero byte announces an extended key, and its scan code is the next byte read.
    if (key == 0) {
      done = HandleExtendedKey(form, record, table, platform.ReadKey());
    } else {
      done = HandleOrdinaryKey(form, key);
    }
  }

  // Done before the early return below, so that the brackets go away after Esc and the function
  // keys too.
  RestoreBrackets(form);
  // Esc and the function keys leave the record as it was before this visit.
  if (c.exitCode >= kFormEscape) return;
  if (IsFormatted(form.fieldTemplate) && form.fieldWidth <= kMaxFormatWidth) FormatNumber(form);
  Redraw(form);
  std::memcpy(record + form.fieldOffset, form.editBuffer, form.fieldWidth);
  if (form.jumpPending) {
    form.currentField = form.jumpTarget;
    form.jumpPending = false;
  }
}

// Entries up to and including the end marker; above `limit` when it is not
// among the first `limit` entries.
int CountEntries(const FieldEntry* table, int limit) {
  for (int i = 0; i < limit; ++i) {
    if (table[i].kind == kKindEnd) return i + 1;
  }
  return limit + 1;
}

}  // namespace

void EditForm(FormState& form, std::uint8_t* record, std::string_view fieldTemplate,
              const FieldEntry* table, std::uint8_t attr) {
  FormControl& c = form.control;
  std::uint8_t templateText[255];
  const std::size_t templateLength =
      std::min<std::size_t>(fieldTemplate.size(), sizeof templateText);
  // Later characters are dropped. 255 is also the largest field count let through below, so the
  // walk cannot read past this buffer.
  if (templateLength > 0) std::memcpy(templateText, fieldTemplate.data(), templateLength);

  c.exitCode = 0;
  form.insertMode = false;
  form.jumpPending = false;
  form.lastKind = ' ';
  // Zero means a fresh start. Otherwise the last step still counts: a check at field 3 reached
  // forwards goes on at 4, reached backwards at 2, and a function key returns to its own field.
  if (c.resumeField == 0) {
    form.fieldPosition = 0;
    c.step = 0;
    form.currentField = 0;
  } else {
    form.currentField = static_cast<std::uint16_t>(c.resumeField + c.step);
  }

  const int count = CountEntries(table, kMaxEntries);
  if (count > kMaxEntries) {
    c.resumeField = 0;
    c.exitCode = kFormNoEndMarker;
    return;
  }
  if (templateLength == 0) {
    c.resumeField = 0;
    c.exitCode = kFormEmptyTemplate;
    return;
  }
  // A template shorter than the table ends the form early: with five fields, the marker and three
  // template characters, fields 0 to 2 are visited.
  form.fieldCount = static_cast<std::uint16_t>(std::min<std::size_t>(count, templateLength));

  if (c.stringFields == 1) {
    for (std::size_t i = 0; i < form.fieldCount; ++i) {
      // The end marker has no place in the record.
      if (table[i].kind == kKindEnd) continue;
      // The length byte is set to the full width whatever the text holds, since fields are kept
      // padded with blanks.
      record[FieldOffset(table, i, true) - 1] = table[i].width;
    }
  }

  while (c.exitCode == 0 && form.currentField < form.fieldCount) {
    const std::uint8_t t = templateText[form.currentField];
    if (t != ' ') {
      ProcessField(form, record, table, t, attr);
    } else if (c.step == 0) {
      c.step = 1;
    }
    if (form.lastKind == kKindCheck && c.exitCode == 0) {
      // Option bit 1 lets a backward move pass over a check point. In the other cases the caller
      // gets control there, with step kept so that the next call moves on the same way.
      if ((c.options & 1) != 0 && c.step == -1) {
        form.currentField = static_cast<std::uint16_t>(form.currentField + c.step);
      } else {
        c.exitField = form.currentField;
        c.exitCode = kFormCheck;
      }
    } else {
      form.currentField = static_cast<std::uint16_t>(form.currentField + c.step);
    }
  }

  if (c.exitCode == 0 && form.currentField == form.fieldCount) c.exitCode = kFormComplete;
  // After completion or Esc the next call starts at field 0; after the other exits it goes on from
  // here.
  c.resumeField =
      (c.exitCode == kFormComplete || c.exitCode == kFormEscape) ? 0 : form.currentField;
}

// Paints straight from the record and reads no keys. It sets exitCode but leaves step and
// resumeField alone, so a form can be painted between two EditForm calls without losing its place.
void ShowForm(FormState& form, const std::uint8_t* record, const FieldEntry* table,
              std::uint8_t attr) {
  Platform& platform = PlatformOf(form);
  const bool stringFields = form.control.stringFields == 1;
  SaveCursor(form.console);
  SetCursorShape(form.console, kCursorHidden);
  SetTextAttr(form.console, attr);
  bool found = false;
  std::size_t offset = stringFields ? 1 : 0;
  for (int i = 0; i <= kMaxEntries && !found; ++i) {
    const FieldEntry& entry = table[i];
    const std::uint16_t width = StoredWidth(entry);
    const bool date = entry.kind == kKindDate;
    for (int p = 0; p < width; ++p) {
      PutCell(platform, entry.row, ScreenColumn(entry.column, date, p), record[offset + p]);
    }
    // Keeps a running sum that gives the same offsets as FieldOffset without adding up the table
    // again for each field.
    offset += width + (stringFields ? 1 : 0);
    found = entry.kind == kKindEnd;
  }
  RestoreCursor(form.console);
  form.control.exitCode = found ? 0 : kShowNoEndMarker;
}

}  // namespace quirn

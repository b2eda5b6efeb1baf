/*
 * Handles keyboard prompts, sound signals, the text attribute, the cursor slot and clock digits on
 * the Platform held in a Console, and also fills bytes and reads integers from text. ChooseKeyFrom
 * matches keys against a list and returns a 1-based position, while WaitForSpace chirps at each
 * byte it does not accept. State lasting between calls lives in the Console: the platform's
 * attribute and cursor, and the slot that SaveCursor fills and RestoreCursor empties. The echo
 * uses the current cursor and attribute, so both must be set before a prompt starts.
 */
#include "console/console.h"

#include <cstring>

namespace quirn {

namespace {

constexpr std::uint8_t kMarker = 0;
constexpr std::uint8_t kSpace = 32;
constexpr std::uint8_t kEsc = 27;

std::uint8_t UpperCase(std::uint8_t key) {
  return (key >= 'a' && key <= 'z') ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

// 1-based position of the first `key` among list positions first..last, or 0.
std::uint8_t Find(const std::uint8_t* list, std::size_t first, std::size_t last, std::uint8_t key) {
  for (std::size_t p = first; p <= last; ++p) {
    if (list[p - 1] == key) return static_cast<std::uint8_t>(p);
  }
  return 0;
}

// Shows the key in the cell under the cursor, in the current attribute, and
// leaves the cursor there, so the prompt's slot keeps the last printable key.
// The cell is written directly: writing through the console in the last cell
// of the screen would scroll it, and the prompt with it.
void Echo(Platform& p, std::uint8_t key) {
  p.screen.cells[p.cursorRow][p.cursorColumn] = Cell{key, p.textAttr};
}

void Tone(Platform& p, int hertz, int milliseconds) {
  p.StartTone(hertz);
  p.Pause(milliseconds);
  p.StopTone();
}

// The last two digits of n + 100: every clock part as exactly two digits.
void TwoDigits(int n, std::uint8_t* out) {
  // The second + 100 and % 100 keep the result in 0..99 for a negative n too: -150 gives -50, then
  // 50.
  int v = ((n + 100) % 100 + 100) % 100;
  out[0] = static_cast<std::uint8_t>('0' + v / 10);
  out[1] = static_cast<std::uint8_t>('0' + v % 10);
}

}  // namespace

namespace console_detail {

std::uint8_t ChooseKeyFrom(Console& console, const std::uint8_t* list, std::size_t length,
                           bool echo) {
  // A list with nothing to wait for would never return.
  if (length == 0 || list[length - 1] == kMarker) return 0;
  const std::size_t marker = Find(list, 1, length, kMarker);
  Platform& p = console.platform;
  std::uint8_t result = 0;
  while (result == 0) {
    const std::uint8_t key = UpperCase(p.ReadKey());
    if (key != 0) {
      // Ordinary keys are looked up before the marker only. With the list 13, 0, 72 the marker is
      // at 2, so key 72 misses in 1..1 while scan code 72 gives 3.
      const std::size_t last = marker == 0 ? length : marker - 1;
      result = last == 0 ? 0 : Find(list, 1, last, key);
      if (echo && key > 31) Echo(p, key);
    } else {
      // A 0 byte announces an extended key. Its scan code must be read even when the list has no
      // marker, or the next pass would take it for an ordinary key.
      const std::uint8_t scan = p.ReadKey();
      if (marker != 0) result = Find(list, marker + 1, length, scan);
    }
  }
  return result;
}

void TimeDigits(Console& console, std::uint8_t* out) { TimeDigitsOf(console.platform.Now(), out); }

void TimeDigitsOf(const ClockReading& now, std::uint8_t* out) {
  TwoDigits(now.hour, out);
  out[2] = ':';
  TwoDigits(now.minute, out + 3);
  out[5] = ':';
  TwoDigits(now.second, out + 6);
}

void DateDigits(Console& console, std::uint8_t* out) {
  // One reading serves all three parts, so midnight passing between them cannot mix two days.
  const ClockReading now = console.platform.Now();
  TwoDigits(now.year - 1900, out);
  TwoDigits(now.month, out + 2);
  TwoDigits(now.day, out + 4);
}

}  // namespace console_detail

bool WaitForSpace(Console& console, std::uint8_t allowEsc) {
  for (;;) {
    const std::uint8_t key = console.platform.ReadKey();
    if (key == kSpace) return true;
    if (allowEsc == 1 && key == kEsc) return false;
    ErrorChirp(console);
  }
}

void AttentionBeep(Console& console) {
  Platform& p = console.platform;
  p.RingBell();
  for (int i = 0; i < 3; ++i) {
    Tone(p, 2200, 20);
    p.Pause(30);
  }
}

void ErrorChirp(Console& console) {
  Platform& p = console.platform;
  p.RingBell();
  Tone(p, 1100, 40);
  p.Pause(30);
  Tone(p, 1650, 40);
  p.Pause(30);
  Tone(p, 2200, 40);
}

void SetTextAttr(Console& console, std::uint8_t attr) {
  console.platform.textAttr = static_cast<std::uint8_t>(attr & 0x7F);
}

std::uint8_t InverseAttr(std::uint8_t attr) {
  return static_cast<std::uint8_t>(((attr & 7) << 4) | ((attr >> 4) & 7) | (attr & 0x80));
}

void SetCursorShape(Console& console, std::uint16_t shape) { console.platform.cursorShape = shape; }

void SaveCursor(Console& console) {
  CursorSlot& slot = console.slot;
  // A second save before a restore is ignored, so the first shape and position survive.
  if (slot.saved) return;
  const Platform& p = console.platform;
  slot.shape = p.cursorShape;
  // Row 6, column 11 packs to 0x060B; RestoreCursor adds 1 to each half because GotoXY counts from
  // 1.
  slot.position = static_cast<std::uint16_t>(((p.cursorRow & 0xFF) << 8) | (p.cursorColumn & 0xFF));
  slot.saved = true;
}

void RestoreCursor(Console& console) {
  CursorSlot& slot = console.slot;
  if (!slot.saved) return;
  Platform& p = console.platform;
  p.cursorShape = slot.shape;
  // GotoXY ignores a position off the screen.
  p.GotoXY((slot.position & 0xFF) + 1, (slot.position >> 8) + 1);
  slot.saved = false;
}

void FillBytes(void* buffer, std::int16_t offset, std::int16_t count, std::uint8_t value) {
  // A negative count converted to size_t would become huge, so it is stopped here.
  if (count <= 0) return;
  std::memset(static_cast<std::uint8_t*>(buffer) + offset, value, static_cast<std::size_t>(count));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

int ReadInteger(std::string_view text, std::int32_t& value) {
  value = 0;
  const std::size_t n = text.size();
  const int end = static_cast<int>(n) + 1;
  std::size_t pos = 0;
  while (pos < n && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < n && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int base = 10;
  if (pos < n && text[pos] == '$') {
    base = 16;
    ++pos;
  }
  if (pos >= n) return end;
  // The magnitude is collected as a positive 64-bit number, so the negative side can allow one
  // more than the positive.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t magnitude = 0;
  for (; pos < n; ++pos) {
    int digit = HexDigit(text[pos]);
    if (digit < 0 || digit >= base) return static_cast<int>(pos) + 1;
    magnitude = magnitude * base + digit;
    // Tested after each digit, so the product above starts from at most the limit and cannot
    // overflow 64 bits.
    if (magnitude > limit) return static_cast<int>(pos) + 1;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

}  // namespace quirn

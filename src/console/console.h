// Console routines shared by the programs: key lists, the wait for the space
// bar, the two sound signals, text attribute, cursor slot, short-string
// operations and the clock's date and time texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/short_string.h"

namespace quirn {

// The single cursor slot of SaveCursor and RestoreCursor.
struct CursorSlot {
  std::uint16_t shape = 0;
  std::uint16_t position = 0;  // row in the high byte, column in the low, from 0
  bool saved = false;
};

// A program's console state: the platform it runs on and the cursor slot.
struct Console {
  Platform& platform;
  CursorSlot slot;
  explicit Console(Platform& p) : platform(p) {}
};

constexpr std::uint16_t kCursorHidden = 0x2000;
constexpr std::uint16_t kCursorInsert = 0x050A;

// Key lists: ordinary keys, a 0 marker, then scan codes of extended keys.
template <std::size_t N>
std::uint8_t ChooseKey(Console& console, const ShortString<N>& keyList);
// The same without the echo, for a prompt that has no slot for the key.
template <std::size_t N>
std::uint8_t ChooseKeyQuietly(Console& console, const ShortString<N>& keyList);
bool WaitForSpace(Console& console, std::uint8_t allowEsc);
void AttentionBeep(Console& console);
void ErrorChirp(Console& console);
void SetTextAttr(Console& console, std::uint8_t attr);
std::uint8_t InverseAttr(std::uint8_t attr);
void SetCursorShape(Console& console, std::uint16_t shape);
void SaveCursor(Console& console);
void RestoreCursor(Console& console);

// Short strings. Writes are kept within the destination's capacity.
template <std::size_t N>
void MakeBlanks(ShortString<N>& s, std::uint8_t n);
template <std::size_t N>
Text SubText(const ShortString<N>& s, std::uint8_t start, std::uint8_t count);
template <std::size_t N, std::size_t M>
void PutText(ShortString<N>& dest, std::uint8_t destPos, std::uint8_t count,
             const ShortString<M>& src, std::uint8_t srcPos);
template <std::size_t N>
void TrimRight(ShortString<N>& s);
void FillBytes(void* buffer, std::int16_t offset, std::int16_t count, std::uint8_t value);

// Reads a whole text as a signed 32-bit number: leading blanks, an optional
// sign, then decimal digits or "$" and hexadecimal digits. Gives 0 when the
// text was read whole, else the 1-based position at which the read failed
// (its length + 1 where a digit was still needed), the value then 0.
int ReadInteger(std::string_view text, std::int32_t& value);

// HH:MM:SS (capacity 8 or more) and YYMMDD (6 or more) from the platform's clock.
template <std::size_t N>
void TimeText(Console& console, ShortString<N>& s);
template <std::size_t N>
void DateText(Console& console, ShortString<N>& s);
// HH:MM:SS of a clock reading already taken, for a date and time that must
// come from the same moment.
template <std::size_t N>
void TimeText(const ClockReading& now, ShortString<N>& s);

}  // namespace quirn

#include "console/console_strings.inl"

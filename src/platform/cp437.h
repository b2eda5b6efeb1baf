// Code page 437, the character set of the PC's text screen, and Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quirn {

// The glyph that a code shows on the screen. Code 0 shows as a blank and
// codes 1-31 and 127 as the PC's graphic characters, so no code is ever a
// terminal control character.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code that shows a Unicode character, for typed keys; none when the
// code page lacks it. The blank gives 32, not 0.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t character);

// A glyph's UTF-8 bytes, one to three (every glyph lies below U+10000),
// written at `at`; gives the end. Inline: the screen and the listing put
// every character through it.
inline char* PutUtf8(char* at, char32_t c) {
  if (c < 0x80) {
    *at++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *at++ = static_cast<char>(0xC0 | (c >> 6));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *at++ = static_cast<char>(0xE0 | (c >> 12));
    *at++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return at;
}

inline void AppendUtf8(std::string& out, char32_t c) {
  char bytes[3];
  out.append(bytes, static_cast<std::size_t>(PutUtf8(bytes, c) - bytes));
}

}  // namespace quirn

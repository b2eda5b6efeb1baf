// Code page 437, the character set of the PC's text screen, and Unicode.
#pragma once

#include <cstdint>
#include <optional>

namespace quirn {

// The glyph that a code shows on the screen. Code 0 shows as a blank and
// codes 1-31 and 127 as the PC's graphic characters, so no code is ever a
// terminal control character.
char32_t Cp437ToUnicode(std::uint8_t code);

// The code that shows a Unicode character, for typed keys; none when the
// code page lacks it. The blank gives 32, not 0.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t character);

}  // namespace quirn

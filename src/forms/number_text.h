// Decimal texts of the number fields, read into and written from a
// single-precision value.
#pragma once

#include <cstddef>
#include <string_view>

namespace quirn {

// Leading blanks are skipped; then an optional sign, digits and at most one
// decimal point, with at least one digit, must make up the rest of the text.
// Anything else, the empty text included, reads as 0.
float ReadNumberText(std::string_view text);

// Writes `value` with `decimals` decimals, right-aligned in `width`
// characters (more when the number needs them), into `out`, which holds
// `capacity` bytes; gives the number of characters written, at most
// `capacity`. The value is written from the shortest decimal digits that
// read back as the same single-precision value, rounded half away from zero,
// so 2.5 gives 3 and 1.005 with two decimals gives 1.01. A result that
// rounds to zero has no minus sign.
std::size_t WriteNumberText(float value, int width, int decimals, char* out, std::size_t capacity);

}  // namespace quirn

/*
 * Reads and writes decimal number texts, with no state kept between calls. The reader checks the
 * form of the text itself and leaves the conversion to from_chars. The writer rounds on decimal
 * digits, not in binary: it takes the shortest digits from to_chars, scales them to a whole number
 * by the wanted decimals, rounds that, and only then places padding, sign and point.
 */
#include "forms/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quirn {

float ReadNumberText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  // Only digits and points here; a second point stops the reading below.
  int digits = 0;
  // This scan must come before from_chars, which would take "inf", or a second minus: "--1" would
  // then read as 1.
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '.') {
      return 0.0f;
    }
  }
  if (digits == 0) return 0.0f;
  float value = 0.0f;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data() + start, end, value, std::chars_format::fixed);
  // Stopping early means a second point: "1.2.3" is read only up to "1.2". A value out of a
  // float's range also ends here.
  if (ec != std::errc() || ptr != end) return 0.0f;
  return negative ? -value : value;
}

std::size_t WriteNumberText(float value, int width, int decimals, char* out, std::size_t capacity) {
  if (!std::isfinite(value)) value = 0.0f;
  if (decimals < 0) decimals = 0;
  // The upper limit also bounds the buffers: a float's exponent is at most 38, so whole gets at
  // most 38 + 1 + 9 = 48 digits.
  if (decimals > 9) decimals = 9;
  const bool negative = std::signbit(value);

  // The shortest digits that read back as this value: d[.ddd]e[+-]xx.
  char scientific[32];
  auto written = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                               std::chars_format::scientific);
  char digits[32];
  int digitCount = 0;
  const char* p = scientific;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[digitCount++] = *p;
  }
  int exponent = 0;
  if (p < written.ptr) {
    ++p;
    bool minus = p < written.ptr && *p == '-';
    if (p < written.ptr && (*p == '-' || *p == '+')) ++p;
    std::from_chars(p, written.ptr, exponent);
    if (minus) exponent = -exponent;
  }

  // The digits of |value| x 10^decimals, rounded half away from zero.
  char whole[64];
  int wholeCount = 0;
  // For 1.005 with two decimals the digits are 1005 and the exponent 0, so shift is 0 - 3 + 2 =
  // -1: 100 is kept and the dropped 5 rounds it to 101.
  const int shift = exponent - (digitCount - 1) + decimals;
  bool roundUp = false;
  if (shift >= 0) {
    std::memcpy(whole, digits, static_cast<std::size_t>(digitCount));
    wholeCount = digitCount;
    for (int z = 0; z < shift; ++z) whole[wholeCount++] = '0';
  } else {
    const int keep = digitCount + shift;
    if (keep > 0) {
      std::memcpy(whole, digits, static_cast<std::size_t>(keep));
      wholeCount = keep;
      roundUp = digits[keep] >= '5';
    } else {
      // With keep at 0 the first digit is the one just dropped, as in 0.00005 with four decimals;
      // below 0, the value is under a tenth of the last place.
      roundUp = keep == 0 && digits[0] >= '5';
    }
  }
  if (wholeCount == 0) whole[wholeCount++] = '0';
  if (roundUp) {
    int q = wholeCount - 1;
    while (q >= 0 && whole[q] == '9') whole[q--] = '0';
    if (q >= 0) {
      ++whole[q];
    } else {
      // Only nines were kept: 9.995 with two decimals goes from 999 to 000, and the new leading 1
      // makes it 1000.
      std::memmove(whole + 1, whole, static_cast<std::size_t>(wholeCount));
      whole[0] = '1';
      ++wholeCount;
    }
  }
  // At least one digit before the decimal point.
  while (wholeCount < decimals + 1) {
    std::memmove(whole + 1, whole, static_cast<std::size_t>(wholeCount));
    whole[0] = '0';
    ++wholeCount;
  }
  bool zero = true;
  for (int q = 0; q < wholeCount; ++q) zero = zero && whole[q] == '0';

  char number[72];
  int length = 0;
  if (negative && !zero) number[length++] = '-';
  for (int q = 0; q < wholeCount; ++q) {
    // With no decimals q never reaches wholeCount, so no point is written.
    if (q == wholeCount - decimals) number[length++] = '.';
    number[length++] = whole[q];
  }

  std::size_t n = 0;
  for (int pad = width - length; pad > 0 && n < capacity; --pad) out[n++] = ' ';
  for (int q = 0; q < length && n < capacity; ++q) out[n++] = number[q];
  return n;
}

}  // namespace quirn

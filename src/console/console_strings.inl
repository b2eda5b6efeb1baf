// The templates of console.h. Included by console.h only.
//
// Positions are 1-based as in the short strings themselves. Every write stays
// within the destination's capacity: a result that would run past it is cut
// there, so a caller's miscounted length can never reach the next field.
#pragma once

namespace quirn {

namespace console_detail {

// The significant bytes of a key list and the key loop over them.
// `echo`: a printable key goes into the cell under the cursor.
std::uint8_t ChooseKeyFrom(Console& console, const std::uint8_t* list, std::size_t length,
                           bool echo = true);
// The clock parts as two-digit texts, into `out` (8 or 6 bytes).
void TimeDigits(Console& console, std::uint8_t* out);
void TimeDigitsOf(const ClockReading& now, std::uint8_t* out);
void DateDigits(Console& console, std::uint8_t* out);

}  // namespace console_detail

template <std::size_t N>
std::uint8_t ChooseKey(Console& console, const ShortString<N>& keyList) {
  return console_detail::ChooseKeyFrom(console, keyList.text, keyList.Size());
}

template <std::size_t N>
std::uint8_t ChooseKeyQuietly(Console& console, const ShortString<N>& keyList) {
  return console_detail::ChooseKeyFrom(console, keyList.text, keyList.Size(), false);
}

template <std::size_t N>
void MakeBlanks(ShortString<N>& s, std::uint8_t n) {
  std::size_t count = std::min<std::size_t>(n, N);
  if (count > 0) std::memset(s.text, ' ', count);
  s.length = static_cast<std::uint8_t>(count);
}

template <std::size_t N>
Text SubText(const ShortString<N>& s, std::uint8_t start, std::uint8_t count) {
  Text result;
  const int length = static_cast<int>(s.Size());
  int first = start < 1 ? 1 : start;  // position 0 would be the length byte
  int n = count;
  if (start + n - 1 > length) n = start > length ? 0 : length - start + 1;
  if (first != start) n -= first - start;
  if (n <= 0) return result;
  std::memcpy(result.text, s.text + (first - 1), static_cast<std::size_t>(n));
  result.length = static_cast<std::uint8_t>(n);
  return result;
}

template <std::size_t N, std::size_t M>
void PutText(ShortString<N>& dest, std::uint8_t destPos, std::uint8_t count,
             const ShortString<M>& src, std::uint8_t srcPos) {
  // The source is taken by value, so that a text may be put into itself.
  const ShortString<M> copy = src;
  const std::string_view from = copy.View();
  const int fromLength = static_cast<int>(from.size());
  const int end = destPos + count - 1;  // last position written
  const int capacity = static_cast<int>(N);
  if (static_cast<int>(dest.Size()) < end) {
    dest.length = static_cast<std::uint8_t>(std::min(end, capacity));
  }
  for (int j = 1; j <= count; ++j) {
    const int to = destPos + j - 1;
    if (to < 1) continue;
    if (to > capacity) break;
    const int at = srcPos + j - 1;
    dest.text[to - 1] =
        (at >= 1 && at <= fromLength) ? static_cast<std::uint8_t>(from[at - 1]) : ' ';
  }
}

template <std::size_t N>
void TrimRight(ShortString<N>& s) {
  std::size_t n = s.Size();
  while (n > 0 && s.text[n - 1] <= 32) --n;
  s.length = static_cast<std::uint8_t>(n);
}

template <std::size_t N>
void TimeText(Console& console, ShortString<N>& s) {
  static_assert(N >= 8, "HH:MM:SS takes 8 characters");
  console_detail::TimeDigits(console, s.text);
  s.length = 8;
}

template <std::size_t N>
void TimeText(const ClockReading& now, ShortString<N>& s) {
  static_assert(N >= 8, "HH:MM:SS takes 8 characters");
  console_detail::TimeDigitsOf(now, s.text);
  s.length = 8;
}

template <std::size_t N>
void DateText(Console& console, ShortString<N>& s) {
  static_assert(N >= 6, "YYMMDD takes 6 characters");
  console_detail::DateDigits(console, s.text);
  s.length = 6;
}

}  // namespace quirn

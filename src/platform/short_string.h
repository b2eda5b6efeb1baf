// Short strings: one length byte followed by a fixed number of character
// bytes, the byte image that records and files hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quirn {

template <std::size_t Capacity>
struct ShortString {
  static_assert(Capacity <= 255, "a length byte counts to 255");
  static constexpr std::size_t kCapacity = Capacity;

  std::uint8_t length = 0;
  std::uint8_t text[Capacity > 0 ? Capacity : 1] = {};

  // The significant characters; a length byte above the capacity (read from
  // a damaged file) counts as the capacity.
  std::size_t Size() const { return std::min<std::size_t>(length, Capacity); }
  std::string_view View() const { return {reinterpret_cast<const char*>(text), Size()}; }
  std::string Str() const { return std::string(View()); }
  // Takes `value` cut to the capacity; the tail beyond it is left alone.
  void Assign(std::string_view value) {
    std::size_t n = std::min(value.size(), Capacity);
    if (n > 0) std::memcpy(text, value.data(), n);
    length = static_cast<std::uint8_t>(n);
  }
  // Position p counted from 1; p must lie within the capacity.
  std::uint8_t& At(std::size_t p) { return text[p - 1]; }
  std::uint8_t At(std::size_t p) const { return text[p - 1]; }
};

// The general short string of the console routines, like Pascal's `string`.
using Text = ShortString<255>;

inline Text MakeText(std::string_view value) {
  Text t;
  t.Assign(value);
  return t;
}

template <std::size_t A, std::size_t B>
bool operator==(const ShortString<A>& a, const ShortString<B>& b) {
  return a.View() == b.View();
}

}  // namespace quirn

#include "encryptor/cipher.h"

#include <bit>
#include <cstring>

namespace quirn {

namespace {

// The masks apply to every byte alike, so the byte order of a word is
// irrelevant; the 8-byte loads and stores go to registers, not to a copy.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

inline std::uint64_t Load8(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void Store8(std::uint8_t* p, std::uint64_t word) { std::memcpy(p, &word, sizeof word); }

bool Refused(std::uint16_t length) { return length < 2 || length > kMaxCipherBlock; }

// Without a branch: a count of 0 (or 8, a full turn) shifts the other way
// by 8, which in int leaves nothing behind, so the byte stays as it was.
inline std::uint8_t RotateLeft(unsigned b, unsigned count) {
  count &= 7;
  return static_cast<std::uint8_t>((b << count) | (b >> (8 - count)));
}

inline std::uint8_t RotateRight(unsigned b, unsigned count) {
  count &= 7;
  return static_cast<std::uint8_t>((b >> count) | (b << (8 - count)));
}

// Kept within 1..64 even for a record filled by hand.
std::size_t CountLength(const KeySchedule& schedule) {
  if (schedule.countLength == 0) return 1;
  return schedule.countLength < kMaxRotationCounts ? schedule.countLength : kMaxRotationCounts;
}

}  // namespace

std::uint16_t SetKeyChars(KeySchedule& schedule, const std::uint8_t* characters,
                          std::size_t length) {
  if (length < kMinKeyLength) return kCipherRefused;
  std::size_t n = length < kMaxRotationCounts ? length : kMaxRotationCounts;
  for (std::size_t i = 0; i < n; ++i) {
    schedule.counts[i] = static_cast<std::uint8_t>(std::popcount(characters[i]));
  }
  schedule.countLength = static_cast<std::uint8_t>(n);
  schedule.mixMask = kMixMask;
  schedule.keepMask = static_cast<std::uint8_t>(~kMixMask);
  return kCipherDone;
}

std::uint16_t EncipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const std::size_t last = length - 1u;

  const std::uint8_t first = buffer[0] & mix;
  std::size_t i = 0;
  // Eight bytes a step while byte i + 8 is there to give its bits; the next
  // eight are loaded before the store, so every byte mixes with an original.
  const std::uint64_t mix8 = kEveryByte * mix;
  const std::uint64_t keep8 = kEveryByte * keep;
  for (; i + 8 < length; i += 8) {
    const std::uint64_t word = Load8(buffer + i);
    const std::uint64_t next = Load8(buffer + i + 1);
    Store8(buffer + i, (word & keep8) | (next & mix8));
  }
  for (; i < last; ++i) {
    buffer[i] = static_cast<std::uint8_t>((buffer[i] & keep) | (buffer[i + 1] & mix));
  }
  buffer[last] = static_cast<std::uint8_t>((buffer[last] & keep) | first);

  // Run by run of the schedule's length, so that the inner loop has no
  // index to wrap.
  const std::size_t n = CountLength(schedule);
  for (std::size_t at = 0; at < length; at += n) {
    const std::size_t run = length - at < n ? length - at : n;
    std::uint8_t* b = buffer + at;
    for (std::size_t k = 0; k < run; ++k) b[k] = RotateLeft(b[k], schedule.counts[k]);
  }
  return kCipherDone;
}

std::uint16_t DecipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const std::size_t last = length - 1u;

  const std::size_t n = CountLength(schedule);
  for (std::size_t at = 0; at < length; at += n) {
    const std::size_t run = length - at < n ? length - at : n;
    std::uint8_t* b = buffer + at;
    for (std::size_t k = 0; k < run; ++k) b[k] = RotateRight(b[k], schedule.counts[k]);
  }

  const std::uint8_t final = buffer[last] & mix;
  std::size_t i = last;
  // From the end, eight bytes a step (i - 7 to i) while byte i - 8 is there.
  const std::uint64_t mix8 = kEveryByte * mix;
  const std::uint64_t keep8 = kEveryByte * keep;
  for (; i >= 8; i -= 8) {
    const std::uint64_t word = Load8(buffer + i - 7);
    const std::uint64_t previous = Load8(buffer + i - 8);
    Store8(buffer + i - 7, (word & keep8) | (previous & mix8));
  }
  for (; i > 0; --i) {
    buffer[i] = static_cast<std::uint8_t>((buffer[i] & keep) | (buffer[i - 1] & mix));
  }
  buffer[0] = static_cast<std::uint8_t>((buffer[0] & keep) | final);
  return kCipherDone;
}

}  // namespace quirn

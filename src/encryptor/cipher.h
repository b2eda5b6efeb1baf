// The suite's own block cipher: each byte's bits under MixMask move one byte
// towards the start of the block, then every byte is rotated by a count taken
// from the key. Buffers are transformed in place; blocks are not chained.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/short_string.h"

namespace quirn {

constexpr std::uint16_t kCipherDone = 0;
constexpr std::uint16_t kCipherRefused = 41;

// The bit positions the mixing step moves (0, 2, 4 and 6). Sealed files and
// key files depend on it: it never changes.
constexpr std::uint8_t kMixMask = 0x55;
constexpr std::size_t kMaxRotationCounts = 64;
constexpr std::size_t kMinKeyLength = 8;
constexpr std::uint16_t kMaxCipherBlock = 16384;

struct KeySchedule {
  // One count (0..8) per key character used; the first countLength are live.
  // Before a key is accepted a block is mixed and not rotated.
  std::uint8_t counts[kMaxRotationCounts] = {};
  std::uint8_t countLength = 1;
  std::uint8_t mixMask = kMixMask;
  std::uint8_t keepMask = static_cast<std::uint8_t>(~kMixMask);
};

// Replaces the schedule when the key has at least 8 characters; a shorter key
// is refused with kCipherRefused and the schedule stays as it was. Only the
// first 64 characters count.
std::uint16_t SetKeyChars(KeySchedule& schedule, const std::uint8_t* characters,
                          std::size_t length);

template <std::size_t N>
std::uint16_t SetKey(KeySchedule& schedule, const ShortString<N>& key) {
  return SetKeyChars(schedule, key.text, key.Size());
}

// Both refuse (kCipherRefused, buffer untouched) a length of 0 or 1, which
// cannot be mixed, and one above 16384.
// Both run the fastest pass that this processor has.
std::uint16_t EncipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length);
std::uint16_t DecipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length);

// The implementations of a pass, all giving the same bytes: plain C++ for any
// processor, and x86 vector code, chosen at run time by what the processor has.
enum class CipherPass : std::uint8_t { kPlain, kSse2, kAvx2 };
constexpr CipherPass kCipherPasses[] = {CipherPass::kPlain, CipherPass::kSse2, CipherPass::kAvx2};

bool CipherPassAvailable(CipherPass pass);
CipherPass FastestCipherPass();
// As EncipherBlock and DecipherBlock, with the given pass (the plain one where
// the processor lacks it).
std::uint16_t EncipherBlockWith(CipherPass pass, const KeySchedule& schedule, std::uint8_t* buffer,
                                std::uint16_t length);
std::uint16_t DecipherBlockWith(CipherPass pass, const KeySchedule& schedule, std::uint8_t* buffer,
                                std::uint16_t length);

// A schedule made ready for many blocks: the vector passes' rotation masks
// worked out once, not again at every block. Byte i of a mask is 0xFF where
// the count of position i mod period has that bit.
constexpr std::size_t kRotationMaskSpan = 128;
struct RotationMasks {
  alignas(32) std::uint8_t by1[kRotationMaskSpan] = {};
  alignas(32) std::uint8_t by2[kRotationMaskSpan] = {};
  alignas(32) std::uint8_t by4[kRotationMaskSpan] = {};
  std::size_t period = 1;
};
struct PreparedSchedule {
  KeySchedule schedule;
  CipherPass pass = CipherPass::kPlain;  // the plain one where the processor lacks it
  RotationMasks masks;
};
void PrepareSchedule(CipherPass pass, const KeySchedule& schedule, PreparedSchedule& prepared);
// As EncipherBlockWith and DecipherBlockWith with the prepared pass and schedule.
std::uint16_t EncipherPrepared(const PreparedSchedule& prepared, std::uint8_t* buffer,
                               std::uint16_t length);
std::uint16_t DecipherPrepared(const PreparedSchedule& prepared, std::uint8_t* buffer,
                               std::uint16_t length);

}  // namespace quirn

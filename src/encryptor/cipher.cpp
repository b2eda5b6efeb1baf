#include "encryptor/cipher.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIRN_CIPHER_X86 1
#endif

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

// ---- The plain pass: any processor -----------------------------------------

void MixForwardPlain(std::uint8_t* buffer, std::size_t length, std::uint8_t mix,
                     std::uint8_t keep) {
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
}

// The bytes a backward mix's wider steps left, from i down to 1, and byte 0,
// which takes the last byte's bits (`final`).
inline void MixBackwardTail(std::uint8_t* buffer, std::size_t i, std::uint8_t mix,
                            std::uint8_t keep, std::uint8_t final) {
  for (; i > 0; --i) {
    buffer[i] = static_cast<std::uint8_t>((buffer[i] & keep) | (buffer[i - 1] & mix));
  }
  buffer[0] = static_cast<std::uint8_t>((buffer[0] & keep) | final);
}

void MixBackwardPlain(std::uint8_t* buffer, std::size_t length, std::uint8_t mix,
                      std::uint8_t keep) {
  const std::size_t last = length - 1u;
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
  MixBackwardTail(buffer, i, mix, keep, final);
}

// Run by run of the schedule's length, so that the inner loop has no index
// to wrap; bytes from `from` on, the first of them at schedule position `at`.
template <bool kLeft>
void RotatePlain(const KeySchedule& schedule, std::uint8_t* buffer, std::size_t from,
                 std::size_t length, std::size_t at) {
  const std::size_t n = CountLength(schedule);
  std::size_t i = from;
  while (i < length) {
    const std::size_t run = length - i < n - at ? length - i : n - at;
    for (std::size_t k = 0; k < run; ++k) {
      buffer[i + k] = kLeft ? RotateLeft(buffer[i + k], schedule.counts[at + k])
                            : RotateRight(buffer[i + k], schedule.counts[at + k]);
    }
    i += run;
    at = 0;
  }
}

void EncipherPlain(const KeySchedule& schedule, std::uint8_t* buffer, std::size_t length) {
  MixForwardPlain(buffer, length, schedule.mixMask, schedule.keepMask);
  RotatePlain<true>(schedule, buffer, 0, length, 0);
}

void DecipherPlain(const KeySchedule& schedule, std::uint8_t* buffer, std::size_t length) {
  RotatePlain<false>(schedule, buffer, 0, length, 0);
  MixBackwardPlain(buffer, length, schedule.mixMask, schedule.keepMask);
}

#ifdef QUIRN_CIPHER_X86

// ---- Vector passes ------------------------------------------------------------
// The count of byte i is counts[i mod n]. Laid out again and again over a
// span of `period` bytes (a multiple of n, at least one vector) plus one
// vector, the counts of any vector start at a plain offset, which wraps at
// the period. A rotation by c is a rotation by 1, 2 and 4 where c has those
// bits; each step is chosen byte by byte by a mask of 0xFF or 0.
constexpr std::size_t kVectorBytes = 32;
static_assert(kRotationMaskSpan >= (kVectorBytes + kMaxRotationCounts) + kVectorBytes,
              "a period (below 32 + 64 bytes) and one vector beyond it");

void PrepareMasks(const KeySchedule& schedule, RotationMasks& masks) {
  const std::size_t n = CountLength(schedule);
  std::size_t period = n;
  while (period < kVectorBytes) period += n;
  masks.period = period;
  alignas(32) std::uint8_t counts[kRotationMaskSpan];
  std::memcpy(counts, schedule.counts, n);
  // Doubling keeps the pattern, as every copy starts at a multiple of n.
  for (std::size_t filled = n; filled < kRotationMaskSpan; filled *= 2) {
    const std::size_t more =
        filled < kRotationMaskSpan - filled ? filled : kRotationMaskSpan - filled;
    std::memcpy(counts + filled, counts, more);
  }
  for (std::size_t k = 0; k < kRotationMaskSpan; ++k) {
    masks.by1[k] = (counts[k] & 1) ? 0xFF : 0;
    masks.by2[k] = (counts[k] & 2) ? 0xFF : 0;
    masks.by4[k] = (counts[k] & 4) ? 0xFF : 0;
  }
}

// The schedule position of the byte at offset `pos` of the mask span.
inline std::size_t CountIndex(const KeySchedule& schedule, std::size_t pos) {
  return pos % CountLength(schedule);
}

// The bytes a vector encipher left, from i (at offset `pos` of the mask
// span) to the last, mixed and rotated one by one; the last takes the first
// byte's bits (`first`).
inline void MixAndRotateTail(const KeySchedule& schedule, std::uint8_t* buffer, std::size_t i,
                             std::size_t last, std::size_t pos, std::uint8_t first) {
  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const std::size_t n = CountLength(schedule);
  std::size_t at = CountIndex(schedule, pos);
  for (; i < last; ++i) {
    buffer[i] = RotateLeft((buffer[i] & keep) | (buffer[i + 1] & mix), schedule.counts[at]);
    if (++at == n) at = 0;
  }
  buffer[last] = RotateLeft((buffer[last] & keep) | first, schedule.counts[at]);
}

// SSE2, which every x86-64 processor has: 16 bytes a step.

inline __m128i Pick128(__m128i keepThis, __m128i takeThis, __m128i mask) {
  return _mm_xor_si128(keepThis, _mm_and_si128(_mm_xor_si128(keepThis, takeThis), mask));
}

inline __m128i RotateBytes128(__m128i x, int left, std::uint8_t lowMask) {
  // 16-bit shifts move bits across the byte border; the masks cut them off.
  const __m128i low = _mm_set1_epi8(static_cast<char>(lowMask));
  const __m128i high = _mm_set1_epi8(static_cast<char>(~lowMask));
  const __m128i up = _mm_sll_epi16(x, _mm_cvtsi32_si128(left));
  const __m128i down = _mm_srl_epi16(x, _mm_cvtsi32_si128(8 - left));
  return _mm_or_si128(_mm_and_si128(up, high), _mm_and_si128(down, low));
}

inline __m128i RotateLeft128(__m128i x, const RotationMasks& m, std::size_t pos) {
  const auto mask = [&](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
  };
  x = Pick128(x, RotateBytes128(x, 1, 0x01), mask(m.by1));
  x = Pick128(x, RotateBytes128(x, 2, 0x03), mask(m.by2));
  return Pick128(x, RotateBytes128(x, 4, 0x0F), mask(m.by4));
}

inline __m128i RotateRight128(__m128i x, const RotationMasks& m, std::size_t pos) {
  const auto mask = [&](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
  };
  x = Pick128(x, RotateBytes128(x, 7, 0x7F), mask(m.by1));
  x = Pick128(x, RotateBytes128(x, 6, 0x3F), mask(m.by2));
  return Pick128(x, RotateBytes128(x, 4, 0x0F), mask(m.by4));
}

void EncipherSse2(const KeySchedule& schedule, const RotationMasks& masks, std::uint8_t* buffer,
                  std::size_t length) {
  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const __m128i mix16 = _mm_set1_epi8(static_cast<char>(mix));
  const __m128i keep16 = _mm_set1_epi8(static_cast<char>(keep));
  const std::size_t last = length - 1u;
  const std::uint8_t first = buffer[0] & mix;
  // Mixed and rotated in one pass; the next bytes are loaded before the
  // store, so every byte mixes with an original.
  std::size_t i = 0;
  std::size_t pos = 0;
  for (; i + 16 < length; i += 16) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i + 1));
    const __m128i mixed = _mm_or_si128(_mm_and_si128(word, keep16), _mm_and_si128(next, mix16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + i), RotateLeft128(mixed, masks, pos));
    pos += 16;
    if (pos >= masks.period) pos -= masks.period;
  }
  MixAndRotateTail(schedule, buffer, i, last, pos, first);
}

void DecipherSse2(const KeySchedule& schedule, const RotationMasks& masks, std::uint8_t* buffer,
                  std::size_t length) {
  std::size_t i = 0;
  std::size_t pos = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i* p = reinterpret_cast<__m128i*>(buffer + i);
    _mm_storeu_si128(p, RotateRight128(_mm_loadu_si128(p), masks, pos));
    pos += 16;
    if (pos >= masks.period) pos -= masks.period;
  }
  RotatePlain<false>(schedule, buffer, i, length, CountIndex(schedule, pos));

  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const __m128i mix16 = _mm_set1_epi8(static_cast<char>(mix));
  const __m128i keep16 = _mm_set1_epi8(static_cast<char>(keep));
  const std::size_t last = length - 1u;
  const std::uint8_t final = buffer[last] & mix;
  // From the end, 16 bytes a step (i - 15 to i) while byte i - 16 is there.
  i = last;
  for (; i >= 16; i -= 16) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i - 15));
    const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + i - 15),
                     _mm_or_si128(_mm_and_si128(word, keep16), _mm_and_si128(previous, mix16)));
  }
  MixBackwardTail(buffer, i, mix, keep, final);
}

// AVX2, where the processor has it: 32 bytes a step.
#define QUIRN_AVX2 __attribute__((target("avx2")))

QUIRN_AVX2 inline __m256i RotateBytes256(__m256i x, int left, std::uint8_t lowMask) {
  const __m256i low = _mm256_set1_epi8(static_cast<char>(lowMask));
  const __m256i high = _mm256_set1_epi8(static_cast<char>(~lowMask));
  const __m256i up = _mm256_sll_epi16(x, _mm_cvtsi32_si128(left));
  const __m256i down = _mm256_srl_epi16(x, _mm_cvtsi32_si128(8 - left));
  return _mm256_or_si256(_mm256_and_si256(up, high), _mm256_and_si256(down, low));
}

QUIRN_AVX2 inline __m256i Mask256(const std::uint8_t* masks, std::size_t pos) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + pos));
}

QUIRN_AVX2 inline __m256i RotateLeft256(__m256i x, const RotationMasks& m, std::size_t pos) {
  // By one: the byte doubled, plus one where its top bit was set.
  const __m256i byOne =
      _mm256_sub_epi8(_mm256_add_epi8(x, x), _mm256_cmpgt_epi8(_mm256_setzero_si256(), x));
  x = _mm256_blendv_epi8(x, byOne, Mask256(m.by1, pos));
  x = _mm256_blendv_epi8(x, RotateBytes256(x, 2, 0x03), Mask256(m.by2, pos));
  return _mm256_blendv_epi8(x, RotateBytes256(x, 4, 0x0F), Mask256(m.by4, pos));
}

QUIRN_AVX2 inline __m256i RotateRight256(__m256i x, const RotationMasks& m, std::size_t pos) {
  x = _mm256_blendv_epi8(x, RotateBytes256(x, 7, 0x7F), Mask256(m.by1, pos));
  x = _mm256_blendv_epi8(x, RotateBytes256(x, 6, 0x3F), Mask256(m.by2, pos));
  return _mm256_blendv_epi8(x, RotateBytes256(x, 4, 0x0F), Mask256(m.by4, pos));
}

QUIRN_AVX2 void EncipherAvx2(const KeySchedule& schedule, const RotationMasks& masks,
                             std::uint8_t* buffer, std::size_t length) {
  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const __m256i mix32 = _mm256_set1_epi8(static_cast<char>(mix));
  const __m256i keep32 = _mm256_set1_epi8(static_cast<char>(keep));
  const std::size_t last = length - 1u;
  const std::uint8_t first = buffer[0] & mix;
  std::size_t i = 0;
  std::size_t pos = 0;
  for (; i + 32 < length; i += 32) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i + 1));
    const __m256i mixed =
        _mm256_or_si256(_mm256_and_si256(word, keep32), _mm256_and_si256(next, mix32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer + i), RotateLeft256(mixed, masks, pos));
    pos += 32;
    if (pos >= masks.period) pos -= masks.period;
  }
  MixAndRotateTail(schedule, buffer, i, last, pos, first);
}

QUIRN_AVX2 void DecipherAvx2(const KeySchedule& schedule, const RotationMasks& masks,
                             std::uint8_t* buffer, std::size_t length) {
  std::size_t i = 0;
  std::size_t pos = 0;
  for (; i + 32 <= length; i += 32) {
    __m256i* p = reinterpret_cast<__m256i*>(buffer + i);
    _mm256_storeu_si256(p, RotateRight256(_mm256_loadu_si256(p), masks, pos));
    pos += 32;
    if (pos >= masks.period) pos -= masks.period;
  }
  RotatePlain<false>(schedule, buffer, i, length, CountIndex(schedule, pos));

  const std::uint8_t mix = schedule.mixMask;
  const std::uint8_t keep = schedule.keepMask;
  const __m256i mix32 = _mm256_set1_epi8(static_cast<char>(mix));
  const __m256i keep32 = _mm256_set1_epi8(static_cast<char>(keep));
  const std::size_t last = length - 1u;
  const std::uint8_t final = buffer[last] & mix;
  i = last;
  for (; i >= 32; i -= 32) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i - 31));
    const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buffer + i - 32));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(buffer + i - 31),
        _mm256_or_si256(_mm256_and_si256(word, keep32), _mm256_and_si256(previous, mix32)));
  }
  MixBackwardTail(buffer, i, mix, keep, final);
}

#endif  // QUIRN_CIPHER_X86

}  // namespace

bool CipherPassAvailable(CipherPass pass) {
  switch (pass) {
    case CipherPass::kPlain: return true;
#ifdef QUIRN_CIPHER_X86
    case CipherPass::kSse2: return __builtin_cpu_supports("sse2");
    case CipherPass::kAvx2: return __builtin_cpu_supports("avx2");
#else
    case CipherPass::kSse2:
    case CipherPass::kAvx2: return false;
#endif
  }
  return false;
}

CipherPass FastestCipherPass() {
  if (CipherPassAvailable(CipherPass::kAvx2)) return CipherPass::kAvx2;
  if (CipherPassAvailable(CipherPass::kSse2)) return CipherPass::kSse2;
  return CipherPass::kPlain;
}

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

void PrepareSchedule(CipherPass pass, const KeySchedule& schedule, PreparedSchedule& prepared) {
  prepared.schedule = schedule;
  prepared.pass = CipherPassAvailable(pass) ? pass : CipherPass::kPlain;
#ifdef QUIRN_CIPHER_X86
  if (prepared.pass != CipherPass::kPlain) PrepareMasks(schedule, prepared.masks);
#endif
}

std::uint16_t EncipherPrepared(const PreparedSchedule& prepared, std::uint8_t* buffer,
                               std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  switch (prepared.pass) {
#ifdef QUIRN_CIPHER_X86
    case CipherPass::kAvx2: EncipherAvx2(prepared.schedule, prepared.masks, buffer, length); break;
    case CipherPass::kSse2: EncipherSse2(prepared.schedule, prepared.masks, buffer, length); break;
#endif
    default: EncipherPlain(prepared.schedule, buffer, length); break;
  }
  return kCipherDone;
}

std::uint16_t DecipherPrepared(const PreparedSchedule& prepared, std::uint8_t* buffer,
                               std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  switch (prepared.pass) {
#ifdef QUIRN_CIPHER_X86
    case CipherPass::kAvx2: DecipherAvx2(prepared.schedule, prepared.masks, buffer, length); break;
    case CipherPass::kSse2: DecipherSse2(prepared.schedule, prepared.masks, buffer, length); break;
#endif
    default: DecipherPlain(prepared.schedule, buffer, length); break;
  }
  return kCipherDone;
}

std::uint16_t EncipherBlockWith(CipherPass pass, const KeySchedule& schedule, std::uint8_t* buffer,
                                std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  PreparedSchedule prepared;
  PrepareSchedule(pass, schedule, prepared);
  return EncipherPrepared(prepared, buffer, length);
}

std::uint16_t DecipherBlockWith(CipherPass pass, const KeySchedule& schedule, std::uint8_t* buffer,
                                std::uint16_t length) {
  if (Refused(length)) return kCipherRefused;
  PreparedSchedule prepared;
  PrepareSchedule(pass, schedule, prepared);
  return DecipherPrepared(prepared, buffer, length);
}

std::uint16_t EncipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length) {
  return EncipherBlockWith(FastestCipherPass(), schedule, buffer, length);
}

std::uint16_t DecipherBlock(const KeySchedule& schedule, std::uint8_t* buffer,
                            std::uint16_t length) {
  return DecipherBlockWith(FastestCipherPass(), schedule, buffer, length);
}

}  // namespace quirn

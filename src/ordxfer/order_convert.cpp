// Converting orders a whole job at a time: every byte of a job is either the
// order's byte in the same field (a text byte within the new length, or a
// length cut to the capacity), a fixed one (the time window, the record's
// end), or the job before's. With AVX2 that is a few vector blends a job.
#include "ordxfer/ordxfer.h"

#include <cstddef>
#include <cstring>

#include "schedule/frequency.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUIRN_ORDER_X86 1
#endif

namespace quirn {

namespace {

#ifdef QUIRN_ORDER_X86

// The job is made in four vectors of 32 bytes, at these offsets of the
// record (the last overlaps the third, whose bytes it repeats).
constexpr int kChunks = 4;
constexpr int kChunkAt[kChunks] = {0, 32, 64, 91};

// Where each byte of a job comes from. The job's bytes are the order's, in
// the same places up to the frequency and 10 places on after it, where the
// time window (two texts of 5 bytes) comes between.
enum Source : std::uint8_t { kText, kLength, kFixed, kDayMask };
constexpr int kFieldCount = 7;  // description .. command path, in order
constexpr int kCaps[kFieldCount] = {30, 10, 6, 6, 6, 6, 39};
constexpr int kJobFieldAt[kFieldCount] = {0, 31, 52, 59, 66, 73, 80};
constexpr int kWindowAt = 42;  // start time then end time, 5 bytes each
static_assert(offsetof(JobRecord, frequency) == 31 && offsetof(JobRecord, startTime) == kWindowAt &&
                  offsetof(JobRecord, lastRunDate) == 52 &&
                  offsetof(JobRecord, commandPath) == 80 && offsetof(JobRecord, dayMask) == 120,
              "the job's layout as the tables take it");
static_assert(offsetof(OrderRecord, lastRunDate) == kWindowAt &&
                  offsetof(OrderRecord, dayMask) == 110,
              "the order's bytes lie 10 places before the job's after the window");

struct ByteRule {
  Source source = kFixed;
  std::int8_t field = -1;
  std::int8_t position = -1;  // 0-based within the text
};

constexpr ByteRule RuleOf(int i) {
  ByteRule rule;
  for (int f = 0; f < kFieldCount; ++f) {
    if (i == kJobFieldAt[f]) {
      rule.source = kLength;
      rule.field = static_cast<std::int8_t>(f);
    } else if (i > kJobFieldAt[f] && i <= kJobFieldAt[f] + kCaps[f]) {
      rule.source = kText;
      rule.field = static_cast<std::int8_t>(f);
      rule.position = static_cast<std::int8_t>(i - kJobFieldAt[f] - 1);
    }
  }
  if (i == 120) rule.source = kDayMask;
  return rule;
}

// Every constant of one vector of a job, for an order with and without the
// all-day window.
struct ChunkTables {
  alignas(32) std::uint8_t position[kChunks][32];  // text position, 0xFF (-1) where taken whole
  alignas(32) std::uint8_t field[kFieldCount][kChunks][32];  // 0xFF where a text of field f lies
  alignas(32) std::uint8_t cap[kChunks][32];                 // a length byte's capacity, else 0xFF
  alignas(
      32) std::uint8_t fromLow[kChunks][32];  // 0xFF where the order bytes come from the load at i
  alignas(32) std::uint8_t fixedMask[2][kChunks][32];  // 0xFF where the value is fixed
  alignas(32) std::uint8_t fixedValue[2][kChunks][32];
  constexpr ChunkTables() : position(), field(), cap(), fromLow(), fixedMask(), fixedValue() {
    static_assert(kAllDayWindowStart.size() == 4 && kAllDayWindowEnd.size() == 4,
                  "both times fill their field");
    for (int c = 0; c < kChunks; ++c) {
      for (int k = 0; k < 32; ++k) {
        const int i = kChunkAt[c] + k;
        const ByteRule rule = RuleOf(i);
        position[c][k] = rule.source == kText ? static_cast<std::uint8_t>(rule.position) : 0xFF;
        if (rule.source == kText) field[rule.field][c][k] = 0xFF;
        cap[c][k] = rule.source == kLength ? static_cast<std::uint8_t>(kCaps[rule.field]) : 0xFF;
        fromLow[c][k] = i < kWindowAt ? 0xFF : 0;
        for (int allDay = 0; allDay < 2; ++allDay) {
          std::uint8_t value = 0;
          bool fixed = true;
          if (i >= kWindowAt && i < kWindowAt + 10) {
            const int k5 = (i - kWindowAt) % 5;
            const std::string_view time = allDay == 0         ? std::string_view("    ")
                                          : i - kWindowAt < 5 ? kAllDayWindowStart
                                                              : kAllDayWindowEnd;
            value = k5 == 0 ? 4 : static_cast<std::uint8_t>(time[static_cast<std::size_t>(k5 - 1)]);
          } else if (i == 121) {
            value = 13;
          } else if (i == 122) {
            value = 10;
          } else if (i == 120 && allDay == 1) {
            value = kMondayToFriday;
          } else {
            fixed = false;
          }
          fixedMask[allDay][c][k] = fixed ? 0xFF : 0;
          fixedValue[allDay][c][k] = value;
        }
      }
    }
  }
};
constexpr ChunkTables kTables;

// Whether field f has a text byte in chunk c: the others cost nothing.
constexpr bool FieldInChunk(int f, int c) {
  for (int k = 0; k < 32; ++k) {
    if (kTables.field[f][c][k] != 0) return true;
  }
  return false;
}

#define QUIRN_AVX2 __attribute__((target("avx2")))

QUIRN_AVX2 inline __m256i Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Whether the frequency's first n bytes hold the all-day word anywhere.
QUIRN_AVX2 inline bool HoldsAllDayWord(const std::uint8_t* text, unsigned n) {
  static_assert(kAllDayWindowWord.size() == 4, "the word is matched four bytes at once");
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  __m128i found = _mm_cmpeq_epi8(v, _mm_set1_epi8(kAllDayWindowWord[0]));
  found = _mm_and_si128(found,
                        _mm_srli_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kAllDayWindowWord[1])), 1));
  found = _mm_and_si128(found,
                        _mm_srli_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kAllDayWindowWord[2])), 2));
  found = _mm_and_si128(found,
                        _mm_srli_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kAllDayWindowWord[3])), 3));
  const unsigned starts = static_cast<unsigned>(_mm_movemask_epi8(found));
  // A match at `at` counts when it ends within the text: at + 4 <= n.
  const unsigned valid = n >= 4 ? (1u << (n - 3)) - 1u : 0u;
  return (starts & valid) != 0;
}

// Each byte of chunk C given the length of the text it lies in, 0 elsewhere.
template <int C, int F = 0>
QUIRN_AVX2 inline __m256i FieldLengths(const __m256i (&lengths)[kFieldCount]) {
  if constexpr (F == kFieldCount) {
    return _mm256_setzero_si256();
  } else if constexpr (FieldInChunk(F, C)) {
    return _mm256_or_si256(_mm256_and_si256(lengths[F], Load(kTables.field[F][C])),
                           FieldLengths<C, F + 1>(lengths));
  } else {
    return FieldLengths<C, F + 1>(lengths);
  }
}

template <int C>
QUIRN_AVX2 inline void MakeChunk(const std::uint8_t* order, const __m256i (&lengths)[kFieldCount],
                                 int allDay, std::uint8_t* kept, std::uint8_t* job) {
  constexpr int at = kChunkAt[C];
  __m256i value;
  if constexpr (at + 32 <= kWindowAt) {
    value = Load(order + at);
  } else if constexpr (at >= kWindowAt) {
    value = Load(order + at - 10);
  } else {
    const __m256i fromLow = Load(kTables.fromLow[C]);
    value = _mm256_or_si256(_mm256_and_si256(Load(order + at), fromLow),
                            _mm256_andnot_si256(fromLow, Load(order + at - 10)));
  }
  value = _mm256_min_epu8(value, Load(kTables.cap[C]));
  const __m256i fixedMask = Load(kTables.fixedMask[allDay][C]);
  value = _mm256_or_si256(_mm256_andnot_si256(fixedMask, value),
                          _mm256_and_si256(fixedMask, Load(kTables.fixedValue[allDay][C])));
  const __m256i take = _mm256_cmpgt_epi8(FieldLengths<C>(lengths), Load(kTables.position[C]));
  const __m256i old = _mm256_load_si256(reinterpret_cast<const __m256i*>(kept));
  const __m256i made = _mm256_xor_si256(old, _mm256_and_si256(_mm256_xor_si256(old, value), take));
  _mm256_store_si256(reinterpret_cast<__m256i*>(kept), made);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(job + at), made);
}

QUIRN_AVX2 void ConvertWide(OrderConverter& converter, const OrderRecord& order, JobRecord& job) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(&order);
  const std::uint8_t lengthBytes[kFieldCount] = {order.description.length, order.frequency.length,
                                                 order.lastRunDate.length, order.lastRunTime.length,
                                                 order.nextRunDate.length, order.nextRunTime.length,
                                                 order.commandPath.length};
  __m256i lengths[kFieldCount];
  unsigned frequencyLength = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    const unsigned n = lengthBytes[f] < kCaps[f] ? lengthBytes[f] : static_cast<unsigned>(kCaps[f]);
    if (f == 1) frequencyLength = n;
    lengths[f] = _mm256_set1_epi8(static_cast<char>(n));
  }
  const int allDay = HoldsAllDayWord(order.frequency.text, frequencyLength) ? 1 : 0;
  auto* out = reinterpret_cast<std::uint8_t*>(&job);
  auto& kept = converter.chunks;
  // The bytes that the last two chunks both cover are made alike by both.
  MakeChunk<0>(in, lengths, allDay, kept[0], out);
  MakeChunk<1>(in, lengths, allDay, kept[1], out);
  MakeChunk<2>(in, lengths, allDay, kept[2], out);
  MakeChunk<3>(in, lengths, allDay, kept[3], out);
}

#endif  // QUIRN_ORDER_X86

}  // namespace

bool WideConversionAvailable() {
#ifdef QUIRN_ORDER_X86
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void StartConverting(OrderConverter& converter, bool wide) {
  std::memset(static_cast<void*>(&converter), 0, sizeof converter);
  converter.wide = wide && WideConversionAvailable();
}

void ConvertNext(OrderConverter& converter, const OrderRecord& order, JobRecord& job) {
#ifdef QUIRN_ORDER_X86
  if (converter.wide) {
    ConvertWide(converter, order, job);
    return;
  }
#endif
  ConvertOrder(order, converter.last);
  std::memcpy(static_cast<void*>(&job), &converter.last, sizeof job);
}

}  // namespace quirn

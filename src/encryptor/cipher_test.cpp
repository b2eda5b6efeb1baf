/*
 * Checks the block cipher from three sides: blocks with answers worked out by hand, deciphering as
 * the inverse of enciphering, and the vector passes giving the same bytes as the plain one.
 * Helpers turn a key text into a schedule, or build schedules directly, and the tests feed these
 * with a pass and a buffer to the cipher calls, which change the buffer in place; so each
 * comparison needs a copy made beforehand. Random bytes come from generators with fixed seeds,
 * which makes a failure repeatable. A pass that the processor lacks falls back to the plain one,
 * so tests that must exercise a given pass ask first whether it is available.
 */
#include "encryptor/cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace quirn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a view, so a std::string holding zero bytes keeps its full length, while a bare literal
// would stop at its first zero. The capacity of 255 leaves room for keys beyond the 64 characters
// that a schedule uses.
ShortString<255> Key(std::string_view text) {
  ShortString<255> key;
  key.Assign(text);
  return key;
}

// A refused key is reported with its text, but the caller goes on with the default schedule: one
// count of 0, which mixes and does not rotate. ASSERT_EQ cannot be used here, because it needs a
// function returning void.
KeySchedule ScheduleOf(std::string_view text) {
  KeySchedule schedule;
  EXPECT_EQ(SetKey(schedule, Key(text)), kCipherDone) << text;
  return schedule;
}

// Copies only the live counts, so comparing two results compares the lengths as well and ignores
// the array's unused tail.
Bytes Counts(const KeySchedule& s) { return Bytes(s.counts, s.counts + s.countLength); }

// Worked out on paper: mix (bits 0, 2, 4, 6 of each byte from the next one,
// the first byte's to the last), then rotate left by the key character's bit
// count. "ABCDEFGH" gives counts 2 2 3 2 3 3 4 2; "password" 3 3 5 5 6 6 4 3;
// 0xFF and 0x00 characters give 8 and 0, no rotation at all.
struct KnownAnswer {
  const char* name;
  std::string key;
  // How often the block is enciphered to get from plain to sealed, and then deciphered to get
  // back.
  int times;
  Bytes plain;
  Bytes sealed;
};

// The first row in steps: 01 02 03 mixes to 00 03 03, since byte 1 keeps 02 and takes 01 from byte
// 2, and byte 2 keeps 02 and takes 01 from byte 0. Rotating by 2, 2 and 3 gives 00 0C 18. Keys
// with zero bytes need a std::string with an explicit length, or they would end early and be
// refused as too short.
const KnownAnswer kKnownAnswers[] = {
    {"three bytes", "ABCDEFGH", 1, {0x01, 0x02, 0x03}, {0x00, 0x0C, 0x18}},
    {"three bytes twice", "ABCDEFGH", 2, {0x01, 0x02, 0x03}, {0x10, 0x60, 0x40}},
    {"two bytes swap mixed bits", "ABCDEFGH", 1, {0x0F, 0xF0}, {0x69, 0x96}},
    {"mixing alone", std::string(8, '\xFF'), 1, {0x0F, 0xF0}, {0x5A, 0xA5}},
    {"mixing alone, zero counts", std::string(8, '\0'), 1, {0x0F, 0xF0}, {0x5A, 0xA5}},
    {"four bytes", "password", 1, {0xDE, 0xAD, 0xBE, 0xEF}, {0x7C, 0xE5, 0xFD, 0xDF}},
    // Bytes i * 0x11: both nibbles mix alike, (i & 0xA) | ((i + 1) & 0x5).
    {"twelve bytes, mixing alone",
     std::string(8, '\xFF'),
     1,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB},
     {0x11, 0x00, 0x33, 0x66, 0x55, 0x44, 0x77, 0x22, 0x99, 0x88, 0xBB, 0xAA}},
    {"twelve bytes",
     "ABCDEFGH",
     1,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB},
     {0x44, 0x00, 0x99, 0x99, 0xAA, 0x22, 0x77, 0x88, 0x66, 0x22, 0xDD, 0xAA}},
    {"seventeen bytes, mixing alone",
     std::string(8, '\0'),
     1,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
      0xFF, 0x5A},
     {0x11, 0x00, 0x33, 0x66, 0x55, 0x44, 0x77, 0x22, 0x99, 0x88, 0xBB, 0xEE, 0xDD, 0xCC, 0xFF,
      0xFA, 0x0A}},
    {"counts start again after the key",
     std::string("\x01\0\0\0\0\0\0\0", 8),
     1,
     Bytes(10, 0x80),
     {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x80}},
};

// The result becomes part of parameterized test names, so it must hold letters, digits or
// underscores only and differ from pass to pass. Leaving out a default case lets a compiler warn
// when an enumerator is added and not named here.
std::string PassName(CipherPass pass) {
  switch (pass) {
    case CipherPass::kPlain: return "Plain";
    case CipherPass::kSse2: return "Sse2";
    case CipherPass::kAvx2: return "Avx2";
  }
  return "Unknown";
}

// Every pass this processor can run; the plain one always.
std::vector<CipherPass> PassesHere() {
  std::vector<CipherPass> passes;
  for (CipherPass pass : kCipherPasses) {
    if (CipherPassAvailable(pass)) passes.push_back(pass);
  }
  return passes;
}

TEST(Cipher, KnownAnswers) {
  // Each available pass is held to the hand-worked bytes themselves, so a mistake shared by all
  // passes would still show.
  for (CipherPass pass : PassesHere()) {
    for (const KnownAnswer& c : kKnownAnswers) {
      SCOPED_TRACE(PassName(pass) + ": " + c.name);
      KeySchedule schedule = ScheduleOf(c.key);
      Bytes b = c.plain;
      for (int t = 0; t < c.times; ++t) {
        ASSERT_EQ(EncipherBlockWith(pass, schedule, b.data(), static_cast<std::uint16_t>(b.size())),
                  kCipherDone);
      }
      EXPECT_EQ(b, c.sealed);
      // Deciphering starts from the bytes just produced, not from c.sealed, so a wrong sealed
      // block can still show whether the two directions agree.
      for (int t = 0; t < c.times; ++t) {
        ASSERT_EQ(DecipherBlockWith(pass, schedule, b.data(), static_cast<std::uint16_t>(b.size())),
                  kCipherDone);
      }
      EXPECT_EQ(b, c.plain);
    }
  }
}

TEST(Cipher, ThePlainPassIsAlwaysThereAndTheDefaultIsOneThatIs) {
  EXPECT_TRUE(CipherPassAvailable(CipherPass::kPlain));
  EXPECT_TRUE(CipherPassAvailable(FastestCipherPass()));
#if defined(__x86_64__)
  EXPECT_TRUE(CipherPassAvailable(CipherPass::kSse2)) << "every x86-64 processor has SSE2";
#endif
}

TEST(Cipher, KeyLengthDecidesWhetherTheScheduleIsReplaced) {
  KeySchedule schedule = ScheduleOf("ABCDEFGH");
  // Counts copies, so this stays as it was even if a refused key were to alter the schedule.
  const Bytes before = Counts(schedule);

  // Seven characters, one below the minimum of 8.
  EXPECT_EQ(SetKey(schedule, Key("ABCDEFG")), kCipherRefused);
  EXPECT_EQ(SetKey(schedule, Key("")), kCipherRefused);
  EXPECT_EQ(Counts(schedule), before) << "a refused key leaves the schedule in force";

  EXPECT_EQ(SetKey(schedule, Key("password")), kCipherDone);
  EXPECT_EQ(Counts(schedule), (Bytes{3, 3, 5, 5, 6, 6, 4, 3}));
  // A new key changes the counts only; the two masks stay complements, 0x55 and 0xAA, so each bit
  // is either moved or kept.
  EXPECT_EQ(schedule.mixMask, 0x55);
  EXPECT_EQ(schedule.keepMask, 0xAA);
}

TEST(Cipher, OnlyTheFirst64CharactersCount) {
  std::string seventy(70, 'a');
  KeySchedule a = ScheduleOf(seventy);
  EXPECT_EQ(a.countLength, 64);

  std::string differsLate = seventy;
  // Indexes 64 and 69 are the 65th and 70th characters. 'a' has three bits set, 0xFF eight and
  // 0x00 none, so either change would alter a count if it were used.
  differsLate[64] = '\xFF';
  differsLate[69] = '\0';
  EXPECT_EQ(Counts(ScheduleOf(differsLate)), Counts(a));

  std::string differsAt64 = seventy;
  // Index 63 is the last character that counts: its count goes from 3 to 8.
  differsAt64[63] = '\xFF';
  EXPECT_NE(Counts(ScheduleOf(differsAt64)), Counts(a));
}

TEST(Cipher, KeysWithTheSameBitCountsGiveTheSameSchedule) {
  // 'A' (0x41), 'B' (0x42) and '0' (0x30) have two bits set, '3' (0x33) four.
  KeySchedule a = ScheduleOf("AAAA0000");
  KeySchedule b = ScheduleOf("BBBB0000");
  EXPECT_EQ(Counts(a), Counts(b));
  EXPECT_NE(Counts(a), Counts(ScheduleOf("AAAA3333")));

  Bytes x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes y = x;
  EncipherBlock(a, x.data(), 9);
  EncipherBlock(b, y.data(), 9);
  EXPECT_EQ(x, y);
}

TEST(Cipher, LengthsThatAreRefusedLeaveTheBufferAlone) {
  KeySchedule schedule = ScheduleOf("ABCDEFGH");
  // As long as the largest length tried, so even a pass that wrongly accepted 65535 would stay
  // inside the buffer and show up in the comparison.
  Bytes buffer(65535, 0x5A);
  const Bytes original = buffer;
  for (std::uint16_t length : {0, 1, kMaxCipherBlock + 1, 65535}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(EncipherBlock(schedule, buffer.data(), length), kCipherRefused);
    EXPECT_EQ(DecipherBlock(schedule, buffer.data(), length), kCipherRefused);
    EXPECT_EQ(buffer, original);
  }
}

TEST(Cipher, TheLongestBlockIsTransformedToItsLastByte) {
  KeySchedule schedule = ScheduleOf("ABCDEFGH");
  Bytes buffer(kMaxCipherBlock);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(EncipherBlock(schedule, buffer.data(), kMaxCipherBlock), kCipherDone);
  // Byte 0 (0x00) takes 0x05 from byte 1 (0x07) and rotates by 2; byte 16383
  // (0xF9) takes byte 0's mixed bits (none) and rotates by 2, its count 'H'.
  EXPECT_EQ(buffer.front(), 0x14);
  // 0xF9 keeps 0xA8 under 0xAA, and 0xA8 rotated left by 2 is 0xA2. With eight counts, position
  // 16383 uses index 16383 mod 8 = 7.
  EXPECT_EQ(buffer.back(), 0xA2);
}

TEST(Cipher, TheScheduleRestartsAtEveryBlockAndEveryTenthByteSharesACount) {
  std::string ten("\x03\0\0\0\0\0\0\0\0\0", 10);  // counts 2, then nine 0
  KeySchedule schedule = ScheduleOf(ten);
  Bytes buffer(30, 0x81);  // all equal: mixing moves nothing
  EncipherBlock(schedule, buffer.data(), 30);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // 0x81 rotated left by 2 is 0x06, which is expected at bytes 0, 10 and 20; the others have a
    // count of 0.
    EXPECT_EQ(buffer[i], i % 10 == 0 ? 0x06 : 0x81) << "byte " << i;
  }
  Bytes again(30, 0x81);
  EncipherBlock(schedule, again.data(), 30);
  EXPECT_EQ(again, buffer) << "no state carries over from one call to the next";
}

// Each key and pass its own test, so that they may run side by side.
class CipherRoundTrip : public ::testing::TestWithParam<std::tuple<std::string, CipherPass>> {};

TEST_P(CipherRoundTrip, EveryLengthFrom2To16384) {
  const auto& [key, pass] = GetParam();
  // Without the skip the call would fall back to the plain pass, and the test would pass without
  // having run the one it names.
  if (!CipherPassAvailable(pass)) GTEST_SKIP() << "this processor lacks " << PassName(pass);
  std::mt19937 random(20030);
  Bytes source(kMaxCipherBlock);
  for (auto& b : source) b = static_cast<std::uint8_t>(random());
  Bytes work(kMaxCipherBlock);
  KeySchedule schedule = ScheduleOf(key);
  for (std::uint16_t length = 2; length <= kMaxCipherBlock; ++length) {
    std::memcpy(work.data(), source.data(), length);
    EncipherBlockWith(pass, schedule, work.data(), length);
    DecipherBlockWith(pass, schedule, work.data(), length);
    // FAIL returns from the test, so the first bad length is reported and not thousands after it.
    if (std::memcmp(work.data(), source.data(), length) != 0) FAIL() << "length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CipherRoundTrip,
    ::testing::Combine(::testing::Values(std::string("Harbor Lantern Quilt Mosaic Twelve 2003 zx"),
                                         std::string("12345678"),
                                         std::string("\x7F\x01\xFE\x80\x00\xFF\x0F\xF0\x55\xAA\x33",
                                                     11) +
                                             std::string(60, 'k')),
                       ::testing::ValuesIn(kCipherPasses)),
    [](const ::testing::TestParamInfo<std::tuple<std::string, CipherPass>>& instance) {
      // Gives names such as Key42Plain, Key8Sse2 and Key71Avx2. The keys are told apart by length
      // alone, so a new key needs a length not yet taken, as test names must be unique. The key's
      // own characters could not go into a name.
      return "Key" + std::to_string(std::get<0>(instance.param).size()) +
             PassName(std::get<1>(instance.param));
    });

// Schedules of every length the vector passes lay out differently: the
// default one count, 8 to 64 counts (also 31, 32 and 33 about a vector), and
// counts of 8, a full turn, beside 0 to 7.
std::vector<KeySchedule> SchedulesOfEveryShape() {
  std::vector<KeySchedule> schedules;
  schedules.push_back(KeySchedule{});
  std::mt19937 random(4096);
  for (std::uint8_t n : {8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64}) {
    KeySchedule s;
    s.countLength = n;
    // The remainder by 9 gives 0 to 8, so the full turn of 8 is among the possible counts. The
    // counts are set directly, since this needs no key with matching bit counts.
    for (std::uint8_t i = 0; i < n; ++i) s.counts[i] = static_cast<std::uint8_t>(random() % 9);
    schedules.push_back(s);
  }
  return schedules;
}

class CipherPassAgreement : public ::testing::TestWithParam<CipherPass> {};

TEST_P(CipherPassAgreement, SameBytesAsThePlainPassForEveryLength) {
  const CipherPass pass = GetParam();
  if (!CipherPassAvailable(pass)) GTEST_SKIP() << "this processor lacks " << PassName(pass);
  // Each length takes its bytes from another place of a random pool.
  std::mt19937 random(1234);
  // Twice the longest block: a start is at most 16383 and a length at most 16384, so the read ends
  // within the 32768 bytes.
  Bytes pool(2 * kMaxCipherBlock);
  for (auto& b : pool) b = static_cast<std::uint8_t>(random());
  Bytes plain(kMaxCipherBlock);
  Bytes fast(kMaxCipherBlock);
  const std::vector<KeySchedule> schedules = SchedulesOfEveryShape();
  for (std::uint16_t length = 2; length <= kMaxCipherBlock; ++length) {
    // Another schedule for each length, so that every shape meets every
    // length's tail.
    const std::uint8_t* source = pool.data() + (length * 7919u) % kMaxCipherBlock;
    const KeySchedule& schedule = schedules[length % schedules.size()];
    std::memcpy(plain.data(), source, length);
    std::memcpy(fast.data(), source, length);
    EncipherBlockWith(CipherPass::kPlain, schedule, plain.data(), length);
    EncipherBlockWith(pass, schedule, fast.data(), length);
    if (std::memcmp(plain.data(), fast.data(), length) != 0)
      FAIL() << "enciphering, length " << length;
    // Deciphering gets the source bytes afresh, not the enciphered ones. Any bytes are valid input
    // to it, and this way its result does not depend on the enciphering before it.
    std::memcpy(plain.data(), source, length);
    std::memcpy(fast.data(), source, length);
    DecipherBlockWith(CipherPass::kPlain, schedule, plain.data(), length);
    DecipherBlockWith(pass, schedule, fast.data(), length);
    if (std::memcmp(plain.data(), fast.data(), length) != 0)
      FAIL() << "deciphering, length " << length;
  }
}

TEST(Cipher, OnePreparedScheduleServesBlockAfterBlock) {
  // Prepared once, as a run of blocks uses it: every block, of any length,
  // as the plain pass gives it alone, each way.
  std::mt19937 random(99);
  for (CipherPass pass : kCipherPasses) {
    SCOPED_TRACE(PassName(pass));
    for (const KeySchedule& schedule : SchedulesOfEveryShape()) {
      PreparedSchedule prepared;
      PrepareSchedule(pass, schedule, prepared);
      // No pass is skipped here: where the processor lacks one, preparing must record the plain
      // pass, and the blocks below must still come out right.
      EXPECT_EQ(prepared.pass, CipherPassAvailable(pass) ? pass : CipherPass::kPlain);
      for (int block = 0; block < 40; ++block) {
        // Lengths run from 2 to 5001, all accepted, and vary from block to block, so anything left
        // over in the prepared schedule from a longer or shorter block would show.
        const auto length = static_cast<std::uint16_t>(2 + random() % 5000);
        Bytes original(length);
        for (auto& b : original) b = static_cast<std::uint8_t>(random());
        Bytes plain = original;
        Bytes fast = original;
        EncipherBlockWith(CipherPass::kPlain, schedule, plain.data(), length);
        EXPECT_EQ(EncipherPrepared(prepared, fast.data(), length), kCipherDone);
        ASSERT_EQ(fast, plain) << "enciphering, length " << length;
        DecipherBlockWith(CipherPass::kPlain, schedule, plain.data(), length);
        EXPECT_EQ(DecipherPrepared(prepared, fast.data(), length), kCipherDone);
        ASSERT_EQ(fast, plain) << "deciphering, length " << length;
        // Both buffers have now been enciphered and deciphered once, so agreeing with each other
        // is not enough: they must be back at the start.
        ASSERT_EQ(fast, original);
      }
      Bytes one(1, 0x5A);
      EXPECT_EQ(EncipherPrepared(prepared, one.data(), 1), kCipherRefused);
      EXPECT_EQ(DecipherPrepared(prepared, one.data(), 1), kCipherRefused);
      EXPECT_EQ(one, Bytes(1, 0x5A));
    }
  }
}

TEST_P(CipherPassAgreement, RefusedLengthsLeaveTheBufferAlone) {
  // Needs no skip, because the refusal must be the same when the call falls back to the plain
  // pass.
  const CipherPass pass = GetParam();
  KeySchedule schedule = ScheduleOf("ABCDEFGH");
  Bytes buffer(kMaxCipherBlock + 1, 0x5A);
  const Bytes original = buffer;
  for (std::uint16_t length : {0, 1, kMaxCipherBlock + 1}) {
    EXPECT_EQ(EncipherBlockWith(pass, schedule, buffer.data(), length), kCipherRefused);
    EXPECT_EQ(DecipherBlockWith(pass, schedule, buffer.data(), length), kCipherRefused);
  }
  EXPECT_EQ(buffer, original);
}

// The plain pass is left out, as it would only be compared with itself.
INSTANTIATE_TEST_SUITE_P(Passes, CipherPassAgreement,
                         ::testing::Values(CipherPass::kSse2, CipherPass::kAvx2),
                         [](const ::testing::TestParamInfo<CipherPass>& instance) {
                           return PassName(instance.param);
                         });

TEST(Cipher, RepeatedEncipheringIsUndoneByAsManyDecipherings) {
  KeySchedule schedule = ScheduleOf("password");
  Bytes plain(4096);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i ^ 0x3C);
  for (int times : {2, 10}) {
    SCOPED_TRACE(times);
    Bytes b = plain;
    Bytes once = plain;
    EncipherBlock(schedule, once.data(), 4096);
    for (int t = 0; t < times; ++t) EncipherBlock(schedule, b.data(), 4096);
    // Shows that further rounds do change the block; otherwise a cipher that ignored repeats could
    // pass the check after the decipherings.
    EXPECT_NE(b, once);
    for (int t = 0; t < times; ++t) DecipherBlock(schedule, b.data(), 4096);
    EXPECT_EQ(b, plain);
  }
}

}  // namespace
}  // namespace quirn

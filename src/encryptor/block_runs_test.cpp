/*
 * Checks that sealing a file in runs, or a buffer over several threads, gives the same bytes as
 * the fixture's ExpectedSeal. The file tests go through the batseal and unseal entry points with a
 * key file written for each case, so they cover the whole path and the way back. The others call
 * the planning, slicing and pool functions directly, where bounds and schedules can be checked
 * without a file.
 */
#include "encryptor/block_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "encryptor/batseal.h"
#include "encryptor/key_file_fixture.h"
#include "encryptor/unseal.h"

namespace quirn {
namespace {

using sealfix::AsBytes;
using sealfix::AsText;
using sealfix::Bytes;
using sealfix::ExpectedSeal;
using sealfix::KeyFileBytes;
using sealfix::SampleBytes;

// Both keys must be long enough to be accepted. Their lengths, 9 and 13, do not divide a vector of
// 16 or 32 bytes, so the rotation counts wrap at changing places in it.
const std::string kFirst = "key one 1";
const std::string kSecond = "Second Key #2";

// Seals `plain` with batseal and reads it back with unseal, on one platform.
struct RoundTrip {
  RoundTrip(const std::string& blockText, const std::string& repeatText) {
    p.environment["QUIRN_DRIVE_C"] = p.folder;
    p.WriteHostFile("KEYS.DFF", KeyFileBytes({.blockText = blockText,
                                              .repeatText = repeatText,
                                              .firstKey = kFirst,
                                              .secondKey = kSecond}));
  }
  // Leaves IN.EBF behind for Unseal, so it has to be called first. A failed exit code is reported
  // but does not stop the test.
  Bytes Seal(const Bytes& plain) {
    p.WriteHostFile("IN.BAT", AsText(plain));
    EXPECT_EQ(sealfix::RunEntry(p, RunBatseal, {"batseal", "IN.BAT"}), 0) << p.err;
    return AsBytes(p.ReadHostFile("IN.EBF"));
  }
  Bytes Unseal() {
    EXPECT_EQ(sealfix::RunEntry(p, RunUnseal, {"unseal", "IN.EBF", "BACK.BAT"}), 0) << p.err;
    return AsBytes(p.ReadHostFile("BACK.BAT"));
  }
  ScriptedPlatform p;
};

TEST(SealRuns, TheSameBytesAsBlockByBlockForEverySizeThatMatters) {
  const std::size_t block = 4096;
  const std::size_t run = RunBytes(block);
  ASSERT_EQ(run % block, 0u);
  ASSERT_GE(run, 64u * 1024);
  // The sizes sit on either side of each border. A tail of 1 or 2 bytes (block + 1, block + 2, run
  // + 1) stays as it is, while one of 3 is sealed; 3 * run + 100 needs four reads, the last one
  // short.
  const std::size_t sizes[] = {1,         2,       3,   block - 1, block,   block + 1,
                               block + 2, run - 1, run, run + 1,   run + 3, 3 * run + 100};
  for (const char* repeat : {"0", "9"}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE("repeat digit " + std::string(repeat) + ", " + std::to_string(size) + " bytes");
      RoundTrip t("4096", repeat);
      const Bytes plain = SampleBytes(size, static_cast<unsigned>(size));
      // The digit counts from zero: "0" is one pass and "9" is ten.
      const int times = repeat[0] - '0' + 1;
      const Bytes sealed = t.Seal(plain);
      ASSERT_EQ(sealed, ExpectedSeal(plain, block, times, {kFirst, kSecond}, {kFirst, kSecond}));
      EXPECT_EQ(t.Unseal(), plain);
    }
  }
}

// Block sizes 1 to 4096 in sixteen parts, so that they may run side by side.
class SealRunsEveryBlockSize : public ::testing::TestWithParam<int> {};

// 4099 is prime and above 4096, so every size from 2 up leaves a shorter last block: 3 bytes at
// 4096, 4 at 4095. The first wrong size ends its part.
TEST_P(SealRunsEveryBlockSize, OnASmallFile) {
  const Bytes plain = SampleBytes(4099, 77);
  const std::size_t from = static_cast<std::size_t>(GetParam()) * 256 + 1;
  for (std::size_t block = from; block < from + 256; ++block) {
    const std::string repeat = block % 2 ? "9" : "0";
    RoundTrip t(std::to_string(block), repeat);
    const Bytes sealed = t.Seal(plain);
    const Bytes expected =
        ExpectedSeal(plain, block, repeat == "9" ? 10 : 1, {kFirst, kSecond}, {kFirst, kSecond});
    if (sealed != expected) FAIL() << "sealed, block size " << block;
    // Back again for a sample of the sizes (each unseal waits for the disk).
    if (block <= 16 || block % 61 == 0 || block == 4096) {
      if (t.Unseal() != plain) FAIL() << "unsealed, block size " << block;
    }
  }
}

// The range excludes 16; the last part, 15, starts at 3841 and ends at 4096.
INSTANTIATE_TEST_SUITE_P(Parts, SealRunsEveryBlockSize, ::testing::Range(0, 16),
                         [](const ::testing::TestParamInfo<int>& instance) {
                           return "From" + std::to_string(instance.param * 256 + 1);
                         });

// The two bounds together allow only the largest multiple that fits in 1 MiB, such as 1,048,000
// for blocks of 1000.
TEST(SealRuns, RunsHoldWholeBlocksOfAboutAMebibyte) {
  for (std::uint16_t block : {1, 3, 512, 1000, 4095, 4096}) {
    SCOPED_TRACE(block);
    const std::size_t run = RunBytes(block);
    EXPECT_EQ(run % block, 0u);
    EXPECT_LE(run, 1u << 20);
    EXPECT_GT(run + block, 1u << 20);
  }
}

TEST(SealPlan, AShortKeyLeavesTheScheduleBeforeItAlsoFromTheBlockBefore) {
  const KeySchedule start = sealfix::ScheduleFor("start schedule");
  const KeySchedule first = sealfix::ScheduleFor(kFirst);
  const KeySchedule second = sealfix::ScheduleFor(kSecond);
  struct Case {
    const char* name;
    std::string firstKey, secondKey;
    const KeySchedule *first0, *second0, *first1, *second1;
  };
  // With the first key too short, the first block's first step still runs under `start`; its
  // second step sets the second key, which the next block's first step then finds in force.
  const Case cases[] = {
      {"both keys", kFirst, kSecond, &first, &second, &first, &second},
      {"first too short", "short", kSecond, &start, &second, &second, &second},
      {"second too short", kFirst, "short", &first, &first, &first, &first},
      {"both too short", "short", "tiny", &start, &start, &start, &start},
  };
  // Only the counts in use are compared, since SetKeyChars writes none beyond countLength and
  // leaves older entries there.
  const auto counts = [](const KeySchedule& s) {
    return std::vector<std::uint8_t>(s.counts, s.counts + s.countLength);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDefinition keys;
    keys.firstKey.Assign(c.firstKey);
    keys.secondKey.Assign(c.secondKey);
    const SealPlan plan = PlanSealing(start, keys);
    EXPECT_EQ(counts(plan.firstStep[0]), counts(*c.first0));
    EXPECT_EQ(counts(plan.secondStep[0]), counts(*c.second0));
    EXPECT_EQ(counts(plan.firstStep[1]), counts(*c.first1));
    EXPECT_EQ(counts(plan.secondStep[1]), counts(*c.second1));
  }
}

TEST(BlockWorkers, HelpersFollowTheWorkAndTheCores) {
  EXPECT_EQ(HelpersFor(256 * 1024, 15, 10), 0) << "a small file";
  EXPECT_EQ(HelpersFor(4LL << 30, 1, 10), 0) << "one core";
  // One byte over the small-file limit. The repeat count asks for 11 helpers, but two cores leave
  // room for one.
  EXPECT_EQ(HelpersFor(256 * 1024 + 1, 2, 10), 1);
  EXPECT_EQ(HelpersFor(4LL << 30, 15, 1), 2);
  EXPECT_EQ(HelpersFor(4LL << 30, 15, 10), 11);
  EXPECT_EQ(HelpersFor(4LL << 30, 8, 10), 7) << "one thread a core, the caller's included";
}

TEST(BlockWorkers, SlicesAreWholeUnitsInOrderAndCoverEverything) {
  for (int threads : {1, 2, 3, 7, 16}) {
    for (std::size_t length : {0u, 1u, 4095u, 4096u, 4097u, 1u << 20, (1u << 20) + 5}) {
      std::size_t expectedBegin = 0;
      for (int i = 0; i < threads; ++i) {
        std::size_t begin, end;
        SliceOf(length, 4096, threads, i, begin, end);
        ASSERT_EQ(begin, expectedBegin) << threads << " threads, " << length << " bytes";
        ASSERT_LE(begin, end);
        // Only the slice that reaches the end may stop off a unit border. With more threads than
        // units some slices are empty, which the checks allow.
        if (end < length) {
          ASSERT_EQ(end % 4096, 0u);
        }
        expectedBegin = end;
      }
      EXPECT_EQ(expectedBegin, length) << threads << " threads, " << length << " bytes";
    }
  }
}

TEST(BlockWorkers, ManyThreadsSealTheSameBytesAsOne) {
  const Bytes plain = SampleBytes((1u << 20) + 1000, 5);
  KeyDefinition keys;
  keys.blockSize = 4096;
  keys.repeatCount = 3;
  keys.firstKey.Assign(kFirst);
  keys.secondKey.Assign(kSecond);
  // Both keys are accepted, so the empty start schedule is never used.
  const SealPlan plan = PlanSealing(KeySchedule{}, keys);
  const Bytes expected = ExpectedSeal(plain, 4096, 3, {kFirst, kSecond}, {kFirst, kSecond});
  for (int helpers : {0, 1, 2, 5, 15, 40}) {
    SCOPED_TRACE(helpers);
    BlockWorkers workers(helpers);
    EXPECT_LE(workers.Helpers(), 15);
    Bytes data = plain;
    // Atomic because the helpers count their slices at the same time.
    std::atomic<int> slices{0};
    // Twice, so that the pool is used again after a run.
    for (std::size_t half : {std::size_t{0}, std::size_t{1u << 19}}) {
      // The split at 512 KiB is 128 whole blocks, so the second job's blocks line up with those of
      // the whole buffer; its last one has 1000 bytes.
      const std::size_t from = half;
      const std::size_t length = half == 0 ? (1u << 19) : data.size() - (1u << 19);
      workers.Share(length, 4096, [&](std::size_t begin, std::size_t end) {
        ++slices;
        SealBlocks(plan, data.data() + from + begin, end - begin, from + begin == 0);
      });
    }
    EXPECT_EQ(data, expected);
    EXPECT_GE(slices.load(), 2);
    if (helpers > 0) {
      // Each job has at least 128 blocks for at most 15 helpers, so no slice is empty and two jobs
      // give two calls a helper.
      EXPECT_EQ(slices.load(), 2 * workers.Helpers()) << "a slice a helper";
    }
  }
}

}  // namespace
}  // namespace quirn

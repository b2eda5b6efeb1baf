/*
 * Moves a file through two buffers in runs of whole blocks, sealing or unsealing them in place on
 * helper threads while the calling thread reads and writes. MoveInRuns drives it: BlockWorkers
 * works on one run, cut at block boundaries, while the run before is written and the next is read
 * into its buffer. PlanSealing fixes the key schedules beforehand, so blocks can be worked in any
 * order. Start must be followed by Wait before the next Start or any use of that buffer.
 */
#include "encryptor/block_runs.h"

#include <sched.h>

namespace quirn {

namespace {

constexpr std::size_t kRunTarget = 1u << 20;
constexpr int kMostThreads = 16;

// The job's sizes are copied under the lock, but job itself is called outside it, so Start must
// not replace it until Wait has seen unfinished reach 0. A helper whose slice is empty still
// counts itself off, or Wait would hang.
void HelperLoop(BlockWorkers& w, int index) {
  std::uint64_t seen = 0;
  for (;;) {
    std::size_t length, unit;
    {
      std::unique_lock<std::mutex> hold(w.lock);
      w.wake.wait(hold, [&] { return w.stopping || w.generation != seen; });
      if (w.stopping) return;
      seen = w.generation;
      length = w.jobLength;
      unit = w.jobUnit;
    }
    std::size_t begin, end;
    SliceOf(length, unit, w.Helpers(), index, begin, end);
    if (begin < end) w.job(begin, end);
    {
      std::lock_guard<std::mutex> hold(w.lock);
      if (--w.unfinished == 0) w.done.notify_one();
    }
  }
}

// One run in a buffer: its bytes, and whether the read brought all it asked.
struct Piece {
  std::size_t length = 0;
  bool complete = true;
  bool fileStart = false;
};

Piece ReadPiece(const RunStreams& streams, std::uint8_t* buffer, std::size_t runBytes,
                std::uint16_t blockSize, std::int64_t& remaining, bool fileStart) {
  const std::size_t n = static_cast<std::uint64_t>(remaining) < runBytes
                            ? static_cast<std::size_t>(remaining)
                            : runBytes;
  const long got = streams.read(buffer, n);
  // Falls by what was asked, not by what came; the caller stops after a short read. With blocks of
  // 64, 299 bytes of 300 asked give a length of 256.
  remaining -= static_cast<std::int64_t>(n);
  Piece piece;
  piece.fileStart = fileStart;
  piece.complete = got == static_cast<long>(n);
  piece.length = piece.complete ? n
                 : got > 0      ? static_cast<std::size_t>(got) / blockSize * blockSize
                                : 0;
  return piece;
}

}  // namespace

SealPlan PlanSealing(const KeySchedule& start, const KeyDefinition& keys) {
  SealPlan plan;
  plan.repeatCount = keys.repeatCount;
  plan.blockSize = keys.blockSize;
  // One schedule is carried through both rounds because a key too short to be used leaves the one
  // before in force. With a short first key, block 0 begins under the start schedule and block 1
  // under what the second key left. Later blocks repeat block 1, so two rounds cover any file.
  KeySchedule schedule = start;
  for (int block = 0; block < 2; ++block) {
    SetKey(schedule, keys.firstKey);
    plan.firstStep[block] = schedule;
    SetKey(schedule, keys.secondKey);
    plan.secondStep[block] = schedule;
  }
  return plan;
}

namespace {

// The plan's four schedules made ready for the blocks of one call.
struct PreparedSteps {
  PreparedSchedule first[2];
  PreparedSchedule second[2];
  explicit PreparedSteps(const SealPlan& plan) {
    const CipherPass pass = FastestCipherPass();
    for (int i = 0; i < 2; ++i) {
      PrepareSchedule(pass, plan.firstStep[i], first[i]);
      PrepareSchedule(pass, plan.secondStep[i], second[i]);
    }
  }
};

// Calls step(block, n, s) for each block of more than 2 bytes (smaller ones
// stay as they are), s choosing the schedules of the file's first block (0)
// or of every later one (1).
template <typename Step>
void ForEachSealedBlock(const SealPlan& plan, std::uint8_t* data, std::size_t length,
                        bool atFileStart, Step step) {
  bool fileStart = atFileStart;
  for (std::size_t at = 0; at < length; at += plan.blockSize) {
    const std::size_t rest = length - at;
    const auto n = static_cast<std::uint16_t>(rest < plan.blockSize ? rest : plan.blockSize);
    if (n > 2) step(data + at, n, fileStart ? 0 : 1);
    fileStart = false;
  }
}

}  // namespace

void SealBlocks(const SealPlan& plan, std::uint8_t* data, std::size_t length, bool atFileStart) {
  const PreparedSteps steps(plan);
  ForEachSealedBlock(plan, data, length, atFileStart,
                     [&](std::uint8_t* block, std::uint16_t n, int s) {
                       for (int i = 0; i < plan.repeatCount; ++i)
                         EncipherPrepared(steps.first[s], block, n);
                       for (int i = 0; i < plan.repeatCount; ++i)
                         EncipherPrepared(steps.second[s], block, n);
                     });
}

// The steps of SealBlocks undone, the second key's first.
void UnsealBlocks(const SealPlan& plan, std::uint8_t* data, std::size_t length, bool atFileStart) {
  const PreparedSteps steps(plan);
  ForEachSealedBlock(plan, data, length, atFileStart,
                     [&](std::uint8_t* block, std::uint16_t n, int s) {
                       for (int i = 0; i < plan.repeatCount; ++i)
                         DecipherPrepared(steps.second[s], block, n);
                       for (int i = 0; i < plan.repeatCount; ++i)
                         DecipherPrepared(steps.first[s], block, n);
                     });
}

// The largest multiple of the block size within 1 MiB, so that no block is split between two runs:
// 4096 gives 1048576, and 3 gives 1048575.
std::size_t RunBytes(std::uint16_t blockSize) {
  const std::size_t block = blockSize == 0 ? 1 : blockSize;
  const std::size_t blocks = kRunTarget / block;
  return (blocks == 0 ? 1 : blocks) * block;
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count < 1 ? 1 : count;
}

// Shares out whole units, the first threads taking one more when they do not divide evenly. 300
// bytes in units of 64 are 5 units; 3 threads get 0 to 128, 128 to 256 and 256 to 300, the last
// end clamped from 320. Surplus threads get an empty slice.
void SliceOf(std::size_t length, std::size_t unit, int threads, int index, std::size_t& begin,
             std::size_t& end) {
  const std::size_t units = (length + unit - 1) / unit;
  const std::size_t each = units / static_cast<std::size_t>(threads);
  const std::size_t extra = units % static_cast<std::size_t>(threads);
  const auto i = static_cast<std::size_t>(index);
  const std::size_t first = i * each + (i < extra ? i : extra);
  const std::size_t count = each + (i < extra ? 1 : 0);
  begin = first * unit < length ? first * unit : length;
  end = (first + count) * unit < length ? (first + count) * unit : length;
}

BlockWorkers::BlockWorkers(int helperCount) {
  if (helperCount > kMostThreads - 1) helperCount = kMostThreads - 1;
  for (int i = 0; i < helperCount; ++i) {
    helpers.emplace_back([this, i] { HelperLoop(*this, i); });
  }
}

// A helper tests stopping before it takes a job, so one not yet picked up would be dropped: call
// Wait first.
BlockWorkers::~BlockWorkers() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  wake.notify_all();
  for (std::thread& t : helpers) t.join();
}

// Without helpers the work is done on the calling thread before Start returns, and Wait returns at
// once.
void BlockWorkers::Start(std::size_t length, std::size_t unit, Work work) {
  if (helpers.empty()) {
    if (length > 0) work(0, length);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    job = std::move(work);
    jobLength = length;
    jobUnit = unit;
    unfinished = static_cast<int>(helpers.size());
    ++generation;
  }
  wake.notify_all();
}

void BlockWorkers::Wait() {
  if (helpers.empty()) return;
  std::unique_lock<std::mutex> hold(lock);
  done.wait(hold, [&] { return unfinished == 0; });
}

// Leaves a core for the calling thread: repeat 1 on 8 cores gives 2 helpers, repeat 9 on 4 cores
// gives 3.
int HelpersFor(std::int64_t size, int cores, int repeatCount) {
  constexpr std::int64_t kSmallFile = 256 * 1024;
  if (size <= kSmallFile || cores < 2) return 0;
  const int wanted = (repeatCount < 1 ? 1 : repeatCount) + 1;
  return wanted < cores - 1 ? wanted : cores - 1;
}

RunsEnd MoveInRuns(BlockWorkers& workers, const SealPlan& plan, bool unseal, std::int64_t size,
                   const RunStreams& streams) {
  const std::size_t runBytes = RunBytes(plan.blockSize);
  const std::size_t bufferBytes =
      static_cast<std::uint64_t>(size) < runBytes ? static_cast<std::size_t>(size) : runBytes;
  // One buffer is sealed while the other is written and then read into.
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(bufferBytes),
                                          std::vector<std::uint8_t>(bufferBytes)};
  std::int64_t remaining = size;
  int c = 0;
  streams.runBegins(remaining);
  Piece cur = ReadPiece(streams, buffers[c].data(), runBytes, plan.blockSize, remaining, true);
  Piece prev;
  bool havePrev = false;
  for (;;) {
    std::uint8_t* data = buffers[c].data();
    const bool fileStart = cur.fileStart;
    // Only the slice at offset 0 of the file's first run holds the block that takes the
    // first-block schedules.
    workers.Start(cur.length, plan.blockSize,
                  [&plan, data, fileStart, unseal](std::size_t begin, std::size_t end) {
                    if (unseal) {
                      UnsealBlocks(plan, data + begin, end - begin, fileStart && begin == 0);
                    } else {
                      SealBlocks(plan, data + begin, end - begin, fileStart && begin == 0);
                    }
                  });
    std::uint8_t* other = buffers[1 - c].data();
    if (havePrev && streams.write(other, prev.length) != static_cast<long>(prev.length)) {
      // The helpers are still using the current buffer and plan, so they must finish before the
      // buffers are destroyed.
      workers.Wait();
      return RunsEnd::kShortWrite;
    }
    // A short read ends the loop, but the whole blocks it brought are still sealed and written.
    const bool more = cur.complete && remaining > 0;
    const std::int64_t before = remaining;
    Piece next;
    if (more) next = ReadPiece(streams, other, runBytes, plan.blockSize, remaining, false);
    workers.Wait();
    prev = cur;
    havePrev = true;
    if (!more) break;
    streams.runBegins(before);
    cur = next;
    c = 1 - c;
  }
  // The loop ends without switching buffers, so this is the run just sealed. A short write here is
  // reported even if the read was short too.
  if (streams.write(buffers[c].data(), prev.length) != static_cast<long>(prev.length)) {
    return RunsEnd::kShortWrite;
  }
  return prev.complete ? RunsEnd::kDone : RunsEnd::kShortRead;
}

}  // namespace quirn

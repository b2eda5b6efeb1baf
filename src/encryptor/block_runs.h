// Sealing and unsealing many blocks at once: a run of whole blocks read in one
// piece, each block enciphered in place, spread over a few threads, written
// in order. The blocks are independent, so the threads never share one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "encryptor/cipher.h"
#include "encryptor/keydef.h"

namespace quirn {

// The schedules each block's two steps run under. A key too short to be
// accepted leaves the schedule before it in force, also from the block
// before, so the file's first block may differ from the others; from the
// second block on every block runs under the same two.
struct SealPlan {
  KeySchedule firstStep[2];  // [0] the file's first block, [1] any later one
  KeySchedule secondStep[2];
  int repeatCount = 1;
  std::uint16_t blockSize = kDefaultBlockSize;
};

// `start` is the schedule in force before the first block.
SealPlan PlanSealing(const KeySchedule& start, const KeyDefinition& keys);

// The blocks of `length` bytes of data (whole blocks, the last perhaps
// shorter), in place; `atFileStart` says whether the first is the file's
// first block. Blocks of 1 or 2 bytes stay as they are.
void SealBlocks(const SealPlan& plan, std::uint8_t* data, std::size_t length, bool atFileStart);
void UnsealBlocks(const SealPlan& plan, std::uint8_t* data, std::size_t length, bool atFileStart);

// Bytes a run holds: about 1 MiB, a whole number of blocks.
std::size_t RunBytes(std::uint16_t blockSize);

// The cores this process may run on (at least 1).
int UsableCores();

// A small fixed pool of helper threads that seal a run while the caller
// reads and writes the next and the last. Slices are whole blocks, one a
// helper. Without helpers (one core, or a small file) the caller does the
// work itself, in Start.
struct BlockWorkers {
  explicit BlockWorkers(int helperCount);  // at most 15
  ~BlockWorkers();
  BlockWorkers(const BlockWorkers&) = delete;
  BlockWorkers& operator=(const BlockWorkers&) = delete;

  using Work = std::function<void(std::size_t, std::size_t)>;
  // Runs work(begin, end) over [0, length) cut into slices at multiples of
  // `unit`; Wait returns when every slice is done. One job at a time.
  void Start(std::size_t length, std::size_t unit, Work work);
  void Wait();
  void Share(std::size_t length, std::size_t unit, Work work) {
    Start(length, unit, std::move(work));
    Wait();
  }
  int Helpers() const { return static_cast<int>(helpers.size()); }

  std::vector<std::thread> helpers;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  Work job;
  std::size_t jobLength = 0;
  std::size_t jobUnit = 1;
  std::uint64_t generation = 0;
  int unfinished = 0;
  bool stopping = false;
};

// Helpers for a file of `size` bytes on `cores` cores: none for a small file
// or one core; else about as many as it takes for the sealing to keep up
// with the reads and writes (one more than the repeat count: a pass a block
// costs about half a read and a write of it), at most one a core beside the
// caller's. More would only wait, and waking them costs more than they save.
int HelpersFor(std::int64_t size, int cores, int repeatCount);

enum class RunsEnd { kDone, kShortRead, kShortWrite };

// What moving a file in runs needs of its program: the reads and writes of
// the whole run (bytes moved, or negative), and a figure to show as a run
// begins (the bytes still to do before it).
struct RunStreams {
  std::function<long(std::uint8_t*, std::size_t)> read;
  std::function<long(const std::uint8_t*, std::size_t)> write;
  std::function<void(std::int64_t)> runBegins;
};

// The whole file: run after run read, sealed (or unsealed) in place by the
// workers and written in order, the next read and the last write while the
// workers seal. A read that comes short still writes the whole blocks it
// brought, after every run before it, and ends kShortRead; a write that takes
// fewer bytes ends kShortWrite. The workers are idle whenever a stream is
// called back, except for read and write themselves.
RunsEnd MoveInRuns(BlockWorkers& workers, const SealPlan& plan, bool unseal, std::int64_t size,
                   const RunStreams& streams);

// The slice [begin, end) of thread `index` of `threads`, cut at multiples of unit.
void SliceOf(std::size_t length, std::size_t unit, int threads, int index, std::size_t& begin,
             std::size_t& end);

}  // namespace quirn

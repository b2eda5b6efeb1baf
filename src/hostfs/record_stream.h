// Records read and written through a buffer of the platform's own, so that a
// file of many small records moves in a few large reads and writes. Each
// operation means what Platform::ReadFile and WriteFile mean for one record,
// and a write failure is told as the record that met it would have told it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace quirn {

// Writes go in large runs, so that the disk is told to start on them seldom;
// reads in runs small enough to stay in the processor's nearer cache while
// their records are taken apart.
constexpr std::size_t kRecordBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t kRecordReadBytes = 256 * 1024;

// Reads ahead a buffer at a time.
class RecordReader {
 public:
  RecordReader(Platform& platform, FileHandle handle);
  // As ReadFile: the bytes moved (fewer at the end of the file), or -errno
  // when none could be. An error after some bytes is given at the next read.
  long Read(void* record, std::size_t count);
  // The next `count` bytes where they lie in the buffer, taken as Read
  // would take them, when the buffer holds them all; else nullptr and
  // nothing is taken, and Read gives them. Valid until the next call.
  const std::uint8_t* TakeInPlace(std::size_t count);

 private:
  Platform* platform_;
  FileHandle handle_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  long pendingError_ = 0;  // -errno met while filling, not yet told
  bool atEnd_ = false;
};

// Gathers whole records and writes them a buffer at a time. The caller
// flushes before it closes or commits the file, and before it reports any
// other failure, so that a write that failed is told first, as it would
// have been record by record.
class RecordWriter {
 public:
  RecordWriter(Platform& platform, FileHandle handle);
  // As WriteFile for one record: `count` when it was taken. When the host
  // refused bytes, the result of the first record that did not go whole:
  // -errno if none of its bytes went, else the bytes of it that did (fewer
  // than a record). A failure stays: every later call gives it again.
  long Write(const void* record, std::size_t count);
  // Room at the end of what is gathered for one record of `count` bytes,
  // for the caller to fill before its next call; the record counts as
  // written whole, as by Write, and a failure of it shows as Write would
  // show it, at a later call or at Flush. nullptr when Write must take this
  // record instead: after a failure, or a record of another size or above
  // the buffer. Records gathered before stay where they lie, untouched,
  // until the buffer is filled over them.
  std::uint8_t* Place(std::size_t count);
  // Writes what is gathered: 0, or the failure as Write gives it.
  long Flush();
  // 0, or the host's error code of a failure (ENOSPC for a record cut short).
  int FlushError();

 private:
  Platform* platform_;
  FileHandle handle_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
  std::size_t recordSize_ = 0;  // the buffer holds whole records of this size
  long failure_ = 0;
};

}  // namespace quirn

#include "hostfs/record_stream.h"

#include <cerrno>
#include <cstring>

namespace quirn {

RecordReader::RecordReader(Platform& platform, FileHandle handle)
    : platform_(&platform), handle_(handle), buffer_(new std::uint8_t[kRecordReadBytes]) {}

long RecordReader::Read(void* record, std::size_t count) {
  auto* to = static_cast<std::uint8_t*>(record);
  std::size_t done = 0;
  while (done < count) {
    if (begin_ == end_) {
      if (atEnd_) break;
      if (pendingError_ != 0) {
        if (done > 0) break;
        const long error = pendingError_;
        pendingError_ = 0;
        return error;
      }
      // A request of a buffer or more goes straight into the caller's
      // memory: a run of many records is copied once, not twice.
      const bool direct = count - done >= kRecordReadBytes;
      std::uint8_t* into = direct ? to + done : buffer_.get();
      const long n = platform_->ReadFile(handle_, into, direct ? count - done : kRecordReadBytes);
      if (n < 0) {
        pendingError_ = n;
        continue;
      }
      if (n == 0) {
        atEnd_ = true;
        break;
      }
      if (direct) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = end_ - begin_ < count - done ? end_ - begin_ : count - done;
    std::memcpy(to + done, buffer_.get() + begin_, take);
    begin_ += take;
    done += take;
  }
  return static_cast<long>(done);
}

const std::uint8_t* RecordReader::TakeInPlace(std::size_t count) {
  if (end_ - begin_ < count) return nullptr;
  const std::uint8_t* at = buffer_.get() + begin_;
  begin_ += count;
  return at;
}

RecordWriter::RecordWriter(Platform& platform, FileHandle handle)
    : platform_(&platform), handle_(handle), buffer_(new std::uint8_t[kRecordBufferBytes]) {}

long RecordWriter::Write(const void* record, std::size_t count) {
  if (failure_ != 0) return failure_;
  if (count == 0) return 0;
  // Only whole records of one size are gathered, so that a failure can be
  // placed in the record it hit; a record of another size, or one that no
  // longer fits, sends what is gathered first.
  if (used_ > 0 && (count != recordSize_ || used_ + count > kRecordBufferBytes)) {
    if (long failed = Flush(); failed != 0) return failed;
  }
  if (count > kRecordBufferBytes) {
    recordSize_ = count;
    const long n = platform_->WriteFile(handle_, record, count);
    if (n != static_cast<long>(count)) failure_ = n;
    return n;
  }
  recordSize_ = count;
  std::memcpy(buffer_.get() + used_, record, count);
  used_ += count;
  return static_cast<long>(count);
}

std::uint8_t* RecordWriter::Place(std::size_t count) {
  if (failure_ != 0 || count == 0 || count > kRecordBufferBytes) return nullptr;
  if (used_ > 0 && count != recordSize_) return nullptr;
  if (used_ + count > kRecordBufferBytes && Flush() != 0) return nullptr;
  recordSize_ = count;
  std::uint8_t* at = buffer_.get() + used_;
  used_ += count;
  return at;
}

long RecordWriter::Flush() {
  if (failure_ != 0) return failure_;
  std::size_t at = 0;
  while (at < used_) {
    const long n = platform_->WriteFile(handle_, buffer_.get() + at, used_ - at);
    if (n <= 0) {
      // The record at `at` is the first that did not go whole; whatever of
      // it went is what a write of it alone would have taken.
      const std::size_t into = at % recordSize_;
      failure_ = into > 0 ? static_cast<long>(into) : (n < 0 ? n : -ENOSPC);
      used_ = 0;
      return failure_;
    }
    at += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return 0;
}

int RecordWriter::FlushError() {
  const long failed = Flush();
  if (failed < 0) return static_cast<int>(-failed);
  return failed > 0 ? ENOSPC : 0;
}

}  // namespace quirn

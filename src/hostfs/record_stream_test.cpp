/*
 * Checks RecordReader and RecordWriter against plain per-record calls of the scripted platform,
 * which set the expected results. ReadAll and WriteRecords each run one stream in a chosen way and
 * return what a caller would see, and the tests compare those outcomes for sizes and budgets
 * around the buffer edges. The remaining writer tests drive Write, Place and Flush by hand and
 * compare the file's bytes.
 */
#include "hostfs/record_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// The quotient shifts the pattern, which would otherwise repeat every 256 bytes: bytes 0 and 256
// are 0 and 1, so data taken from the wrong offset shows.
std::string Sample(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 251);
  return bytes;
}

// How a file is read: a call of the host's per record, the reader's Read,
// or the records where they lie in the reader's buffer, Read between them.
enum class Reading { kDirect, kBuffered, kInPlace };

// Every result of reading `name` record by record, the way it is read.
std::vector<std::string> ReadAll(ScriptedPlatform& p, const std::string& name, Reading how,
                                 std::size_t record) {
  FileHandle handle = kNoFile;
  EXPECT_EQ(p.OpenExisting(name, handle), 0);
  RecordReader reader(p, handle);
  std::vector<std::string> results;
  std::string piece(record, '\0');
  for (;;) {
    // TakeInPlace never fills the buffer, so the first record and each one that straddles a refill
    // fall through to Read. With 123-byte records a full buffer holds 2131 of them and 31 bytes of
    // the next.
    if (how == Reading::kInPlace) {
      if (const std::uint8_t* in = reader.TakeInPlace(record)) {
        results.emplace_back(reinterpret_cast<const char*>(in), record);
        continue;
      }
    }
    const long n = how == Reading::kDirect ? p.ReadFile(handle, piece.data(), record)
                                           : reader.Read(piece.data(), record);
    // The closing result is kept as well, so the comparison covers how the stream ended, not just
    // its data.
    if (n <= 0) {
      results.push_back("end " + std::to_string(n));
      break;
    }
    results.push_back(piece.substr(0, static_cast<std::size_t>(n)));
  }
  p.CloseFile(handle);
  return results;
}

TEST(RecordReader, GivesWhatReadingRecordByRecordGives) {
  const std::size_t record = 123;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, record - 1, record, record + 1,
                           kRecordReadBytes - 1, kRecordReadBytes, kRecordReadBytes + 1,
                           1000 * record, 1000 * record + 45, 3 * kRecordReadBytes + 7}) {
    SCOPED_TRACE(size);
    ScriptedPlatform p;
    p.WriteHostFile("F", Sample(size));
    const std::vector<std::string> direct = ReadAll(p, "F", Reading::kDirect, record);
    EXPECT_EQ(ReadAll(p, "F", Reading::kBuffered, record), direct);
    EXPECT_EQ(ReadAll(p, "F", Reading::kInPlace, record), direct);
  }
}

// A record above the buffer size never lies in it whole, so the in-place way also ends up in Read,
// which fills the caller's memory directly. The file gives two whole records and one 4 bytes
// short.
TEST(RecordReader, RecordsLargerThanItsBufferComeWhole) {
  ScriptedPlatform p;
  p.WriteHostFile("F", Sample(3 * kRecordReadBytes + 5));
  const std::vector<std::string> direct = ReadAll(p, "F", Reading::kDirect, kRecordReadBytes + 3);
  EXPECT_EQ(ReadAll(p, "F", Reading::kBuffered, kRecordReadBytes + 3), direct);
  EXPECT_EQ(ReadAll(p, "F", Reading::kInPlace, kRecordReadBytes + 3), direct);
}

// What one stream of `count` records of `record` bytes comes to under a
// write budget: the first result that is not a whole record (or "whole"),
// and the file's bytes.
struct Outcome {
  long firstFailure = 0;
  std::string bytes;
};

// How records are written: a call of the host's per record, the writer's
// Write, or placed in the writer's buffer (Write where Place gives no room).
enum class Writing { kDirect, kBuffered, kPlaced };

Outcome WriteRecords(long budget, std::size_t record, int count, Writing how) {
  ScriptedPlatform p;
  FileHandle handle = kNoFile;
  EXPECT_EQ(p.CreateFile("F", handle), 0);
  p.writeBudget = budget;
  RecordWriter writer(p, handle);
  const std::string data = Sample(record * static_cast<std::size_t>(count));
  Outcome outcome;
  // The direct way meets a failure at the record itself; the buffered ways learn of it only when a
  // later record forces a flush, or at the final Flush.
  for (int i = 0; i < count && outcome.firstFailure == 0; ++i) {
    const char* at = data.data() + static_cast<std::size_t>(i) * record;
    if (how == Writing::kPlaced) {
      // A null here may mean that the flush inside Place failed; the Write below then returns that
      // stored failure.
      if (std::uint8_t* room = writer.Place(record)) {
        std::memcpy(room, at, record);
        continue;
      }
    }
    const long n =
        how == Writing::kDirect ? p.WriteFile(handle, at, record) : writer.Write(at, record);
    if (n != static_cast<long>(record)) outcome.firstFailure = n;
  }
  if (how != Writing::kDirect && outcome.firstFailure == 0) outcome.firstFailure = writer.Flush();
  p.CloseFile(handle);
  outcome.bytes = p.ReadHostFile("F");
  return outcome;
}

TEST(RecordWriter, TellsAFailureAsTheRecordItHitWouldHave) {
  const long r = 123;
  // 34100 records fill 4194300 bytes and leave 4 unused, so a flush carries slightly less than the
  // buffer's size. Budgets are set on both sides of each edge: perBuffer * r + 1 lets one byte of
  // the second run through, and the expected result is 1, as for that record written alone.
  const long perBuffer = static_cast<long>(kRecordBufferBytes) / r;  // whole records a buffer
  const long buffer = static_cast<long>(kRecordBufferBytes);
  const int count = static_cast<int>(3 * perBuffer + 10);  // several buffers
  const long last = count - 1;
  for (long budget :
       {-1L, 0L, 1L, r - 1, r, r + 1, perBuffer * r, perBuffer * r + 1, buffer - 1, buffer,
        buffer + 1, 2 * perBuffer * r + 60, last * r, last * r + 122, count * r}) {
    SCOPED_TRACE(budget);
    const Outcome direct =
        WriteRecords(budget, static_cast<std::size_t>(r), count, Writing::kDirect);
    for (Writing how : {Writing::kBuffered, Writing::kPlaced}) {
      SCOPED_TRACE(how == Writing::kPlaced ? "placed" : "written");
      const Outcome buffered = WriteRecords(budget, static_cast<std::size_t>(r), count, how);
      EXPECT_EQ(buffered.firstFailure, direct.firstFailure);
      EXPECT_EQ(buffered.bytes, direct.bytes) << "the same bytes reach the file";
    }
  }
}

TEST(RecordWriter, AFailureStaysAndNothingMoreIsWritten) {
  ScriptedPlatform p;
  FileHandle handle = kNoFile;
  ASSERT_EQ(p.CreateFile("F", handle), 0);
  p.writeBudget = 10;
  RecordWriter writer(p, handle);
  const std::string record(100, 'x');
  EXPECT_EQ(writer.Write(record.data(), record.size()), 100) << "gathered, not yet written";
  EXPECT_EQ(writer.Flush(), 10);
  EXPECT_EQ(writer.FlushError(), ENOSPC);
  // Changing the budget makes no difference: the writer answers from its stored failure without
  // calling the host, so the file keeps its ten bytes.
  p.writeBudget = -1;
  EXPECT_EQ(writer.Write(record.data(), record.size()), 10);
  EXPECT_EQ(writer.Flush(), 10);
  p.CloseFile(handle);
  EXPECT_EQ(p.ReadHostFile("F"), std::string(10, 'x'));
}

TEST(RecordWriter, PlaceGivesNoRoomAfterAFailureNorForAnotherSize) {
  ScriptedPlatform p;
  FileHandle handle = kNoFile;
  ASSERT_EQ(p.CreateFile("F", handle), 0);
  RecordWriter writer(p, handle);
  std::uint8_t* room = writer.Place(3);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "abc", 3);
  // The refusal sends nothing; the Write that follows flushes "abc" before it gathers "de", which
  // keeps the order.
  EXPECT_EQ(writer.Place(2), nullptr) << "a record of another size goes by Write";
  EXPECT_EQ(writer.Write("de", 2), 2);
  room = writer.Place(2);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "fg", 2);
  EXPECT_EQ(writer.Place(0), nullptr);
  EXPECT_EQ(writer.Place(kRecordBufferBytes + 1), nullptr);
  EXPECT_EQ(writer.Flush(), 0);
  EXPECT_EQ(p.ReadHostFile("F"), "abcdefg");
  // Only "h" fits the budget, so Flush reports 1 byte of the record.
  p.writeBudget = 1;
  room = writer.Place(2);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "hi", 2);
  EXPECT_EQ(writer.Flush(), 1);
  EXPECT_EQ(writer.Place(2), nullptr) << "the failure stays";
  EXPECT_EQ(writer.Write("jk", 2), 1);
  p.CloseFile(handle);
  EXPECT_EQ(p.ReadHostFile("F"), "abcdefgh");
}

TEST(RecordWriter, RecordsPlacedBeforeStayWhereTheyLie) {
  // A full buffer is sent before the next record is placed: the one before
  // is still there to read while the next is filled.
  ScriptedPlatform p;
  FileHandle handle = kNoFile;
  ASSERT_EQ(p.CreateFile("F", handle), 0);
  RecordWriter writer(p, handle);
  const std::size_t r = 123;
  // Enough records to fill the buffer twice and leave five for the last Flush.
  const std::string data = Sample(r * (2 * kRecordBufferBytes / r + 5));
  std::string expected;
  const std::uint8_t* before = nullptr;
  for (std::size_t at = 0; at < data.size(); at += r) {
    std::uint8_t* room = writer.Place(r);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, data.data() + at, r);
    // After a flush the new record lies at the buffer's start and the one before near its end, so
    // both can be used at once.
    if (before != nullptr) room[0] = before[1];  // the record before, as it was filled
    expected += data.substr(at, r);
    if (before != nullptr) expected[at] = expected[at - r + 1];
    before = room;
  }
  EXPECT_EQ(writer.Flush(), 0);
  p.CloseFile(handle);
  EXPECT_EQ(p.ReadHostFile("F"), expected);
}

// Each change of size flushes what was gathered. The big record exceeds the buffer and goes
// straight to the host, so "cc" must be sent before it.
TEST(RecordWriter, RecordsOfAnotherSizeKeepTheirOrder) {
  ScriptedPlatform p;
  FileHandle handle = kNoFile;
  ASSERT_EQ(p.CreateFile("F", handle), 0);
  RecordWriter writer(p, handle);
  const std::string big(kRecordBufferBytes + 10, 'b');
  EXPECT_EQ(writer.Write("aaa", 3), 3);
  EXPECT_EQ(writer.Write("cc", 2), 2);
  EXPECT_EQ(writer.Write(big.data(), big.size()), static_cast<long>(big.size()));
  EXPECT_EQ(writer.Write("ddd", 3), 3);
  EXPECT_EQ(writer.Flush(), 0);
  p.CloseFile(handle);
  EXPECT_EQ(p.ReadHostFile("F"), "aaacc" + big + "ddd");
}

}  // namespace
}  // namespace quirn

// The track mark logger: the stamp on a fixed clock, the line it appends,
// the end-of-file mark rule on the log's last 128 bytes, and the program
// itself on real files with its clock fixed by faketime.
#include "marklog/marklog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/program_entry.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

const std::string kMark = " - track mark : ";

int RunWith(ScriptedPlatform& p, std::vector<std::string> words) {
  return testing::RunEntry(p, RunMarklog, "marklog", std::move(words));
}

// ---- The stamp ----------------------------------------------------------------

struct StampCase {
  ClockReading clock;
  std::string stamp;
};

TEST(StampText, GivesDayMonthYearAndTimeIn18Characters) {
  const StampCase cases[] = {
      {{1994, 1, 21, 13, 5, 9}, "21-Jan-94 13:05:09"},
      {{1994, 1, 5, 8, 0, 0}, "5-Jan-94  08:00:00"},
      {{1994, 3, 1, 0, 0, 0}, "1-Mar-94  00:00:00"},       // midnight
      {{1999, 12, 31, 23, 59, 59}, "31-Dec-99 23:59:59"},  // one second before it
      {{2000, 2, 29, 12, 30, 45}, "29-Feb-00 12:30:45"},   // the year 2000
      {{2009, 10, 9, 7, 5, 3}, "9-Oct-09  07:05:03"},
      {{2026, 11, 10, 19, 0, 1}, "10-Nov-26 19:00:01"},
      {{1980, 6, 30, 1, 2, 3}, "30-Jun-80 01:02:03"},
  };
  for (const StampCase& c : cases) {
    ScriptedPlatform p;
    p.clockStart = c.clock;
    Console console(p);
    StampText stamp;
    BuildStampText(console, stamp);
    EXPECT_EQ(stamp.length, 18) << c.stamp;
    EXPECT_EQ(stamp.Str(), c.stamp);
  }
}

// A clock that moves on one second at every reading.
struct TickingClock : ScriptedPlatform {
  ClockReading Now() override {
    ClockReading now = ScriptedPlatform::Now();
    elapsedMilliseconds += 1000;
    return now;
  }
};

TEST(StampText, TakesTheDateAndTheTimeFromOneReadingOfTheClock) {
  TickingClock p;
  p.clockStart = {1994, 1, 21, 23, 59, 59};  // the next second is the 22nd
  Console console(p);
  StampText stamp;
  BuildStampText(console, stamp);
  EXPECT_EQ(stamp.Str(), "21-Jan-94 23:59:59");
}

// ---- The line and the log file --------------------------------------------------

class Marklog : public ::testing::Test {
 protected:
  ScriptedPlatform p;
  void SetUp() override {
    p.clockStart = {1994, 1, 21, 13, 5, 9};
    p.environment["QUIRN"] = p.folder;
  }
  void TearDown() override {
    EXPECT_EQ(p.out, "") << "marklog writes nothing on the console";
    EXPECT_EQ(p.err, "");
  }
};

struct LineCase {
  std::vector<std::string> words;
  std::string line;
};

TEST_F(Marklog, AppendsTheStampAndEveryWordEachWithABlank) {
  const LineCase cases[] = {
      {{"A", "B"}, "21-Jan-94 13:05:09 - track mark : A B \r\n"},
      {{"--help"}, "21-Jan-94 13:05:09 - track mark : --help \r\n"},
      {{"two words", "x"}, "21-Jan-94 13:05:09 - track mark : two words x \r\n"},
      {{"", "end"}, "21-Jan-94 13:05:09 - track mark :  end \r\n"},
  };
  for (const LineCase& c : cases) {
    p.WriteHostFile("QRN.LOG", "earlier line\r\n");
    EXPECT_EQ(RunWith(p, c.words), 0);
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "earlier line\r\n" + c.line);
  }
}

TEST_F(Marklog, SuccessiveRunsLeaveATrace) {
  p.WriteHostFile("QRN.LOG", "");
  RunWith(p, {"START"});
  p.clockStart = {1994, 1, 5, 8, 0, 0};
  RunWith(p, {"END"});
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "21-Jan-94 13:05:09" + kMark + "START \r\n" +
                                           "5-Jan-94  08:00:00" + kMark + "END \r\n");
}

struct MarkCase {
  const char* what;
  std::string before;
  std::string kept;  // what stays of `before`, the line comes after it
};

std::string Filler(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::vector<MarkCase> MarkCases() {
  const std::string f = Filler(300);
  return {
      {"empty log", "", ""},
      {"no mark", "abc\r\n", "abc\r\n"},
      {"mark at the end", "abc\r\n\x1A", "abc\r\n"},
      {"text after the mark",
       "abc\x1A"
       "def",
       "abc"},
      {"the first of two marks",
       "a\x1A"
       "b\x1A"
       "c",
       "a"},
      {"a short log holds only a mark", "\x1A", ""},
      {"first byte of the last 128", f.substr(0, 172) + '\x1A' + f.substr(0, 127),
       f.substr(0, 172)},
      {"just before the last 128", f.substr(0, 171) + '\x1A' + f.substr(0, 128),
       f.substr(0, 171) + '\x1A' + f.substr(0, 128)},
      {"only the marks within the last 128 count",
       f.substr(0, 50) + '\x1A' + f.substr(0, 200) + '\x1A' + f.substr(0, 20),
       f.substr(0, 50) + '\x1A' + f.substr(0, 200)},
  };
}

TEST_F(Marklog, ReplacesAnEndOfFileMarkInTheLast128Bytes) {
  for (const MarkCase& c : MarkCases()) {
    p.WriteHostFile("QRN.LOG", c.before);
    EXPECT_EQ(RunWith(p, {"X"}), 0);
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), c.kept + "21-Jan-94 13:05:09" + kMark + "X \r\n")
        << c.what;
  }
}

TEST_F(Marklog, WithoutWordsOnlyTheMarkIsRemoved) {
  for (const MarkCase& c : MarkCases()) {
    p.WriteHostFile("QRN.LOG", c.before);
    EXPECT_EQ(RunWith(p, {}), 0);
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), c.kept) << c.what;
  }
}

// Offsets beyond 4 GiB, on a sparse file: only the tail is looked at.
TEST_F(Marklog, ALargeLogIsExaminedAtItsEnd) {
  const std::int64_t size = (std::int64_t{5} << 30) + 7;
  for (bool markInTail : {false, true}) {
    p.WriteHostFile("QRN.LOG", "\x1A");  // a mark at the very start, far outside the tail
    std::filesystem::resize_file(p.PathOf("QRN.LOG"), size);
    if (markInTail) {
      std::FILE* f = std::fopen(p.PathOf("QRN.LOG").c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::fseeko(f, size - 3, SEEK_SET), 0);
      std::fputc(26, f);
      std::fclose(f);
    }
    EXPECT_EQ(RunWith(p, {"BIG"}), 0);
    std::string line = "21-Jan-94 13:05:09" + kMark + "BIG \r\n";
    std::int64_t kept = markInTail ? size - 3 : size;
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(p.PathOf("QRN.LOG"))),
              kept + static_cast<std::int64_t>(line.size()));
    std::FILE* f = std::fopen(p.PathOf("QRN.LOG").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char first = 0;
    ASSERT_EQ(std::fread(&first, 1, 1, f), 1u);
    ASSERT_EQ(::fseeko(f, kept, SEEK_SET), 0);
    std::string tail(line.size(), '\0');
    ASSERT_EQ(std::fread(tail.data(), 1, tail.size(), f), tail.size());
    std::fclose(f);
    EXPECT_EQ(first, '\x1A') << markInTail;
    EXPECT_EQ(tail, line) << markInTail;
    std::filesystem::remove(p.PathOf("QRN.LOG"));
  }
}

TEST_F(Marklog, NeverCreatesTheLog) {
  EXPECT_EQ(RunWith(p, {"A"}), 0);
  EXPECT_FALSE(p.HostFileExists("QRN.LOG"));
  EXPECT_TRUE(std::filesystem::is_empty(p.folder));
}

TEST_F(Marklog, ALogThatCannotBeWrittenIsLeftAlone) {
  p.WriteHostFile("QRN.LOG", "abc\x1A");
  ::chmod(p.PathOf("QRN.LOG").c_str(), 0444);
  EXPECT_EQ(RunWith(p, {"A"}), 0);
  EXPECT_EQ(RunWith(p, {}), 0);
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "abc\x1A") << "not even the mark is removed";

  std::filesystem::create_directory(p.PathOf("SUB"));
  std::filesystem::create_directory(p.PathOf("SUB/QRN.LOG"));
  p.environment["QUIRN"] = p.PathOf("SUB");
  EXPECT_EQ(RunWith(p, {"A"}), 0);
}

TEST_F(Marklog, FindsTheLogInQuirnElseInTheCurrentFolder) {
  std::filesystem::create_directory(p.PathOf("HOME"));
  const std::optional<std::string> settings[] = {p.PathOf("HOME"), p.PathOf("HOME") + "\\", "",
                                                 std::nullopt};
  for (const auto& quirn : settings) {
    p.WriteHostFile("HOME/QRN.LOG", "");
    p.WriteHostFile("QRN.LOG", "");
    p.environment.erase("QUIRN");
    if (quirn) p.environment["QUIRN"] = *quirn;
    bool inHome = quirn && !quirn->empty();
    EXPECT_EQ(RunWith(p, {"HERE"}), 0);
    std::string line = "21-Jan-94 13:05:09" + kMark + "HERE \r\n";
    EXPECT_EQ(p.ReadHostFile("HOME/QRN.LOG"), inHome ? line : "") << quirn.value_or("(unset)");
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), inHome ? "" : line) << quirn.value_or("(unset)");
  }
}

// A disk that takes only part of the first write, or none of it; what is
// written afterwards, on the room the cut gave back, goes through.
struct FirstWriteFails : ScriptedPlatform {
  long firstWriteTakes = 0;  // bytes; 0: the write fails with ENOSPC
  int writes = 0;
  long WriteFile(FileHandle handle, const void* buffer, std::size_t count) override {
    if (writes++ > 0) return ScriptedPlatform::WriteFile(handle, buffer, count);
    if (firstWriteTakes == 0) return -ENOSPC;
    return ScriptedPlatform::WriteFile(handle, buffer, static_cast<std::size_t>(firstWriteTakes));
  }
};

TEST(MarklogFailures, ALineNotWrittenWholeLeavesTheLogAsItWas) {
  const std::string logs[] = {
      "line one\r\n",
      "line one\r\n\x1A",
      "line one\r\n\x1A"
      "after the mark\x1A",
      std::string(300, 'x') +
          "\x1A"
          "tail",
      "",
      // The line crosses a 4 KiB boundary: its rest goes first.
      std::string(4090, 'x') + "\r\n",
      std::string(4090, 'x') + "\r\n\x1A" + std::string(100, 't'),
  };
  for (const std::string& log : logs) {
    for (long takes : {0L, 1L, 20L}) {
      SCOPED_TRACE(log.substr(0, 20) + " / " + std::to_string(takes));
      FirstWriteFails p;
      p.clockStart = {1994, 1, 21, 13, 5, 9};
      p.environment["QUIRN"] = p.folder;
      p.firstWriteTakes = takes;
      p.WriteHostFile("QRN.LOG", log);
      EXPECT_EQ(RunWith(p, {"A", "B"}), 0);
      EXPECT_EQ(p.ReadHostFile("QRN.LOG"), log);
      EXPECT_EQ(p.out + p.err, "");
    }
  }
}

// A disk that is full from the start, or after part of the line: nothing
// written afterwards goes through, the undoing included. The log then keeps
// no part of the line; a mark that was overwritten can only be cut, as a run
// without words would cut it.
TEST(MarklogFailures, AFullDiskLeavesNoPartOfTheLine) {
  struct FullCase {
    std::string log;
    long budget;  // bytes the disk takes before it is full
    std::string after;
  };
  const std::string marked = "21-Jan-94 13:05:08 - track mark : START \r\n";
  const FullCase cases[] = {
      {marked + "\x1A", 0, marked + "\x1A"},
      {marked + "\x1A"
                "after the mark",
       0,
       marked + "\x1A"
                "after the mark"},
      {marked, 0, marked},
      {"", 0, ""},
      {marked + "\x1A", 5, marked},
      {marked + "\x1A"
                "after the mark",
       5, marked},
      {marked, 5, marked},
      {"", 5, ""},
      // Across a 4 KiB boundary.
      {std::string(4090, 'x') + "\r\n\x1A", 5, std::string(4090, 'x') + "\r\n"},
      {std::string(4090, 'x') + "\r\n", 5, std::string(4090, 'x') + "\r\n"},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.log.size()) + " bytes / " + std::to_string(c.budget));
    ScriptedPlatform p;
    p.clockStart = {1994, 1, 21, 13, 5, 9};
    p.environment["QUIRN"] = p.folder;
    p.WriteHostFile("QRN.LOG", c.log);
    p.writeBudget = c.budget;
    EXPECT_EQ(RunWith(p, {"A", "B"}), 0);
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), c.after);
    EXPECT_EQ(p.out + p.err, "");
  }
}

// A line shorter than what followed the mark: the log ends with the line.
TEST_F(Marklog, ALineShorterThanTheTailAfterTheMarkEndsTheLog) {
  p.WriteHostFile("QRN.LOG", "old\r\n\x1A" + Filler(120));
  EXPECT_EQ(RunWith(p, {"X"}), 0);
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "old\r\n21-Jan-94 13:05:09" + kMark + "X \r\n");
}

// ---- Long lines and unfinished ones ---------------------------------------------

const std::string kStamp = "21-Jan-94 13:05:09";
const std::string kCutWarning =
    "marklog: the words were cut after 4060 bytes, so that the line goes into the log whole\n";

TEST(MarklogLineLimit, WordsBeyondTheLimitAreCutWithAWarning) {
  ASSERT_EQ(kStamp.size() + kMark.size() + kWordsLimit + 2, kLineLimit);
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::string wordsText;  // as the line holds them
    bool warned;
  };
  const std::string a(4000, 'a');
  const Case cases[] = {
      {"one byte under", {a, std::string(57, 'b')}, a + " " + std::string(57, 'b') + " ", false},
      {"at the limit", {a, std::string(58, 'b')}, a + " " + std::string(58, 'b') + " ", false},
      {"only the last blank over", {a, std::string(59, 'b')}, a + " " + std::string(59, 'b'), true},
      {"one byte over", {a, std::string(60, 'b')}, a + " " + std::string(59, 'b'), true},
      {"a word past the limit dropped",
       {a, std::string(58, 'b'), "c"},
       a + " " + std::string(58, 'b') + " ",
       true},
      {"one word of 1 MB", {std::string(1 << 20, 'w')}, std::string(4060, 'w'), true},
      {"many words", std::vector<std::string>(3000, "xy"),
       [] {
         std::string t;
         for (int i = 0; i < 1353; ++i) t += "xy ";
         return t + "x";
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPlatform p;
    p.clockStart = {1994, 1, 21, 13, 5, 9};
    p.environment["QUIRN"] = p.folder;
    p.WriteHostFile("QRN.LOG", "earlier\r\n");
    EXPECT_EQ(RunWith(p, c.words), 0);
    const std::string line = kStamp + kMark + c.wordsText + "\r\n";
    EXPECT_LE(line.size(), kLineLimit);
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "earlier\r\n" + line);
    EXPECT_EQ(p.err, c.warned ? kCutWarning : "");
    EXPECT_EQ(p.out, "");
  }
}

// A line that crosses a 4 KiB boundary of the file goes in two writes, its
// first byte last: a run killed between them leaves the rest behind a byte it
// never wrote, a hole (zero) or the mark it was to replace. The next run takes
// that for an unfinished line and writes over it.
TEST(MarklogUnfinishedLine, TheNextRunWritesOverIt) {
  const std::string old = "21-Jan-94 13:05:08 - track mark : START \r\n";
  const std::string full = "21-Jan-94 13:05:07 - track mark : a line that was cut \r\n";
  const std::string oneDigit = "5-Jan-94  08:00:00 - track mark : cut \r\n";
  const std::string line = kStamp + kMark + "X \r\n";
  struct Case {
    const char* what;
    std::string log;
    std::string kept;  // what stays, the line comes after it
  };
  const Case cases[] = {
      {"one byte of the rest", old + '\0' + full.substr(1, 1), old},
      {"the rest up to its mark", old + '\0' + full.substr(1, 33), old},
      {"all of the rest", old + '\0' + full.substr(1), old},
      {"a one-digit day", old + '\0' + oneDigit.substr(1, 20), old},
      {"the rest of a 4 KiB line", old + '\0' + full.substr(1, 33) + std::string(4000, 'w'), old},
      {"over a mark, with what followed it",
       old + '\x1A' + full.substr(1, 12) + "the end of what followed", old},
      {"at the very start", std::string(1, '\0') + full.substr(1, 10), ""},
      // Not the rest of a line: left as it is.
      {"a zero before other text", old + '\0' + "1-Jan-94 13:05:07 - track note",
       old + '\0' + "1-Jan-94 13:05:07 - track note"},
      {"a zero before a text that differs only in a letter",
       old + '\0' + "1-Jan-94 13:05:07 - track me", old + '\0' + "1-Jan-94 13:05:07 - track me"},
      {"a zero and a two-digit day", old + '\0' + full.substr(0, 20),
       old + '\0' + full.substr(0, 20)},
      {"a zero at the end", old + '\0', old + '\0'},
      {"a whole line after a mark beyond the last 128 bytes",
       old + '\x1A' + oneDigit + std::string(200, 'z'),
       old + '\x1A' + oneDigit + std::string(200, 'z')},
      {"further back than a line can reach",
       old + '\0' + full.substr(1, 33) + std::string(4200, 'w'),
       old + '\0' + full.substr(1, 33) + std::string(4200, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool words : {true, false}) {
      ScriptedPlatform p;
      p.clockStart = {1994, 1, 21, 13, 5, 9};
      p.environment["QUIRN"] = p.folder;
      p.WriteHostFile("QRN.LOG", c.log);
      if (words) {
        EXPECT_EQ(RunWith(p, {"X"}), 0);
      } else {
        EXPECT_EQ(RunWith(p, {}), 0);
      }
      EXPECT_EQ(p.ReadHostFile("QRN.LOG"), words ? c.kept + line : c.kept) << words;
      EXPECT_EQ(p.out + p.err, "");
    }
  }
}

// Logs whose end lies just before a 4 KiB boundary, so that the line crosses
// it, before and after a mark.
TEST(MarklogUnfinishedLine, ALineAcrossA4KiBBoundaryIsWrittenWhole) {
  const std::string line = kStamp + kMark + "ACROSS \r\n";
  for (std::size_t size :
       {std::size_t{4095}, std::size_t{4090}, 4096 - line.size() + 1, std::size_t{8190}}) {
    for (bool marked : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (marked ? " marked" : ""));
      ScriptedPlatform p;
      p.clockStart = {1994, 1, 21, 13, 5, 9};
      p.environment["QUIRN"] = p.folder;
      const std::string kept = Filler(size - 2) + "\r\n";
      p.WriteHostFile("QRN.LOG", kept + (marked ? "\x1A" + Filler(100) : ""));
      EXPECT_EQ(RunWith(p, {"ACROSS"}), 0);
      EXPECT_EQ(p.ReadHostFile("QRN.LOG"), kept + line);
    }
  }
}

// ---- The program, its clock fixed by faketime ---------------------------------------

using testing::ProcessResult;

// Runs marklog in `folder` at the frozen time `when`, QUIRN as given (unset
// when nullopt).
ProcessResult RunMarklogProgram(const std::string& folder, const std::string& when,
                                std::vector<std::string> words, std::optional<std::string> quirn) {
  return testing::RunProcess({.program = testing::QuirnProgram("marklog"),
                              .args = std::move(words),
                              .folder = folder,
                              .environment = {{"QUIRN", std::move(quirn)}},
                              .frozenTime = when});
}

class MarklogProgram : public ::testing::Test {
 protected:
  ScriptedPlatform files;  // only for its temporary folder
  void SetUp() override {
    if (!testing::HaveFaketime()) GTEST_SKIP() << "faketime is not installed";
  }
};

TEST_F(MarklogProgram, AppendsTheLineAtTheClocksTime) {
  struct ClockCase {
    const char* when;
    std::string stamp;
  };
  const ClockCase cases[] = {
      {"1994-01-21 13:05:09", "21-Jan-94 13:05:09"},
      {"1994-01-05 08:00:00", "5-Jan-94  08:00:00"},
      {"2000-01-01 00:00:00", "1-Jan-00  00:00:00"},
      {"1999-12-31 23:59:59", "31-Dec-99 23:59:59"},
  };
  for (const ClockCase& c : cases) {
    files.WriteHostFile("QRN.LOG", "old\r\n\x1A");
    ProcessResult r = RunMarklogProgram(files.folder, c.when, {"A", "B"}, files.folder);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files.ReadHostFile("QRN.LOG"), "old\r\n" + c.stamp + kMark + "A B \r\n");
  }
}

TEST_F(MarklogProgram, LooksInTheCurrentFolderWhenQuirnIsUnset) {
  files.WriteHostFile("QRN.LOG", "");
  ProcessResult r =
      RunMarklogProgram(files.folder, "1994-01-21 13:05:09", {"--help"}, std::nullopt);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(files.ReadHostFile("QRN.LOG"), "21-Jan-94 13:05:09" + kMark + "--help \r\n");
}

TEST_F(MarklogProgram, NoWordsRemoveOnlyTheMark) {
  files.WriteHostFile("QRN.LOG", "line\r\n\x1A\x1A");
  ProcessResult r = RunMarklogProgram(files.folder, "1994-01-21 13:05:09", {}, files.folder);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(files.ReadHostFile("QRN.LOG"), "line\r\n");
}

TEST_F(MarklogProgram, AMissingOrReadOnlyLogEndsQuietlyWithZero) {
  ProcessResult missing =
      RunMarklogProgram(files.folder, "1994-01-21 13:05:09", {"A"}, files.folder);
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.out + missing.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(files.folder)) << "nothing is created";

  files.WriteHostFile("QRN.LOG", "kept\x1A");
  ::chmod(files.PathOf("QRN.LOG").c_str(), 0444);
  ProcessResult readOnly =
      RunMarklogProgram(files.folder, "1994-01-21 13:05:09", {"A"}, files.folder);
  EXPECT_EQ(readOnly.code, 0);
  EXPECT_EQ(readOnly.out + readOnly.err, "");
  EXPECT_EQ(files.ReadHostFile("QRN.LOG"), "kept\x1A");
}

TEST_F(MarklogProgram, AnArgumentListOf1MBGivesOneLineOf4096BytesAndAWarning) {
  files.WriteHostFile("QRN.LOG", "old\r\n");
  const std::vector<std::string> words(256, std::string(4000, 'w'));
  ProcessResult r = RunMarklogProgram(files.folder, "1994-01-21 13:05:09", words, files.folder);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kCutWarning);
  EXPECT_EQ(files.ReadHostFile("QRN.LOG"), "old\r\n" + kStamp + kMark + std::string(4000, 'w') +
                                               " " + std::string(59, 'w') + "\r\n");
}

// Batch files run side by side: every run's line is there, whole.
TEST(MarklogConcurrency, AHundredRunsAtOnceLoseNothing) {
  constexpr int kRuns = 100;
  ScriptedPlatform files;  // only for its temporary folder
  files.WriteHostFile("QRN.LOG", "old\r\n\x1A");
  std::vector<std::unique_ptr<testing::PreparedProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<testing::PreparedProcess>(
        testing::ProcessRequest{.program = testing::QuirnProgram("marklog"),
                                .args = {"run", std::to_string(i), std::string(200, 'w')},
                                .folder = files.folder,
                                .environment = {{"QUIRN", files.folder}}}));
  }
  // Every child waits at the gate, so that they all start together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(quiet, 0);
  std::vector<pid_t> children;
  for (const auto& run : runs) {
    pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::close(gate[0]);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(quiet, fd);
      run->Exec();
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate
  ::close(quiet);
  for (pid_t child : children) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(testing::ExitCodeOf(status), 0);
  }

  const std::string log = files.ReadHostFile("QRN.LOG");
  ASSERT_EQ(log.rfind("old\r\n", 0), 0u) << "the first line stays and the mark goes";
  std::vector<bool> seen(kRuns, false);
  std::size_t at = 5;
  int lines = 0;
  const std::string tail = " " + std::string(200, 'w') + " \r\n";
  while (at < log.size()) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without its end: " << log.substr(at);
    const std::string line = log.substr(at, end + 2 - at);
    at = end + 2;
    ++lines;
    // "dd-Mmm-yy hh:mm:ss - track mark : run N www... "
    ASSERT_GT(line.size(), 18 + kMark.size() + tail.size()) << line;
    EXPECT_EQ(line.substr(18, kMark.size() + 4), kMark + "run ") << line;
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    const std::string number =
        line.substr(18 + kMark.size() + 4, line.size() - tail.size() - (18 + kMark.size() + 4));
    const int n = std::stoi(number);
    ASSERT_TRUE(n >= 0 && n < kRuns) << line;
    EXPECT_FALSE(seen[n]) << "run " << n << " twice";
    seen[n] = true;
  }
  EXPECT_EQ(lines, kRuns);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRuns);
}

}  // namespace
}  // namespace quirn

namespace quirn {
namespace {

// About 1 MB of words, killed by SIGKILL or SIGTERM at random moments of its
// first milliseconds, run after run: the log holds only whole lines, once one
// more run has written over what a kill between a line's two writes leaves.
TEST(MarklogKills, AtAnyMomentTheLogKeepsOnlyWholeLines) {
  constexpr int kRuns = 60;
  ScriptedPlatform files;  // only for its temporary folder
  // Every line is cut to 4096 bytes and so crosses a 4 KiB boundary.
  const std::string first = std::string(4000, 'o') + "\r\n";
  files.WriteHostFile("QRN.LOG", first);
  const std::vector<std::string> words(256, std::string(4000, 'w'));
  testing::PreparedProcess run(testing::ProcessRequest{.program = testing::QuirnProgram("marklog"),
                                                       .args = words,
                                                       .folder = files.folder,
                                                       .environment = {{"QUIRN", files.folder}}});
  const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(quiet, 0);
  // Kills at a moment within `micros` of the start, or none when it is negative.
  auto launch = [&](int signal, long micros) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(quiet, fd);
      run.Exec();
    }
    if (child < 0) return false;
    if (micros >= 0) {
      ::usleep(static_cast<useconds_t>(micros));
      ::kill(child, signal);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  };
  // The moments are drawn over the length of a whole run on this machine.
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch(0, -1));
  const long runMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - begun)
                                               .count());
  std::mt19937 random(20261226);
  std::uniform_int_distribution<long> moment(0, runMicros);
  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(launch(i % 2 == 0 ? SIGKILL : SIGTERM, moment(random)));
  }
  ::close(quiet);
  testing::ProcessResult last = testing::RunProcess({.program = testing::QuirnProgram("marklog"),
                                                     .args = words,
                                                     .folder = files.folder,
                                                     .environment = {{"QUIRN", files.folder}}});
  EXPECT_EQ(last.code, 0);

  const std::string log = files.ReadHostFile("QRN.LOG");
  ASSERT_EQ(log.rfind(first, 0), 0u);
  const std::string rest = kMark + std::string(4000, 'w') + " " + std::string(59, 'w') + "\r\n";
  const std::regex stamp(
      "([0-9]{2}-[A-Z][a-z]{2}-[0-9]{2} |[0-9]-[A-Z][a-z]{2}-[0-9]{2}  )"
      "[0-9]{2}:[0-9]{2}:[0-9]{2}");
  std::size_t lines = 0;
  for (std::size_t at = first.size(); at < log.size(); at += kLineLimit, ++lines) {
    const std::string line = log.substr(at, kLineLimit);
    ASSERT_EQ(line.size(), kLineLimit) << "a line cut short at " << at;
    EXPECT_TRUE(std::regex_match(line.substr(0, 18), stamp)) << line.substr(0, 40);
    ASSERT_EQ(line.substr(18), rest) << "a line torn at " << at;
  }
  EXPECT_GE(lines, 2u);
  std::printf("  %zu of %d killed runs wrote their line\n", lines - 2, kRuns);
}

}  // namespace
}  // namespace quirn

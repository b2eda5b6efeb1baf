// setquirn --list and --check run as processes on real files: the table and
// the JSON of every job (also beyond the editor's 128), CP437 text and
// control bytes, a missing and an unreadable JOBS.CMD, and one finding of
// each kind the check gives.
#include "schedule/schedule_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/scripted_platform.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::RecordBytes;
using testing::RecordText;

// A sound job: it runs tomorrow and long after, its command file is there.
RecordText Sound(const std::string& description) {
  RecordText r;
  r.description = description;
  r.frequency = "DAILY";
  r.nextRunDate = "123179";
  r.nextRunTime = "120000";
  r.commandPath = "RUN.BAT";
  r.dayMask = kMondayToFriday;
  return r;
}

std::string Numbered(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += RecordBytes(Sound("Job " + std::to_string(i)));
  return bytes;
}

// A home folder with the command file of the sound jobs, and setquirn run on it.
struct ScheduleFolder {
  ScriptedPlatform files;  // only for its folder

  ScheduleFolder() { files.WriteHostFile("RUN.BAT", "@echo off\r\n"); }

  testing::ProcessResult Setquirn(std::vector<std::string> args) {
    return testing::RunProcess({.program = testing::QuirnProgram("setquirn"),
                                .args = std::move(args),
                                .folder = files.folder,
                                .environment = {{"QUIRN", files.folder}, {"TERM", std::nullopt}}});
  }
  std::string JobsPath() const { return files.folder + "/JOBS.CMD"; }
};

class ScheduleText : public ::testing::Test, public ScheduleFolder {};

// ---- --list --------------------------------------------------------------------------

TEST_F(ScheduleText, ListsEachJobOnOneAlignedLine) {
  RecordText hourly = Sound("Poll");
  hourly.frequency = "2 HOURS";
  hourly.startTime = "0800";
  hourly.endTime = "1730";
  hourly.dayMask = 1 | 4 | 64;
  hourly.lastRunDate = "122226";
  hourly.lastRunTime = "103000";
  hourly.nextRunDate = "010295";
  hourly.commandPath = "C:\\BATCH\\POLL.BAT";
  files.WriteHostFile("JOBS.CMD", RecordBytes(Sound("Backup")) + RecordBytes(hourly));
  const std::string before = files.ReadHostFile("JOBS.CMD");

  testing::ProcessResult r = Setquirn({"--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "JOB  DESCRIPTION  FREQUENCY  WINDOW       DAYS                  LAST RUN             NEXT RUN   "
      "          COMMAND\n"
      "  1  Backup       DAILY                   Mo Tu We Th Fr .  .   never                2079-12-31 "
      "12:00:00  RUN.BAT\n"
      "  2  Poll         2 HOURS    08:00\u201317:30  Mo .  We .  .  .  Su  2026-12-22 10:30:00  1995-01-02 "
      "12:00:00  C:\\BATCH\\POLL.BAT\n");
  EXPECT_EQ(files.ReadHostFile("JOBS.CMD"), before) << "only read";
}

TEST_F(ScheduleText, ListsAllJobsAlsoBeyondTheEditorsTable) {
  files.WriteHostFile("JOBS.CMD", Numbered(130));
  testing::ProcessResult r = Setquirn({"--list"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = testing::Lines(r.out);
  ASSERT_EQ(lines.size(), 131u);
  const std::size_t descriptionColumn = lines[0].find("DESCRIPTION");
  for (int i = 1; i <= 130; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    const std::string number = std::to_string(i);
    EXPECT_EQ(line.substr(0, 3), std::string(3 - number.size(), ' ') + number) << line;
    EXPECT_EQ(line.substr(descriptionColumn, number.size() + 5), "Job " + number + " ") << line;
  }
}

TEST_F(ScheduleText, TextIsUtf8AndControlBytesAreShownAsEscapes) {
  RecordText r =
      Sound(std::string("A\x07"
                        "B\x84\x1b[2J\x94\xAB",
                        10));
  r.commandPath = "C:\\\x01.BAT";
  files.WriteHostFile("JOBS.CMD", RecordBytes(r));
  testing::ProcessResult plain = Setquirn({"--list"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("  A\\x07B\u00e4\\x1b[2J\u00f6\u00bd  "), std::string::npos)
      << plain.out;
  // The backslash doubled, the byte escaped: C:\\ then \x01.
  EXPECT_NE(plain.out.find("C:\\\\\\x01.BAT\n"), std::string::npos) << plain.out;
  testing::ProcessResult json = Setquirn({"--list", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"description\": \"A\\u0007B\u00e4\\u001b[2J\u00f6\u00bd"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"commandPath\": \"C:\\\\\\u0001.BAT"), std::string::npos) << json.out;
  for (const std::string* out : {&plain.out, &json.out}) {
    for (char c : *out)
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32) << static_cast<int>(c);
  }
}

// A text that looks like an escape is not shown as one; a DOS path keeps
// its single backslashes.
TEST_F(ScheduleText, ABackslashIsDoubledOnlyWhereItWouldReadAsAnEscape) {
  RecordText text = Sound("\\x01 is text");
  RecordText byte = Sound(std::string("\x01 is a byte"));
  text.commandPath = "C:\\BATCH\\x01.BAT";
  files.WriteHostFile("JOBS.CMD", RecordBytes(text) + RecordBytes(byte));
  testing::ProcessResult r = Setquirn({"--list"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = testing::Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("  \\\\x01 is text  "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("  C:\\BATCH\\\\x01.BAT")) << lines[1];
  EXPECT_NE(lines[2].find("  \\x01 is a byte  "), std::string::npos) << lines[2];
  // And so in the findings of the check.
  files.WriteHostFile("JOBS.CMD", RecordBytes(text));
  r = Setquirn({"--check"});
  EXPECT_EQ(
      r.out,
      "JOBS.CMD job 1 \"\\\\x01 is text\": warning: command file \"C:\\BATCH\\\\x01.BAT\" not found\n");
}

TEST_F(ScheduleText, JsonHasOneObjectAJobWithTheRawFieldsAndTheDays) {
  files.WriteHostFile("JOBS.CMD", Numbered(130));
  testing::ProcessResult r = Setquirn({"--list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = testing::Lines(r.out);
  ASSERT_EQ(lines.size(), 132u);
  EXPECT_EQ(lines.front(), "[");
  EXPECT_EQ(lines.back(), "]");
  for (int i = 1; i <= 130; ++i) {
    std::string description = "Job " + std::to_string(i);
    description.resize(30, ' ');
    const std::string expected =
        "  {\"number\": " + std::to_string(i) + ", \"description\": \"" + description +
        "\", \"frequency\": \"DAILY     \", \"startTime\": \"    \", \"endTime\": \"    \", \"lastRunDate\": "
        "\"000000\", \"lastRunTime\": \"000000\", \"nextRunDate\": \"123179\", \"nextRunTime\": \"120000\", "
        "\"commandPath\": \"RUN.BAT" +
        std::string(32, ' ') +
        "\", \"dayMask\": 31, \"days\": [\"Mo\", \"Tu\", \"We\", \"Th\", \"Fr\"]}" +
        (i < 130 ? "," : "");
    EXPECT_EQ(lines[static_cast<std::size_t>(i)], expected);
  }
  files.WriteHostFile("JOBS.CMD", "");
  r = Setquirn({"--list", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "[]\n");
}

TEST_F(ScheduleText, AMissingOrUnreadableScheduleIsToldOnStderrWithExitOne) {
  struct Case {
    const char* name;
    std::function<void(ScheduleFolder&)> make;
    std::string message;
    bool needsUser;
  };
  const Case cases[] = {
      {"missing", [](ScheduleFolder&) {}, "not found, no jobs to ", false},
      {"a folder", [](ScheduleFolder& t) { fs::create_directory(t.JobsPath()); }, "is a folder",
       false},
      // Refused for what it is, not read as an empty schedule.
      {"a pipe", [](ScheduleFolder& t) { ::mkfifo(t.JobsPath().c_str(), 0644); }, "is a FIFO",
       false},
      {"a device", [](ScheduleFolder& t) { fs::create_symlink("/dev/null", t.JobsPath()); },
       "is a device", false},
      {"no read permission",
       [](ScheduleFolder& t) {
         t.files.WriteHostFile("JOBS.CMD", Numbered(1));
         ::chmod(t.JobsPath().c_str(), 0200);
       },
       std::strerror(EACCES), true},
  };
  for (const Case& c : cases) {
    if (c.needsUser && ::geteuid() == 0) continue;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list"}, std::vector<std::string>{"--list", "--json"},
          std::vector<std::string>{"--check"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + args.back());
      ScheduleFolder t;
      c.make(t);
      testing::ProcessResult r = t.Setquirn(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("setquirn: " + t.JobsPath() + ": " + c.message, 0), 0u) << r.err;
      EXPECT_EQ(testing::Lines(r.err).size(), 1u) << r.err;
    }
  }
}

TEST_F(ScheduleText, AReadOnlyScheduleIsListed) {
  files.WriteHostFile("JOBS.CMD", Numbered(2));
  ::chmod(JobsPath().c_str(), 0444);
  testing::ProcessResult r = Setquirn({"--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(testing::Lines(r.out).size(), 3u);
}

// ---- --check -------------------------------------------------------------------------

struct FindingCase {
  std::function<void(RecordText&)> spoil;
  std::string finding;  // after the job's prefix
};

TEST_F(ScheduleText, CheckFindsEachKindOfFaultOnce) {
  const auto hourly = [](RecordText& r) {
    r.frequency = "HOURLY";
    r.startTime = "0800";
    r.endTime = "1700";
  };
  const FindingCase cases[] = {
      {[](RecordText& r) { r.frequency = "EVERY DAY"; },
       "frequency \"EVERY DAY \" is not a known frequency"},
      {[](RecordText& r) { r.frequency = "HOURS"; }, "frequency \"HOURS     \" has no count"},
      {[&](RecordText& r) { hourly(r), r.startTime = "2400"; },
       "start time \"2400\" is not a time"},
      {[&](RecordText& r) { hourly(r), r.endTime = "17 5"; }, "end time \"17 5\" is not a time"},
      {[&](RecordText& r) { hourly(r), r.startTime = "0900", r.endTime = "0859"; },
       "start time 09:00 is after end time 08:59"},
      {[](RecordText& r) { r.dayMask = 0; },
       "no weekday chosen, which a job of this frequency needs"},
      {[](RecordText& r) { r.dayMask = 0x81; },
       "weekday byte 129 has bit 7 set, which names no day"},
      {[](RecordText& r) { r.nextRunDate = "023097"; },
       "next-run date \"023097\" is not a real date"},
      {[](RecordText& r) { r.nextRunTime = "126000"; }, "next-run time \"126000\" is not a time"},
      {[](RecordText& r) { r.nextRunDate = "010190"; },
       "warning: next run 1990-01-01 12:00:00 is in the past"},
      {[](RecordText& r) { r.commandPath = "GONE.BAT"; },
       "warning: command file \"GONE.BAT\" not found"},
  };
  std::string bytes = RecordBytes(Sound("Sound"));
  std::string expected;
  int number = 1;
  for (const FindingCase& c : cases) {
    RecordText r = Sound("Bad " + std::to_string(++number));
    c.spoil(r);
    bytes += RecordBytes(r);
    expected += "JOBS.CMD job " + std::to_string(number) + " \"Bad " + std::to_string(number) +
                "\": " + c.finding + "\n";
  }
  files.WriteHostFile("JOBS.CMD", bytes + "tail");
  expected +=
      "JOBS.CMD job " + std::to_string(number + 1) + ": only 4 of 123 bytes, not a whole job\n";
  testing::ProcessResult r = Setquirn({"--check"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(ScheduleText, CheckEndsWithZeroWhenOnlyWarningsOrNothingIsFound) {
  RecordText due = Sound("Due");
  due.nextRunDate = "010190";
  RecordText hourly = Sound("Hourly");
  hourly.frequency = "1 HOUR";  // the form's field pads it: "1 HOUR    " holds "HOUR "
  hourly.startTime = "0800";
  hourly.endTime = "0800";
  const struct {
    std::string bytes;
    std::size_t lines;
  } cases[] = {
      {RecordBytes(Sound("Sound")) + RecordBytes(hourly), 0}, {RecordBytes(due), 1}, {"", 0}};
  for (const auto& c : cases) {
    files.WriteHostFile("JOBS.CMD", c.bytes);
    testing::ProcessResult r = Setquirn({"--check"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(testing::Lines(r.out).size(), c.lines) << r.out;
  }
}

// A command file is run, not written: one without write bits (a script of
// root's under /usr/local/bin) is there.
TEST_F(ScheduleText, CheckTakesACommandFileWithoutWriteBitsAsThere) {
  files.WriteHostFile("JOBS.CMD", RecordBytes(Sound("Sound")));
  for (unsigned mode : {0555u, 0444u}) {
    ASSERT_EQ(::chmod(files.PathOf("RUN.BAT").c_str(), mode), 0);
    testing::ProcessResult r = Setquirn({"--check"});
    EXPECT_EQ(r.out, "") << std::oct << mode;
    EXPECT_EQ(r.code, 0);
  }
}

// setquirn --list > /dev/full: the cut listing is not a run that went well.
TEST_F(ScheduleText, AStandardOutputThatCannotTakeTheTextIsToldWithExitOne) {
  // Past next runs: only warnings, so that --check would end with 0.
  RecordText due = Sound("Due");
  due.nextRunDate = "010190";
  std::string bytes;
  for (int i = 0; i < 20; ++i) bytes += RecordBytes(due);
  files.WriteHostFile("JOBS.CMD", bytes);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--list", "--json"},
        std::vector<std::string>{"--check"}}) {
    SCOPED_TRACE(args.back());
    testing::ProcessResult r =
        testing::RunProcess({.program = testing::QuirnProgram("setquirn"),
                             .args = args,
                             .folder = files.folder,
                             .environment = {{"QUIRN", files.folder}, {"TERM", std::nullopt}},
                             .fileSizeLimit = 100});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(std::string("setquirn: standard output: ") + std::strerror(EFBIG) + "\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(ScheduleText, HelpNamesListAndCheck) {
  testing::ProcessResult r = Setquirn({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("setquirn --list [--json]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("setquirn --check"), std::string::npos) << r.out;
  // --json belongs to --list; an unknown option is refused with the rest.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json"}, std::vector<std::string>{"--list", "--bogus"}}) {
    files.WriteHostFile("JOBS.CMD", Numbered(1));
    r = Setquirn(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace quirn

// What a backslash becomes depends on what follows it: only where the text
// would read as an escape is it doubled, so every text can be read back.
TEST(VisibleText, DoublesABackslashOnlyBeforeWhatWouldReadAsAnEscape) {
  const struct {
    std::string_view bytes;
    std::string_view shown;
  } cases[] = {
      {"C:\\BATCH\\RUN.BAT", "C:\\BATCH\\RUN.BAT"}, {"\\x41", "\\\\x41"}, {"A\\\\B", "A\\\\\\B"},
      {std::string_view("\\\x01", 2), "\\\\\\x01"}, {"END\\", "END\\"},   {"\\X1", "\\X1"},
  };
  for (const auto& c : cases) EXPECT_EQ(quirn::VisibleText(c.bytes), c.shown) << c.bytes;
}

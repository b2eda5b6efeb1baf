// setquirn --list and --check run as processes on real files: the table and
// the JSON of every job (also beyond the editor's 128), CP437 text and
// control bytes, a missing and an unreadable JOBS.CMD, and one finding of
// each kind the check gives.
#include "schedule/schedule_text.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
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

// The two JSON strings the runner and the exports write: UTF-8 text, and a
// record's CP437 bytes; both must always parse.
TEST(JsonStrings, EscapeWhatJsonAsksAndStayValid) {
  const struct {
    std::string_view in;
    std::string utf8, record;
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\"", "a \\\"q\\\" \\\\ b"},
      {"\t\x1f\x7f", "\"\\u0009\\u001f\\u007f\"", "\\u0009\\u001f\\u007f"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\"", "caf\xE2\x94\x9C\xE2\x8C\x90"},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\"", "bad\xC2\xA0"},
      {std::string_view("\xE0\x80\x80", 3), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\xCE\xB1\xC3\x87\xC3\x87"},
  };
  for (const auto& c : cases) {
    std::string utf8;
    AppendJsonString(utf8, c.in);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_TRUE(nlohmann::json::accept(utf8)) << utf8;
    std::string record;
    AppendRecordJson(record, c.in);
    EXPECT_EQ(record, c.record);
    EXPECT_TRUE(nlohmann::json::accept("\"" + record + "\"")) << record;
  }
}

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

// 9000 jobs: a file long enough that the lines are written on several
// cores where there are several; they come out in file order all the same.
TEST_F(ScheduleText, ListsAllJobsAlsoBeyondTheEditorsTable) {
  for (int count : {130, 9000}) {
    SCOPED_TRACE(count);
    files.WriteHostFile("JOBS.CMD", Numbered(count));
    testing::ProcessResult r = Setquirn({"--list"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = testing::Lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 1);
    const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
    const std::size_t descriptionColumn = lines[0].find("DESCRIPTION");
    for (int i = 1; i <= count; ++i) {
      const std::string& line = lines[static_cast<std::size_t>(i)];
      const std::string number = std::to_string(i);
      ASSERT_EQ(line.substr(0, width), std::string(width - number.size(), ' ') + number) << line;
      ASSERT_EQ(line.substr(descriptionColumn, number.size() + 5), "Job " + number + " ") << line;
    }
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

// Each job's object as a script reads it: parsed, never matched as text.
TEST_F(ScheduleText, JsonGivesTrimmedTextsIsoTimesTheWindowAndTheStoredFieldsUnderRaw) {
  using nlohmann::json;
  struct Case {
    const char* name;
    std::function<void(RecordText&)> make;
    json window;  // the expected "window"
    json lastRun;
    json nextRun;
    json days;
  };
  const Case cases[] = {
      {"daily, never run",
       [](RecordText&) {},
       nullptr,
       nullptr,
       "2079-12-31T12:00:00",
       {"Mo", "Tu", "We", "Th", "Fr"}},
      {"hourly, window, run before",
       [](RecordText& r) {
         r.frequency = "2 HOURS";
         r.startTime = "0800";
         r.endTime = "1700";
         r.lastRunDate = "122626";
         r.lastRunTime = "020000";
         r.nextRunDate = "010295";
         r.dayMask = 1 | 64;
       },
       {{"start", "08:00"}, {"end", "17:00"}},
       "2026-12-26T02:00:00",
       "1995-01-02T12:00:00",
       {"Mo", "Su"}},
      {"no real date, no real time",
       [](RecordText& r) {
         r.lastRunDate = "023097";
         r.nextRunTime = "126000";
         r.dayMask = 0;
       },
       nullptr, nullptr, nullptr, json::array()},
      {"a window that is no time",
       [](RecordText& r) { r.startTime = "2400", r.endTime = "1700"; },
       nullptr,
       nullptr,
       "2079-12-31T12:00:00",
       {"Mo", "Tu", "We", "Th", "Fr"}},
  };
  std::string bytes;
  for (const Case& c : cases) {
    RecordText r = Sound(std::string(c.name));
    c.make(r);
    bytes += RecordBytes(r);
  }
  // Control bytes and CP437 text survive the parse.
  RecordText odd = Sound(std::string("Tab\there \"q\" \\ \x84", 16));
  odd.commandPath = "C:\\BATCH\\RUN.BAT";
  bytes += RecordBytes(odd);
  files.WriteHostFile("JOBS.CMD", bytes);

  testing::ProcessResult r = Setquirn({"--list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json jobs = json::parse(r.out);
  ASSERT_TRUE(jobs.is_array());
  ASSERT_EQ(jobs.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& job = jobs[i];
    SCOPED_TRACE(c.name);
    RecordText stored = Sound(c.name);
    c.make(stored);
    EXPECT_EQ(job["number"], i + 1);
    EXPECT_EQ(job["description"], c.name);
    EXPECT_EQ(job["frequency"], stored.frequency);
    EXPECT_EQ(job["commandPath"], "RUN.BAT");
    EXPECT_EQ(job["window"], c.window);
    EXPECT_EQ(job["lastRun"], c.lastRun);
    EXPECT_EQ(job["nextRun"], c.nextRun);
    EXPECT_EQ(job["days"], c.days);
    // The stored fields, padded as the record holds them.
    const json& raw = job["raw"];
    std::string description = c.name;
    description.resize(30, ' ');
    std::string frequency = stored.frequency;
    frequency.resize(10, ' ');
    EXPECT_EQ(raw["description"], description);
    EXPECT_EQ(raw["frequency"], frequency);
    EXPECT_EQ(raw["startTime"], stored.startTime);
    EXPECT_EQ(raw["endTime"], stored.endTime);
    EXPECT_EQ(raw["lastRunDate"], stored.lastRunDate);
    EXPECT_EQ(raw["lastRunTime"], stored.lastRunTime);
    EXPECT_EQ(raw["nextRunDate"], stored.nextRunDate);
    EXPECT_EQ(raw["nextRunTime"], stored.nextRunTime);
    EXPECT_EQ(raw["commandPath"], "RUN.BAT" + std::string(32, ' '));
    EXPECT_EQ(raw["dayMask"], stored.dayMask);
  }
  const json& last = jobs.back();
  EXPECT_EQ(last["description"], "Tab\there \"q\" \\ \u00e4");
  EXPECT_EQ(last["commandPath"], "C:\\BATCH\\RUN.BAT");
  for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 32);
  // One job a line, for line tools.
  EXPECT_EQ(testing::Lines(r.out).size(), std::size(cases) + 3);
}

TEST_F(ScheduleText, JsonOfAnEmptyOrALongScheduleIsAnArrayOfEveryJob) {
  const struct { int jobs; } cases[] = {{0}, {1}, {130}, {2049}};  // 2049: across a run of records
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs);
    files.WriteHostFile("JOBS.CMD", Numbered(c.jobs));
    testing::ProcessResult r = Setquirn({"--list", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json jobs = nlohmann::json::parse(r.out);
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(c.jobs));
    for (int i = 0; i < c.jobs; ++i) {
      ASSERT_EQ(jobs[i]["number"], i + 1);
      ASSERT_EQ(jobs[i]["description"], "Job " + std::to_string(i + 1));
    }
  }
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
    if (c.needsUser && ::geteuid() == 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": root reads any file; needs an ordinary user\n";
      continue;
    }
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
  std::string refusal;  // the runner's reason, the one error; empty when it takes the job
  std::string warning;  // the form's finding, after "warning: "; empty for none
};

// Each fault once: an error only where the runner refuses the job, with the
// runner's reason, and the form's stricter finding as a warning.
TEST_F(ScheduleText, CheckFindsEachKindOfFaultOnce) {
  const auto hourly = [](RecordText& r) {
    r.frequency = "HOURLY";
    r.startTime = "0800";
    r.endTime = "1700";
  };
  const FindingCase cases[] = {
      {[](RecordText& r) { r.frequency = "EVERY DAY"; }, "bad frequency",
       "frequency \"EVERY DAY \" is not a known frequency"},
      {[](RecordText& r) { r.frequency = "HOURS"; }, "bad frequency: no count",
       "frequency \"HOURS     \" has no count"},
      {[](RecordText& r) { r.frequency = "-1 HOURS"; }, "bad frequency: no forward step", ""},
      {[](RecordText& r) { r.frequency = "0 DAYS"; }, "bad frequency: no count",
       "frequency \"0 DAYS    \" has no count"},
      {[&](RecordText& r) { hourly(r), r.startTime = "2400"; }, "bad window start",
       "start time \"2400\" is not a time"},
      {[&](RecordText& r) { hourly(r), r.endTime = "17 5"; }, "bad window end",
       "end time \"17 5\" is not a time"},
      {[&](RecordText& r) { hourly(r), r.startTime = "0900", r.endTime = "0859"; },
       "window starts after it ends", "start time 09:00 is after end time 08:59"},
      {[](RecordText& r) { r.dayMask = 0; }, "",
       "no weekday chosen, which a job of this frequency needs; it runs Monday to Friday"},
      {[](RecordText& r) { r.dayMask = 0x81; }, "",
       "weekday byte 129 has bit 7 set, which names no day"},
      {[](RecordText& r) { r.nextRunDate = "023097"; }, "bad next-run date",
       "next-run date \"023097\" is not a real date"},
      {[](RecordText& r) { r.nextRunTime = "126000"; }, "bad next-run time",
       "next-run time \"126000\" is not a time"},
      {[](RecordText& r) { r.nextRunDate = "010190"; }, "",
       "next run 1990-01-01 12:00:00 is in the past"},
      {[](RecordText& r) { r.commandPath = "GONE.BAT"; }, "",
       "command file \"GONE.BAT\" not found"},
  };
  std::string bytes = RecordBytes(Sound("Sound"));
  std::string expected;
  int number = 1;
  for (const FindingCase& c : cases) {
    RecordText r = Sound("Bad " + std::to_string(++number));
    c.spoil(r);
    bytes += RecordBytes(r);
    const std::string prefix =
        "JOBS.CMD job " + std::to_string(number) + " \"Bad " + std::to_string(number) + "\": ";
    if (!c.refusal.empty()) expected += prefix + "runquirn refuses it: " + c.refusal + "\n";
    if (!c.warning.empty()) expected += prefix + "warning: " + c.warning + "\n";
  }
  files.WriteHostFile("JOBS.CMD", bytes + "tail");
  expected +=
      "JOBS.CMD job " + std::to_string(number + 1) + ": only 4 of 123 bytes, not a whole job\n";
  testing::ProcessResult r = Setquirn({"--check"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
}

// Every refusal of the table above alone makes exit code 1; what the runner
// takes, with warnings or without, makes 0.
TEST_F(ScheduleText, CheckEndsWithOneExactlyWhenTheRunnerRefusesAJob) {
  RecordText due = Sound("Due");
  due.nextRunDate = "010190";
  RecordText hourly = Sound("Hourly");
  hourly.frequency = "1 HOUR";  // the form's field pads it: "1 HOUR    " holds "HOUR "
  hourly.startTime = "0800";
  hourly.endTime = "0800";
  // What the runner runs, or leaves as never run again.
  RecordText allDay = Sound("All day");
  allDay.frequency = "HOURLY";  // a blank window: none, the runner runs it all day
  RecordText ranOnce = Sound("Ran once");
  ranOnce.frequency = "SINGLE RUN";
  ranOnce.lastRunDate = "122726";
  ranOnce.lastRunTime = "020030";
  ranOnce.nextRunDate = "000000";
  ranOnce.nextRunTime = "000000";
  RecordText never = Sound("Never");  // a frequency the runner never gets to judge
  never.frequency = "EVERY DAY";
  never.nextRunDate = "000000";
  RecordText refused = Sound("Refused");
  refused.frequency = "-1 HOURS";
  const struct {
    std::string bytes;
    int code;
    std::size_t lines;
  } cases[] = {
      {RecordBytes(Sound("Sound")) + RecordBytes(hourly), 0, 0},
      {RecordBytes(due), 0, 1},
      {"", 0, 0},
      {RecordBytes(allDay) + RecordBytes(ranOnce), 0, 0},
      {RecordBytes(never), 0, 1},  // the form's warning of the frequency
      {RecordBytes(refused), 1, 1},
  };
  for (const auto& c : cases) {
    files.WriteHostFile("JOBS.CMD", c.bytes);
    testing::ProcessResult r = Setquirn({"--check"});
    EXPECT_EQ(r.code, c.code) << r.out;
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

TEST_F(ScheduleText, AFragmentIsCountedInBytesOnStderr) {
  const struct {
    std::size_t bytes;
    std::string told;
  } cases[] = {{1, "1 byte after the last whole job, not a job"},
               {2, "2 bytes after the last whole job, not a job"},
               {122, "122 bytes after the last whole job, not a job"}};
  for (const auto& c : cases) {
    for (const char* json : {"", "--json"}) {
      SCOPED_TRACE(std::to_string(c.bytes) + json);
      files.WriteHostFile("JOBS.CMD", Numbered(2) + std::string(c.bytes, 'x'));
      std::vector<std::string> args = {"--list"};
      if (*json) args.push_back(json);
      testing::ProcessResult r = Setquirn(args);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.err, "setquirn: " + JobsPath() + ": " + c.told + "\n");
    }
  }
}

// A quote inside a quoted text is escaped, and a backslash before it is
// doubled, so that the quotes still show where the text ends.
TEST_F(ScheduleText, CheckEscapesAQuoteInsideAQuotedText) {
  RecordText r = Sound("Say \"hi\" \\\"");
  r.commandPath = "A\"B.BAT";
  files.WriteHostFile("JOBS.CMD", RecordBytes(r));
  testing::ProcessResult result = Setquirn({"--check"});
  EXPECT_EQ(result.out,
            R"(JOBS.CMD job 1 "Say \"hi\" \\\"": warning: command file "A\"B.BAT" not found)"
            "\n");
  // The listing quotes nothing and shows the text as it is.
  result = Setquirn({"--list"});
  EXPECT_NE(result.out.find("  Say \"hi\" \\\"  "), std::string::npos) << result.out;
}

// The widths are found in one pass and the lines written in another: every
// kind of text must take there the columns it was measured at.
TEST_F(ScheduleText, ColumnsStayAlignedWhateverTheTextsHold) {
  const std::string descriptions[] = {
      "Plain",        std::string("Ctl\x01\x02", 5),    "Back\\x\\\\", "End\\", "\x84\xAB\xB3\xDB",
      "\\\x07 mixed", "A much longer plain description"};
  std::string bytes;
  for (const std::string& d : descriptions) {
    RecordText r = Sound(d);
    r.frequency = d.substr(0, 10);
    r.lastRunDate = d.size() % 2 ? "12X226" : "122226";  // a date that is no date
    r.startTime = d.size() % 3 ? "" : "08\x01";
    bytes += RecordBytes(r);
  }
  files.WriteHostFile("JOBS.CMD", bytes);
  testing::ProcessResult r = Setquirn({"--list"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = testing::Lines(r.out);
  ASSERT_EQ(lines.size(), std::size(descriptions) + 1);
  // The column where DAYS starts, counted in characters, on every line.
  const auto DaysColumn = [](const std::string& line, std::string_view marker) {
    const std::size_t at = line.find(marker);
    std::size_t columns = 0;
    for (std::size_t i = 0; i < at && at != std::string::npos; ++i)
      columns += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
    return at == std::string::npos ? std::string::npos : columns;
  };
  const std::size_t days = DaysColumn(lines[0], "DAYS");
  const std::size_t command = DaysColumn(lines[0], "COMMAND");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(DaysColumn(lines[i], "Mo Tu We Th Fr .  . "), days) << lines[i];
    EXPECT_EQ(DaysColumn(lines[i], "RUN.BAT"), command) << lines[i];
  }
}

// A platform whose N-th read of a file, or N-th write to stdout, fails.
struct FailingPlatform : ScriptedPlatform {
  int failRead = 0;
  int failWrite = 0;
  int reads = 0;
  int writes = 0;
  long ReadFile(FileHandle handle, void* buffer, std::size_t count) override {
    if (++reads == failRead) return -EIO;
    return ScriptedPlatform::ReadFile(handle, buffer, count);
  }
  int WriteOut(std::string_view text) override {
    if (++writes == failWrite) return EIO;
    return ScriptedPlatform::WriteOut(text);
  }
};

// Every read and every write of the run failed in turn: the run ends with 1
// and says why, and what it wrote before is the start of the whole text.
TEST(ScheduleTextFaults, AFailedReadOrWriteAtAnyCallIsToldWithExitOne) {
  RecordText due = Sound("Due");
  due.nextRunDate = "010190";  // a finding for each job
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += RecordBytes(due);  // runs of reads and writes
  const struct {
    const char* name;
    std::function<int(Platform&)> run;
  } modes[] = {{"--list", [](Platform& p) { return ListSchedule(p, false); }},
               {"--json", [](Platform& p) { return ListSchedule(p, true); }},
               {"--check", [](Platform& p) { return CheckSchedule(p); }}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    FailingPlatform whole;
    whole.WriteHostFile("JOBS.CMD", bytes);
    whole.WriteHostFile("RUN.BAT", "@echo off\r\n");
    const int wholeCode = mode.run(whole);
    ASSERT_GT(whole.reads, 2);
    ASSERT_GT(whole.writes, 1);
    for (bool reading : {true, false}) {
      const int calls = reading ? whole.reads : whole.writes;
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE((reading ? "read " : "write ") + std::to_string(n));
        FailingPlatform p;
        p.WriteHostFile("JOBS.CMD", bytes);
        p.WriteHostFile("RUN.BAT", "@echo off\r\n");
        (reading ? p.failRead : p.failWrite) = n;
        EXPECT_EQ(mode.run(p), 1);
        const std::string told = reading ? p.PathOf("JOBS.CMD") : std::string("standard output");
        EXPECT_EQ(p.err, "setquirn: " + told + ": " + std::strerror(EIO) + "\n");
        EXPECT_TRUE(whole.out.starts_with(p.out)) << p.out.size();
        if (!reading) {
          EXPECT_LT(p.out.size(), whole.out.size());
        }
      }
    }
    EXPECT_EQ(wholeCode, 0);
  }
}

// The memory of a run does not grow with the schedule: a million jobs, of
// many kinds, each with a finding, in a file made here, and the peak
// resident size of each run as the kernel counts it.
TEST(ScheduleTextMemory, AMillionJobsAreListedAndCheckedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#else
  ScriptedPlatform folder;
  fs::create_directory(folder.PathOf("SUB"));
  folder.WriteHostFile("SUB/Run.Bat", "@echo off\r\n");
  std::string kinds;
  for (int k = 0; k < 8; ++k) {
    RecordText r = Sound("Job of kind " + std::to_string(k));
    r.nextRunDate = "010190";
    if (k == 1) r.frequency = "EVERY DAY";
    if (k == 2) r.commandPath = "SUB\\RUN.BAT";
    if (k == 3) r.commandPath = "NONE\\GONE" + std::to_string(k) + ".BAT";
    if (k == 4) r.description = std::string("\x01\x84\"\\x", 5);
    if (k == 5) r.startTime = "2400", r.frequency = "HOURLY";
    kinds += RecordBytes(r);
  }
  {
    std::FILE* f = std::fopen(folder.PathOf("JOBS.CMD").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block;
    for (int i = 0; i < 125; ++i) block += kinds;  // 1000 jobs
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const struct {
    std::vector<std::string> args;
    int code;
  } runs[] = {{{"--list"}, 0}, {{"--list", "--json"}, 0}, {{"--check"}, 1}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args.back());
    const testing::PreparedProcess process(
        {.program = testing::QuirnProgram("setquirn"),
         .args = run.args,
         .folder = folder.folder,
         .environment = {{"QUIRN", folder.folder}, {"TERM", std::nullopt}}});
    const pid_t pid = testing::StartQuietly(process);
    ASSERT_GE(pid, 0);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    EXPECT_EQ(testing::ExitCodeOf(status), run.code);
    EXPECT_LE(usage.ru_maxrss, 32 * 1024) << "KiB at the peak";
  }
#endif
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

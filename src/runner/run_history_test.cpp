// The history's lines, its times and the words of a result; the notices'
// headers and message, which carry outside text.
#include "runner/run_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "runner/notices.h"

namespace quirn {
namespace {

// Builds finished runs from one fixed template and checks how they are written as a history line
// and read back, how a result is worded, and what a notice's headers and message hold. Ended
// varies only the exit status, signal, timeout and error; an entry with an error has an empty
// output path, the others name RUNS/NIGHTLY.out. The line, result and message tests start from it,
// while the time test works on bare instants under a changed TZ, which it puts back so that later
// tests see the old zone.
HistoryEntry Ended(std::optional<int> exit, std::optional<int> signal = std::nullopt,
                   bool timeout = false, std::string error = {}) {
  HistoryEntry end;
  end.job = 3;
  end.description = "Nightly backup";
  end.command = "C:\\JOBS\\BACKUP.BAT";
  end.start = "2026-12-23T01:00:30+01:00";
  end.end = "2026-12-23T01:00:42+01:00";
  end.seconds = 12.3;
  end.exitStatus = exit;
  end.signal = signal;
  end.timeout = timeout;
  end.output = error.empty() ? "RUNS/NIGHTLY.out" : "";
  end.error = std::move(error);
  return end;
}

TEST(HistoryLine, WritesValidJsonThatReadsBackTheSame) {
  HistoryEntry odd = Ended(0);
  // Two-byte UTF-8 letters, a quote, a backslash, a tab and a control byte each need their own
  // treatment in JSON; 0xFF can occur nowhere in UTF-8.
  odd.description = "R\xC3\xA9sum\xC3\xA9 \"quoted\" \\ tab\t\x01 bad\xFF";
  odd.trigger = "manual";
  for (const HistoryEntry& end : {Ended(0), Ended(std::nullopt, 9, true), odd,
                                  Ended(std::nullopt, std::nullopt, false, "still running")}) {
    const std::string line = HistoryLine(end);
    ASSERT_EQ(line.back(), '\n');
    const nlohmann::json parsed = nlohmann::json::parse(line);  // throws on invalid JSON
    EXPECT_EQ(parsed.contains("error"), !end.error.empty());
    // The parser is given the line without its newline, as a reader splitting the file into lines
    // would have it.
    const std::optional<HistoryEntry> back = ParseHistoryLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    // Lines are compared, not entries: the 0xFF in `odd` is replaced on writing, so the entry read
    // back differs from the first one, yet writing it again must change nothing more.
    EXPECT_EQ(HistoryLine(*back), line);
  }
  // Bytes that are not UTF-8 become U+FFFD, so that the line stays JSON.
  EXPECT_NE(HistoryLine(odd).find("bad\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(HistoryLine(odd).find("\\u0009\\u0001"), std::string::npos);
}

TEST(HistoryLine, ReadsWhatIsARunsEndAndNothingElse) {
  struct Case {
    const char* line;
    bool read;
  };
  // Only job and start are required, and start may be any text, even "x". Unknown fields holding a
  // string, number or boolean are passed over, so a line with added fields still reads; a list as
  // a value refuses the line.
  const Case cases[] = {
      {R"({"job": 1, "start": "2026-12-23T01:00:30+01:00"})", true},
      {R"( { "job" : 1 , "start" : "x" , "future" : "field", "n": 2.5, "b": true } )", true},
      {R"({"job": 1})", false},                              // no start
      {R"({"start": "2026-12-23T01:00:30+01:00"})", false},  // no job
      {R"({"job": 1.5, "start": "x"})", false},
      {R"({"job": 1, "start": "x", "exit": "3"})", false},
      {R"({"job": 1, "start": "x"} trailing)", false},
      {R"({"job": 1, "start": "x)", false},         // torn
      {R"({"job": 1, "start": "\ud800"})", false},  // half a surrogate pair
      {R"({"job": 1, "start": "x", "list": [1]})", false},
      {"", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHistoryLine(c.line).has_value(), c.read) << c.line;
  }
}

TEST(HistoryTimes, CarryTheirOffsetAcrossTheChangeOfTime) {
  struct Case {
    const char* tz;
    std::time_t instant;
    const char* text;
  };
  // The two Berlin instants are 3600 seconds apart and both read 02:30:00, so only the offset
  // tells them apart. 1798002030 is 05:00:30 UTC: five hours back gives 00:00:30 in New York, five
  // and a half on gives 10:30:30 in Kolkata.
  const Case cases[] = {
      // The repeated autumn hour in Berlin, once in summer time, once not.
      {"Europe/Berlin", 1792888200, "2026-10-25T02:30:00+02:00"},
      {"Europe/Berlin", 1792891800, "2026-10-25T02:30:00+01:00"},
      {"America/New_York", 1798002030, "2026-12-23T00:00:30-05:00"},
      {"Asia/Kolkata", 1798002030, "2026-12-23T10:30:30+05:30"},
      {"UTC", 0, "1970-01-01T00:00:00+00:00"},
  };
  const char* saved = std::getenv("TZ");
  // Copied before the loop, because setenv may invalidate the text that getenv pointed to.
  const std::string savedTz = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(IsoLocalTime(c.instant), c.text) << c.tz;
    EXPECT_EQ(ParseIsoTime(c.text), std::optional<std::time_t>(c.instant)) << c.text;
  }
  // An unset TZ and an empty one mean different zones, so the pointer decides, not the copy, which
  // is empty in both cases.
  if (saved != nullptr) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  // In turn: a blank for the T, month 13, no offset, offset minutes of 60, and no text at all.
  for (const char* bad : {"2026-12-23 01:00:30+01:00", "2026-13-23T01:00:30+01:00",
                          "2026-12-23T01:00:30", "2026-12-23T01:00:30+01:60", ""}) {
    EXPECT_FALSE(ParseIsoTime(bad)) << bad;
  }
}

TEST(RunResult, IsWordedAsStatusAndTheMailTellIt) {
  struct Case {
    HistoryEntry end;
    const char* text;
    const char* code;
    bool failure;
  };
  // A timeout outranks both the signal and the exit status, so even exit 0 counts as a failure
  // with it. For a job that never started, the text carries the error but the code stays the bare
  // "not started".
  const Case cases[] = {
      {Ended(0), "exit status 0", "exit 0", false},
      {Ended(3), "exit status 3", "exit 3", true},
      {Ended(std::nullopt, 9), "killed by signal 9", "signal 9", true},
      {Ended(std::nullopt, 15, true), "timeout", "timeout", true},
      {Ended(0, std::nullopt, true), "timeout", "timeout", true},  // ended at the TERM
      {Ended(std::nullopt, std::nullopt, false, "still running"), "not started: still running",
       "not started", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResultText(c.end), c.text);
    EXPECT_EQ(ResultCode(c.end), c.code);
    EXPECT_EQ(IsFailure(c.end), c.failure) << c.text;
    EXPECT_EQ(IsNoticeDue(NoticeEvents::kFailure, c.end), c.failure) << c.text;
    EXPECT_TRUE(IsNoticeDue(NoticeEvents::kAlways, c.end));
    EXPECT_FALSE(IsNoticeDue(NoticeEvents::kNever, c.end));
  }
}

// The description is outside text: no header may come in through it.
TEST(MailHeaders, OutsideTextCannotAddAHeader) {
  EXPECT_EQ(HeaderText("Nightly backup"), "Nightly backup");
  // CR and LF are dropped, not turned into blanks, so what followed them stays inside the same
  // header's value.
  EXPECT_EQ(HeaderText("evil\r\nBcc: someone@example.com"), "evilBcc: someone@example.com");
  EXPECT_EQ(HeaderText("a\x01\x7F\tb"), "ab");
  // Beyond ASCII: encoded words, each at most 75 characters, each whole
  // characters, folded onto lines of their own.
  const std::string encoded = HeaderText("R\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(encoded, "=?UTF-8?B?UsOpc3Vtw6k=?=");
  // An encoded word spends 12 of its 75 characters on its frame; base64 comes in fours, so 60
  // remain, which hold 45 bytes. After 40 x's the third accented letter takes bytes 45 and 46, so
  // a cut at 45 would split it.
  const std::string longer = HeaderText(std::string(40, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9 " +
                                        std::string(40, 'y') + "\r\nX: y");
  std::size_t at = 0;
  while (at < longer.size()) {
    const std::size_t end = longer.find('\n', at);
    const std::string word = longer.substr(at, end == std::string::npos ? end : end - at);
    // The blank that marks a folded line is not part of the encoded word, so it does not count
    // towards the 75.
    const std::string bare = word[0] == ' ' ? word.substr(1) : word;
    EXPECT_LE(bare.size(), 75u) << bare;
    EXPECT_EQ(bare.rfind("=?UTF-8?B?", 0), 0u) << bare;
    EXPECT_EQ(bare.substr(bare.size() - 2), "?=");
    // The last word has no newline after it; going on would wrap npos + 1 to 0 and start again
    // from the first word.
    if (end == std::string::npos) break;
    EXPECT_EQ(longer[end + 1], ' ') << "a folded line goes on with a blank";
    at = end + 1;
  }
  EXPECT_EQ(longer.find('\r'), std::string::npos);
}

TEST(MailMessage, HoldsTheHeadersTheLogLineAndTheOutput) {
  HistoryEntry end = Ended(3);
  end.description = "Nightly\r\nBcc: x@example.com";
  // The length is given because a plain C string would end at the NUL; 10 also takes in the
  // literal's own terminator, so two NULs go in. The z's make a line far beyond the mail limit,
  // which has to be broken.
  const std::string message =
      MailMessage({"root", "ops@example.com"}, end, "23-Dec-26  01:00:42 - runquirn : job 3 ...",
                  std::string("out\r\nput\x00", 10) + std::string(2000, 'z'));
  // The first blank line ends the headers; the + 1 keeps the last header's own newline, and the
  // body then starts one byte further on.
  const std::string headers = message.substr(0, message.find("\n\n") + 1);
  EXPECT_EQ(headers,
            "To: root, ops@example.com\n"
            "Subject: runquirn: NightlyBcc: x@example.com: exit status 3\n"
            "X-Quirn-Job: 3\n"
            "X-Quirn-Result: exit 3\n"
            "Auto-Submitted: auto-generated\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n");
  const std::string body = message.substr(headers.size() + 1);
  EXPECT_EQ(body.rfind("23-Dec-26  01:00:42 - runquirn : job 3 ...\n", 0), 0u) << body;
  // CR and the NULs vanish while LF stays, so "put" runs straight into the z's.
  EXPECT_NE(body.find("\nout\nputzzz"), std::string::npos) << "control bytes dropped";
  std::size_t longest = 0, at = 0;
  while (at < body.size()) {
    const std::size_t lineEnd = body.find('\n', at);
    longest = std::max(longest, lineEnd - at);
    at = lineEnd + 1;
  }
  EXPECT_LE(longest, 998u) << "SMTP's longest line";
}

}  // namespace
}  // namespace quirn

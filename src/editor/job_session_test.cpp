// Whole editor sessions: scripted keys against a fixed clock, checked by the
// screens the user passed and by the bytes of JOBS.CMD at the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/job_form.h"
#include "editor/job_session_test_support.h"
#include "testing/program_entry.h"

namespace quirn::testing {
namespace {

// These texts are matched from column 1 of row 25, so their leading blanks count. kHelpTop and
// kPlaceholder are the exceptions, being looked for inside the form. The codes above 0x7F are code
// page 437 characters.
constexpr std::string_view kAccept = " Accept ? [Y/N] ==> [ ] ";
constexpr std::string_view kEditRecord = " Edit Command File record";
constexpr std::string_view kWarning = " Warning :  File not found  ....wait ! ";
constexpr std::string_view kInvalidTime = " Invalid time spec ... redo !";
constexpr std::string_view kStartAfterEnd = " Start Time must be lower then End time !";
constexpr std::string_view kInvalidDate = " Invalid date (format : mm/dd/yy ) ... redo !";
constexpr std::string_view kPastDue = " Event start past due ... redo !  [presently: ";
constexpr std::string_view kInvalidFrequency = " Invalid frequency spec !  ...redo !";
constexpr std::string_view kSelectDays = " Select Days Run: ";
constexpr std::string_view kDeletePrompt =
    " Are you sure you want to delete this record [Y/N] \xCD>[ ] ";
constexpr std::string_view kQueueFull =
    " Job queue is full (128 command files is max.) ..cannot add    ...space bar ";
constexpr std::string_view kBrowser = " \x19\x1a / Up/Down Arrows=Position,";
constexpr std::string_view kHelpTop = "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
constexpr std::string_view kPlaceholder = "\xB1\xB1:\xB1\xB1";

// Must agree with the clock set in the JobSession constructor. It serves both as keys typed into
// the date field and as the date bytes expected in a saved record.
const std::string kToday = "122226";  // the fixed clock's date, MMDDYY

// The text typed into a field, with Enter when it does not fill the field
// (typing its last character leaves a field by itself).
std::string Typed(const std::string& text, std::size_t width) {
  // An Enter after a full field would be taken by the next one and shift the rest of the script.
  // With width 10, "weekly" gets an Enter, while "single run" is exactly 10 characters and gets
  // none. Empty text becomes a bare Enter.
  return text.size() < width ? text + kEnter : text;
}

// What a user types for one job, field by field.
struct JobKeys {
  // Typed in any case. The form keeps the description as typed but raises the frequency and the
  // path to upper case, so "daily" is expected back as "DAILY".
  std::string description;
  std::string frequency;
  std::string days;    // the weekday selector's keys, Enter included
  std::string window;  // start and end, eight digits, when editable
  std::string date;    // six digits; empty keeps the proposed date
  // Sent without an Enter, so it must have all six digits to fill hours, minutes and seconds.
  std::string time;    // six digits
  std::string path;
};

std::string FormKeys(const JobKeys& j) {
  // The parts follow the order in which the form asks for them. The selector keys and the window
  // go in raw and must be empty when the frequency opens neither, or they would land in the date
  // field. An empty date becomes one Enter, which takes the proposed date.
  return Typed(j.description, 30) + Typed(j.frequency, 10) + j.days + j.window +
         (j.date.empty() ? kEnter : j.date) + j.time + Typed(j.path, 39);
}

bool StatusIs(const Shot& s, std::string_view text) {
  // Compares just as many columns as the text has, so hints further right on the row, such as the
  // F9 one, do not matter here and are tested separately.
  return s.Text(25, 1, static_cast<int>(text.size())) == text;
}

// The field whose bracket marks stand around it, or -1.
int EditedField(const Shot& s) {
  const FieldEntry* table = JobFormTable();
  for (int f = 0; f < kJobFormFields; ++f) {
    const FieldEntry& entry = table[f];
    // An entry of width 0 takes no typing and can have no marks around it.
    if (entry.width == 0) continue;
    // A date takes six digits but is drawn with two slashes in eight columns. Drawn at column 57,
    // it has its right mark at 65, where its width alone would give 63.
    int right = entry.column + (entry.kind == '/' ? 8 : entry.width);
    // The left mark is 0x10 and the right one 0x11. Both must be there, since a single mark does
    // not tell which field it belongs to.
    if (s.Char(entry.row, entry.column - 1) == 0x10 && s.Char(entry.row, right) == 0x11) return f;
  }
  return -1;
}

// Runs the editor on `keys`, which must all be read; gives the exit code.
int RunSession(SessionPlatform& p, const std::string& keys) {
  // The whole script is queued before the editor starts, so a wrong count of keys in one field
  // shows up as wrong input in a later one.
  p.PushKeys(keys);
  int code = testing::RunEntry(p, RunSetquirn, {"setquirn"});
  // Keys left over mean that the session ended earlier than the script assumes. This is an EXPECT,
  // so the caller still gets the exit code and can go on to check the screens.
  EXPECT_TRUE(p.keys.empty()) << p.keys.size() << " keys left unread";
  return code;
}

// The screens at every key read, in order.
std::vector<const Shot*> KeyReads(const SessionPlatform& p) {
  // The pointers lead into p.shots, so they hold only while that platform lives and runs no
  // further session.
  std::vector<const Shot*> reads;
  for (const Shot& s : p.shots) {
    // A pause of 0 marks a screen taken at a key read; other shots were taken during a timed wait.
    if (s.pause == 0) reads.push_back(&s);
  }
  return reads;
}

// Fixture for one session on one platform. Tests that loop over cases build a fresh
// SessionPlatform for each case and copy just the clock from here, so that files and screens of
// one case cannot leak into the next.
class JobSession : public ::testing::Test {
 protected:
  SessionPlatform platform;

  // Tuesday, 22 December 2026, 10:30:00. The past due cases in NextRunChecks are chosen around
  // this moment, and kToday repeats its date.
  JobSession() { platform.clockStart = {2026, 12, 22, 10, 30, 0}; }

  int Run(const std::string& keys) { return RunSession(platform, keys); }

  std::string Jobs() const { return platform.ReadHostFile("JOBS.CMD"); }

  // The first key-read shot after `after` (or from the start) that holds.
  const Shot* KeyShot(const std::function<bool(const Shot&)>& holds,
                      const Shot* after = nullptr) const {
    for (const Shot& s : platform.shots) {
      // Order in time is read from the addresses, which needs the shots to lie one after another
      // in memory and `after` to point into this fixture's own platform. A null `after` searches
      // from the start.
      if (after != nullptr && &s <= after) continue;
      if (s.pause == 0 && holds(s)) return &s;
    }
    // Null when no screen fits, so callers assert on the result before they use it.
    return nullptr;
  }
  const Shot* KeyShotWithStatus(std::string_view status, const Shot* after = nullptr) const {
    return KeyShot([&](const Shot& s) { return StatusIs(s, status); }, after);
  }
  // The next key-read shot after `s`.
  const Shot* NextKeyShot(const Shot* s) const {
    return KeyShot([](const Shot&) { return true; }, s);
  }
  bool EverShown(std::string_view status) const {
    // Looks at the shots of timed waits too, because a message that goes away by itself is not on
    // screen at a key read.
    for (const Shot& s : platform.shots) {
      if (StatusIs(s, status)) return true;
    }
    return false;
  }
};

// Builds a file of `count` jobs already in description order. The leading zeros make text order
// equal number order: without them "JOB 10" would sort before "JOB 2" and a save would rearrange
// the file. When `records` is given, the single records are appended to it as well, for tests that
// expect some of them moved or removed.
std::string NumberedJobs(int count, int digits, std::vector<std::string>* records = nullptr) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    // With 3 digits, 7 becomes "007". `digits` must not be less than the length of the largest
    // number, as the unsigned subtraction would wrap around to a huge count.
    number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
    std::string record = RecordBytes({"JOB " + number, "WEEKLY", "    ", "    ", "010526", "061500",
                                      "010127", "120000", "J" + number + ".BAT", 0});
    if (records != nullptr) records->push_back(record);
    bytes += record;
  }
  return bytes;
}

// ---- A new job on an empty schedule ------------------------------------------

struct CommandFileCase {
  std::string typedPath;
  bool fileExists;  // a host file "nightly.bat" in lower case
  // The typed path in upper case, with anything after the blank kept.
  std::string storedPath;
  bool warned;
};

TEST_F(JobSession, NewDailyJobOnAnEmptySchedule) {
  // The lower case host file must be found for the upper case stored path. In the third case a
  // file exists, but not the one named. A missing file brings a warning and does not keep the job
  // from being saved.
  const CommandFileCase cases[] = {
      {"nightly.bat", true, "NIGHTLY.BAT", false},
      {"nightly.bat now", true, "NIGHTLY.BAT NOW", false},  // tested up to the blank
      {"missing.bat", true, "MISSING.BAT", true},
      {"nightly.bat", false, "NIGHTLY.BAT", true},
  };
  for (const CommandFileCase& c : cases) {
    SCOPED_TRACE(c.typedPath + (c.fileExists ? " (file present)" : " (no file)"));
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    if (c.fileExists) p.WriteHostFile("nightly.bat", "@echo off\r\n");
    // Monday, Wednesday and Friday chosen; the proposed date kept.
    JobKeys job{"Backup", "daily", " \t\t \t\t \r", "", "", "114500", c.typedPath};
    // After "y" an editor that began with an empty schedule offers a second new form. The first
    // Esc abandons that form and the second leaves the browser.
    EXPECT_EQ(RunSession(p, FormKeys(job) + "y" + kEsc + kEsc), 0);

    // A new job has blank window times and zeros for its last run. The day mask has Monday as bit
    // 0, so Monday, Wednesday and Friday give 1 + 4 + 16 = 21.
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"),
              RecordBytes({"Backup", "DAILY", "    ", "    ", "000000", "000000", kToday, "114500",
                           c.storedPath, 1 | 4 | 16}));

    const Shot* accept = nullptr;
    bool warningShown = false;
    bool warningPause = false;
    // Scans every shot and not just the key reads, since the file warning is held for a fixed time
    // and then passes without a key.
    for (const Shot& s : p.shots) {
      if (accept == nullptr && s.pause == 0 && StatusIs(s, kAccept)) accept = &s;
      if (StatusIs(s, kWarning)) {
        warningShown = true;
        if (s.pause == kFileWarningMilliseconds) warningPause = true;
      }
    }
    EXPECT_EQ(warningShown, c.warned);
    EXPECT_EQ(warningPause, c.warned);
    // Ends the whole test, remaining cases included, because the checks below read through the
    // pointer.
    ASSERT_NE(accept, nullptr);
    // The prompt has 24 characters, 55 blanks follow, and column 80 is compared with itself, so
    // what stands in the last column is left open.
    EXPECT_EQ(accept->Row(25),
              std::string(kAccept) + std::string(55, ' ') + accept->Text(25, 80, 1));
    EXPECT_EQ(accept->cursorRow, 25);
    // The blank between the last pair of brackets of the prompt.
    EXPECT_EQ(accept->cursorColumn, 22);
    EXPECT_EQ(accept->Text(6, 31, 6), "Backup");
    EXPECT_EQ(accept->Text(10, 25, 10), "DAILY     ");
    EXPECT_EQ(accept->Text(15, 57, 8), "12/22/26");
    EXPECT_EQ(accept->Text(17, 57, 8), "11:45:00");
    EXPECT_EQ(accept->Text(19, 25, static_cast<int>(c.storedPath.size())), c.storedPath);
    // Seven boxes from column 16, each with two cells and a dividing line, Monday first. 0xDB
    // fills the cells of a chosen day.
    EXPECT_EQ(accept->Text(13, 16, 21),
              "\xDB\xDB\xB3  \xB3\xDB\xDB\xB3  \xB3\xDB\xDB\xB3  \xB3  \xB3");
    EXPECT_EQ(accept->Text(15, 30, 5), kPlaceholder) << "no time window with DAILY";
  }
}

TEST_F(JobSession, WhileAddingTheDeleteHintIsBlank) {
  JobKeys job{"Backup", "weekly", "", "", "", "114500", "x.bat"};
  EXPECT_EQ(Run(FormKeys(job) + "y" + kEsc + kEsc), 0);
  const Shot* first = KeyShot([](const Shot& s) { return EditedField(s) == 0; });
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(StatusIs(*first, kEditRecord));
  // Columns 43 to 58 are where "F9=Delete Record" stands while a stored job is edited.
  EXPECT_EQ(first->Text(25, 43, 16), std::string(16, ' '));
  EXPECT_EQ(first->Text(25, 64, 15), "...Esc=abandon ");
}

TEST_F(JobSession, TwoHoursJobWithItsTimeWindow) {
  // No day chosen: Monday to Friday. The day cursor ends on Tuesday.
  const std::string days = Ext(kScanRight) + Ext(kScanRight) + Ext(kScanLeft) + kEnter;
  JobKeys job{"Pump", "2 hours", days, "08001730", "", "120000", "pump.bat"};
  platform.WriteHostFile("PUMP.BAT", "rem\r\n");
  EXPECT_EQ(Run(FormKeys(job) + "y" + kEsc + kEsc), 0);
  // The cursor went Monday, Tuesday, Wednesday, Tuesday without a space bar, so no day was chosen
  // and the default of five days is stored: 1 + 2 + 4 + 8 + 16 = 31.
  EXPECT_EQ(Jobs(), RecordBytes({"Pump", "2 HOURS", "0800", "1730", "000000", "000000", kToday,
                                 "120000", "PUMP.BAT", kMondayToFriday}));
  // The day cursor lights its day's column of boxes, rows 11 to 14, in
  // light cyan on blue; the rest of the boxes keep light grey on blue.
  const Shot* selector = KeyShotWithStatus(kSelectDays);
  ASSERT_NE(selector, nullptr);
  // Monday's box spans columns 15 to 18 and Tuesday's 18 to 21. They share the line at column 18,
  // so column 19 is the first that belongs to Tuesday alone.
  EXPECT_EQ(selector->Attr(11, 15), 0x1B);
  EXPECT_EQ(selector->Attr(14, 18), 0x1B);
  EXPECT_EQ(selector->Attr(11, 19), 0x17);
  const Shot* onTuesday = nullptr;
  // Keeps the last selector screen, the one at Enter, after the three cursor moves.
  for (const Shot* s : KeyReads(platform)) {
    if (StatusIs(*s, kSelectDays)) onTuesday = s;
  }
  ASSERT_NE(onTuesday, nullptr);
  EXPECT_EQ(onTuesday->Attr(11, 21), 0x1B);
  EXPECT_EQ(onTuesday->Attr(14, 18), 0x1B);
  EXPECT_EQ(onTuesday->Attr(11, 15), 0x17);
  EXPECT_EQ(onTuesday->Attr(14, 24), 0x17) << "Wednesday, passed, is unlit again";
  const Shot* start = KeyShot([](const Shot& s) { return EditedField(s) == kFieldStartHours; });
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->Text(15, 57, 8), "12/22/26") << "today proposed when the window opens";
  const Shot* accept = KeyShotWithStatus(kAccept);
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->Text(15, 30, 5), "08:00");
  EXPECT_EQ(accept->Text(16, 30, 5), "17:30");
  // Five boxes of three columns. They are filled although the user marked none, so the default
  // also shows on the form.
  EXPECT_EQ(accept->Text(13, 16, 15),
            "\xDB\xDB\xB3\xDB\xDB\xB3\xDB\xDB\xB3\xDB\xDB\xB3\xDB\xDB\xB3");
}

// ---- Frequencies --------------------------------------------------------------

enum class Outcome { kAccepted, kNoCount, kInvalid };

// One frequency as typed and what the form does next. The two flags are false for a refused
// frequency, as the form then goes back to the same field.
struct FrequencyCase {
  std::string typed;
  Outcome outcome;
  bool selector;  // the weekday selector comes up
  bool window;    // the time window opens
};

TEST_F(JobSession, EveryFrequencyCase) {
  // Hourly kinds bring up the selector and the window, "daily" just the selector, the others
  // neither. 0xAB and 0xAC are one half and one quarter in code page 437 and count as a number
  // with or without digits before them. A known unit without a usable count, such as "0 hours",
  // gives kNoCount; text that fits no form at all gives kInvalid and the help box.
  const FrequencyCase cases[] = {
      {"hourly", Outcome::kAccepted, true, true},
      {"daily", Outcome::kAccepted, true, false},
      {"weekly", Outcome::kAccepted, false, false},
      {"monthly", Outcome::kAccepted, false, false},
      {"single run", Outcome::kAccepted, false, false},
      {"2 hours", Outcome::kAccepted, true, true},
      {"1 hour", Outcome::kAccepted, true, true},
      {"7 days", Outcome::kAccepted, false, false},
      {"3\xAB hours", Outcome::kAccepted, true, true},
      {"\xAB days", Outcome::kAccepted, false, false},
      {"\xAC hours", Outcome::kAccepted, true, true},
      {"1234 hour ", Outcome::kAccepted, true, true},
      {"-2 hours", Outcome::kAccepted, true, true},
      {"hours", Outcome::kNoCount, false, false},
      {"days", Outcome::kNoCount, false, false},
      {"0 hours", Outcome::kNoCount, false, false},
      {"+ hours", Outcome::kNoCount, false, false},
      {"every day", Outcome::kInvalid, false, false},
      {"12345 hour", Outcome::kInvalid, false, false},
      {"", Outcome::kInvalid, false, false},
  };
  for (const FrequencyCase& c : cases) {
    SCOPED_TRACE("frequency \"" + c.typed + "\"");
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    std::string keys = Typed("F", 30) + Typed(c.typed, 10);
    if (c.outcome != Outcome::kAccepted) keys += " ";  // the space bar after the message
    // Enter leaves the selector with its default days, which moves the form on to the window or
    // the date.
    if (c.selector) keys += kEnter;
    keys += kEsc;  // abandons the first job, which ends the editor
    EXPECT_EQ(RunSession(p, keys), 0);
    EXPECT_FALSE(p.HostFileExists("JOBS.CMD"));

    // The screens at the last key, Esc, and at the one before it.
    std::vector<const Shot*> reads = KeyReads(p);
    // The two reads below index from the end and need at least two screens.
    ASSERT_GE(reads.size(), 2u);
    const Shot& atEsc = *reads.back();
    const Shot& beforeEsc = *reads[reads.size() - 2];
    bool selectorShown = false;
    bool helpShown = false;
    for (const Shot* s : reads) {
      if (StatusIs(*s, kSelectDays)) selectorShown = true;
      if (s->Text(11, 7, 8) == kHelpTop) helpShown = true;
    }
    EXPECT_EQ(selectorShown, c.selector);
    EXPECT_EQ(helpShown, c.outcome == Outcome::kInvalid);

    if (c.outcome == Outcome::kAccepted) {
      // With a window the start hours come next; without one the form goes straight to the date,
      // where today is already proposed.
      EXPECT_EQ(EditedField(atEsc), c.window ? kFieldStartHours : kFieldNextRunDate);
      EXPECT_EQ(atEsc.Text(15, 57, 8), "12/22/26");
      EXPECT_TRUE(StatusIs(atEsc, kEditRecord));
      continue;
    }
    // Message 12 at the space bar, then the frequency is edited again.
    EXPECT_TRUE(StatusIs(beforeEsc, kInvalidFrequency));
    // Both refusals share one message and differ in columns 42 to 51, which hold the note or ten
    // blanks.
    EXPECT_EQ(beforeEsc.Text(25, 42, 10),
              c.outcome == Outcome::kNoCount ? "[no count]" : "          ");
    EXPECT_EQ(EditedField(atEsc), kFieldFrequency);
    EXPECT_TRUE(StatusIs(atEsc, kEditRecord));
    EXPECT_NE(atEsc.Text(11, 7, 8), kHelpTop) << "the help box is removed after the space bar";
    if (c.outcome == Outcome::kInvalid) {
      // The box fills columns 7 to 71 of rows 11 to 21, which puts its shadow in column 72 and row
      // 22.
      EXPECT_EQ(beforeEsc.Text(11, 7, 65).substr(0, 8), kHelpTop);
      EXPECT_EQ(beforeEsc.Attr(11, 7), kHelpBoxAttr);
      EXPECT_EQ(beforeEsc.Text(20, 41, 26), "Space bar to continue ....");
      // Its shadow: the column right of it and the row below it.
      EXPECT_EQ(beforeEsc.Attr(12, 72), 0x07);
      EXPECT_EQ(beforeEsc.Attr(22, 8), 0x07);
      // What lay under the box and its shadow is back.
      const Shot& typing = *reads[reads.size() - 3];
      // Covers box and shadow together. The frequency field on row 10 lies just above the area, so
      // the text typed there cannot cause a difference.
      for (int row = 11; row <= 22; ++row) {
        for (int column = 7; column <= 72; ++column) {
          ASSERT_EQ(atEsc.Char(row, column), typing.Char(row, column)) << row << "," << column;
          ASSERT_EQ(atEsc.Attr(row, column), typing.Attr(row, column)) << row << "," << column;
        }
      }
    }
  }
}

TEST_F(JobSession, KindsWithoutAWindowBlankAStoredOne) {
  std::string stored = RecordBytes({"Pump", "2 HOURS", "0800", "1730", "010526", "061500", "010127",
                                    "120000", "PUMP.BAT", kMondayToFriday});
  platform.WriteHostFile("JOBS.CMD", stored);
  // Enter opens the job and Enter passes the description. Ctrl-End clears the old frequency before
  // "daily" is typed, Enter leaves the selector with the stored days, and End goes straight to the
  // accept prompt.
  std::string keys = kEnter + kEnter + Ext(kScanCtrlEnd) + Typed("daily", 10) + kEnter +
                     Ext(kScanEnd) + "y" + kEsc;
  EXPECT_EQ(Run(keys), 0);
  // Passing the frequency proposes today again, so the stored next date 010127 is replaced. The
  // next time, the last run and the days stay as they were.
  EXPECT_EQ(Jobs(), RecordBytes({"Pump", "DAILY", "    ", "    ", "010526", "061500", kToday,
                                 "120000", "PUMP.BAT", kMondayToFriday}));
  const Shot* accept = KeyShotWithStatus(kAccept);
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->Text(15, 30, 5), kPlaceholder);
  EXPECT_EQ(accept->Text(16, 30, 5), kPlaceholder);
}

// ---- The weekday selector --------------------------------------------------------

struct DaysCase {
  std::string keys;
  std::uint8_t mask;
};

TEST_F(JobSession, WeekdaySelectorKeys) {
  const std::string left = Ext(kScanLeft), right = Ext(kScanRight), backTab = Ext(kScanShiftTab);
  // The mask runs from 1 for Monday to 64 for Sunday, and the cursor wraps both ways. The space
  // bar toggles a day, so two presses leave none chosen and the default 31 applies. The last case
  // presses it on seven days: 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127.
  const DaysCase cases[] = {
      {kEnter, kMondayToFriday},  // nothing chosen
      {left + " " + kEnter, 64},  // Left on Monday is Sunday
      {backTab + " " + kEnter, 64},
      {right + right + " " + kEnter, 4},  // Wednesday
      {"\t\t\t\t\t\t\t " + kEnter, 1},    // around the week to Monday
      {"  " + kEnter, kMondayToFriday},   // chosen and taken back
      {" \t \t \t \t \t \t " + kEnter, 127},
  };
  for (const DaysCase& c : cases) {
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    JobKeys job{"Days", "daily", c.keys, "", "", "114500", "x.bat"};
    EXPECT_EQ(RunSession(p, FormKeys(job) + "y" + kEsc + kEsc), 0);
    std::string jobs = p.ReadHostFile("JOBS.CMD");
    // Asserted first, as the mask is read by its offset. The nine strings with their length bytes
    // take 31 + 11 + 5 + 5 + 4 * 7 + 40 = 120 bytes, so the mask is byte 120.
    ASSERT_EQ(jobs.size(), 123u);
    EXPECT_EQ(static_cast<std::uint8_t>(jobs[120]), c.mask)
        << "mask after " << ::testing::PrintToString(c.keys);
  }
}

TEST_F(JobSession, EscInTheWeekdaySelectorAbandonsANewJob) {
  // A single Esc ends the session: with no stored job there is no browser to go back to.
  EXPECT_EQ(Run(Typed("Backup", 30) + Typed("daily", 10) + " " + kEsc), 0);
  EXPECT_FALSE(platform.HostFileExists("JOBS.CMD"));
}

TEST_F(JobSession, EscInTheWeekdaySelectorKeepsAStoredJob) {
  std::string stored = RecordBytes({"Backup", "DAILY", "    ", "    ", "010526", "061500", "010127",
                                    "120000", "NIGHTLY.BAT", 21});
  platform.WriteHostFile("JOBS.CMD", stored);
  // Edit, pass the description, leave the frequency, change a day, Esc.
  EXPECT_EQ(Run(kEnter + kEnter + kEnter + " " + kEsc + kEsc), 0);
  // The day toggled before Esc must not reach the file; mask 21 is still Monday, Wednesday and
  // Friday.
  EXPECT_EQ(Jobs(), stored);
  // Searched from the selector onwards, because the browser was also on screen at the start of the
  // session.
  EXPECT_NE(KeyShotWithStatus(kBrowser, KeyShotWithStatus(kSelectDays)), nullptr)
      << "the browser comes back";
}

// ---- Time window and next run --------------------------------------------------

struct CheckCase {
  std::string name;
  std::string keys;          // after the frequency and the weekday selector
  std::string_view message;  // empty when accepted
  // A refused entry goes back to the first field of the group at fault, not to the one typed last.
  int resumedField;          // the field edited after the space bar, or next
};

// Types a job of `frequency` up to the checked fields, then the case's keys,
// the space bar that clears its message, and Esc. Gives the screens at the
// key reads, the last one checked: the form back in the field that resumes.
std::vector<const Shot*> RunCheck(SessionPlatform& p, const std::string& description,
                                  const std::string& frequency, const CheckCase& c) {
  // The single Enter after the frequency is for the weekday selector, so this works just for
  // frequencies that bring it up, such as "hourly" and "daily".
  std::string keys = Typed(description, 30) + Typed(frequency, 10) + kEnter + c.keys;
  if (!c.message.empty()) keys += " ";
  EXPECT_EQ(RunSession(p, keys + kEsc), 0);
  std::vector<const Shot*> reads = KeyReads(p);
  // A function that returns a value cannot use ASSERT, so it guards the access itself and callers
  // assert the size again. The returned pointers lead into p.shots, and p must outlive them.
  if (reads.size() >= 2) {
    EXPECT_EQ(EditedField(*reads.back()), c.resumedField);
    EXPECT_TRUE(StatusIs(*reads.back(), kEditRecord));
  }
  return reads;
}

TEST_F(JobSession, TimeWindowChecks) {
  // A time is checked once its hours and minutes are both in. The order check compares whole
  // times: 09:00 to 08:59 is refused, while 08:00 to 08:00 passes. An error in the order sends the
  // user back to the start time, even though the end was typed last.
  const CheckCase cases[] = {
      {"start hour 25", "2500", kInvalidTime, kFieldStartHours},
      {"start minute 60", "0860", kInvalidTime, kFieldStartHours},
      {"end hour 24", "08002400", kInvalidTime, kFieldEndHours},
      {"end minute 60", "08000860", kInvalidTime, kFieldEndHours},
      {"start after end", "09000859", kStartAfterEnd, kFieldStartHours},
      {"start hour after end hour", "10000959", kStartAfterEnd, kFieldStartHours},
      {"start equal to end", "08000800", "", kFieldNextRunDate},
      {"a whole day", "00002359", "", kFieldNextRunDate},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    const std::vector<const Shot*> reads = RunCheck(p, "T", "hourly", c);
    ASSERT_GE(reads.size(), 2u);
    if (!c.message.empty()) {
      EXPECT_TRUE(StatusIs(*reads[reads.size() - 2], c.message));
    }
    bool anyError = false;
    // An accepted window must not show an error at any key read, not merely at the last one.
    for (const Shot* s : reads) {
      if (StatusIs(*s, kInvalidTime) || StatusIs(*s, kStartAfterEnd)) anyError = true;
    }
    EXPECT_EQ(anyError, !c.message.empty());
  }
}

TEST_F(JobSession, NextRunChecks) {
  // "023097" is both impossible and past, and the invalid date message wins. Year 99 counts as
  // past and not as a year to come. Today's date passes by itself and is judged again with the
  // time: at 10:30, 10:29:00 is past due and leads back to the date, while 10:31:00 is accepted. A
  // malformed time leads back to the hours.
  const CheckCase cases[] = {
      {"February 30th", "023097", kInvalidDate, kFieldNextRunDate},
      {"month 13", "130127", kInvalidDate, kFieldNextRunDate},
      {"yesterday", "122126", kPastDue, kFieldNextRunDate},
      {"last century", "123199", kPastDue, kFieldNextRunDate},
      {"today, a minute ago", kToday + "102900", kPastDue, kFieldNextRunDate},
      {"today, in a minute", kToday + "103100", "", kFieldCommandPath},
      {"tomorrow at midnight", "122326000000", "", kFieldCommandPath},
      {"hour 24", kToday + "240000", kInvalidTime, kFieldNextRunHours},
      {"minute 60", kToday + "116000", kInvalidTime, kFieldNextRunHours},
      {"second 60", kToday + "115960", kInvalidTime, kFieldNextRunHours},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    const std::vector<const Shot*> reads = RunCheck(p, "N", "daily", c);
    ASSERT_GE(reads.size(), 2u);
    if (c.message.empty()) continue;
    const Shot& message = *reads[reads.size() - 2];
    EXPECT_TRUE(StatusIs(message, c.message)) << message.Row(25);
    if (c.message == kPastDue) {
      // Today and the time of the check (the clock has moved on by the
      // pauses since the start, well under a minute).
      EXPECT_EQ(message.Text(25, 47, 6), kToday);
      // The message text takes 46 columns, the date 47 to 52, the time 53 to 61. The seconds in
      // columns 60 and 61 are left unchecked.
      EXPECT_EQ(message.Text(25, 53, 7), " 10:30:");
      EXPECT_EQ(message.Text(25, 62, 1), "]");
    }
  }
}

// ---- Accepting, abandoning ---------------------------------------------------

TEST_F(JobSession, NAtTheAcceptPromptKeepsEverythingTyped) {
  JobKeys job{"Backup", "2 hours", " \r", "06002200", "122326", "114500", "x.bat"};
  // After N: every field again with Enter, the selector too.
  std::string again = kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter +
                      kEnter + kEnter + kEnter + kEnter;
  // The twelve Enters are description, frequency, selector, four for the window, one for the date,
  // three for the time and one for the path. One too few would leave "y" to be typed into a field.
  EXPECT_EQ(Run(FormKeys(job) + "n" + again + "y" + kEsc + kEsc), 0);
  const Shot* prompt = KeyShotWithStatus(kAccept);
  ASSERT_NE(prompt, nullptr);
  const Shot* reopened = NextKeyShot(prompt);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(EditedField(*reopened), kFieldDescription);
  EXPECT_EQ(reopened->Text(6, 31, 6), "Backup");
  EXPECT_EQ(reopened->Text(10, 25, 7), "2 HOURS");
  EXPECT_EQ(reopened->Text(15, 30, 5), "06:00");
  // The second pass proposes today again; the typed time stays.
  EXPECT_EQ(Jobs(), RecordBytes({"Backup", "2 HOURS", "0600", "2200", "000000", "000000", kToday,
                                 "114500", "X.BAT", 1}));
}

TEST_F(JobSession, AFirstJobAcceptedIsFollowedByASecondForm) {
  JobKeys first{"Beta", "weekly", "", "", "", "114500", "b.bat"};
  JobKeys second{"Alpha", "monthly", "", "", "", "120000", "a.bat"};
  // Once the second job is accepted no third form follows, so one Esc is enough to leave.
  EXPECT_EQ(Run(FormKeys(first) + "y" + FormKeys(second) + "y" + kEsc), 0);
  // Sorted by description at the save.
  EXPECT_EQ(Jobs(), RecordBytes({"Alpha", "MONTHLY", "    ", "    ", "000000", "000000", kToday,
                                 "120000", "A.BAT", 0}) +
                        RecordBytes({"Beta", "WEEKLY", "    ", "    ", "000000", "000000", kToday,
                                     "114500", "B.BAT", 0}));
}

TEST_F(JobSession, AbandoningANewJobWipesTheForm) {
  std::string stored = NumberedJobs(1, 2);
  platform.WriteHostFile("JOBS.CMD", stored);
  // "a" in the browser opens a new form. The first Esc abandons it at the date field and the
  // second leaves the browser.
  EXPECT_EQ(Run("a" + Typed("Temp", 30) + Typed("weekly", 10) + kEsc + kEsc), 0);
  EXPECT_EQ(Jobs(), stored);
  const Shot* proposed = KeyShot([](const Shot& s) { return EditedField(s) == kFieldNextRunDate; });
  ASSERT_NE(proposed, nullptr);
  EXPECT_EQ(proposed->Text(15, 57, 8), "12/22/26");
  const Shot* browser = KeyShotWithStatus(kBrowser, proposed);
  ASSERT_NE(browser, nullptr);
  // The date field shows its empty pattern again; today's date, proposed for the abandoned job,
  // must not stay behind.
  EXPECT_EQ(browser->Text(15, 57, 8), "mm/dd/yy");
}

// ---- F9 ----------------------------------------------------------------------------

TEST_F(JobSession, F9WhileAddingDoesNothing) {
  JobKeys job{"Backup", "weekly", "", "", "", "114500", "x.bat"};
  EXPECT_EQ(Run(Ext(kScanF9) + FormKeys(job) + "y" + kEsc + kEsc), 0);
  // The first 30 characters are enough to recognise the prompt, and shots of timed waits are
  // searched too.
  EXPECT_FALSE(EverShown(kDeletePrompt.substr(0, 30)));
  EXPECT_EQ(Jobs(), RecordBytes({"Backup", "WEEKLY", "    ", "    ", "000000", "000000", kToday,
                                 "114500", "X.BAT", 0}));
}

TEST_F(JobSession, F9WhileEditingAsksAndNResumesTheSameField) {
  std::string stored = RecordBytes({"Backup", "WEEKLY", "    ", "    ", "010526", "061500",
                                    "010127", "120000", "NIGHTLY.BAT", 0});
  platform.WriteHostFile("JOBS.CMD", stored);
  // Enter opens the job and Enter passes the description, so F9 is pressed in the frequency field,
  // and that is where "n" has to return.
  EXPECT_EQ(Run(kEnter + kEnter + Ext(kScanF9) + "n" + kEsc + kEsc), 0);
  EXPECT_EQ(Jobs(), stored);

  const Shot* editing = KeyShot([](const Shot& s) { return EditedField(s) == kFieldDescription; });
  ASSERT_NE(editing, nullptr);
  EXPECT_EQ(editing->Text(25, 43, 16), "F9=Delete Record");
  EXPECT_EQ(editing->Text(12, 57, 8), "06:15:00") << "the last run is shown";
  const Shot* prompt = KeyShotWithStatus(kDeletePrompt);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->cursorRow, 25);
  EXPECT_EQ(prompt->cursorColumn, 55);
  const Shot* resumed = NextKeyShot(prompt);
  ASSERT_NE(resumed, nullptr);
  EXPECT_EQ(EditedField(*resumed), kFieldFrequency);
  EXPECT_TRUE(StatusIs(*resumed, kEditRecord));
  EXPECT_EQ(resumed->Text(25, 43, 16), "F9=Delete Record");
}

// ---- Deleting -------------------------------------------------------------------

TEST_F(JobSession, DeletingTheOnlyJobBringsUpANewForm) {
  platform.WriteHostFile("JOBS.CMD", NumberedJobs(1, 2));
  // Deleting is saved at once. With no job left the editor opens a new form by itself, and a
  // single Esc there ends the session.
  EXPECT_EQ(Run(kEnter + Ext(kScanF9) + "y" + kEsc), 0);
  // The file stays behind with no bytes in it; it is not removed.
  EXPECT_TRUE(platform.HostFileExists("JOBS.CMD"));
  EXPECT_EQ(Jobs(), "");
  const Shot* prompt = KeyShotWithStatus(kDeletePrompt);
  ASSERT_NE(prompt, nullptr);
  const Shot* form = NextKeyShot(prompt);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(EditedField(*form), kFieldDescription);
  EXPECT_EQ(form->Text(6, 31, 30), std::string(30, '\xB1')) << "an empty form";
  EXPECT_EQ(form->Text(25, 43, 16), std::string(16, ' '));
}

struct DeleteCase {
  int downs;           // Down keys from job 1 in the browser
  int deleted;         // the job deleted, 1-based
  int highlightedRow;  // the browser row highlighted afterwards
  std::string shown;   // the description on that row
  std::string number;  // the job number shown there
};

TEST_F(JobSession, DeletingJobsOfTen) {
  // The bar keeps its row and the next job moves up into it: after job 3 goes, "JOB 04" stands on
  // row 3 as number 03. Deleting the last job leaves nothing to move up, so the bar goes to job 9.
  const DeleteCase cases[] = {
      {2, 3, 3, "JOB 04", "[03]"},
      {9, 10, 9, "JOB 09", "[09]"},
      {0, 1, 1, "JOB 02", "[01]"},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE("deleting job " + std::to_string(c.deleted));
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    std::vector<std::string> records;
    p.WriteHostFile("JOBS.CMD", NumberedJobs(10, 2, &records));
    std::string keys;
    for (int i = 0; i < c.downs; ++i) keys += Ext(kScanDown);
    EXPECT_EQ(RunSession(p, keys + kEnter + Ext(kScanF9) + "y" + kEsc), 0);

    std::string expected;
    for (int i = 1; i <= 10; ++i) {
      if (i != c.deleted) expected += records[static_cast<std::size_t>(i - 1)];
    }
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), expected);

    const Shot* browser = nullptr;
    for (const Shot& s : p.shots) {
      // Overwritten at each key read, so the loop ends with the screen after the deletion.
      if (s.pause == 0) browser = &s;  // the last key read: Esc in the browser
    }
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(StatusIs(*browser, kBrowser));
    // The first job stands on screen row 7.
    int row = 6 + c.highlightedRow;
    EXPECT_EQ(browser->Text(row, 10, 6), c.shown);
    EXPECT_EQ(browser->Text(row, 36, 4), c.number);
    // Compares the bar with a row that is not highlighted: row 8 when the bar is on row 7,
    // otherwise row 7.
    EXPECT_NE(browser->Attr(row, 10), browser->Attr(row == 7 ? 8 : 7, 10)) << "the highlight bar";
  }
}

// ---- A full table --------------------------------------------------------------

TEST_F(JobSession, The128thJobIsAddedAndThe129thRefused) {
  std::vector<std::string> records;
  platform.WriteHostFile("JOBS.CMD", NumberedJobs(127, 3, &records));
  JobKeys job{"JOB 128", "single run", "", "", "", "235959", "j128.bat"};
  // The first "a" adds job 128. The second is refused with a message, the space bar clears that,
  // and Esc leaves the browser.
  EXPECT_EQ(Run("a" + FormKeys(job) + "y" + "a" + " " + kEsc), 0);

  std::string jobs = Jobs();
  ASSERT_EQ(jobs.size(), 128u * 123u);
  // "JOB 128" sorts after "JOB 127", so the new record comes last and the 127 before it keep their
  // bytes.
  EXPECT_EQ(jobs.substr(0, 127 * 123), NumberedJobs(127, 3));
  EXPECT_EQ(jobs.substr(127 * 123), RecordBytes({"JOB 128", "SINGLE RUN", "    ", "    ", "000000",
                                                 "000000", kToday, "235959", "J128.BAT", 0}));

  const Shot* full = KeyShotWithStatus(kQueueFull);
  ASSERT_NE(full, nullptr);
  // The message has 76 characters; with three blanks that makes 79, and column 80 is not compared.
  EXPECT_EQ(full->Row(25).substr(0, 79), std::string(kQueueFull) + std::string(3, ' '));
  const Shot* after = NextKeyShot(full);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(StatusIs(*after, kBrowser)) << "no form after the refusal";
  EXPECT_EQ(EditedField(*after), -1);
}

// ---- Editing a stored job ---------------------------------------------------------

struct StoredDaysCase {
  std::string frequency;
  bool daysShown;
};

// A stored job's days are shown only when its frequency takes days; the
// mask of any other job stays hidden, although it is kept in the record.
TEST_F(JobSession, EditingShowsTheStoredDaysOnlyForDailyAndHourlyJobs) {
  // "7 DAYS" has a count like "2 HOURS" but takes no weekdays, so the unit decides and not the
  // number.
  const StoredDaysCase cases[] = {
      {"DAILY", true},   {"HOURLY", true},  {"2 HOURS", true},     {"1 HOUR", true},
      {"WEEKLY", false}, {"7 DAYS", false}, {"SINGLE RUN", false},
  };
  const std::string marked = "\xDB\xDB\xB3  \xB3\xDB\xDB\xB3  \xB3\xDB\xDB\xB3  \xB3  \xB3";
  const std::string empty = "  \xB3  \xB3  \xB3  \xB3  \xB3  \xB3  \xB3";
  for (const StoredDaysCase& c : cases) {
    SCOPED_TRACE(c.frequency);
    SessionPlatform p;
    p.clockStart = platform.clockStart;
    p.WriteHostFile("JOBS.CMD",
                    RecordBytes({"Backup", c.frequency, "    ", "    ", "010526", "061500",
                                 "010127", "120000", "NIGHTLY.BAT", 1 | 4 | 16}));
    // Edit the job, abandon the form, leave.
    EXPECT_EQ(RunSession(p, kEnter + kEsc + kEsc), 0);
    const Shot* form = nullptr;
    for (const Shot* s : KeyReads(p)) {
      if (form == nullptr && EditedField(*s) == kFieldDescription) form = s;
    }
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Text(13, 16, 21), c.daysShown ? marked : empty);
    // The cells of a marked day are bright white on blue. The dividing line at column 18 keeps
    // light grey whether the day is marked or not.
    EXPECT_EQ(form->Attr(13, 16), c.daysShown ? 0x1F : 0x17);
    EXPECT_EQ(form->Attr(13, 18), 0x17);
  }
}

TEST_F(JobSession, EditingKeepsTheLastRunBytes) {
  std::string stored = RecordBytes({"Backup", "WEEKLY", "    ", "    ", "111125", "081500",
                                    "010127", "120000", "NIGHTLY.BAT", 0});
  // A last-run date the editor did not write: length 4, "ZZ" behind it.
  stored[52] = 4;
  stored.replace(53, 6, "1111ZZ");
  stored[59] = 6;
  // The literal is split because a hex escape takes in all hex digits that follow: "\x015" would
  // be one character. Joined, the pieces are the six bytes at offsets 60 to 65, two of them not
  // digits.
  stored.replace(60, 6,
                 "08\x01"
                 "5\xFF"
                 "0");
  platform.WriteHostFile("JOBS.CMD", stored);
  // End goes from the description straight to the accept prompt, so the frequency is not passed
  // and the stored next date stays instead of becoming today.
  EXPECT_EQ(Run(kEnter + "Renamed" + Ext(kScanCtrlEnd) + Ext(kScanEnd) + "y" + kEsc), 0);
  std::string expected = stored;
  // The description is the first 31 bytes, a length byte and 30 characters. The rest must come
  // back byte for byte, including the two characters behind the shortened date.
  expected.replace(0, 31, Short("Renamed", 30));
  EXPECT_EQ(Jobs(), expected);
}

TEST_F(JobSession, EditingThroughEveryCheckKeepsTheLastRunBytes) {
  std::string stored = RecordBytes({"Backup", "2 HOURS", "0600", "2200", "111125", "081500",
                                    "010127", "120000", "NIGHTLY.BAT", 5});
  // The date now has length 5, so the sixth character, 0x7F, lies outside the string and still has
  // to survive the save.
  stored[52] = 5;
  stored.replace(53, 6, "11112\x7F");
  platform.WriteHostFile("JOBS.CMD", stored);
  platform.WriteHostFile("nightly.bat", "rem\r\n");
  // Enter through every field; the selector keeps its days; the date typed.
  std::string keys = kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter + kEnter +
                     "010227" + kEnter + kEnter + kEnter + kEnter + "y" + kEsc;
  // The first Enter opens the job; the next seven pass the description, the frequency, the
  // selector and the four window fields. After the date, four more pass the time and the path.
  EXPECT_EQ(Run(keys), 0);
  std::string expected = stored;
  // The next run date starts at byte 66, after 31 + 11 + 5 + 5 + 7 + 7 bytes, and takes 7 with its
  // length byte. It is the one field that may differ.
  expected.replace(66, 7, Short("010227", 6));
  EXPECT_EQ(Jobs(), expected);
  EXPECT_FALSE(EverShown(kWarning));
}

TEST_F(JobSession, AnEditedJobMovesToItsPlaceInTheOrder) {
  std::vector<std::string> records;
  platform.WriteHostFile("JOBS.CMD", NumberedJobs(3, 2, &records));
  // Job 1 renamed to sort last.
  EXPECT_EQ(Run(kEnter + "ZOB 01" + Ext(kScanEnd) + "y" + kEsc), 0);
  std::string renamed = records[0];
  renamed.replace(0, 31, Short("ZOB 01", 30));
  // Jobs 2 and 3 move up and the renamed record goes last, with nothing but its description
  // changed.
  EXPECT_EQ(Jobs(), records[1] + records[2] + renamed);
  // Searched after the accept prompt, since the browser at the start of the session would match as
  // well.
  const Shot* browser = KeyShotWithStatus(kBrowser, KeyShotWithStatus(kAccept));
  ASSERT_NE(browser, nullptr);
  // Row 9 is the third job's row, so the number follows the job to its new place.
  EXPECT_EQ(browser->Text(9, 36, 4), "[03]") << "the saved job is highlighted";
}

}  // namespace
}  // namespace quirn::testing

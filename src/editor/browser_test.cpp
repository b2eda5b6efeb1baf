// The job list browser and the main cycle on the scripted platform: every
// key and paging case, what the window shows at each key, and how the cycle
// goes between the browser and the job form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/job_session_test_support.h"

namespace quirn {
namespace {

using testing::Ext;
using testing::RecordBytes;
using testing::RecordText;
using testing::SessionPlatform;
using testing::Shot;

const std::string kEsc = "\x1b";
const std::string kEnter = "\r";
const std::string kUp = Ext(kScanUp);
const std::string kDown = Ext(kScanDown);
const std::string kPgUp = Ext(kScanPgUp);
const std::string kPgDn = Ext(kScanPgDn);
const std::string kIns = Ext(kScanIns);

std::string Times(const std::string& key, int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += key;
  return keys;
}

// Three digits with leading zeros make the alphabetical order of the names the same as their
// numerical order, so after sorting job n is entry n.
std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "Job %03d", i);
  return name;
}

// The text must not be longer than 30 characters: the subtraction is unsigned and would wrap to a
// huge count.
std::string Padded(const std::string& text) { return text + std::string(30 - text.size(), ' '); }

// A screen as the editor has it when the browser first comes up: the title,
// the background and the form box, with `count` jobs "Job 001".. loaded.
struct Browser {
  SessionPlatform p;
  EditorState e{p};

  void Start(int count) {
    std::string bytes;
    // Records are written from the last to the first, so the ascending order the tests rely on has
    // to come from SortJobs.
    for (int i = count; i >= 1; --i) {
      RecordText r;
      r.description = Name(i);
      r.frequency = "DAILY";
      r.nextRunDate = "010127";
      r.nextRunTime = "020000";
      r.commandPath = "RUN.BAT";
      bytes += RecordBytes(r);
    }
    p.WriteHostFile("JOBS.CMD", bytes);
    ChooseColours(e);
    ShowTitle(e);
    LoadJobs(e);
    BuildDescriptionList(e);
    SortJobs(e);
    // Shots taken during the setup are dropped, so the ones a test looks at come from the browser
    // or the cycle.
    p.shots.clear();
  }
  // Sets the window without touching currentJob; BrowseJobs derives that from the two values, but
  // a test calling DrawJobList directly has to set it.
  void Place(int top, int row) {
    e.jobs.windowTop = static_cast<std::uint8_t>(top);
    e.jobs.windowRow = static_cast<std::uint8_t>(row);
  }
  // Keys one by one, so that the screen before each can be found.
  void Script(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      // Bytes waiting plus bytes already read give the stream index of the next byte pushed. An
      // extended key takes two bytes, so PgDn, PgDn, Esc start at 0, 2 and 4, and key n is not
      // byte n.
      keyStarts.push_back(p.keys.size() + p.keysRead);
      p.PushKeys(key);
    }
  }
  void Browse(const std::vector<std::string>& keys) {
    Script(keys);
    BrowseJobs(e);
  }
  // The screen as the program asked for scripted key n (from 0).
  const Shot& AtKey(std::size_t n) const {
    for (const Shot& s : p.shots) {
      // Shots taken during a pause are passed over; the match is the screen at the moment the
      // key's first byte was asked for, before the key had any effect.
      if (s.pause == 0 && s.keyIndex == keyStarts.at(n)) return s;
    }
    // The function returns a reference, so the failure path needs an object that outlives the
    // call.
    static const Shot none{};
    ADD_FAILURE() << "key " << n << " was never read";
    return none;
  }
  std::size_t KeyReads() const {
    std::size_t n = 0;
    // Counts script entries and not bytes: an entry counts once, when its first byte was asked
    // for.
    for (std::size_t start : keyStarts) {
      for (const Shot& s : p.shots) {
        if (s.pause == 0 && s.keyIndex == start) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
  std::vector<std::size_t> keyStarts;
  std::uint8_t Highlight() const { return InverseAttr(e.colours.listAttr); }
};

// Deriving from Browser lets a test use Start, Browse and AtKey directly; the table-driven tests
// build a separate Browser for each case.
class BrowserTest : public ::testing::Test, public Browser {};

// ---- Keys and paging ------------------------------------------------------------

struct PagingCase {
  const char* name;
  int jobs;
  int top, row;
  std::string keys;  // Esc follows
  int expectedTop, expectedRow;
};

// Three PgDn in 25 jobs go from job 1 to 11, to 21, and then to job 25 alone on the first row.
// With 11 jobs the bound is 1, which job 1 does not exceed, so a full page is taken. Reaching job
// 128 by Down takes 9 row moves and 118 scrolls, 127 keys.
TEST_F(BrowserTest, EveryMovingKeyAndPagingCase) {
  const PagingCase cases[] = {
      {"Down stops at the last of 5", 5, 0, 5, kDown, 0, 5},
      {"PgDn near the end of 5", 5, 0, 1, kPgDn, 4, 1},
      {"PgDn of 25 to job 11", 25, 0, 1, kPgDn, 10, 1},
      {"PgDn of 25 to job 21", 25, 0, 1, kPgDn + kPgDn, 20, 1},
      {"PgDn of 25 to job 25", 25, 0, 1, Times(kPgDn, 3), 24, 1},
      {"PgDn of 25 stays on job 25", 25, 0, 1, Times(kPgDn, 4), 24, 1},
      {"PgDn of 11 from job 1 is a full page", 11, 0, 1, kPgDn, 10, 1},
      {"PgDn of 12 keeps the row", 12, 0, 2, kPgDn, 10, 2},
      {"PgDn of 1", 1, 0, 1, kPgDn, 0, 1},
      {"PgDn of 128 near the end", 128, 110, 10, kPgDn, 127, 1},
      {"PgUp to the top keeps the row", 25, 4, 3, kPgUp, 0, 3},
      {"PgUp by a page", 30, 15, 2, kPgUp, 5, 2},
      {"PgUp at the top", 30, 0, 6, kPgUp, 0, 6},
      {"Up on job 1", 25, 0, 1, kUp, 0, 1},
      {"Up within the window", 30, 0, 4, kUp, 0, 3},
      {"Up scrolls at the first row", 30, 5, 1, kUp, 4, 1},
      {"Down within the window", 30, 0, 1, kDown + kDown, 0, 3},
      {"Down scrolls at the last row", 30, 0, 9, kDown + kDown, 1, 10},
      {"Down reaches job 128", 128, 0, 1, Times(kDown, 127), 118, 10},
      {"Down stops at job 128", 128, 118, 10, kDown, 118, 10},
      {"other keys do nothing", 30, 3, 4, "x5 " + Ext(kScanF1) + Ext(kScanHome) + "\t", 3, 4},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Browser t;
    t.Start(c.jobs);
    t.Place(c.top, c.row);
    // All the keys of a case form one script entry, with Esc as the second; Esc leaves the window
    // as the keys put it, so the final values can be checked after the return.
    t.Browse({c.keys, kEsc});
    EXPECT_TRUE(t.p.keys.empty());
    EXPECT_EQ(t.e.jobs.windowTop, c.expectedTop);
    EXPECT_EQ(t.e.jobs.windowRow, c.expectedRow);
    EXPECT_EQ(t.e.jobs.currentJob, c.expectedTop + c.expectedRow);
    EXPECT_TRUE(t.e.quitFlag);
    EXPECT_FALSE(t.e.addMode);
  }
}

TEST_F(BrowserTest, EachLeavingKeyGivesExactlyOneOutcome) {
  struct Case {
    std::string key;
    bool quit;
    bool add;
  };
  const Case cases[] = {
      {kEsc, true, false}, {"A", false, true},     {"a", false, true},
      {kIns, false, true}, {kEnter, false, false},
  };
  for (const Case& c : cases) {
    Browser t;
    t.Start(20);
    // Top 4, row 3 is job 7, and the Down before each leaving key makes it job 8. The key itself
    // must not move the selection.
    t.Place(4, 3);
    t.Browse({kDown, c.key});
    EXPECT_TRUE(t.p.keys.empty());
    EXPECT_EQ(t.e.quitFlag, c.quit);
    EXPECT_EQ(t.e.addMode, c.add);
    EXPECT_EQ(t.e.jobs.currentJob, 8);
  }
}

// ---- What the window shows ---------------------------------------------------------

TEST_F(BrowserTest, TheBoxListHighlightAndJobNumber) {
  Start(12);
  // Top 2, row 3 selects job 5, drawn on screen row 9 because the list starts on row 7.
  Place(2, 3);
  Browse({kEsc});
  const Shot& s = AtKey(0);
  const std::uint8_t list = e.colours.listAttr;
  EXPECT_EQ(s.Text(4, 8, 34), "\xC9" + std::string(32, '\xCD') + "\xBB");
  EXPECT_EQ(s.Text(5, 8, 34), "\xBA      JOB FILE DESCRIPTION      \xBA");
  EXPECT_EQ(s.Text(6, 8, 34), "\xC7" + std::string(32, '\xC4') + "\xB6");
  EXPECT_EQ(s.Text(17, 8, 34), "\xC8" + std::string(32, '\xCD') + "\xBC");
  for (int r = 7; r <= 16; ++r) {
    EXPECT_EQ(s.Char(r, 8), 0xBA);
    EXPECT_EQ(s.Char(r, 41), 0xBA);
  }
  for (int r = 4; r <= 17; ++r) {
    for (int c = 8; c <= 41; ++c) {
      const bool bar = r == 9 && c >= 10 && c <= 39;
      ASSERT_EQ(s.Attr(r, c), bar ? Highlight() : list) << r << "," << c;
    }
  }
  // The shadow is offset by one row and one column: column 42 beside the box and row 18 beneath
  // it. The two corner cells checked after it, (4, 42) and (18, 8), stay in the background
  // attribute.
  for (int r = 5; r <= 18; ++r) EXPECT_EQ(s.Attr(r, 42), 0x07) << r;
  for (int c = 9; c <= 42; ++c) EXPECT_EQ(s.Attr(18, c), 0x07) << c;
  EXPECT_EQ(s.Attr(4, 42), e.colours.workAttr);
  EXPECT_EQ(s.Attr(18, 8), e.colours.workAttr);

  // Jobs 3 to 12 of the sorted list, then blank rows; job 5 is highlighted
  // with its number over the last four columns.
  for (int r = 7; r <= 16; ++r) {
    const int job = 2 + r - 6;
    std::string expected = job <= 12 ? Padded(Name(job)) : std::string(30, ' ');
    // Offset 26 of the 30 characters is screen column 36, where the bracketed number starts.
    if (r == 9) expected.replace(26, 4, "[05]");
    EXPECT_EQ(s.Text(r, 10, 30), expected) << r;
  }
  EXPECT_EQ(s.Text(25, 1, 4), std::string(" \x19\x1A "));
  EXPECT_EQ(s.cursorRow, 25);
  EXPECT_EQ(s.cursorColumn, 56);
  EXPECT_EQ(p.cursorShape, 0x0607);  // shown again after each drawing
}

TEST_F(BrowserTest, JobNumberIsTheLastTwoDigits) {
  struct Case {
    int jobs, top, row;
    std::string number;
  };
  const Case cases[] = {
      {10, 0, 7, "[07]"},   {50, 37, 5, "[42]"},    {128, 100, 5, "[05]"},
      {128, 95, 5, "[00]"}, {128, 118, 10, "[28]"},
  };
  for (const Case& c : cases) {
    Browser t;
    t.Start(c.jobs);
    t.Place(c.top, c.row);
    // DrawJobList takes the number from currentJob and the row from windowRow, so the two must
    // agree before it is called alone.
    t.e.jobs.currentJob = static_cast<std::uint8_t>(c.top + c.row);
    DrawJobList(t.e);
    EXPECT_EQ(t.p.TextAt(c.row + 6, 36, 4), c.number);
    for (int col = 36; col <= 39; ++col) EXPECT_EQ(t.p.AttrAt(c.row + 6, col), t.Highlight());
  }
}

TEST_F(BrowserTest, RowsPastTheListAreBlank) {
  Start(25);
  // Two PgDn lead to top 20, row 1. The window then covers entries 21 to 30, of which five exist,
  // so rows 7 to 11 are filled and 12 to 16 blank.
  Browse({kPgDn, kPgDn, kEsc});
  const Shot& s = AtKey(2);
  EXPECT_EQ(s.Text(7, 10, 30), Padded(Name(21)).replace(26, 4, "[21]"));
  EXPECT_EQ(s.Text(11, 10, 30), Padded(Name(25)));
  for (int r = 12; r <= 16; ++r) EXPECT_EQ(s.Text(r, 10, 30), std::string(30, ' ')) << r;
}

// PgDn near the end of a full table puts WindowTop at 127: the window then
// covers entries up to 137, and those past the list show blank.
TEST_F(BrowserTest, AWindowPastTheListsEndShowsBlankRows) {
  Start(128);
  Place(110, 10);
  Browse({kPgDn, kEsc});
  // Before PgDn the top is 110, so screen row 8 holds entry 112. Job 120 is past the bound of 118,
  // and the key therefore brings job 128 to the first row.
  EXPECT_EQ(AtKey(0).Text(8, 10, 30), Padded(Name(112)));
  const Shot& s = AtKey(1);
  EXPECT_EQ(s.Text(7, 10, 30), Padded(Name(128)).replace(26, 4, "[28]"));
  for (int r = 8; r <= 16; ++r) {
    EXPECT_EQ(s.Text(r, 10, 30), std::string(30, ' ')) << r;
    EXPECT_EQ(s.Attr(r, 10), e.colours.listAttr) << r;
  }
}

TEST_F(BrowserTest, APrintableKeyIsEchoedBetweenTheBrackets) {
  Start(3);
  Browse({"x", kEsc});
  // Key 1 is Esc, so this is the screen after x was handled: upper-cased, shown in column 56, and
  // the browser still waiting.
  EXPECT_EQ(AtKey(1).Text(25, 55, 3), "[X]");
  EXPECT_EQ(AtKey(1).Attr(25, 56), e.colours.statusAttr);
}

TEST_F(BrowserTest, LeavingRestoresTheScreenUnderTheBoxAndRedrawsTheForm) {
  Start(3);
  const TextScreen before = p.screen;
  Browse({kEnter});
  // Row 25 is left out because the browser writes its own key help there and does not put the old
  // line back.
  for (int r = 1; r <= 24; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(p.screen.cells[r - 1][c - 1], before.cells[r - 1][c - 1]) << r << "," << c;
    }
  }
  // The region saved on entry has been taken off again; one left behind would pile up with every
  // visit to the browser.
  EXPECT_EQ(e.screen.regionCount, 0);
  EXPECT_EQ(e.screen.blockFirstLine, 0);
}

// ---- The main cycle --------------------------------------------------------------

TEST_F(BrowserTest, AnEmptyTableGoesStraightToTheNewJobFormAndEscEnds) {
  Start(0);
  // A single Esc is enough: it leaves the form with quitFlag set, and with no browser in between
  // that ends the cycle. The blank stretch of the status line is where the edit form offers its
  // delete key.
  Script({kEsc});
  MainCycle(e);
  EXPECT_TRUE(p.keys.empty());
  EXPECT_EQ(AtKey(0).Text(25, 1, 25), " Edit Command File record");
  EXPECT_EQ(AtKey(0).Text(25, 43, 16), std::string(16, ' '));
  EXPECT_TRUE(e.quitFlag);
}

TEST_F(BrowserTest, EveryFormFromTheBrowserReturnsToItWhereItWasLeft) {
  Start(20);
  // MainCycle resets the window, so this position must not show; the first screen has job 1
  // highlighted.
  Place(5, 4);
  // Down twice, edit job 3 and abandon it, add a job and abandon it, leave.
  Script({kDown, kDown, kEnter, kEsc, "A", kEsc, kEsc});
  MainCycle(e);
  EXPECT_TRUE(p.keys.empty());
  // Seven entries read means that neither Esc in a form ended the cycle; the one in the browser
  // did.
  ASSERT_EQ(KeyReads(), 7u);
  EXPECT_EQ(AtKey(0).Text(7, 36, 4), "[01]");  // the cycle starts at the top
  EXPECT_EQ(AtKey(3).Text(25, 1, 25), " Edit Command File record");
  EXPECT_EQ(AtKey(3).Text(25, 43, 16), "F9=Delete Record");
  EXPECT_EQ(AtKey(3).Text(6, 31, 7), "Job 003");
  EXPECT_EQ(AtKey(4).Text(9, 36, 4), "[03]");
  EXPECT_EQ(AtKey(4).Text(4, 8, 1), "\xC9");  // the browser again
  EXPECT_EQ(AtKey(5).Text(25, 43, 16), std::string(16, ' '));
  EXPECT_EQ(AtKey(6).Text(9, 36, 4), "[03]");
  EXPECT_TRUE(e.quitFlag);
  // Both forms were abandoned, so nothing may be marked as changed.
  EXPECT_FALSE(e.jobs.changedFlag);
}

}  // namespace
}  // namespace quirn

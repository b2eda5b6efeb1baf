// Whole editor sessions around JOBS.CMD itself: another program's change
// while the editor is open, a trailing fragment, a home folder that cannot
// take the file, and the load and save failures told on stderr.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "editor/editor.h"
#include "editor/job_session_test_support.h"

namespace quirn::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kScanF9 = 67;
constexpr std::string_view kChangedPrompt =
    " Another program changed JOBS.CMD: R=replace it  K=keep, drop mine  Esc=back";
constexpr std::string_view kBrowserStatus = " \x19\x1a / Up/Down Arrows=Position,";
constexpr int kAttentionHertz = 2200;

std::string Job(const std::string& description) { return RecordBytes(DailyJob(description)); }

// A session platform on which another program acts once, just before the
// editor reads key number `atKey` (from 0).
class SharedFilePlatform : public SessionPlatform {
 public:
  std::size_t atKey = 0;
  std::function<void(SharedFilePlatform&)> otherProgram;

  std::uint8_t ReadKey() override {
    if (otherProgram && keysRead == atKey) {
      auto act = std::move(otherProgram);
      otherProgram = nullptr;
      act(*this);
    }
    return SessionPlatform::ReadKey();
  }
};

int RunEditor(SessionPlatform& p, const std::string& keys) {
  p.PushKeys(keys);
  char name[] = "setquirn";
  char* argv[] = {name, nullptr};
  int code = RunToExit([&] { return RunSetquirn(p, 1, argv); });
  EXPECT_TRUE(p.keys.empty()) << p.keys.size() << " keys left unread";
  return code;
}

bool StatusStarts(const Shot& s, std::string_view text) {
  return s.Text(25, 1, static_cast<int>(text.size())) == text;
}

int TimesAsked(const SessionPlatform& p) {
  int n = 0;
  for (const Shot& s : p.shots) {
    if (s.pause == 0 && StatusStarts(s, kChangedPrompt)) ++n;
  }
  return n;
}

int AttentionBeeps(const SessionPlatform& p) {
  int n = 0;
  for (const ToneEvent& t : p.tones) n += t.hertz == kAttentionHertz ? 1 : 0;
  return n / 3;  // three short tones each
}

// ---- Another program's change ---------------------------------------------------

const std::string kStart = Job("Alpha") + Job("Beta") + Job("Gamma");
const std::string kMine = Job("Beta") + Job("Gamma");  // Alpha deleted
const std::string kTheirs = Job("Theirs") + Job("Gamma") + Job("Beta");
// Alpha, the browser's first job, deleted; Esc in the browser follows.
const std::string kDeleteAlpha = kEnter + Ext(kScanF9) + "y";
// The other program acts while the delete question waits for its answer.
constexpr std::size_t kWhileAsked = 3;

struct ChangeCase {
  const char* name;
  bool presentAtStart;
  std::function<void(SharedFilePlatform&)> change;
  std::string theirs;  // what the other program left; "" with no file
  bool fileLeft;
};

std::vector<ChangeCase> ChangeCases() {
  return {
      {"rewritten in place, same size and time", true,
       [](SharedFilePlatform& p) {
         const auto when = fs::last_write_time(p.PathOf("JOBS.CMD"));
         std::string bytes = kStart;
         bytes[1] = 'a';  // only the hash tells
         p.WriteHostFile("JOBS.CMD", bytes);
         fs::last_write_time(p.PathOf("JOBS.CMD"), when);
       },
       "\x1E"
       "alpha" +
           kStart.substr(6),
       true},
      {"replaced by a new file", true,
       [](SharedFilePlatform& p) {
         p.WriteHostFile("JOBS.new", kTheirs);
         fs::rename(p.PathOf("JOBS.new"), p.PathOf("JOBS.CMD"));
       },
       kTheirs, true},
      {"removed", true, [](SharedFilePlatform& p) { fs::remove(p.PathOf("JOBS.CMD")); }, "", false},
  };
}

TEST(ChangedOnDisk, RReplacesTheOtherProgramsFileWithTheEditorsTable) {
  for (const ChangeCase& c : ChangeCases()) {
    SCOPED_TRACE(c.name);
    SharedFilePlatform p;
    p.WriteHostFile("JOBS.CMD", kStart);
    p.atKey = kWhileAsked;
    p.otherProgram = c.change;
    EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + "r"), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kMine);
    EXPECT_EQ(TimesAsked(p), 1);
    EXPECT_EQ(AttentionBeeps(p), 2) << "the delete question and this one";
    EXPECT_TRUE(p.err.empty()) << p.err;
  }
}

TEST(ChangedOnDisk, KKeepsTheOtherProgramsFileAndEndsWithZero) {
  for (const ChangeCase& c : ChangeCases()) {
    SCOPED_TRACE(c.name);
    SharedFilePlatform p;
    p.WriteHostFile("JOBS.CMD", kStart);
    p.atKey = kWhileAsked;
    p.otherProgram = c.change;
    EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + "k"), 0);
    EXPECT_EQ(p.HostFileExists("JOBS.CMD"), c.fileLeft);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), c.theirs);
    EXPECT_EQ(TimesAsked(p), 1);
    // Nothing is saved: no saving message.
    for (const Shot& s : p.shots) EXPECT_FALSE(StatusStarts(s, " Saving Command File"));
  }
}

// The prompt fills the status line: a key it does not know is not shown
// after it, and the prompt still waits.
TEST(ChangedOnDisk, AKeyThePromptDoesNotKnowIsNotShown) {
  SharedFilePlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  p.atKey = kWhileAsked;
  p.otherProgram = ChangeCases()[1].change;
  EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + "x7?" + "r"), 0);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kMine);
  int shown = 0;
  for (const Shot& s : p.shots) {
    if (s.pause != 0 || !StatusStarts(s, kChangedPrompt)) continue;
    ++shown;
    EXPECT_EQ(s.Text(25, static_cast<int>(kChangedPrompt.size()) + 1, 4), "    ") << s.Row(25);
  }
  EXPECT_EQ(shown, 4) << "asked once, read four keys";
}

TEST(ChangedOnDisk, AFileCreatedMeanwhileIsAChangeToo) {
  SharedFilePlatform p;
  p.atKey = 0;  // before the first key of the new-job form
  p.otherProgram = [](SharedFilePlatform& q) { q.WriteHostFile("JOBS.CMD", kTheirs); };
  // A first job typed and accepted, the second form abandoned, then Esc.
  const std::string job =
      "New\r"
      "weekly\r"
      "\r"
      "114500"
      "x.bat\r";
  EXPECT_EQ(RunEditor(p, job + "y" + kEsc + kEsc + "k"), 0);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kTheirs);
  EXPECT_EQ(TimesAsked(p), 1);
}

TEST(ChangedOnDisk, EscGoesBackToTheListWithTheEditsAndTheNextEscAsksAgain) {
  SharedFilePlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  p.atKey = kWhileAsked;
  p.otherProgram = ChangeCases()[1].change;
  // Back, down to Gamma, Esc again, then replace.
  EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + kEsc + Ext(80) + kEsc + "R"), 0);
  EXPECT_EQ(TimesAsked(p), 2);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kMine);
  // Back in the list: Beta and Gamma, Alpha still deleted, the highlight
  // where it was left.
  const Shot* back = nullptr;
  bool asked = false;
  for (const Shot& s : p.shots) {
    if (s.pause != 0) continue;
    if (StatusStarts(s, kChangedPrompt)) asked = true;
    if (asked && StatusStarts(s, kBrowserStatus)) {
      back = &s;
      break;
    }
  }
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Text(7, 10, 5), "Beta ");
  EXPECT_EQ(back->Text(8, 10, 5), "Gamma");
  EXPECT_EQ(back->Text(7, 36, 4), "[01]");
}

TEST(ChangedOnDisk, NothingIsAskedWithoutAChangeOnEitherSide) {
  {
    SCOPED_TRACE("edited, the file as it was");
    SessionPlatform p;
    p.WriteHostFile("JOBS.CMD", kStart);
    EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kMine);
    EXPECT_EQ(TimesAsked(p), 0);
  }
  {
    SCOPED_TRACE("nothing edited, the file changed");
    SharedFilePlatform p;
    p.WriteHostFile("JOBS.CMD", kStart);
    p.atKey = 0;
    p.otherProgram = ChangeCases()[1].change;
    EXPECT_EQ(RunEditor(p, kEsc), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kTheirs);
    EXPECT_EQ(TimesAsked(p), 0);
  }
}

// ---- The runner's new run fields --------------------------------------------------

// The run fields as a scan leaves them for a job it started.
std::string Ran(std::string record) {
  record.replace(offsetof(JobRecord, lastRunDate), 4 * 7,
                 Short("122226", 6) + Short("103000", 6) + Short("122326", 6) + Short("020000", 6));
  return record;
}

// Record `i` (from 0) of a file's bytes, and the bytes with it replaced.
std::string RecordAt(const std::string& file, std::size_t i) {
  return file.substr(i * sizeof(JobRecord), sizeof(JobRecord));
}
std::string WithRecord(std::string file, std::size_t i, const std::string& record) {
  return file.replace(i * sizeof(JobRecord), sizeof(JobRecord), record);
}
std::string RanAt(const std::string& file, std::size_t i) {
  return WithRecord(file, i, Ran(RecordAt(file, i)));
}

// A record as ordxfer writes it: each text only as long as it is, the rest 0.
std::string Unpadded(const std::string& description) {
  JobRecord job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  job.description.Assign(description);
  job.frequency.Assign("DAILY");
  job.lastRunDate.Assign("000000");
  job.lastRunTime.Assign("000000");
  job.nextRunDate.Assign("010127");
  job.nextRunTime.Assign("020000");
  job.commandPath.Assign("RUN.BAT");
  job.dayMask = kMondayToFriday;
  job.carriageReturn = 13;
  job.lineFeed = 10;
  return std::string(reinterpret_cast<const char*>(&job), sizeof job);
}

// In file order Gamma, Alpha, Beta: the table sorts them Alpha, Beta,
// Gamma, so a slot is never its record's place in the file. Alpha is as
// ordxfer writes it.
const std::string kGamma = Job("Gamma");
const std::string kAlpha = Unpadded("Alpha");
const std::string kBeta = Job("Beta");
const std::string kUnsorted = kGamma + kAlpha + kBeta;

// 130 jobs, the last two beyond the table, and a fragment.
std::string ManyJobs() {
  std::string many;
  for (int i = 0; i < 130; ++i) many += Job("Job " + std::to_string(1000 + i));
  return many + "tail";
}

// Another program writes its file beside JOBS.CMD and renames it over, as
// the runner and ordxfer do.
void ReplaceJobFile(ScriptedPlatform& p, const std::string& bytes) {
  p.WriteHostFile("JOBS.new", bytes);
  fs::rename(p.PathOf("JOBS.new"), p.PathOf("JOBS.CMD"));
}

struct RunFieldsCase {
  const char* name;
  std::string before;                             // JOBS.CMD at the start
  std::string keys;                               // the user's, to the last Esc
  std::function<std::string(std::string)> other;  // the file another program makes of it
  bool asked;                                     // then K, which leaves the other program's file
  std::string saved;                              // when not asked
};

std::vector<RunFieldsCase> RunFieldsCases() {
  const std::string rename = kEnter + "Aleph" + Ext(kScanCtrlEnd) + Ext(kScanEnd) + "y";
  const std::string unchanged = kEnter + Ext(kScanEnd) + "y";
  const std::string many = ManyJobs();
  const std::string manyTable = many.substr(0, 128 * sizeof(JobRecord));
  const std::string manyBeyond = many.substr(128 * sizeof(JobRecord));
  // The byte at `at` of record `i` changed, its run fields too.
  const auto touched = [](std::size_t i, std::size_t at, char to) {
    return [=](std::string file) {
      file = RanAt(file, i);
      file[i * sizeof(JobRecord) + at] = to;
      return file;
    };
  };
  return {
      // Taken without a question.
      {"the user deleted Alpha; Beta and Gamma ran", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return RanAt(RanAt(f, 0), 2); }, false, Ran(kBeta) + Ran(kGamma)},
      // The renamed job keeps the runner's fields, or the save would run it again.
      {"the user renamed Alpha; Alpha and Beta ran", kUnsorted, rename + kEsc,
       [](std::string f) { return RanAt(RanAt(f, 1), 2); }, false,
       Ran(Job("Aleph")) + Ran(kBeta) + kGamma},
      {"the user renamed Alpha; Beta ran", kUnsorted, rename + kEsc,
       [](std::string f) { return RanAt(f, 2); }, false, Job("Aleph") + Ran(kBeta) + kGamma},
      {"the user accepted Alpha unchanged; Alpha ran", kUnsorted, unchanged + kEsc,
       [](std::string f) { return RanAt(f, 1); }, false, Ran(Job("Alpha")) + kBeta + kGamma},
      {"the user deleted Alpha; the file rewritten as it was", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return f; }, false, kBeta + kGamma},
      {"nothing edited; Beta ran", kUnsorted, kEsc, [](std::string f) { return RanAt(f, 2); },
       false, RanAt(kUnsorted, 2)},
      {"130 jobs and a fragment: the user deleted the first; jobs 6 and 130 ran", many,
       "  " + kDeleteAlpha + kEsc, [](std::string f) { return RanAt(RanAt(f, 5), 129); }, false,
       RanAt(manyTable, 5).substr(sizeof(JobRecord)) + RanAt(manyBeyond, 1)},
      // Any other change is asked about.
      {"a description", kUnsorted, kDeleteAlpha + kEsc, touched(2, 1, 'b'), true, ""},
      {"a byte after a description's end", kUnsorted, kDeleteAlpha + kEsc, touched(1, 20, 'x'),
       true, ""},
      {"a frequency", kUnsorted, kDeleteAlpha + kEsc, touched(2, 32, 'W'), true, ""},
      {"a start time", kUnsorted, kDeleteAlpha + kEsc, touched(0, 43, '1'), true, ""},
      {"a command", kUnsorted, kDeleteAlpha + kEsc, touched(0, 81, 'S'), true, ""},
      {"a day mask", kUnsorted, kDeleteAlpha + kEsc, touched(2, 120, '\x7F'), true, ""},
      {"the record end", kUnsorted, kDeleteAlpha + kEsc, touched(0, 122, '\0'), true, ""},
      {"a record added", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return RanAt(f, 0) + Job("Delta"); }, true, ""},
      {"a record removed", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return RanAt(f, 0).substr(0, 2 * sizeof(JobRecord)); }, true, ""},
      {"two records swapped", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return RecordAt(f, 1) + RecordAt(f, 0) + Ran(RecordAt(f, 2)); }, true,
       ""},
      {"a fragment added", kUnsorted, kDeleteAlpha + kEsc,
       [](std::string f) { return RanAt(f, 0) + "x"; }, true, ""},
      {"the fragment changed", many, "  " + kDeleteAlpha + kEsc,
       [](std::string f) {
         f.back() = 'L';
         return RanAt(f, 0);
       },
       true, ""},
      {"a record beyond the table", many, "  " + kDeleteAlpha + kEsc, touched(129, 1, 'j'), true,
       ""},
  };
}

TEST(RunFieldsOnDisk, AreTakenForTheRecordsTheUserLeftAndAnyOtherChangeIsAsked) {
  for (const RunFieldsCase& c : RunFieldsCases()) {
    SCOPED_TRACE(c.name);
    SharedFilePlatform p;
    p.WriteHostFile("JOBS.CMD", c.before);
    const std::string theirs = c.other(c.before);
    p.atKey = 0;  // once the editor has loaded the file
    p.otherProgram = [&](SharedFilePlatform& q) { ReplaceJobFile(q, theirs); };
    EXPECT_EQ(RunEditor(p, c.keys + (c.asked ? "k" : "")), 0);
    EXPECT_EQ(TimesAsked(p), c.asked ? 1 : 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), c.asked ? theirs : c.saved);
    EXPECT_TRUE(p.err.empty()) << p.err;
  }
}

// A job added in the session has no record on disk: it is written as the
// user made it, and the others take the runner's fields.
TEST(RunFieldsOnDisk, AJobTheUserAddedIsWrittenBesideTheRunnersFields) {
  SharedFilePlatform p;
  p.WriteHostFile("JOBS.CMD", kUnsorted);
  p.atKey = 2;  // in the new job's form
  p.otherProgram = [](SharedFilePlatform& q) { ReplaceJobFile(q, RanAt(kUnsorted, 0)); };
  const std::string add =
      "A" + std::string("New\r") + "weekly\r" + "\r" + "114500" + "x.bat\r" + "y";
  EXPECT_EQ(RunEditor(p, add + kEsc), 0);
  EXPECT_EQ(TimesAsked(p), 0);
  const std::string saved = p.ReadHostFile("JOBS.CMD");
  ASSERT_EQ(saved.size(), 4 * sizeof(JobRecord));
  EXPECT_EQ(saved.substr(0, 3 * sizeof(JobRecord)), kAlpha + kBeta + Ran(kGamma));
  EXPECT_EQ(RecordAt(saved, 3).substr(0, 4), "\x1eNew");
}

// ---- A trailing fragment ---------------------------------------------------------

TEST(TrailingFragment, IsToldAtTheStartAndWrittenBackAfterTheRecords) {
  struct Case {
    const char* name;
    std::string records;
    std::string kept;    // records the save writes back, Alpha deleted
    std::string spaces;  // one space bar for each notice
    std::string fragment;
  };
  std::string many;
  for (int i = 0; i < 129; ++i) many += Job("Job " + std::to_string(1000 + i));
  const Case cases[] = {
      {"three jobs", kStart, kMine, " ", "xyz"},
      {"a record less one byte", kStart, kMine, " ", std::string(122, '\x01')},
      {"129 jobs", many, many.substr(sizeof(JobRecord)), "  ", "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    p.WriteHostFile("JOBS.CMD", c.records + c.fragment);
    EXPECT_EQ(RunEditor(p, c.spaces + kDeleteAlpha + kEsc), 0);
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), c.kept + c.fragment);
    const std::string notice = " JOBS.CMD: " + std::to_string(c.fragment.size()) +
                               " bytes after the last whole job, kept as is";
    const Shot* told = nullptr;
    for (const Shot& s : p.shots) {
      if (s.pause == 0 && StatusStarts(s, notice)) told = &s;
    }
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->Text(25, 63, 17), " ...space bar    ");
  }
}

// The notices fit the status line before its "...space bar" whatever the
// count, so that their end is never cut.
TEST(StartNotices, FitTheStatusLineWholeForAnyCount) {
  const struct {
    std::string text;
    std::string count;
  } cases[] = {
      {OverflowNotice(129), "129 jobs,"},
      {OverflowNotice(1000000), "1000000 jobs,"},
      {OverflowNotice(19000000), "19000000 jobs,"},
      {OverflowNotice(999999999999999), "999999999999999 jobs,"},
      {FragmentNotice(1), "1 byte after"},
      {FragmentNotice(122), "122 bytes after"},
  };
  for (const auto& c : cases) {
    EXPECT_LE(c.text.size(), 63u) << c.text;
    EXPECT_NE(c.text.find(" " + c.count + " "), std::string::npos) << c.text;
    EXPECT_TRUE(c.text.ends_with(" kept as is")) << c.text;
  }
}

// ---- The home folder ---------------------------------------------------------------

bool RunningAsRoot() { return ::geteuid() == 0; }

TEST(HomeFolder, OneThatCannotTakeTheFileIsToldBeforeAnyJobIsTyped) {
  struct Case {
    const char* name;
    std::function<std::string(SessionPlatform&)> make;  // gives QUIRN
    std::string what;
    bool needsUser;
    std::string line;  // on stderr, after "setquirn: QUIRN: "
  };
  const std::string kSaid = "JOBS.CMD cannot be saved in this home folder: ";
  const std::string kOther = "; or set QUIRN to another folder";
  const Case cases[] = {
      {"missing", [](SessionPlatform& p) { return p.folder + "/gone"; }, "does not exist", false,
       kSaid + "does not exist" + kOther},
      {"a file",
       [](SessionPlatform& p) {
         p.WriteHostFile("plain", "x");
         return p.PathOf("plain");
       },
       "is not a folder", false, kSaid + "is not a folder" + kOther},
      {"read-only",
       [](SessionPlatform& p) {
         fs::create_directory(p.PathOf("ro"));
         fs::permissions(p.PathOf("ro"), fs::perms::owner_read | fs::perms::owner_exec);
         return p.PathOf("ro");
       },
       "cannot be written", true,
       kSaid + std::strerror(EACCES) +
           "; you may not write in the folder {home}: chmod u+w {home} " + "gives you the right" +
           kOther},
  };
  for (const Case& c : cases) {
    if (c.needsUser && RunningAsRoot()) continue;
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    const std::string home = c.make(p);
    p.environment["QUIRN"] = home;
    // The notice, then the new-job form, left with Esc.
    EXPECT_EQ(RunEditor(p, " " + kEsc), 0);
    std::string line = c.line;
    for (std::size_t at; (at = line.find("{home}")) != std::string::npos;)
      line.replace(at, 6, home);
    EXPECT_EQ(p.err, "setquirn: " + home + ": " + line + "\n");
    std::vector<const Shot*> reads;
    for (const Shot& s : p.shots) {
      if (s.pause == 0) reads.push_back(&s);
    }
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(
        StatusStarts(*reads[0], " The home folder " + c.what + ": JOBS.CMD cannot be saved"))
        << reads[0]->Row(25);
    EXPECT_EQ(reads[0]->Text(25, 63, 17), " ...space bar    ");
    EXPECT_TRUE(StatusStarts(*reads[1], " Edit Command File record"));
    EXPECT_GE(p.bells, 1);
  }
}

// In a sticky folder a save must rename over JOBS.CMD, which only its
// owner, the folder's owner and root may do. The editor runs in a child as
// another user; the child's exit code is whether the start was as expected.
TEST(HomeFolder, ASharedStickyFolderWithAnotherUsersFileIsToldAtTheStart) {
  if (!RunningAsRoot()) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kUser = 65534;
  constexpr std::string_view kNotice =
      " Shared folder, JOBS.CMD is another user's: cannot be saved";
  struct Case {
    const char* name;
    unsigned folderMode;
    uid_t fileOwner;
    bool file;
    bool told;
  };
  const Case cases[] = {
      {"sticky, root's file", 01777, 0, true, true},
      {"sticky, the user's own file", 01777, kUser, true, false},
      {"sticky, no file yet", 01777, 0, false, false},
      {"not sticky, root's file", 0777, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    ASSERT_EQ(::chmod(p.folder.c_str(), 0755), 0);
    const std::string shared = p.PathOf("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    if (c.file) {
      p.WriteHostFile("shared/JOBS.CMD", kStart);
      ASSERT_EQ(::chmod((shared + "/JOBS.CMD").c_str(), 0666), 0);
      ASSERT_EQ(::chown((shared + "/JOBS.CMD").c_str(), c.fileOwner, c.fileOwner), 0);
    }
    p.environment["QUIRN"] = shared;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(10);
      // A notice waits for the space bar; then Esc leaves the list or the form.
      const std::string keys = c.told ? " " + kEsc : kEsc;
      p.PushKeys(keys);
      char name[] = "setquirn";
      char* argv[] = {name, nullptr};
      if (RunToExit([&] { return RunSetquirn(p, 1, argv); }) != 0) ::_exit(11);
      if (!p.keys.empty()) ::_exit(12);
      bool told = false;
      for (const Shot& s : p.shots) told = told || (s.pause == 0 && StatusStarts(s, kNotice));
      ::_exit(told == c.told ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10: no other user, 11: exit code, 12: keys left, 13: notice";
  }
  {
    SCOPED_TRACE("root may replace any file");
    SessionPlatform p;
    const std::string shared = p.PathOf("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), kUser, kUser), 0);
    p.WriteHostFile("shared/JOBS.CMD", kStart);
    ASSERT_EQ(::chown((shared + "/JOBS.CMD").c_str(), kUser, kUser), 0);
    p.environment["QUIRN"] = shared;
    EXPECT_EQ(RunEditor(p, kEsc), 0);
    for (const Shot& s : p.shots) EXPECT_FALSE(StatusStarts(s, kNotice));
  }
}

// root edits the schedule of the user that the scheduler runs as: after the
// save it is still that user's, group and bits as they were.
TEST(HomeFolder, RootsSaveLeavesTheScheduleToItsOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a file of another user needs root";
  SessionPlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  const std::string path = p.PathOf("JOBS.CMD");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc), 0);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kMine);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// ---- Failures told on stderr -------------------------------------------------------

// The load error names the file, says why and what to do: the permission
// to change, or QUIRN to set.
TEST(Stderr, ALoadFailureIsToldInOneLineWithWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(SessionPlatform&)> make;
    bool quirnSet;
    std::string reason;  // after "setquirn: FOLDER/JOBS.CMD: cannot be loaded: "
  };
  const std::string kUnset =
      "QUIRN is not set, so the current folder is used: set QUIRN to the folder of the schedule";
  const Case cases[] = {
      {"a folder", [](SessionPlatform& p) { fs::create_directory(p.PathOf("JOBS.CMD")); }, false,
       "is a folder, not a file; " + kUnset},
      {"a folder, QUIRN set",
       [](SessionPlatform& p) { fs::create_directory(p.PathOf("JOBS.CMD")); }, true,
       "is a folder, not a file; or set QUIRN to another folder"},
      {"read-only",
       [](SessionPlatform& p) {
         p.WriteHostFile("JOBS.CMD", kStart);
         fs::permissions(p.PathOf("JOBS.CMD"), fs::perms::owner_read | fs::perms::group_read);
       },
       true,
       "is read-only; setquirn opens it for reading and writing: chmod u+w {dir}/JOBS.CMD makes "
       "it writable; or set QUIRN to another folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    c.make(p);
    if (c.quirnSet) p.environment["QUIRN"] = p.folder;
    EXPECT_EQ(RunEditor(p, " "), 1);
    std::string reason = c.reason;
    if (std::size_t at = reason.find("{dir}"); at != std::string::npos) {
      reason.replace(at, 5, p.folder);
    }
    EXPECT_EQ(p.err, "setquirn: " + p.PathOf("JOBS.CMD") + ": cannot be loaded: " + reason + "\n");
  }
}

TEST(Stderr, AFailedSaveIsToldInOneLineWithTheSystemsWords) {
  SessionPlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  p.createError = ENOSPC;
  EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + " "), 1);
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kStart);
  EXPECT_EQ(p.err, "setquirn: " + p.PathOf("JOBS.CMD") +
                       ": not saved, the file on disk is unchanged: " + std::strerror(ENOSPC) +
                       "\n");
}

// The writers' lock is an flock on .quirn.lock, the user's own file in the
// home folder: where something else stands at that name, nothing is saved,
// and stderr names the lock file and what to do.
TEST(Stderr, ASaveThatCannotTakeTheWritersLockIsToldAndTheFileStays) {
  SessionPlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  ASSERT_EQ(::mkdir(p.PathOf(".quirn.lock").c_str(), 0700), 0);
  EXPECT_EQ(RunEditor(p, kDeleteAlpha + kEsc + " "), 1);  // the space bar for the notice
  EXPECT_TRUE(p.keys.empty());
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), kStart);
  const std::string lock = p.PathOf(".quirn.lock");
  EXPECT_EQ(p.err, "setquirn: " + lock +
                       ": the writers' lock cannot be taken, not saved, the file on disk is "
                       "unchanged: is a folder, not a file; rm -r " +
                       lock + " lets it save\n");
  ::rmdir(lock.c_str());
}

}  // namespace
}  // namespace quirn::testing

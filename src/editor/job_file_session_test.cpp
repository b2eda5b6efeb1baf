// Whole editor sessions around JOBS.CMD itself: another program's change
// while the editor is open, a trailing fragment, a home folder that cannot
// take the file, and the load and save failures told on stderr.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  };
  const Case cases[] = {
      {"missing", [](SessionPlatform& p) { return p.folder + "/gone"; }, "does not exist", false},
      {"a file",
       [](SessionPlatform& p) {
         p.WriteHostFile("plain", "x");
         return p.PathOf("plain");
       },
       "is not a folder", false},
      {"read-only",
       [](SessionPlatform& p) {
         fs::create_directory(p.PathOf("ro"));
         fs::permissions(p.PathOf("ro"), fs::perms::owner_read | fs::perms::owner_exec);
         return p.PathOf("ro");
       },
       "cannot be written", true},
  };
  for (const Case& c : cases) {
    if (c.needsUser && RunningAsRoot()) continue;
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    p.environment["QUIRN"] = c.make(p);
    // The notice, then the new-job form, left with Esc.
    EXPECT_EQ(RunEditor(p, " " + kEsc), 0);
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

TEST(Stderr, ALoadFailureIsToldInOneLineWithTheSystemsWords) {
  SessionPlatform p;
  fs::create_directory(p.PathOf("JOBS.CMD"));
  EXPECT_EQ(RunEditor(p, " "), 1);
  EXPECT_EQ(p.err, "setquirn: " + p.PathOf("JOBS.CMD") +
                       ": cannot be loaded: " + std::strerror(EISDIR) + "\n");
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

}  // namespace
}  // namespace quirn::testing

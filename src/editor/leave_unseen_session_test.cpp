// Whole editor sessions left from the notice of a terminal too small for
// the screen: from any wait for a key, what was accepted is saved as Esc in
// the job list saves it, and what cannot be asked is not written.
#include <gtest/gtest.h>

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
constexpr std::string_view kSaving = " Saving Command File ..... wait ! ";
constexpr std::string_view kList = " \x19\x1a / Up/Down Arrows=Position,";

std::string Job(const std::string& description) { return RecordBytes(DailyJob(description)); }

const std::string kStart = Job("Alpha") + Job("Beta") + Job("Gamma");
const std::string kWithoutAlpha = Job("Beta") + Job("Gamma");
const std::string kTheirs = Job("Theirs");
// Alpha, the first job of the list, deleted and the deletion accepted.
const std::string kDeleteAlpha = kEnter + Ext(kScanF9) + "y";

// A session platform on which another program rewrites JOBS.CMD just before
// the editor reads its key number `atKey` (from 0).
class SharedFilePlatform : public SessionPlatform {
 public:
  std::size_t atKey = 0;
  bool otherProgram = false;

  std::uint8_t ReadKey() override {
    if (otherProgram && keysRead == atKey) {
      otherProgram = false;
      WriteHostFile("JOBS.new", kTheirs);
      fs::rename(PathOf("JOBS.new"), PathOf("JOBS.CMD"));
    }
    return SessionPlatform::ReadKey();
  }
};

struct LeaveCase {
  const char* name;
  std::string keys;                            // typed before the request to leave
  std::string waitingOn = std::string(kList);  // the status line then
  std::string fileAfter;
  int code = 0;
  bool saved = true;  // whether the saving message is shown
  bool otherProgram = false;
  int createError = 0;
  std::string err = {};  // after "setquirn: <path>: "
};

TEST(LeaveUnseen, EndsAsTheJobListsEscDoesFromWhereverItWaits) {
  const std::string notSaved =
      "the changes were not saved: another program changed the file since it was loaded, and "
      "the window was too small to ask which to keep\n";
  const std::string saveFailed =
      std::string("not saved, the file on disk is unchanged: ") + std::strerror(ENOSPC) + "\n";
  const LeaveCase cases[] = {
      {.name = "in the job list, nothing changed", .keys = "", .fileAfter = kStart},
      {.name = "in the job list after a deletion",
       .keys = kDeleteAlpha,
       .fileAfter = kWithoutAlpha},
      {.name = "in the delete question: the job stays",
       .keys = kEnter + Ext(kScanF9),
       .waitingOn = " Are you sure you want to delete",
       .fileAfter = kStart},
      {.name = "in a form being edited: it is abandoned, what was accepted is saved",
       .keys = kDeleteAlpha + kEnter + "Changed",
       .waitingOn = " Edit Command File record",
       .fileAfter = kWithoutAlpha},
      {.name = "in a check's wait for the space bar, on a new job",
       .keys = "a\r\r",
       .waitingOn = " Invalid frequency spec !",
       .fileAfter = kStart},
      {.name = "in the weekday selector",
       .keys = kEnter + "\r\r",
       .waitingOn = " Select Days Run:",
       .fileAfter = kStart},
      {.name = "another program's change and none of ours: no question, nothing written",
       .keys = "",
       .fileAfter = kTheirs,
       .otherProgram = true},
      {.name = "another program's change and a deletion: neither is written over",
       .keys = kDeleteAlpha,
       .fileAfter = kTheirs,
       .code = 1,
       .saved = false,
       .otherProgram = true,
       .err = notSaved},
      {.name = "a save that fails: told, without a wait",
       .keys = kDeleteAlpha,
       .fileAfter = kStart,
       .code = 1,
       .createError = ENOSPC,
       .err = saveFailed},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    SharedFilePlatform p;
    p.WriteHostFile("JOBS.CMD", kStart);
    p.WriteHostFile("RUN.BAT", "@echo off\r\n");
    p.PushKeys(c.keys);
    p.PushLeaveRequest();
    p.otherProgram = c.otherProgram;
    p.atKey = c.keys.size();
    p.createError = c.createError;
    char name[] = "setquirn";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(RunToExit([&] { return RunSetquirn(p, 1, argv); }), c.code);
    EXPECT_EQ(p.keys.size(), 0u) << "keys left unread";
    EXPECT_EQ(p.keysRead, c.keys.size()) << "no key is read after the request";
    bool asked = false;
    for (const Shot& s : p.shots) {
      asked |= s.pause == 0 && s.keyIndex == c.keys.size() &&
               s.Text(25, 1, static_cast<int>(c.waitingOn.size())) == c.waitingOn;
    }
    EXPECT_TRUE(asked) << "the request came while the editor showed " << c.waitingOn;
    EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), c.fileAfter);
    bool savingShown = false;
    for (const Shot& s : p.shots) savingShown |= s.pause == 700 && s.Text(25, 1, 34) == kSaving;
    EXPECT_EQ(savingShown, c.saved);
    EXPECT_EQ(p.err, c.err.empty() ? "" : "setquirn: " + p.PathOf("JOBS.CMD") + ": " + c.err);
    // The screen is left as every run leaves it.
    EXPECT_EQ(p.RowText(12), std::string(80, ' '));
    EXPECT_EQ(p.AttrAt(12, 40), 0x07);
    EXPECT_EQ(p.leaveHandler.leave, nullptr) << "no handler outlives the editor's state";
  }
}

TEST(LeaveUnseen, AScheduleThatCouldNotBeLoadedIsNeverWritten) {
  SessionPlatform p;
  fs::create_directory(p.PathOf("JOBS.CMD"));
  p.PushLeaveRequest();  // while the load error waits for the space bar
  char name[] = "setquirn";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunToExit([&] { return RunSetquirn(p, 1, argv); }), 1);
  EXPECT_TRUE(fs::is_directory(p.PathOf("JOBS.CMD")));
  EXPECT_EQ(p.HostFileNames().size(), 1u);
}

TEST(LeaveUnseen, ARequestAfterTheEditorEndedIsDropped) {
  SessionPlatform p;
  p.WriteHostFile("JOBS.CMD", kStart);
  p.PushKeys(kEsc);
  char name[] = "setquirn";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunToExit([&] { return RunSetquirn(p, 1, argv); }), 0);
  p.PushLeaveRequest();
  p.PushKeys("x");
  EXPECT_EQ(p.ReadKey(), 'x') << "the wait goes on as if nothing was asked";
}

}  // namespace
}  // namespace quirn::testing

// Every open by name and every replace refuses a symbolic link of another
// user wherever it stands on the name's way, and follows the user's and
// root's own; inputs must be regular files, told by their kind at once; an
// existing file written in place takes a device as it is. On real files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "hostfs/host_platform.h"
#include "hostfs/name_walk.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

struct NameWalks : ::testing::Test {
  ScriptedPlatform p;

  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(p.PathOf("real")));
    p.WriteHostFile("real/secret", "precious");
  }
  void Link(const std::string& to, const std::string& name, uid_t owner) {
    ASSERT_EQ(::symlink(to.c_str(), p.PathOf(name).c_str()), 0) << name;
    if (owner != ::geteuid()) {
      ASSERT_EQ(::lchown(p.PathOf(name).c_str(), owner, owner), 0);
    }
  }
};

// The ways a name can reach real/secret, and what every open makes of them.
struct Way {
  const char* name;  // the name opened
  const char* what;
  std::function<void(NameWalks&)> make;
  int expected;  // 0 (followed) or the refusal
};

TEST_F(NameWalks, ALinkOfAnotherUserIsRefusedWhereverItStands) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const Way ways[] = {
      {"OWN", "a link of root's own", [](NameWalks& t) { t.Link("real/secret", "OWN", 0); }, 0},
      {"THEIRS", "the name is another user's link",
       [](NameWalks& t) { t.Link("real/secret", "THEIRS", kOtherUser); }, kErrorForeignLink},
      {"CHAIN", "a link of root's leads to another user's",
       [](NameWalks& t) {
         t.Link("real/secret", "THEIRS2", kOtherUser);
         t.Link("THEIRS2", "CHAIN", 0);
       },
       kErrorForeignLinkOnTheWay},
      {"DIR/secret", "a folder on the way is another user's link",
       [](NameWalks& t) { t.Link("real", "DIR", kOtherUser); }, kErrorForeignLinkOnTheWay},
      {"MINE/secret", "a folder link of root's", [](NameWalks& t) { t.Link("real", "MINE", 0); },
       0},
      {"real/../THEIRS3", "reached by way of ..",
       [](NameWalks& t) { t.Link("real/secret", "THEIRS3", kOtherUser); }, kErrorForeignLink},
  };
  const std::function<int(ScriptedPlatform&, const std::string&)> opens[] = {
      [](ScriptedPlatform& q, const std::string& n) {
        FileHandle h = kNoFile;
        const int e = q.OpenExisting(n, h);
        if (h != kNoFile) q.CloseFile(h);
        return e;
      },
      [](ScriptedPlatform& q, const std::string& n) {
        FileHandle h = kNoFile;
        const int e = q.OpenForReading(n, h);
        if (h != kNoFile) q.CloseFile(h);
        return e;
      },
      [](ScriptedPlatform& q, const std::string& n) {
        FileHandle h = kNoFile;
        const int e = q.OpenForAppending(n, h);
        if (h != kNoFile) q.CloseFile(h);
        return e;
      },
      [](ScriptedPlatform& q, const std::string& n) {
        ReplaceJob job;
        const int e = q.BeginReplace(n, job);
        if (e == 0) q.AbortReplace(job);
        return e;
      },
  };
  const char* openNames[] = {"OpenExisting", "OpenForReading", "OpenForAppending", "BeginReplace"};
  for (const Way& way : ways) {
    p.WriteHostFile("real/secret", "precious");  // a create through a followed link empties it
    way.make(*this);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(way.what) + ", " + openNames[i]);
      EXPECT_EQ(opens[i](p, way.name), way.expected);
    }
    const OutputNameRisk risk = p.CheckOutputName(way.name, kNoFile);
    EXPECT_EQ(risk, way.expected == 0 ? OutputNameRisk::kNone : OutputNameRisk::kForeignLink)
        << way.what;
    FileHandle h = kNoFile;
    EXPECT_EQ(p.CreateFile(way.name, h), way.expected) << way.what;
    if (h != kNoFile) p.CloseFile(h);
    if (way.expected != 0) {
      EXPECT_EQ(p.ReadHostFile("real/secret"), "precious") << way.what;
    }
  }
}

// An ordinary user's own links are followed; root's too, but no other's.
TEST_F(NameWalks, AnOrdinaryUserFollowsTheirOwnLinksAndRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  constexpr uid_t kUser = 34567;
  ASSERT_EQ(::chmod(p.folder.c_str(), 0777), 0);
  ASSERT_EQ(::chown(p.PathOf("real/secret").c_str(), kUser, kUser), 0);
  Link("real/secret", "USERS", kUser);
  Link("real/secret", "ROOTS", 0);
  Link("real/secret", "OTHERS", kOtherUser);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(10);
    HostPlatform host;
    FileHandle h = kNoFile;
    if (host.OpenExisting(p.PathOf("USERS"), h) != 0) ::_exit(11);
    host.CloseFile(h);
    if (host.OpenExisting(p.PathOf("ROOTS"), h) != 0) ::_exit(12);
    host.CloseFile(h);
    if (host.OpenExisting(p.PathOf("OTHERS"), h) != kErrorForeignLink) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: own, 12: root's, 13: other's";
}

// /dev/stdin leads through /proc/self/fd/0, whose text names no path when
// it is a pipe: the kernel follows it, and the kind of what it is counts.
TEST_F(NameWalks, LinksOfProcAreFollowedByTheKernel) {
  p.WriteHostFile("input", "bytes");
  const int saved = ::dup(STDIN_FILENO);
  const int file = ::open(p.PathOf("input").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDIN_FILENO), STDIN_FILENO);
  FileHandle h = kNoFile;
  EXPECT_EQ(p.OpenForReading("/dev/stdin", h), 0) << "a file as standard input";
  if (h != kNoFile) p.CloseFile(h);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::dup2(pipeEnds[0], STDIN_FILENO), STDIN_FILENO);
  EXPECT_EQ(p.OpenForReading("/dev/stdin", h), kErrorIsFifo) << "a pipe as standard input";
  ::dup2(saved, STDIN_FILENO);
  for (int fd : {saved, file, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

TEST_F(NameWalks, InputsMustBeRegularFilesAndSayWhatTheyAreInstead) {
  ASSERT_EQ(::mkfifo(p.PathOf("FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", p.PathOf("ZERO").c_str()), 0);
  ASSERT_TRUE(fs::create_directory(p.PathOf("FOLDER")));
  p.WriteHostFile("PLAIN", "x");
  struct Case {
    const char* name;
    int existing;   // OpenExisting: an input
    int reading;    // OpenForReading: a folder is taken, for its lock
    int appending;  // OpenForAppending: written where it stands
  };
  const Case cases[] = {
      {"PLAIN", 0, 0, 0},
      {"FIFO", kErrorIsFifo, kErrorIsFifo, 0},
      {"ZERO", kErrorIsDevice, kErrorIsDevice, 0},
      {"FOLDER", EISDIR, 0, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child with a time limit: an open that waited for a writer would
    // hang the test otherwise.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);
      FileHandle h = kNoFile;
      const int results[3] = {p.OpenExisting(c.name, h), p.OpenForReading(c.name, h),
                              p.OpenForAppending(c.name, h)};
      const int expected[3] = {c.existing, c.reading, c.appending};
      for (int i = 0; i < 3; ++i) {
        if (results[i] != expected[i]) ::_exit(10 + i);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " (a hang?)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: OpenExisting, 11: OpenForReading, 12: appending";
  }
  // What an accepted file reads blocks as a file does: no O_NONBLOCK left.
  FileHandle h = kNoFile;
  ASSERT_EQ(p.OpenExisting("PLAIN", h), 0);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  p.CloseFile(h);
}

TEST(FileErrorTexts, SayWhatTheNameIs) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {kErrorForeignLink, "is a symbolic link of another user"},
      {kErrorForeignLinkOnTheWay, "leads through a symbolic link of another user"},
      {kErrorIsFifo, "is a FIFO"},
      {kErrorIsDevice, "is a device"},
      {kErrorIsSocket, "is a socket"},
      {EISDIR, "is a folder"},
      {ENOENT, "No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileErrorText(c.error), c.text);
    EXPECT_EQ(IsFileRefusal(c.error), c.error != ENOENT) << c.text;
  }
}

}  // namespace
}  // namespace quirn

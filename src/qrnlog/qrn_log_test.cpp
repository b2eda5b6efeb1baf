// QRN.LOG's lock and its wait: a log another holds is waited for at most
// kLogWaitMilliseconds in short steps, or not at all, and then left as it
// was. The lines themselves are marklog's tests.
#include "qrnlog/qrn_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <numeric>
#include <string>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

constexpr const char* kLine = "22-Dec-26 10:30:00 - track mark : A \r\n";

// An flock of the log through an open of its own, as another process holds it.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~OtherHolder() { ::close(fd_); }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;

 private:
  int fd_;
};

TEST(LogLock, AHeldLogIsWaitedForAtMostTheWaitInShortStepsThenLeftAsItWas) {
  struct Case {
    const char* name;
    bool held;
    int wait;
    LogAppend result;
    int waited;  // the sum of the pauses
  } cases[] = {
      {"free", false, kLogWaitMilliseconds, LogAppend::kWritten, 0},
      {"held, the full wait", true, kLogWaitMilliseconds, LogAppend::kBusy, kLogWaitMilliseconds},
      {"held, only a try", true, 0, LogAppend::kBusy, 0},
      {"held, a short wait", true, 7, LogAppend::kBusy, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform p;
    p.WriteHostFile("QRN.LOG", "old line\r\n\x1a");
    std::optional<OtherHolder> holder;
    if (c.held) holder.emplace(p.PathOf("QRN.LOG"));
    EXPECT_EQ(AppendToLog(p, "QRN.LOG", kLine, c.wait), c.result);
    EXPECT_EQ(std::accumulate(p.pauses.begin(), p.pauses.end(), 0), c.waited);
    for (int pause : p.pauses) {
      EXPECT_GT(pause, 0);
      EXPECT_LE(pause, kLogPollMilliseconds);
    }
    EXPECT_EQ(p.ReadHostFile("QRN.LOG"),
              c.held ? "old line\r\n\x1a" : std::string("old line\r\n") + kLine)
        << "a log not had is not touched, its mark included";
    EXPECT_EQ(p.err, "") << "the caller tells";
  }
}

TEST(LogLock, AMissingLogIsNoLogAndNoWait) {
  ScriptedPlatform p;
  EXPECT_EQ(AppendToLog(p, "QRN.LOG", kLine, kLogWaitMilliseconds), LogAppend::kNoLog);
  EXPECT_TRUE(p.pauses.empty());
  EXPECT_FALSE(p.HostFileExists("QRN.LOG"));
}

TEST(LogLock, TheBusyLineNamesTheLogTheWaitAndWhatWasLost) {
  ScriptedPlatform p;
  EXPECT_EQ(LogBusyText(p, "marklog", "QRN.LOG", "the track mark is"),
            "marklog: " + p.PathOf("QRN.LOG") +
                ": locked by another process for 3 seconds, so the track mark is not written; "
                "fuser -v " +
                p.PathOf("QRN.LOG") + " names the process\n");
}

}  // namespace
}  // namespace quirn

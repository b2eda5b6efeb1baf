// The runner's log lines around a busy log: under the schedule's lock they
// wait in the scan's memory rather than stop the scan; after it, a log held
// beyond the wait loses them, and stderr shows them; a keeper's try never
// waits and loses nothing.
#include "runner/run_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// Drives a RunLog against a log whose lock the test itself holds, to show when lines are kept,
// dropped or written. Hold takes the lock on a descriptor of its own and Free closes it, which
// releases the lock. The scripted platform records pauses and stderr text, so a wait or a
// complaint shows up in p.pauses or p.err. Lines carry the fixed time kNoon, so the file's text
// can be compared whole.
constexpr WallClock kNoon{2026, 12, 27, 12, 0, 0};

class RunLogTest : public ::testing::Test {
 protected:
  // Hold opens the log without creating it, so it has to exist first.
  void SetUp() override { p.WriteHostFile("QRN.LOG", "old\r\n"); }
  void Hold() {
    held = ::open(p.PathOf("QRN.LOG").c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file, not the process, so another open of the log conflicts even
    // within this test.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  }
  void Free() {
    ::close(held);
    // Keeps TearDown from closing the same number twice.
    held = -1;
  }
  void TearDown() override {
    if (held >= 0) ::close(held);
  }
  ScriptedPlatform p;
  RunLog log{&p, "QRN.LOG", {}};
  int held = -1;
};

TEST_F(RunLogTest, UnderTheSchedulesLockABusyLogKeepsTheLinesForTheFlushAfterIt) {
  log.mayWait = false;
  Hold();
  AddRunLine(log, kNoon, "job 1 (A) missed");
  EXPECT_FALSE(FlushRunLog(log));
  EXPECT_TRUE(p.pauses.empty()) << "no wait under the lock";
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "old\r\n");
  EXPECT_EQ(p.err, "");
  Free();
  log.mayWait = true;
  EXPECT_TRUE(FlushRunLog(log));
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"),
            "old\r\n27-Dec-26 12:00:00 - runquirn : job 1 (A) missed\r\n");
}

TEST_F(RunLogTest, ALogHeldBeyondTheWaitLosesTheLinesAndStderrShowsThem) {
  Hold();
  AddRunLine(log, kNoon, "job 1 (A) missed");
  AddRunLine(log, kNoon, "job 2 (B) missed");
  EXPECT_FALSE(FlushRunLog(log));
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"), "old\r\n");
  // The count comes from the newlines in `pending`, here 2, and the lines are shown without their
  // CR LF.
  EXPECT_EQ(p.err, "runquirn: " + p.PathOf("QRN.LOG") +
                       ": locked by another process for 3 seconds, so its 2 lines are not "
                       "written; fuser -v " +
                       p.PathOf("QRN.LOG") +
                       " names the process\n"
                       "  27-Dec-26 12:00:00 - runquirn : job 1 (A) missed\n"
                       "  27-Dec-26 12:00:00 - runquirn : job 2 (B) missed\n");
  EXPECT_TRUE(log.pending.empty());
}

TEST_F(RunLogTest, AKeepersTryNeverWaitsAndKeepsWhatTheBusyLogCouldNotTake) {
  Hold();
  AddRunLine(log, kNoon, "job 1 (A) started");
  EXPECT_FALSE(TryFlushRunLog(log));
  // The new line joins the one still pending, so the later try writes both in their order.
  // `mayWait` is true here, but TryFlushRunLog does not consult it.
  AddRunLine(log, kNoon, "job 1 (A) ended");
  EXPECT_FALSE(TryFlushRunLog(log));
  EXPECT_TRUE(p.pauses.empty());
  EXPECT_EQ(p.err, "");
  Free();
  EXPECT_TRUE(TryFlushRunLog(log));
  EXPECT_EQ(p.ReadHostFile("QRN.LOG"),
            "old\r\n27-Dec-26 12:00:00 - runquirn : job 1 (A) started\r\n"
            "27-Dec-26 12:00:00 - runquirn : job 1 (A) ended\r\n");
  EXPECT_TRUE(log.pending.empty());
}

}  // namespace
}  // namespace quirn

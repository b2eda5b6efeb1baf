// The keeper's pieces that need no job: the output file's cut, the reading
// of /proc's process lines, and the end line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "runner/job_launch.h"
#include "runner/job_output.h"
#include "runner/job_tree.h"
#include "runner/keeper.h"
#include "runner/runner.h"
#include "testing/scratch_folder.h"

namespace quirn {
namespace {

std::string ReadAll(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  ::close(fd);
  return bytes;
}

// The job appends through its own handle, as its stdout does; the keeper
// looks between its writes, or not at all until the end.
TEST(JobOutput, KeepsTheFirstMebibyteAndNotesTheCut) {
  testing::ScratchFolder folder("output");
  const std::string path = folder.PathOf("job.out");
  struct CutCase {
    const char* name;
    long written;
    bool lookBetween;
  };
  const CutCase cases[] = {
      {"far beyond, looked at between writes", 3 * kOutputLimit + 7, true},
      {"far beyond, looked at only at the end", 3 * kOutputLimit + 7, false},
      {"one byte beyond", kOutputLimit + 1, true},
      {"exactly the limit", kOutputLimit, true},
      {"little", 1000, true},
      {"nothing", 0, true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An older, longer run's file is made afresh.
    ASSERT_EQ(::truncate(path.c_str(), 0) == 0 || errno == ENOENT, true);
    {
      const int old = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      const std::string junk(2 * kOutputLimit, 'o');
      ASSERT_EQ(::write(old, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
      ::close(old);
    }
    JobOutput output;
    ASSERT_EQ(OpenJobOutput(path, output), 0);
    const int job = ::dup(output.file);  // the job's stdout
    std::string expected;
    for (long left = c.written; left > 0;) {
      const long chunk = std::min<long>(left, 300 * 1024 + 3);
      const std::string bytes(static_cast<std::size_t>(chunk),
                              static_cast<char>('a' + (left / 100000) % 26));
      ASSERT_EQ(::write(job, bytes.data(), bytes.size()), chunk);
      expected += bytes;
      left -= chunk;
      if (c.lookBetween) TakeOutputWakeUps(output);
    }
    ::close(job);
    FinishJobOutput(output);
    const bool cut = c.written > kOutputLimit;
    EXPECT_EQ(ReadAll(path),
              cut ? expected.substr(0, kOutputLimit) + std::string(kOutputCutNote) : expected);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(ParseProcStat, FindsTheParentAfterAnyName) {
  struct StatCase {
    std::string text;
    std::optional<pid_t> parent;
    bool zombie = false;
  };
  const StatCase cases[] = {
      {"4711 (sleep) S 4700 4711 4711 0 -1 4194560", 4700},
      {"4711 (a) b) (c) R 1 4711 4711 0", 1},  // a name with ')' and blanks
      {"4711 (sh) Z 4700 0 0 0", 4700, true},
      {"4711 (sh) S 0 0", 0},
      {"4711 (x\n) S 12 0", 12},
      {"4711 sleep S 4700", std::nullopt},
      {"4711 (sleep) S", std::nullopt},
      {"4711 (sleep) S -1 0", std::nullopt},
      {"4711 (sleep) S 12x 0", std::nullopt},
      {"4711 (sleep) S 99999999999999 0", std::nullopt},
      {"", std::nullopt},
      {")(", std::nullopt},
  };
  for (const StatCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ProcessEntry> entry = ParseProcStat(c.text);
    ASSERT_EQ(entry.has_value(), c.parent.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->parent, *c.parent);
    EXPECT_EQ(entry->zombie, c.zombie);
  }
}

// The real /proc: a child and its own child are found below this process,
// a signal reaches only what is below the root it is sent for, and a
// zombie is not counted.
TEST(ProcessesBelow, FindsChildrenAtAnyDepth) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::pause();
      ::_exit(0);
    }
    if (::write(ready[1], &grandchild, sizeof grandchild) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  pid_t grandchild = 0;
  ASSERT_EQ(::read(ready[0], &grandchild, sizeof grandchild),
            static_cast<ssize_t>(sizeof grandchild));
  std::vector<pid_t> below = ProcessesBelow(::getpid());
  EXPECT_NE(std::find(below.begin(), below.end(), child), below.end());
  EXPECT_NE(std::find(below.begin(), below.end(), grandchild), below.end());
  EXPECT_TRUE(IsBelow(grandchild, ::getpid()));
  EXPECT_TRUE(IsBelow(grandchild, child));
  // A sibling of the child is not below it, and gets nothing from it.
  const pid_t sibling = ::fork();
  if (sibling == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_FALSE(IsBelow(sibling, child));
  EXPECT_EQ(SignalEach({sibling}, child, SIGKILL), 0);
  EXPECT_EQ(::kill(sibling, 0), 0);
  ::kill(sibling, SIGKILL);
  ::waitpid(sibling, nullptr, 0);
  EXPECT_EQ(SignalEach({grandchild}, ::getpid(), SIGKILL), 1);
  // Its parent does not reap it: a zombie below the child.
  for (int i = 0; i < 200; ++i) {
    below = ProcessesBelow(::getpid());
    if (std::find(below.begin(), below.end(), grandchild) == below.end()) break;
    ::usleep(10000);
  }
  EXPECT_EQ(std::find(below.begin(), below.end(), grandchild), below.end());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(EndLineText, TellsTheExitTheTimeAndWhatWasLeftBehind) {
  JobLaunch launch;
  launch.number = 2;
  launch.shownName = "BACKUP";
  launch.outputName = "RUNS/BACKUP.1.out";
  struct EndCase {
    RunOutcome end;
    std::string text;
  };
  const EndCase cases[] = {
      {{.status = 0, .seconds = 3.4}, "job 2 (BACKUP) ended, exit status 0, after 3 s"},
      {{.status = 3 << 8, .seconds = 0.2}, "job 2 (BACKUP) ended, exit status 3, after 0 s"},
      {{.status = SIGKILL, .timedOut = true, .seconds = 90},
       "job 2 (BACKUP) ended, killed by signal 9 (SIGKILL), after 90 s"},
      {{.status = 0, .leftovers = 2, .leftoversStopped = true, .seconds = 1},
       "job 2 (BACKUP) ended, exit status 0, after 1 s, 2 processes left behind, stopped"},
      {{.status = 0, .leftovers = 1, .seconds = 1, .lastSeconds = 95.6},
       "job 2 (BACKUP) ended, exit status 0, after 1 s, 1 process left behind, kept, the last "
       "ended after 96 s"},
  };
  for (const EndCase& c : cases) {
    EXPECT_EQ(EndLineText(launch, c.end), c.text + ", output RUNS/BACKUP.1.out");
  }
}

}  // namespace
}  // namespace quirn

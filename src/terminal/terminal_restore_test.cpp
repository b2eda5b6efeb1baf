// The prepared reset and the signals that give the terminal back, on a pipe
// and a pseudo-terminal in place of the user's terminal.
#include "terminal/terminal_restore.h"

#include "hostfs/pending_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace quirn {
namespace {

// The first tests build a reset in memory and compare its bytes, and one restores a
// pseudo-terminal within the test process. The signal tests need a process that may die: EndChild
// forks a child, which guards a restore aimed at a pipe and raises a signal on itself, while the
// parent drains the pipe and then reads the wait status. The handlers and the guard are
// process-wide, so these tests set them up in the children alone and leave the test runner's
// signals as they were.
std::string ResetOf(const TerminalRestore& restore) {
  return std::string(restore.reset, restore.resetLength);
}

// Everything written into the pipe `fd` reads, once its write end is closed.
std::string Drain(int fd) {
  std::string text;
  char buffer[256];
  // read gives 0 once no process holds the write end, so the caller must close its own copy first
  // or this loop waits forever.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(TerminalRestore, TheResetJoinsTheCapabilitiesWithoutPadding) {
  TerminalRestore restore;
  AddToReset(restore, "\x1b[m");
  AddToReset(restore, nullptr);
  // Padding is dropped in the middle as well as at the end, and the text after "$<5>" is kept.
  AddToReset(restore, "\x1b[H$<5>\x1b[2J$<2*/>");
  AddToReset(restore, "$5>\x1b[?25h");  // no padding: kept as it is
  EXPECT_EQ(ResetOf(restore), "\x1b[m\x1b[H\x1b[2J$5>\x1b[?25h");
}

TEST(TerminalRestore, AResetTooLongIsCutAtItsCapacity) {
  TerminalRestore restore;
  std::string longText(400, 'a');
  AddToReset(restore, longText.c_str());
  // 400 + 112 = 512 fill the array; the other 288 bytes are dropped.
  AddToReset(restore, longText.c_str());
  EXPECT_EQ(restore.resetLength, sizeof restore.reset);
  EXPECT_EQ(ResetOf(restore), std::string(sizeof restore.reset, 'a'));
}

TEST(TerminalRestore, RestoringWritesTheResetAndPutsTheModesBack) {
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  TerminalRestore restore;
  restore.inputFd = terminal;
  restore.outputFd = terminal;
  SaveShellModes(restore);
  ASSERT_TRUE(restore.haveShellModes);
  // No newline in the text: the terminal's output processing could turn one into CR LF and change
  // what the controller reads.
  AddToReset(restore, "reset!");

  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  // Taken before the flags are cleared, as the value that the restore has to bring back.
  const tcflag_t lineFlags = raw.c_lflag;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);

  RestoreTerminal(restore);
  termios back{};
  ASSERT_EQ(::tcgetattr(terminal, &back), 0);
  EXPECT_EQ(back.c_lflag, lineFlags);
  char buffer[32] = {};
  ssize_t n = ::read(controller, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "reset!");
  ::close(controller);
  ::close(terminal);
}

// The defaults also stand for a pipe that could not be made: not exited with code 0, which no test
// expects.
struct Ending {
  bool exited = false;
  int code = 0;      // exit code, or the signal that ended it
  std::string sent;  // what reached the terminal's place
};

// Runs `body` in a child whose reset goes into a pipe.
Ending EndChild(void (*body)(TerminalRestore&)) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // SIGQUIT's default action dumps core; a limit of 0 keeps the child from leaving a file.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // GuardTerminal keeps the address, so the object must still exist when the handler runs.
    static TerminalRestore restore;
    restore.outputFd = fds[1];
    // The modes are never saved here, so RestoreTerminal skips tcsetattr and the pipe gets the
    // reset bytes alone.
    restore.inputFd = -1;
    AddToReset(restore, "back");
    // Each body is expected to end in a signal. Should it return, the child exits with 0, which no
    // test expects, and _exit skips the exit handlers inherited from the test runner.
    body(restore);
    ::_exit(0);
  }
  ::close(fds[1]);
  Ending ending;
  ending.sent = Drain(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ending.exited = WIFEXITED(status);
  // A handler that calls _exit(128 + 15) counts as exited with 143; SIGQUIT raised again counts as
  // ended by the signal itself.
  ending.code = ending.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return ending;
}

TEST(TerminalRestore, SignalsGiveTheGuardedTerminalBack) {
  struct Case {
    const char* what;
    void (*body)(TerminalRestore&);
    bool exited;
    int code;
    const char* sent;
  };
  const Case cases[] = {
      {"SIGTERM ends with 143",
       [](TerminalRestore& r) {
         GuardTerminal(r);
         ::raise(SIGTERM);
       },
       true, 143, "back"},
      {"SIGHUP ends with 129",
       [](TerminalRestore& r) {
         GuardTerminal(r);
         ::raise(SIGHUP);
       },
       true, 129, "back"},
      {"SIGINT ends with 130",
       [](TerminalRestore& r) {
         GuardTerminal(r);
         ::raise(SIGINT);
       },
       true, 130, "back"},
      {"SIGQUIT is raised again once the terminal is back",
       [](TerminalRestore& r) {
         GuardTerminal(r);
         ::raise(SIGQUIT);
       },
       false, SIGQUIT, "back"},
      {"a terminal already given back is not written to again",
       [](TerminalRestore& r) {
         GuardTerminal(r);
         // The handlers stay installed, so SIGTERM still gives 143, but they find no restore to
         // write.
         UnguardTerminal();
         ::raise(SIGTERM);
       },
       true, 143, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ending ending = EndChild(c.body);
    EXPECT_EQ(ending.exited, c.exited);
    EXPECT_EQ(ending.code, c.code);
    EXPECT_EQ(ending.sent, c.sent);
  }
}

// EndChild takes a plain function pointer, so its lambda cannot capture the path; the forked child
// finds it in its copy of this global.
std::string gHeldPath;  // set before the child starts

TEST(TerminalRestore, AnEndSignalRemovesTheTemporaryFilesStillHeld) {
  char folder[] = "/tmp/quirn-restore-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  gHeldPath = std::string(folder) + "/JOBS.new";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // fork.
  std::ofstream(gHeldPath) << "half a save";
  Ending ending = EndChild([](TerminalRestore& r) {
    HoldPendingFile(gHeldPath.c_str());
    GuardTerminal(r);
    ::raise(SIGTERM);
  });
  EXPECT_EQ(ending.code, 143);
  EXPECT_EQ(ending.sent, "back");
  EXPECT_FALSE(std::filesystem::exists(gHeldPath));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quirn

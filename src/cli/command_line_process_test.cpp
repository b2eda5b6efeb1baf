// Every program's answer to --help, -h, --version and an unknown option,
// run as a process in a folder that holds every file of the suite: the exit
// code, what goes to stdout and stderr, and that no file changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version.h"
#include "testing/process_runner.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

struct FileState {
  std::string bytes;
  long long modified = 0;
  bool operator==(const FileState&) const = default;
};
using FolderState = std::map<std::string, FileState>;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

FolderState StateOf(const fs::path& folder) {
  FolderState state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    state[entry.path().filename()] = {ReadAll(entry.path()),
                                      info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
  }
  return state;
}

// A home folder with the schedule, the orders, the log, a batch file, a
// sealed one and a key file, as every program would find them.
class CommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quirn-command-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    home = name;
    for (const char* file : {"JOBS.CMD", "ORDERS.CMD", "night.bat", "NIGHT.EBF", "keys.dff"}) {
      std::ofstream(home / file, std::ios::binary) << "contents of " << file << "\r\n";
    }
    std::ofstream(home / "QRN.LOG", std::ios::binary) << "old line\r\n";
  }
  void TearDown() override { fs::remove_all(home); }

  testing::ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return testing::RunProcess(
        {.program = testing::QuirnProgram(program),
         .args = args,
         .folder = home,
         .environment = {{"QUIRN", home.string()}, {"QUIRN_DRIVE_C", home.string()}}});
  }

  fs::path home;
};

enum class Stream { kEmpty, kUsage, kVersion, kAny };

struct OptionCase {
  std::string program;
  std::vector<std::string> args;
  int code;
  Stream out;
  Stream err;
};

// What a stream must hold: nothing, the usage (a line naming the program
// with "Usage"), exactly "NAME 2.7", or anything.
void ExpectStream(const std::string& text, Stream want, const std::string& program,
                  const char* stream) {
  switch (want) {
    case Stream::kEmpty: EXPECT_EQ(text, "") << stream; break;
    case Stream::kUsage: {
      std::string upper = program;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      EXPECT_TRUE(text.find("Usage: " + program) != std::string::npos ||
                  text.find("Usage : " + upper) != std::string::npos)
          << stream << ": " << text;
      break;
    }
    case Stream::kVersion: EXPECT_EQ(text, program + " " QUIRN_VERSION "\n") << stream; break;
    case Stream::kAny: break;
  }
}

TEST_F(CommandLines, EveryProgramAnswersHelpVersionAndUnknownOptionsAlikeTouchingNothing) {
  using enum Stream;
  const OptionCase cases[] = {
      {"setquirn", {"--help"}, 0, kUsage, kEmpty},
      {"setquirn", {"-h"}, 0, kUsage, kEmpty},
      {"setquirn", {"--version"}, 0, kVersion, kEmpty},
      {"setquirn", {"JOBS.CMD", "--version"}, 0, kVersion, kEmpty},
      {"setquirn", {"--bogus"}, 2, kEmpty, kUsage},
      {"setquirn", {"JOBS.CMD", "-x"}, 2, kEmpty, kUsage},
      // Two requests: which one was meant is not guessed.
      {"setquirn", {"--check", "--list"}, 2, kEmpty, kUsage},
      {"setquirn", {"--list", "--json", "--check"}, 2, kEmpty, kUsage},
      // Any other first word is the file to seal.
      {"batseal", {"--help"}, 0, kUsage, kEmpty},
      {"batseal", {"-h"}, 0, kUsage, kEmpty},
      {"batseal", {"--version"}, 0, kVersion, kEmpty},
      {"batseal", {}, 1, kEmpty, kUsage},
      {"mkkeydef", {"--help"}, 0, kUsage, kEmpty},
      {"mkkeydef", {"-h"}, 0, kUsage, kEmpty},
      {"mkkeydef", {"--version"}, 0, kVersion, kEmpty},
      {"mkkeydef", {"--bogus", "new.dff"}, 2, kEmpty, kUsage},
      {"mkkeydef", {"new.dff", "-b"}, 2, kEmpty, kUsage},
      {"mkkeydef", {"new.dff", "other.dff"}, 2, kEmpty, kUsage},
      {"mkkeydef", {}, 1, kEmpty, kUsage},
      {"unseal", {"--help"}, 0, kUsage, kEmpty},
      {"unseal", {"-h"}, 0, kUsage, kEmpty},
      {"unseal", {"--version"}, 0, kVersion, kEmpty},
      {"unseal", {"NIGHT.EBF", "out.bat", "--bogus"}, 2, kEmpty, kUsage},
      {"unseal", {"NIGHT.EBF"}, 1, kEmpty, kUsage},
      {"ordxfer", {"--help"}, 0, kUsage, kEmpty},
      {"ordxfer", {"-h"}, 0, kUsage, kEmpty},
      {"ordxfer", {"--version"}, 0, kVersion, kEmpty},
      {"ordxfer", {"--bogus"}, 2, kEmpty, kUsage},
      {"ordxfer", {"JOBS.CMD"}, 2, kEmpty, kUsage},
  };
  for (const OptionCase& c : cases) {
    std::string words;
    for (const std::string& arg : c.args) words += " " + arg;
    SCOPED_TRACE(c.program + words);
    const FolderState before = StateOf(home);
    const testing::ProcessResult r = Run(c.program, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    ExpectStream(r.out, c.out, c.program, "stdout");
    ExpectStream(r.err, c.err, c.program, "stderr");
    // No terminal was taken: nothing but text went out.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_TRUE(StateOf(home) == before) << "a file was changed, made or removed";
  }
}

// batseal takes every first word but its three options for the file to seal.
TEST_F(CommandLines, BatsealTakesAnyOtherFirstWordForTheFile) {
  // A real key file, so that the run gets as far as the file to seal.
  ASSERT_EQ(testing::RunProcess({.program = testing::QuirnProgram("mkkeydef"),
                                 .args = {"--force", "keys.dff"},
                                 .folder = home,
                                 .input = "key one 1\nkey two 2\n"})
                .code,
            0);
  const FolderState before = StateOf(home);
  const testing::ProcessResult r = Run("batseal", {"--bogus", "keys.dff"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.ends_with("  File not found.\n\n")) << r.err;
  EXPECT_TRUE(StateOf(home) == before);
}

// marklog interprets no word: it logs them all, options included.
TEST_F(CommandLines, MarklogLogsOptionsAsWords) {
  for (const char* word : {"--help", "-h", "--version", "--bogus"}) {
    SCOPED_TRACE(word);
    const std::string logBefore = ReadAll(home / "QRN.LOG");
    const testing::ProcessResult r = Run("marklog", {word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string log = ReadAll(home / "QRN.LOG");
    ASSERT_EQ(log.rfind(logBefore, 0), 0u);
    const std::string line = log.substr(logBefore.size());
    EXPECT_NE(line.find(" - track mark : " + std::string(word) + " \r\n"), std::string::npos)
        << line;
  }
}

// `ordxfer >&-` from a script: a closed stdout or stderr must not become the
// first file the program opens, or the console text lands in ORDERS.CMD. A
// write to it fails as on a closed stream, the run-time error of a console.
TEST_F(CommandLines, AClosedStandardStreamNeverBecomesAFile) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    int closed;
    int code;
  } cases[] = {
      {"ordxfer", {}, 1, 9},
      {"ordxfer", {}, 2, 9},                         // the left-over bytes of ORDERS.CMD are told
      {"batseal", {"night.bat", "keys.dff"}, 2, 9},  // the open key file is warned of
      {"marklog", {"a", "mark"}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with stream " + std::to_string(c.closed) + " closed");
    TearDown();
    SetUp();
    fs::permissions(home / "keys.dff", fs::perms::others_read, fs::perm_options::add);
    FolderState before = StateOf(home);
    const testing::PreparedProcess process(
        {.program = testing::QuirnProgram(c.program),
         .args = c.args,
         .folder = home,
         .environment = {{"QUIRN", home.string()}, {"QUIRN_DRIVE_C", home.string()}}});
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(quiet, fd);
      if (quiet > 2) ::close(quiet);
      ::close(c.closed);
      process.Exec();
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing::ExitCodeOf(status), c.code);
    FolderState after = StateOf(home);
    if (std::string(c.program) == "marklog") {
      EXPECT_EQ(after["QRN.LOG"].bytes.substr(0, 10), "old line\r\n");
      EXPECT_NE(after["QRN.LOG"].bytes.find(" - track mark : a mark \r\n"), std::string::npos);
      before.erase("QRN.LOG");
      after.erase("QRN.LOG");
    }
    EXPECT_TRUE(after == before) << "a file changed";
  }
}

}  // namespace
}  // namespace quirn

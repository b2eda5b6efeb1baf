// Every program's answer to --help, -h, --version and an unknown option,
// run as a process in a folder that holds every file of the suite: the exit
// code, what goes to stdout and stderr, and that no file changes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version.h"
#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/system_texts.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// Runs the suite's programs as child processes in throwaway folders under /tmp and compares exit
// code, stdout, stderr and folder contents with expected values. Most tests are tables: a loop
// takes one row, runs its program and checks the result, with SCOPED_TRACE naming the row.
// CommandLines fills its folder with placeholder texts and compares snapshots from StateOf taken
// before and after a run, so nothing may write to the folder between the two. Reasons starts from
// a working key file, lets each row damage the folder, and hands it to an unprivileged user before
// the run, because root would pass the permission checks under test.
struct FileState {
  std::string bytes;
  long long modified = 0;
  // Both members count, so a file rewritten with the very same bytes still compares as changed
  // through its modification time.
  bool operator==(const FileState&) const = default;
};
using FolderState = std::map<std::string, FileState>;

// Binary mode keeps the CR LF pairs that the tests compare. A path that cannot be opened gives an
// empty string, the same as an empty file.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes only the folder's direct entries, keyed by file name. A file made or removed between two
// snapshots shows up as a key that only one of the maps has.
FolderState StateOf(const fs::path& folder) {
  FolderState state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The lock file is left out of both snapshots, so its coming or going does not count as a
    // change to the folder.
    if (testing::IsTheWritersLockFile(entry.path())) continue;
    // lstat describes a symbolic link itself, not its target. The structure starts zeroed, so an
    // entry that vanishes before the call gets time 0 instead of random bytes.
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005. The
    // LL suffix keeps the product in long long.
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
    // mkdtemp replaces the six X in place, so the name must be a writable array and is only valid
    // as a path after the call.
    char name[] = "/tmp/quirn-command-lines-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    home = name;
    for (const char* file : {"JOBS.CMD", "ORDERS.CMD", "night.bat", "NIGHT.EBF", "keys.dff"}) {
      // Each file holds its own name as text, for example "contents of JOBS.CMD" and CR LF. These
      // are no real schedules or key files: the tests on this fixture need only known bytes that
      // can be seen to stay the same.
      std::ofstream(home / file, std::ios::binary) << "contents of " << file << "\r\n";
    }
    // These are exactly 10 bytes with the line end. The test of closed streams compares that many
    // at the start of the log.
    std::ofstream(home / "QRN.LOG", std::ios::binary) << "old line\r\n";
  }
  void TearDown() override { fs::remove_all(home); }

  // The schedule folder and drive C: both lead to the scratch folder, so whatever a program writes
  // through either one is seen by StateOf(home).
  testing::ProcessResult Run(const std::string& program, const std::vector<std::string>& args) {
    return testing::RunProcess(
        {.program = testing::QuirnProgram(program),
         .args = args,
         .folder = home,
         .environment = {{"QUIRN", home.string()}, {"QUIRN_DRIVE_C", home.string()}}});
  }

  fs::path home;
};

// What a test expects of one output stream; ExpectStream turns each value into its check.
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
      // Shifts a letter by the distance between the cases: 'b' - 'a' + 'A' is 'B'. That holds only
      // for a to z, so a program name with a digit or a dash in the table would come out garbled.
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      // Two spellings pass: "Usage: batseal" of the host's own texts and "Usage : BATSEAL" of the
      // DOS style, which is printed when words are missing. The text is searched, not compared
      // from its start, because a line naming the error may come first.
      EXPECT_TRUE(text.find("Usage: " + program) != std::string::npos ||
                  text.find("Usage : " + upper) != std::string::npos)
          << stream << ": " << text;
      break;
    }
    // The adjacent literals are joined before the + is applied, so QUIRN_VERSION has to be a macro
    // for a string literal. The whole stream is compared, and one extra line fails the test.
    case Stream::kVersion: EXPECT_EQ(text, program + " " QUIRN_VERSION "\n") << stream; break;
    case Stream::kAny: break;
  }
}

TEST_F(CommandLines, EveryProgramAnswersHelpVersionAndUnknownOptionsAlikeTouchingNothing) {
  using enum Stream;
  // Exit code 0 goes with an answered request. Code 1 marks too few file names for batseal,
  // mkkeydef and unseal. Code 2 marks a refused command line: an unknown option, requests that
  // exclude each other, a word too many, and also runquirn without words or ordxfer with "--".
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
      {"batseal", {"--help"}, 0, kUsage, kEmpty},
      {"batseal", {"-h"}, 0, kUsage, kEmpty},
      {"batseal", {"--version"}, 0, kVersion, kEmpty},
      {"batseal", {"night.bat", "--version"}, 0, kVersion, kEmpty},
      {"batseal", {}, 1, kEmpty, kUsage},
      {"batseal", {"--"}, 1, kEmpty, kUsage},
      {"batseal", {"--bogus"}, 2, kEmpty, kUsage},
      {"batseal", {"--bogus", "keys.dff"}, 2, kEmpty, kUsage},
      {"batseal", {"night.bat", "keys.dff", "-v"}, 2, kEmpty, kUsage},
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
      {"unseal", {"-x", "NIGHT.EBF", "out.bat"}, 2, kEmpty, kUsage},
      {"ordxfer", {"--help"}, 0, kUsage, kEmpty},
      {"ordxfer", {"-h"}, 0, kUsage, kEmpty},
      {"ordxfer", {"--version"}, 0, kVersion, kEmpty},
      {"ordxfer", {"--bogus"}, 2, kEmpty, kUsage},
      {"ordxfer", {"JOBS.CMD"}, 2, kEmpty, kUsage},
      {"ordxfer", {"--"}, 2, kEmpty, kUsage},
      {"runquirn", {"--help"}, 0, kUsage, kEmpty},
      {"runquirn", {"-h"}, 0, kUsage, kEmpty},
      {"runquirn", {"--version"}, 0, kVersion, kEmpty},
      {"runquirn", {"--bogus"}, 2, kEmpty, kUsage},
      {"runquirn", {}, 2, kEmpty, kUsage},
  };
  for (const OptionCase& c : cases) {
    std::string words;
    for (const std::string& arg : c.args) words += " " + arg;
    SCOPED_TRACE(c.program + words);
    // Taken anew for each row, since the rows share one folder: a change made by one program is
    // reported for that row and not again for the rows after it.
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

// A usage error names the program and the word, then the usage.
TEST_F(CommandLines, AnUnknownOptionIsNamedBeforeTheUsage) {
  // err is the whole of stderr, with the empty line after the usage. The setquirn rows also fix an
  // order: with "--json --bogus" the unknown word is reported, and the missing --list is not
  // mentioned.
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"batseal",
       {"--bogus", "keys.dff"},
       "batseal: --bogus: unknown option\nUsage: batseal [--] file [keydef.dff]\n\n"},
      {"unseal",
       {"a.ebf", "b", "-k"},
       "unseal: -k: unknown option\nUsage: unseal [--] file.ebf output [keydef.dff]\n\n"},
      {"mkkeydef",
       {"--bogus", "k.dff"},
       "mkkeydef: --bogus: unknown option\n"
       "Usage: mkkeydef [--block-size N] [--repeat D] [--force] [--] file\n\n"},
      {"ordxfer", {"-x"}, "ordxfer: -x: unknown option\nUsage: ordxfer\n\n"},
      {"ordxfer", {"JOBS.CMD"}, "ordxfer: takes no words: JOBS.CMD\nUsage: ordxfer\n\n"},
      {"setquirn",
       {"--bogus"},
       "setquirn: --bogus: unknown option\n"
       "Usage: setquirn [--list [--json] | --check | --help | -h | --version]\n\n"},
      // An option the usage shows, given without the one it goes with, is
      // not called unknown.
      {"setquirn",
       {"--json"},
       "setquirn: --json goes with --list\n"
       "Usage: setquirn [--list [--json] | --check | --help | -h | --version]\n\n"},
      {"setquirn",
       {"--check", "--json"},
       "setquirn: --json goes with --list\n"
       "Usage: setquirn [--list [--json] | --check | --help | -h | --version]\n\n"},
      {"setquirn",
       {"--json", "--bogus"},
       "setquirn: --bogus: unknown option\n"
       "Usage: setquirn [--list [--json] | --check | --help | -h | --version]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const testing::ProcessResult r = Run(c.program, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Every --help in one style: "Usage: name", the common options, the
// manual page; what a program must say besides.
TEST_F(CommandLines, EveryHelpHasOneStyleWithTheCommonOptionsAndItsPage) {
  // says lists texts that must occur somewhere in the program's help, in addition to the style
  // checks that the loop applies to each program.
  const struct {
    const char* program;
    std::vector<std::string> says;
  } cases[] = {
      {"setquirn", {"       setquirn --list [--json]\n", "--check"}},
      // The default key file as this host has it (QUIRN_DRIVE_C is the home).
      {"batseal", {"C:\\KEYS.DFF, which is\n", "here (QUIRN_DRIVE_C)", "  --  "}},
      {"unseal", {"C:\\KEYS.DFF, which is\n", "here (QUIRN_DRIVE_C)", "  --  "}},
      {"mkkeydef", {"--force", "--block-size N"}},
      {"ordxfer", {"ORDERS.CMD"}},
      {"runquirn", {"--once [--wait]", "--max-minutes M", "QUIRN_BATCH"}},
  };
  for (const auto& c : cases) {
    const std::string name = c.program;
    SCOPED_TRACE(name);
    const testing::ProcessResult r = Run(name, {"--help"});
    EXPECT_EQ(r.code, 0);
    // Without a line end find gives npos, and substr then takes the whole output, so a one-line
    // help is still checked.
    const std::string firstLine = r.out.substr(0, r.out.find('\n'));
    // rfind with position 0 can match only at the very start, which makes it a prefix test: 0
    // means the line begins with the text, npos that it does not.
    EXPECT_EQ(firstLine.rfind("Usage: " + name, 0), 0u) << r.out;
    if (name == "mkkeydef") {
      EXPECT_NE(firstLine.find("[--force]"), std::string::npos);
    }
    // Seven blanks put the name under the one in the first line, as "Usage: " is seven characters
    // long. The line ends on both sides make this a match of a whole line.
    EXPECT_NE(r.out.find("\n       " + name + " --help | -h | --version\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n  -h, --help "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  --version "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nManual page: " + name + "(1).\n")) << r.out;
    EXPECT_EQ(r.out.find("Usage :"), std::string::npos) << "not the DOS style";
    for (const std::string& text : c.says) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // Within a terminal of 80 columns.
    std::istringstream lines(r.out);
    // Exactly 80 bytes pass and 81 fail. The line end is not counted, as getline drops it.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// marklog interprets no word: it logs them all, options included.
TEST_F(CommandLines, MarklogLogsOptionsAsWords) {
  for (const char* word : {"--help", "-h", "--version", "--bogus"}) {
    SCOPED_TRACE(word);
    // Read again for each word, because the log keeps the lines of the words before it.
    const std::string logBefore = ReadAll(home / "QRN.LOG");
    const testing::ProcessResult r = Run("marklog", {word});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string log = ReadAll(home / "QRN.LOG");
    // The old content must stand unchanged at the front. This is an ASSERT because the substr
    // below throws if the log has become shorter than it was.
    ASSERT_EQ(log.rfind(logBefore, 0), 0u);
    const std::string line = log.substr(logBefore.size());
    // The logged word is followed by a blank and CR LF, so "--help" appears as " - track mark :
    // --help " at the end of its line.
    EXPECT_NE(line.find(" - track mark : " + std::string(word) + " \r\n"), std::string::npos)
        << line;
  }
}

// `ordxfer >&-` from a script: a closed stdout or stderr must not become the
// first file the program opens, or the console text lands in ORDERS.CMD. A
// write to it fails as on a closed stream, the run-time error of a console.
TEST_F(CommandLines, AClosedStandardStreamNeverBecomesAFile) {
  // closed is the descriptor closed before the program starts, 1 for stdout and 2 for stderr; code
  // is the exit code expected then. The marklog row expects 0, since that program writes nothing
  // to stdout.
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
    // The fixture's own functions are called by hand to give each row a fresh folder. The
    // framework's calls still frame the test, with SetUp before the first row and TearDown after
    // the last.
    TearDown();
    SetUp();
    // Gives batseal something to say on stderr: a key file that others can read draws a warning,
    // and with stream 2 closed that write is what fails. Permissions are no part of FileState, so
    // this does not disturb the comparison.
    fs::permissions(home / "keys.dff", fs::perms::others_read, fs::perm_options::add);
    FolderState before = StateOf(home);
    // Prepared before the fork, so that the child has nothing left to do but arrange its
    // descriptors and call Exec.
    const testing::PreparedProcess process(
        {.program = testing::QuirnProgram(c.program),
         .args = c.args,
         .folder = home,
         .environment = {{"QUIRN", home.string()}, {"QUIRN_DRIVE_C", home.string()}}});
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_RDWR);
      // First all three streams lead to /dev/null, then the row's one is closed. The system hands
      // out the lowest free descriptor, so the first file the program opens would get exactly that
      // number unless the program guards against it.
      for (int fd = 0; fd <= 2; ++fd) ::dup2(quiet, fd);
      // A number of 2 or less means that the test itself was started with a standard stream
      // closed. The descriptor is then one of the three just set and must stay open.
      if (quiet > 2) ::close(quiet);
      ::close(c.closed);
      process.Exec();
    }
    // A failed fork gives -1, which must not reach waitpid, where -1 means any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(testing::ExitCodeOf(status), c.code);
    FolderState after = StateOf(home);
    // The conversion to std::string makes this a comparison of text; two char pointers would be
    // compared by address.
    if (std::string(c.program) == "marklog") {
      EXPECT_EQ(after["QRN.LOG"].bytes.substr(0, 10), "old line\r\n");
      EXPECT_NE(after["QRN.LOG"].bytes.find(" - track mark : a mark \r\n"), std::string::npos);
      // The log is the one file that this row may change. It is checked above and then taken out
      // of both snapshots, so that the comparison below still covers the rest of the folder.
      before.erase("QRN.LOG");
      after.erase("QRN.LOG");
    }
    EXPECT_TRUE(after == before) << "a file changed";
  }
}

// ---- Why a run failed, and what to do --------------------------------------

// The home folder of one case: a batch file and a key file that mkkeydef
// made, then what the case adds. Run as root, the programs run as nobody
// (who owns the folder), so that permissions hold.
class Reasons : public ::testing::Test {
 protected:
  // Used both as user and as group number, in GiveAway for the files and in Run for the process.
  // The two must agree, or the programs would not own the files whose owner rights the rows
  // change.
  static constexpr uid_t kNobody = 65534;

  void SetUp() override {
    char name[] = "/tmp/quirn-reasons-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    home = name;
    std::ofstream(home / "night.bat", std::ios::binary) << "@echo off\r\n";
    // Each row gets a key file that the programs accept, made by mkkeydef itself from two lines of
    // input. It is made before the row's setup, so a setup can copy it, open it to others or seal
    // with it.
    const testing::ProcessResult made =
        testing::RunProcess({.program = testing::QuirnProgram("mkkeydef"),
                             .args = {"k.dff"},
                             .folder = home,
                             .input = "key one 1\nkey two 2\n"});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // The folder itself and every folder in it get their owner's rights back
  // first: a case may have left the home folder read-only.
  void TearDown() override {
    // home stays empty when mkdtemp failed, and then there is nothing to restore or remove.
    if (home.empty()) return;
    std::error_code ignored;
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator enters a folder only on increment, after the loop body has given its rights
    // back, so a folder without read permission can still be walked. The error code argument keeps
    // a failure from throwing during clean-up.
    for (auto it = fs::recursive_directory_iterator(home, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // is_directory follows symbolic links. Links are passed over, so that no permission is
      // changed on a target outside the scratch folder.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    EXPECT_GT(fs::remove_all(home, ignored), 0u) << home << ": " << ignored.message();
    // With an error code, remove_all returns the largest value of its type on failure, which is
    // above 0 as well. This check is the one that notices a folder that is still there.
    EXPECT_FALSE(fs::exists(home)) << "left behind";
  }

  // The folder and all in it given to nobody, when the test runs as root.
  void GiveAway() {
    // Only root may give files away. For any other user the files already belong to the one the
    // programs will run as, and Run likewise uses the plain RunProcess.
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      // lchown changes a symbolic link itself and leaves its target's owner alone.
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
  }

  // For root the process is started here by hand, because the rights have to be dropped between
  // fork and exec. The streams are files and not pipes, so the parent can wait for the end first
  // and read afterwards, however much is written. Each file is unlinked at once and lives on only
  // through its descriptor.
  testing::ProcessResult Run(const testing::ProcessRequest& request) {
    if (::geteuid() != 0) return testing::RunProcess(request);
    const testing::PreparedProcess process(request);
    char inName[] = "/tmp/quirn-reasons-in-XXXXXX";
    const int in = ::mkstemp(inName);
    ::unlink(inName);
    // Writing leaves the file position at the end. The child shares that position, so without the
    // rewind that follows it would read no input at all.
    if (::write(in, request.input.data(), request.input.size()) !=
        static_cast<ssize_t>(request.input.size())) {
      ADD_FAILURE() << "the input could not be written";
    }
    ::lseek(in, 0, SEEK_SET);
    char outName[] = "/tmp/quirn-reasons-out-XXXXXX";
    char errName[] = "/tmp/quirn-reasons-err-XXXXXX";
    const int out = ::mkstemp(outName);
    const int err = ::mkstemp(errName);
    ::unlink(outName);
    ::unlink(errName);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. If a step fails the child leaves with _exit, which runs none of the test program's
      // exit handlers and does not flush its buffers a second time.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(125);
      }
      process.Exec();
    }
    testing::ProcessResult result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(in);
    result.code = testing::ExitCodeOf(status);
    // The child wrote through the same file positions, so each file is rewound before it is read
    // into the field it belongs to.
    for (auto [fd, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
      ::lseek(fd, 0, SEEK_SET);
      char buffer[4096];
      // read gives 0 at the end and -1 on an error; both end the loop. Only the n bytes just read
      // are appended.
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, n);
      ::close(fd);
    }
    return result;
  }

  fs::path home;
};

// Puts a backslash before each character with a meaning in a pattern, so that the text matches
// itself: "/tmp/a.b" becomes "/tmp/a\.b". Without it the dot would match any character.
std::string RegexEscaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Whether C:\KEYS.DFF without QUIRN_DRIVE_C, a /KEYS.DFF in any case, is missing here.
bool NoKeyFileAtTheRoot() {
  for (const auto& entry : fs::directory_iterator("/")) {
    std::string name = entry.path().filename();
    // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "KEYS.DFF") return false;
  }
  return true;
}

// Each failure as a script that reads stderr sees it: the DOS program's text
// first, byte for byte with its line breaks and empty lines (or nothing, where
// the DOS program said nothing), the DOS exit code, then only lines of this
// host, "program: path: reason; what to do".
TEST_F(Reasons, EachFailureNamesTheFileTheReasonAndWhatToDo) {
  // An optional without a value stands for a variable that is not set, as distinct from one set to
  // an empty text.
  const std::optional<std::string> unset;
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::function<void(const fs::path&)> setup;
    // Over QUIRN=home, QUIRN_DRIVE_C=home/c, no QUIRN_DRIVE_D.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    int code;
    std::string text;  // the exact beginning of stderr
    // The lines after it, each a pattern; {home} is the folder.
    std::vector<std::string> lines;
  };
  // For rows that need nothing beyond what SetUp has made.
  const auto none = [](const fs::path&) {};
  const auto withLog = [](const fs::path& h) { std::ofstream(h / "QRN.LOG") << "old\r\n"; };
  // Plain text, unlike kKeysOnC below, which is already a pattern with its own backslashes. It
  // therefore goes through RegexEscaped where it is used.
  const std::string kQuirnUnset =
      "; QUIRN is not set, so the current folder is used: set QUIRN to the folder of the schedule";
  const std::string kNotFound = "  File not found.\n\n";
  const std::string kNoOutput = "  Unable to open output file.\n\n";
  const std::string kNoKeyFile = "  Unable to create key file.\n\n";
  const std::string kNoOrders = "\nORDERS.CMD file not found....\n\n";
  const std::string kNoKeys = "Could not open keydef file ! (C:\\KEYS.DFF)\n\n";
  const std::string kKeysOnC =
      "C:\\\\KEYS\\.DFF \\({home}/c/KEYS\\.DFF\\): No such file or directory; C: is {home}/c here "
      "\\(QUIRN_DRIVE_C\\); mkkeydef makes a key file";
  // setup runs in the test process, before the folder is handed over, so it may create files that
  // the program will not be able to touch. text is compared literally, whereas lines are regular
  // expressions: a dot, plus or bracket that is meant as such needs its backslash there.
  const Case cases[] = {
      // batseal
      {"batseal: no word",
       "batseal",
       {},
       none,
       {},
       1,
       "   Usage : BATSEAL file [keydef.dff]\n\n",
       {}},
      {"batseal: a folder",
       "batseal",
       {"afolder.bat", "k.dff"},
       [](const fs::path& h) { fs::create_directory(h / "afolder.bat"); },
       {},
       1,
       kNotFound,
       {"batseal: {home}/afolder\\.bat: is a folder, not a file; nothing was written"}},
      {"batseal: the current folder",
       "batseal",
       {".", "k.dff"},
       none,
       {},
       1,
       kNotFound,
       {"batseal: {home}/\\.: is a folder, not a file; nothing was written"}},
      {"batseal: an empty file",
       "batseal",
       {"empty.bat", "k.dff"},
       [](const fs::path& h) { std::ofstream(h / "empty.bat"); },
       {},
       1,
       kNotFound,
       {"batseal: {home}/empty\\.bat: is empty"}},
      {"batseal: a missing file",
       "batseal",
       {"gone.bat", "k.dff"},
       none,
       {},
       1,
       kNotFound,
       {"batseal: {home}/gone\\.bat: No such file or directory"}},
      {"batseal: a read-only file",
       "batseal",
       {"night.bat", "k.dff"},
       [](const fs::path& h) { fs::permissions(h / "night.bat", fs::perms::owner_read); },
       {},
       1,
       kNotFound,
       {"batseal: {home}/night\\.bat: is read-only; batseal opens it for reading and writing: "
        "chmod u\\+w {home}/night\\.bat makes it writable"}},
      {"batseal: a name that already ends in EBF",
       "batseal",
       {"old.ebf", "k.dff"},
       [](const fs::path& h) { std::ofstream(h / "old.ebf") << "sealed"; },
       {},
       1,
       "  The input already ends in EBF; its output would replace it.\n\n",
       {"batseal: {home}/old\\.ebf: ends in EBF, so its sealed copy would take its own name; "
        "seal a copy under another name"}},
      {"batseal: into a read-only folder",
       "batseal",
       {"ro/night.bat", "k.dff"},
       [](const fs::path& h) {
         // The batch file is copied in before the folder loses its write permission. Read and
         // execute remain, so the input can be opened and only creating NIGHT.EBF fails.
         fs::create_directory(h / "ro");
         fs::copy_file(h / "night.bat", h / "ro/night.bat");
         fs::permissions(h / "ro", fs::perms::owner_read | fs::perms::owner_exec);
       },
       {},
       1,
       kNoOutput,
       {"batseal: {home}/ro/NIGHT\\.EBF: Permission denied; you may not write in the folder "
        "{home}/ro: chmod u\\+w {home}/ro gives you the right"}},
      {"batseal: an output that is the input",
       "batseal",
       {"night.bat", "k.dff"},
       [](const fs::path& h) { fs::create_hard_link(h / "night.bat", h / "NIGHT.EBF"); },
       {},
       1,
       kNoOutput,
       {"batseal: {home}/NIGHT\\.EBF: is the input file itself; nothing was written"}},
      {"batseal: an output that is the key file",
       "batseal",
       {"keys.bat", "KEYS.EBF"},
       [](const fs::path& h) {
         // The output name is formed from the input's, keys.bat giving KEYS.EBF, and the row
         // passes that same file as the key file.
         fs::copy_file(h / "k.dff", h / "KEYS.EBF");
         fs::copy_file(h / "night.bat", h / "keys.bat");
       },
       {},
       1,
       kNoOutput,
       {"batseal: {home}/KEYS\\.EBF: is the key definition file; nothing was written"}},
      {"batseal: an output that is a folder",
       "batseal",
       {"night.bat", "k.dff"},
       [](const fs::path& h) { fs::create_directory(h / "NIGHT.EBF"); },
       {},
       1,
       kNoOutput,
       {"batseal: {home}/NIGHT\\.EBF: is a folder, not a file; nothing was written"}},
      {"batseal: no key file on C:",
       "batseal",
       {"night.bat"},
       none,
       {},
       1,
       kNoKeys,
       {"batseal: " + kKeysOnC}},
      {"batseal: no key file at the root",
       "batseal",
       {"night.bat"},
       none,
       {{"QUIRN_DRIVE_C", unset}},
       1,
       kNoKeys,
       {"batseal: C:\\\\KEYS\\.DFF \\(/KEYS\\.DFF\\): No such file or directory; C: is / here "
        "unless QUIRN_DRIVE_C is set; mkkeydef makes a key file"}},
      {"batseal: a key file on a drive not set",
       "batseal",
       {"night.bat", "D:\\KEYS.DFF"},
       none,
       {},
       1,
       "Could not open keydef file ! (D:\\KEYS.DFF)\n\n",
       {"batseal: D:\\\\KEYS\\.DFF: drive D: is not set; set QUIRN_DRIVE_D to a folder; mkkeydef "
        "makes a key file"}},
      {"batseal: a key file that is a folder",
       "batseal",
       {"night.bat", "keys"},
       [](const fs::path& h) { fs::create_directory(h / "keys"); },
       {},
       1,
       "Could not open keydef file ! (keys)\n\n",
       {"batseal: {home}/keys: is a folder, not a file; nothing was written"}},
      {"batseal: no key file of this build",
       "batseal",
       {"night.bat", "junk.dff"},
       [](const fs::path& h) {
         std::ofstream(h / "junk.dff") << "ten bytes!";
         // Readable by the owner alone, so that the warning about a key file open to others does
         // not add a second line to the one expected.
         fs::permissions(h / "junk.dff", fs::perms::owner_read | fs::perms::owner_write);
       },
       {},
       1,
       "Not a key file of this build ! (junk.dff)\n\n",
       {"batseal: {home}/junk\\.dff: not a key file of this build \\(another key phrase, or not "
        "a key file at all\\): 10 bytes, not 155"}},
      {"batseal: a key file that others can read, then a missing file",
       "batseal",
       {"gone.bat", "k.dff"},
       [](const fs::path& h) {
         // Two lines are expected here: the missing input first, then the warning about the key
         // file, which is given even though the run failed.
         fs::permissions(h / "k.dff", fs::perms::others_read, fs::perm_options::add);
       },
       {},
       1,
       kNotFound,
       {"batseal: {home}/gone\\.bat: No such file or directory",
        "batseal: {home}/k\\.dff: can be read by others than its owner; chmod 600 {home}/k\\.dff "
        "makes it private"}},
      {"batseal: a file after --",
       "batseal",
       {"--", "--help", "k.dff"},
       none,
       {},
       1,
       kNotFound,
       {"batseal: {home}/--help: No such file or directory"}},
      // unseal
      {"unseal: one word",
       "unseal",
       {"NIGHT.EBF"},
       none,
       {},
       1,
       "   Usage : UNSEAL file.ebf output [keydef.dff]\n\n",
       {}},
      {"unseal: no key file",
       "unseal",
       {"NIGHT.EBF", "out.bat"},
       none,
       {},
       1,
       kNoKeys,
       {"unseal: " + kKeysOnC}},
      {"unseal: a missing file",
       "unseal",
       {"GONE.EBF", "out.bat", "k.dff"},
       none,
       {},
       1,
       kNotFound,
       {"unseal: {home}/GONE\\.EBF: No such file or directory"}},
      {"unseal: an output that is a folder",
       "unseal",
       {"night.bat", "out", "k.dff"},
       [](const fs::path& h) { fs::create_directory(h / "out"); },
       {},
       1,
       kNoOutput,
       {"unseal: {home}/out: is a folder, not a file; nothing was written"}},
      // mkkeydef
      {"mkkeydef: no file",
       "mkkeydef",
       {"--repeat", "2"},
       none,
       {},
       1,
       "   Usage : MKKEYDEF [--block-size N] [--repeat D] [--force] file\n\n",
       {}},
      {"mkkeydef: a drive not set",
       "mkkeydef",
       {"D:\\KEYS.DFF"},
       none,
       {},
       1,
       kNoKeyFile,
       {"mkkeydef: D:\\\\KEYS\\.DFF: drive D: is not set; set QUIRN_DRIVE_D to a folder"}},
      {"mkkeydef: a missing folder",
       "mkkeydef",
       {"gone/k.dff"},
       none,
       {},
       1,
       kNoKeyFile,
       {"mkkeydef: {home}/gone/k\\.dff: No such file or directory; the folder {home}/gone does "
        "not exist"}},
      {"mkkeydef: a folder",
       "mkkeydef",
       {"keys"},
       [](const fs::path& h) { fs::create_directory(h / "keys"); },
       {},
       1,
       kNoKeyFile,
       {"mkkeydef: {home}/keys: is a folder, not a file"}},
      {"mkkeydef: a folder with --force",
       "mkkeydef",
       {"--force", "keys"},
       [](const fs::path& h) { fs::create_directory(h / "keys"); },
       {},
       1,
       kNoKeyFile,
       {"mkkeydef: {home}/keys: is a folder, not a file"}},
      {"mkkeydef: a key file there already",
       "mkkeydef",
       {"k.dff"},
       none,
       {},
       1,
       "  The key file k.dff exists already: whatever was sealed with it needs it; give --force "
       "to replace it.\n\n",
       {}},
      // ordxfer
      {"ordxfer: a read-only ORDERS.CMD",
       "ordxfer",
       {},
       [](const fs::path& h) {
         std::ofstream(h / "ORDERS.CMD");
         fs::permissions(h / "ORDERS.CMD", fs::perms::owner_read);
       },
       {},
       1,
       kNoOrders,
       {"ordxfer: {home}/ORDERS\\.CMD: is read-only; ordxfer opens it for reading and writing: "
        "chmod u\\+w {home}/ORDERS\\.CMD makes it writable"}},
      {"ordxfer: no ORDERS.CMD",
       "ordxfer",
       {},
       none,
       {},
       1,
       kNoOrders,
       {"ordxfer: {home}/ORDERS\\.CMD: No such file or directory"}},
      {"ordxfer: no ORDERS.CMD, QUIRN unset",
       "ordxfer",
       {},
       none,
       {{"QUIRN", unset}},
       1,
       kNoOrders,
       {"ordxfer: {home}/ORDERS\\.CMD: No such file or directory" + RegexEscaped(kQuirnUnset)}},
      {"ordxfer: an ORDERS.CMD that is a folder",
       "ordxfer",
       {},
       [](const fs::path& h) { fs::create_directory(h / "ORDERS.CMD"); },
       {},
       1,
       kNoOrders,
       {"ordxfer: {home}/ORDERS\\.CMD: is a folder, not a file"}},
      {"ordxfer: a read-only folder",
       "ordxfer",
       {},
       [](const fs::path& h) {
         // Both files must exist before the folder becomes read-only. JOBS.CMD itself stays
         // writable, yet the run ends with 13, permission denied, so the right to write in the
         // folder is needed as well.
         std::ofstream(h / "ORDERS.CMD");
         std::ofstream(h / "JOBS.CMD");
         fs::permissions(h, fs::perms::owner_read | fs::perms::owner_exec);
       },
       {},
       13,
       "Runtime error 13 at JOBS.CMD create.\n",
       {"ordxfer: {home}/JOBS\\.CMD: Permission denied; you may not write in the folder {home}: "
        "chmod u\\+w {home} gives you the right"}},
      {"ordxfer: a read-only JOBS.CMD",
       "ordxfer",
       {},
       [](const fs::path& h) {
         std::ofstream(h / "ORDERS.CMD");
         std::ofstream(h / "JOBS.CMD");
         // The counterpart of the row before: the folder may be written, the file may not, and the
         // code is the same 13 with another reason on the host's line.
         fs::permissions(h / "JOBS.CMD", fs::perms::owner_read);
       },
       {},
       13,
       "Runtime error 13 at JOBS.CMD create.\n",
       {"ordxfer: {home}/JOBS\\.CMD: is read-only; chmod u\\+w {home}/JOBS\\.CMD makes it "
        "writable"}},
      {"ordxfer: a JOBS.CMD that is a folder",
       "ordxfer",
       {},
       [](const fs::path& h) {
         // An empty ORDERS.CMD gets the program past its first check, so that the failure comes
         // from JOBS.CMD. Both the exit code and the text carry the system's number for "is a
         // folder".
         std::ofstream(h / "ORDERS.CMD");
         fs::create_directory(h / "JOBS.CMD");
       },
       {},
       EISDIR,
       "Runtime error " + std::to_string(EISDIR) + " at JOBS.CMD create.\n",
       {"ordxfer: {home}/JOBS\\.CMD: is a folder, not a file"}},
      // marklog says nothing of a log that cannot be opened, and its own
      // warnings are lines of this host.
      {"marklog: no QRN.LOG", "marklog", {"a", "mark"}, none, {}, 0, "", {}},
      {"marklog: a read-only QRN.LOG",
       "marklog",
       {"a", "mark"},
       [](const fs::path& h) {
         std::ofstream(h / "QRN.LOG");
         fs::permissions(h / "QRN.LOG", fs::perms::owner_read);
       },
       {},
       0,
       "",
       {}},
      {"marklog: words beyond the line",
       "marklog",
       {std::string(5000, 'w')},
       withLog,
       {},
       0,
       "",
       {"marklog: the words were cut after 4060 bytes, so that the line goes into the log "
        "whole"}},
      // setquirn's modes without a terminal
      {"setquirn --list: no JOBS.CMD",
       "setquirn",
       {"--list"},
       none,
       {},
       1,
       "",
       {"setquirn: {home}/JOBS\\.CMD: not found, no jobs to list; looked for in {home}, the "
        "folder that QUIRN names"}},
      {"setquirn --check: no JOBS.CMD, QUIRN unset",
       "setquirn",
       {"--check"},
       none,
       {{"QUIRN", unset}},
       1,
       "",
       {"setquirn: {home}/JOBS\\.CMD: not found, no jobs to check; looked for in the current "
        "folder, {home}, as QUIRN is not set: set QUIRN to the folder of the schedule"}},
      {"setquirn --list: QUIRN names a folder that is not there",
       "setquirn",
       {"--list"},
       none,
       {{"QUIRN", "{home}/gone"}},
       1,
       "",
       {"setquirn: {home}/gone/JOBS\\.CMD: not found, no jobs to list; the folder {home}/gone "
        "does not exist; looked for in {home}/gone, the folder that QUIRN names"}},
      {"setquirn --list: QUIRN on a drive that is not set",
       "setquirn",
       {"--list"},
       none,
       {{"QUIRN", "D:\\SCHED"}},
       1,
       "",
       {"setquirn: D:\\\\SCHED\\\\JOBS\\.CMD: not found, no jobs to list; set QUIRN_DRIVE_D to "
        "a folder"}},
      {"setquirn --list: a JOBS.CMD that is a folder",
       "setquirn",
       {"--list"},
       [](const fs::path& h) { fs::create_directory(h / "JOBS.CMD"); },
       {},
       1,
       "",
       {"setquirn: {home}/JOBS\\.CMD: is a folder, not a file"}},
      {"setquirn --check: a JOBS.CMD that cannot be read",
       "setquirn",
       {"--check"},
       [](const fs::path& h) {
         std::ofstream(h / "JOBS.CMD");
         // With the write permission alone the file is found but cannot be opened for reading,
         // which sets this row apart from the one without a JOBS.CMD.
         fs::permissions(h / "JOBS.CMD", fs::perms::owner_write);
       },
       {},
       1,
       "",
       {"setquirn: {home}/JOBS\\.CMD: Permission denied; chmod u\\+r {home}/JOBS\\.CMD makes it "
        "readable"}},
      {"setquirn --list: bytes after the last job",
       "setquirn",
       {"--list"},
       [](const fs::path& h) { std::ofstream(h / "JOBS.CMD") << "12345"; },
       {},
       0,
       "",
       {"setquirn: {home}/JOBS\\.CMD: 5 bytes after the last whole job, not a job"}},
      {"runquirn: a read-only folder, RUNS not made",
       "runquirn",
       {"--once"},
       [](const fs::path& h) {
         // The schedule is there and readable, so what stops the run is the RUNS folder that
         // cannot be made.
         std::ofstream(h / "JOBS.CMD");
         fs::permissions(h, fs::perms::owner_read | fs::perms::owner_exec);
       },
       {},
       1,
       "",
       {"runquirn: {home}/RUNS: cannot be made, nothing run: Permission denied; you may not write "
        "in the folder {home}: chmod u\\+w {home} gives you the right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other rows look in the scratch folder, but this one reads the machine's real root. It
    // can only hold where no such file exists, so it is passed over with a note and not failed.
    if (std::string_view(c.name) == "batseal: no key file at the root" && !NoKeyFileAtTheRoot()) {
      std::cout << "[ NOTE     ] " << c.name << ": passed over, this machine has a /KEYS.DFF\n";
      continue;
    }
    // Each row starts from a new folder, as setups leave files, folders and missing permissions
    // behind. The order below counts: the row's setup comes before GiveAway, so that what it
    // creates changes owner too.
    TearDown();
    SetUp();
    // Drive C: is an empty folder of its own, apart from the schedule's, so the default
    // C:\KEYS.DFF is missing unless a setup puts one there.
    fs::create_directory(home / "c");
    c.setup(home);
    GiveAway();
    testing::ProcessRequest request{.program = testing::QuirnProgram(c.program),
                                    .args = c.args,
                                    .folder = home,
                                    .input = "key one 1\nkey two 2\n",
                                    .environment = {{"QUIRN", home.string()},
                                                    {"QUIRN_DRIVE_C", (home / "c").string()},
                                                    {"QUIRN_DRIVE_D", unset}}};
    for (const auto& [variable, value] : c.environment) {
      std::optional<std::string> set = value;
      if (set) {
        // The folder's name is known only at run time, so the table writes {home} for it, and 6 is
        // the length of that mark. The path put in does not contain the mark again, so the loop
        // ends.
        for (std::size_t at; (at = set->find("{home}")) != std::string::npos;) {
          set->replace(at, 6, home.string());
        }
      }
      for (auto& entry : request.environment) {
        // Replaces the value of a variable already listed in the request. A row that names some
        // other variable changes nothing, so a new one has to be added to the list above first.
        if (entry.first == variable) entry.second = set;
      }
    }
    const testing::ProcessResult r = Run(request);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> lines;
    EXPECT_TRUE(testing::TextThenProgramLines(r.err, c.text, c.program, &lines));
    // An ASSERT, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), c.lines.size()) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string pattern = c.lines[i];
      for (std::size_t at; (at = pattern.find("{home}")) != std::string::npos;) {
        // Here the path goes into a pattern and is escaped, whereas the environment above gets it
        // as it is.
        pattern.replace(at, 6, RegexEscaped(home.string()));
      }
      // regex_match needs the whole line to fit, so text added at either end of a message fails
      // the row.
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern))) << lines[i] << "\n" << pattern;
    }
  }
}

// "--" ends the options: names that begin with '-' are sealed, read back and
// written.
TEST_F(Reasons, NamesThatBeginWithADashComeAfterTwoDashes) {
  fs::copy_file(home / "night.bat", home / "-x.bat");
  // Runs as the test's own user without changing owners, since no permission is tested here.
  const auto run = [&](const char* program, std::vector<std::string> args,
                       const std::string& input = "") {
    return testing::RunProcess(
        {.program = testing::QuirnProgram(program), .args = args, .folder = home, .input = input});
  };
  testing::ProcessResult r = run("mkkeydef", {"--", "-k.dff"}, "key one 1\nkey two 2\n");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("batseal", {"--", "-x.bat", "-k.dff"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The output name is the input's in upper case with the ending EBF, and the leading dash is
  // kept. That is why the next command, too, needs "--" before its names.
  EXPECT_NE(r.out.find(" File -X.EBF created."), std::string::npos) << r.out;
  r = run("unseal", {"--", "-X.EBF", "-back.bat", "-k.dff"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The round trip must give back the bytes that SetUp wrote to night.bat, line end included.
  EXPECT_EQ(ReadAll(home / "-back.bat"), "@echo off\r\n");
}

}  // namespace
}  // namespace quirn

// The programs on names that others have made hostile, or that are no
// files: a symbolic link of another user in place of a file they read or
// write (made by root with lchown), a FIFO, a device, a folder. Each is
// refused at once, before anything is read or written, with a message that
// names it and says what it is; what the link leads to stays as it was, and
// no run hangs (each has a time limit).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/system_texts.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRequest;
using testing::ProcessResult;

// Must not be 0: the rows that use it run as root, and a link that root owns is followed, not
// refused.
constexpr uid_t kOtherUser = 65534;
constexpr int kTimeLimit = 30;  // seconds; a refused run ends at once

using Scratch = testing::ScratchFolder;

// Writes the bytes as they are, NUL and 0x1a included, over any file already at `path`. A failed
// ASSERT leaves only this function: the failure is recorded, but the calling test goes on.
void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// A key file and a file sealed with it, made once by the programs.
struct SealedSet {
  std::string keys;
  std::string sealed;
};
// The first call runs the programs; later calls return the same set, so each key file and sealed
// file in the tests comes from one run and HomeFiles gives equal bytes each time. EXPECT is used
// because ASSERT cannot stand in a lambda that returns a value.
const SealedSet& Sealed() {
  static const SealedSet set = [] {
    Scratch folder("hostile");
    Write(folder.PathOf("night.bat"), "echo night\r\n");
    // Must come before batseal, which takes the KEYS.DFF made here as its key file. The keys go in
    // on standard input, one per line.
    EXPECT_EQ(testing::RunProcess({.program = testing::QuirnProgram("mkkeydef"),
                                   .args = {"KEYS.DFF"},
                                   .folder = folder.Path(),
                                   .input = "first key 1234\nsecond key 5678\n"})
                  .code,
              0);
    EXPECT_EQ(testing::RunProcess({.program = testing::QuirnProgram("batseal"),
                                   .args = {"night.bat", "KEYS.DFF"},
                                   .folder = folder.Path()})
                  .code,
              0);
    // The contents are kept in memory, so the set does not depend on the folder once the lambda
    // ends. batseal is given night.bat and its result is read under the upper-case name NIGHT.EBF.
    return SealedSet{testing::ReadWholeFile(folder.PathOf("KEYS.DFF")),
                     testing::ReadWholeFile(folder.PathOf("NIGHT.EBF"))};
  }();
  return set;
}

// What stands at the hostile name.
enum class Hostile { kLinkOfAnotherUser, kFolderLinkOfAnotherUser, kFifo, kDevice, kFolder };

struct Case {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string hostileName;  // in the home folder
  Hostile hostile;
  int code;  // the exit code expected
  // The system's own text that stderr begins with, byte for byte; the lines
  // of this host after it, each "program: ...", name the file and hold
  // `reason`. No reason: nothing at all on stderr.
  std::string text;
  std::string reason;
};

// Found by GoogleTest through the type's namespace, so that a failing row is reported by its name
// instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The files every run starts with, in the home folder: a schedule, orders,
// a log, a key file, a batch file and a sealed one, all fit to use.
std::map<std::string, std::string> HomeFiles() {
  // Byte 0 holds 3, bytes 1 to 3 hold JOB, and the other 109 stay zero.
  std::string order(113, '\0');
  order[0] = 3;
  order.replace(1, 3, "JOB");
  // JOBS.CMD is 123 bytes long, the size that OwnLinks expects to find again after ordxfer has
  // run.
  return {{"JOBS.CMD", std::string(123, 'J')}, {"ORDERS.CMD", order},
          {"QRN.LOG", "old line\r\n\x1a"},     {"KEYS.DFF", Sealed().keys},
          {"night.bat", "echo night\r\n"},     {"NIGHT.EBF", Sealed().sealed}};
}

// Holds no state: each row builds its own folders within the test body.
class HostileNames : public ::testing::TestWithParam<Case> {};

TEST_P(HostileNames, AreRefusedAtOnceForWhatTheyAre) {
  const Case& c = GetParam();
  const bool needsRoot =
      c.hostile == Hostile::kLinkOfAnotherUser || c.hostile == Hostile::kFolderLinkOfAnotherUser;
  if (needsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  Scratch top("hostile");
  Scratch elsewhere("hostile");  // where another user's link leads: a secret of root's
  ASSERT_TRUE(fs::create_directory(top.PathOf("home")));
  std::string home = top.PathOf("home");
  for (const auto& [name, bytes] : HomeFiles()) Write(home + "/" + name, bytes);
  const std::string secret = "root's secret\x1a tail";
  Write(elsewhere.PathOf("secret"), secret);
  ASSERT_EQ(::chmod(elsewhere.PathOf("secret").c_str(), 0600), 0);
  const std::string hostile = home + "/" + c.hostileName;
  if (c.hostile != Hostile::kFolderLinkOfAnotherUser) fs::remove(hostile);
  switch (c.hostile) {
    case Hostile::kLinkOfAnotherUser:
      ASSERT_EQ(::symlink(elsewhere.PathOf("secret").c_str(), hostile.c_str()), 0);
      ASSERT_EQ(::lchown(hostile.c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Hostile::kFolderLinkOfAnotherUser:
      // The home folder itself is reached through the other user's link.
      fs::rename(home, elsewhere.PathOf("home"));
      ASSERT_EQ(::symlink(elsewhere.PathOf("home").c_str(), home.c_str()), 0);
      ASSERT_EQ(::lchown(home.c_str(), kOtherUser, kOtherUser), 0);
      break;
    case Hostile::kFifo: ASSERT_EQ(::mkfifo(hostile.c_str(), 0600), 0); break;
    case Hostile::kDevice: ASSERT_EQ(::symlink("/dev/zero", hostile.c_str()), 0); break;
    case Hostile::kFolder: ASSERT_TRUE(fs::create_directory(hostile)); break;
  }
  auto folderState = [&] {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(fs::canonical(top.PathOf("home")))) {
      if (testing::IsTheWritersLockFile(entry.path())) continue;
      state[entry.path().filename().string()] = entry.is_regular_file() && !entry.is_symlink()
                                                    ? testing::ReadWholeFile(entry.path())
                                                    : "<not a plain file>";
    }
    return state;
  };
  const auto before = folderState();

  ProcessRequest request{.program = testing::QuirnProgram(c.program),
                         .args = c.args,
                         .folder = top.PathOf("home"),
                         .environment = {{"QUIRN", top.PathOf("home")}},
                         .timeLimitSeconds = kTimeLimit};
  const ProcessResult r = testing::RunProcess(request);
  ASSERT_FALSE(r.timedOut) << c.program << " still ran after " << kTimeLimit << " s";
  EXPECT_EQ(r.code, c.code) << r.err;
  std::vector<std::string> lines;
  EXPECT_TRUE(testing::TextThenProgramLines(r.err, c.text, c.program, &lines));
  if (c.reason.empty()) {
    EXPECT_EQ(r.err, "") << "nothing is said";
  } else {
    // The key file, which others can read here, is warned of too.
    const std::string told = "/" + c.hostileName + ": " + c.reason;
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& line) { return line.find(told) != std::string::npos; }),
              1)
        << "the name and the reason are told: " << r.err;
  }
  EXPECT_EQ(testing::ReadWholeFile(elsewhere.PathOf("secret")), secret)
      << "what the link leads to is untouched";
  EXPECT_EQ(folderState(), before) << "nothing was read into a file or written";
  EXPECT_EQ(r.out.find("root's secret"), std::string::npos);
}

// For a link that stands at the file's own name; kOnTheWay is for one in the folder part of the
// path.
const char kLinkReason[] = "is a symbolic link of another user";
const char kOnTheWay[] = "leads through a symbolic link of another user";

// GoogleTest takes only letters, digits and underscores here and needs each name to be unique,
// which is why the rows are named like ordxfer_fifo.
std::string RowName(const ::testing::TestParamInfo<Case>& row) { return row.param.name; }

// What the programs say of a file that cannot be opened or created.
const char kKeyFileText[] = "Could not open keydef file ! (KEYS.DFF)\n\n";
const char kNotFound[] = "  File not found.\n\n";
const char kNoOutput[] = "  Unable to open output file.\n\n";
const char kNoKeyFile[] = "  Unable to create key file.\n\n";
const char kNoOrders[] = "\nORDERS.CMD file not found....\n\n";

std::string JobsCmdNotCreated(int error) {
  return "Runtime error " + std::to_string(error) + " at JOBS.CMD create.\n";
}

const std::vector<std::string> kBatseal = {"night.bat", "KEYS.DFF"};
const std::vector<std::string> kUnseal = {"NIGHT.EBF", "plain.bat", "KEYS.DFF"};

INSTANTIATE_TEST_SUITE_P(
    Programs, HostileNames,
    ::testing::Values(
        // Links of another user, as inputs and as outputs.
        Case{"marklog_log",
             "marklog",
             {"A"},
             "QRN.LOG",
             Hostile::kLinkOfAnotherUser,
             0,
             "",
             kLinkReason},
        Case{"ordxfer_orders",
             "ordxfer",
             {},
             "ORDERS.CMD",
             Hostile::kLinkOfAnotherUser,
             1,
             kNoOrders,
             kLinkReason},
        Case{"ordxfer_jobs",
             "ordxfer",
             {},
             "JOBS.CMD",
             Hostile::kLinkOfAnotherUser,
             EACCES,
             JobsCmdNotCreated(EACCES),
             kLinkReason},
        Case{"setquirn_list",
             "setquirn",
             {"--list"},
             "JOBS.CMD",
             Hostile::kLinkOfAnotherUser,
             1,
             "",
             kLinkReason},
        Case{"setquirn_check",
             "setquirn",
             {"--check"},
             "JOBS.CMD",
             Hostile::kLinkOfAnotherUser,
             1,
             "",
             kLinkReason},
        Case{"batseal_key", "batseal", kBatseal, "KEYS.DFF", Hostile::kLinkOfAnotherUser, 1,
             kKeyFileText, kLinkReason},
        Case{"batseal_input", "batseal", kBatseal, "night.bat", Hostile::kLinkOfAnotherUser, 1,
             kNotFound, kLinkReason},
        Case{"batseal_output", "batseal", kBatseal, "NIGHT.EBF", Hostile::kLinkOfAnotherUser, 1,
             kNoOutput, kLinkReason},
        Case{"unseal_key", "unseal", kUnseal, "KEYS.DFF", Hostile::kLinkOfAnotherUser, 1,
             kKeyFileText, kLinkReason},
        Case{"unseal_input", "unseal", kUnseal, "NIGHT.EBF", Hostile::kLinkOfAnotherUser, 1,
             kNotFound, kLinkReason},
        Case{"unseal_output", "unseal", kUnseal, "plain.bat", Hostile::kLinkOfAnotherUser, 1,
             kNoOutput, kLinkReason},
        Case{"mkkeydef_file",
             "mkkeydef",
             {"--force", "KEYS.DFF"},
             "KEYS.DFF",
             Hostile::kLinkOfAnotherUser,
             1,
             kNoKeyFile,
             kLinkReason},
        // The home folder reached through another user's link.
        Case{"ordxfer_home",
             "ordxfer",
             {},
             "ORDERS.CMD",
             Hostile::kFolderLinkOfAnotherUser,
             1,
             kNoOrders,
             kOnTheWay},
        Case{"marklog_home",
             "marklog",
             {"A"},
             "QRN.LOG",
             Hostile::kFolderLinkOfAnotherUser,
             0,
             "",
             kOnTheWay},
        // Inputs that are no files.
        Case{"ordxfer_fifo",
             "ordxfer",
             {},
             "ORDERS.CMD",
             Hostile::kFifo,
             1,
             kNoOrders,
             "is a FIFO, not a file"},
        Case{"ordxfer_zero",
             "ordxfer",
             {},
             "ORDERS.CMD",
             Hostile::kDevice,
             1,
             kNoOrders,
             "is a device, not a file"},
        Case{"ordxfer_folder",
             "ordxfer",
             {},
             "ORDERS.CMD",
             Hostile::kFolder,
             1,
             kNoOrders,
             "is a folder, not a file"},
        Case{"setquirn_list_fifo",
             "setquirn",
             {"--list"},
             "JOBS.CMD",
             Hostile::kFifo,
             1,
             "",
             "is a FIFO, not a file"},
        Case{"setquirn_list_zero",
             "setquirn",
             {"--list"},
             "JOBS.CMD",
             Hostile::kDevice,
             1,
             "",
             "is a device, not a file"},
        Case{"setquirn_check_folder",
             "setquirn",
             {"--check"},
             "JOBS.CMD",
             Hostile::kFolder,
             1,
             "",
             "is a folder, not a file"},
        Case{"batseal_key_fifo", "batseal", kBatseal, "KEYS.DFF", Hostile::kFifo, 1, kKeyFileText,
             "is a FIFO, not a file"},
        Case{"batseal_key_zero", "batseal", kBatseal, "KEYS.DFF", Hostile::kDevice, 1, kKeyFileText,
             "is a device, not a file"},
        Case{"batseal_input_fifo", "batseal", kBatseal, "night.bat", Hostile::kFifo, 1, kNotFound,
             "is a FIFO, not a file"},
        Case{"batseal_input_folder", "batseal", kBatseal, "night.bat", Hostile::kFolder, 1,
             kNotFound, "is a folder, not a file"},
        Case{"unseal_key_fifo", "unseal", kUnseal, "KEYS.DFF", Hostile::kFifo, 1, kKeyFileText,
             "is a FIFO, not a file"},
        Case{"unseal_input_zero", "unseal", kUnseal, "NIGHT.EBF", Hostile::kDevice, 1, kNotFound,
             "is a device, not a file"},
        // Outputs that are folders: no file can be made in their place.
        Case{"ordxfer_jobs_folder",
             "ordxfer",
             {},
             "JOBS.CMD",
             Hostile::kFolder,
             EISDIR,
             JobsCmdNotCreated(EISDIR),
             "is a folder, not a file"},
        Case{"batseal_output_folder", "batseal", kBatseal, "NIGHT.EBF", Hostile::kFolder, 1,
             kNoOutput, "is a folder, not a file"},
        Case{"unseal_output_folder", "unseal", kUnseal, "plain.bat", Hostile::kFolder, 1, kNoOutput,
             "is a folder, not a file"},
        Case{"mkkeydef_folder",
             "mkkeydef",
             {"KEYS.DFF"},
             "KEYS.DFF",
             Hostile::kFolder,
             1,
             kNoKeyFile,
             "is a folder, not a file"},
        // A log that cannot be opened is passed over without a word.
        Case{"marklog_folder", "marklog", {"A"}, "QRN.LOG", Hostile::kFolder, 0, "", ""}),
    RowName);

// Links that the user or root owns are followed as before: a home folder
// and a schedule kept elsewhere.
TEST(OwnLinks, AreFollowed) {
  Scratch top("hostile");
  Scratch elsewhere("hostile");
  for (const auto& [name, bytes] : HomeFiles()) Write(elsewhere.PathOf(name), bytes);
  // The link belongs to whoever runs the test, so no root is needed. The programs run in `top`,
  // which holds none of the files, and so reach them only through QUIRN and this link.
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), top.PathOf("home").c_str()), 0);
  const ProcessResult r = testing::RunProcess({.program = testing::QuirnProgram("ordxfer"),
                                               .folder = top.Path(),
                                               .environment = {{"QUIRN", top.PathOf("home")}},
                                               .timeLimitSeconds = kTimeLimit});
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the size is checked here; OrdxferKeepsTheAclOfJobsCmd checks that the contents change.
  EXPECT_EQ(fs::file_size(elsewhere.PathOf("JOBS.CMD")), 123u);
  // The link must still be a link, not replaced by a folder of the same name.
  EXPECT_TRUE(fs::is_symlink(top.PathOf("home")));
  const ProcessResult logged = testing::RunProcess({.program = testing::QuirnProgram("marklog"),
                                                    .args = {"MARK"},
                                                    .folder = top.Path(),
                                                    .environment = {{"QUIRN", top.PathOf("home")}},
                                                    .timeLimitSeconds = kTimeLimit});
  EXPECT_EQ(logged.code, 0);
  // marklog exits with 0 even when it refuses its log, so the empty stderr and the new log line
  // are the real evidence.
  EXPECT_EQ(logged.err, "");
  // Read from the real folder, which shows that the line went through the link.
  EXPECT_NE(testing::ReadWholeFile(elsewhere.PathOf("QRN.LOG")).find("track mark : MARK"),
            std::string::npos);
}

// root's ordxfer over a JOBS.CMD with an ACL: the named user keeps write
// access, and the group no more than the mask gave it.
TEST(Attributes, OrdxferKeepsTheAclOfJobsCmd) {
  Scratch home("hostile");
  for (const auto& [name, bytes] : HomeFiles()) Write(home.PathOf(name), bytes);
  const std::string jobs = home.PathOf("JOBS.CMD");
  // Sets a known start whatever the umask: read and write for the owner, read for the group and
  // others.
  ASSERT_EQ(::chmod(jobs.c_str(), 0644), 0);
  // Stands after the chmod, because setfacl works out the mask from the group entry present at
  // that time. The single quotes keep the path one word for the shell.
  if (!testing::ShellSucceeds("setfacl -m u:nobody:rw '" + jobs + "'")) {
    GTEST_SKIP() << "setfacl (package acl) must be installed, and the file system of "
                 << home.Path() << " must take ACLs";
  }
  std::string before, after;
  // The header would name the file and its owner; without it only the ACL entries are compared.
  ASSERT_TRUE(testing::ShellSucceeds("getfacl --omit-header '" + jobs + "'", &before));
  const ProcessResult r = testing::RunProcess({.program = testing::QuirnProgram("ordxfer"),
                                               .folder = home.Path(),
                                               .environment = {{"QUIRN", home.Path()}},
                                               .timeLimitSeconds = kTimeLimit});
  ASSERT_EQ(r.code, 0) << r.err;
  // Without this, a run that left the file alone would pass the ACL checks below.
  ASSERT_NE(testing::ReadWholeFile(jobs), HomeFiles().at("JOBS.CMD")) << "replaced";
  ASSERT_TRUE(testing::ShellSucceeds("getfacl --omit-header '" + jobs + "'", &after));
  EXPECT_EQ(after, before);
  EXPECT_NE(after.find("user:nobody:rw-"), std::string::npos) << after;
  // The group's r-- and nobody's rw- together give the mask rw-, and with an ACL the mask shows in
  // the group bits: 0644 has become 0664.
  EXPECT_EQ(fs::status(jobs).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write | fs::perms::others_read)
      << "the group bits are the mask";
}

// An attribute that the new file cannot take fails the replace: the old
// JOBS.CMD stays, with its attribute, and stderr says why.
TEST(Attributes, AnAttributeThatCannotBeCarriedOverFailsTheReplace) {
  Scratch home("hostile");
  for (const auto& [name, bytes] : HomeFiles()) Write(home.PathOf(name), bytes);
  const std::string jobs = home.PathOf("JOBS.CMD");
  if (::setxattr(jobs.c_str(), "user.note", "x", 1, 0) != 0) {
    GTEST_SKIP() << "the file system of " << home.Path() << " takes no user attributes";
  }
  // The first attribute set is the new file's own mark, the second the note.
  const ProcessResult r =
      testing::RunProcess({.program = testing::QuirnProgram("ordxfer"),
                           .folder = home.Path(),
                           .environment = {{"QUIRN", home.Path()},
                                           {"QUIRN_FAULT_CALL", "setxattr"},
                                           {"QUIRN_FAULT_N", "2"},
                                           {"QUIRN_FAULT_MODE", "once"},
                                           {"QUIRN_FAULT_ERRNO", "EIO"},
                                           {"QUIRN_FAULT_UNDER", home.Path()},
                                           {"LD_PRELOAD", testing::FaultLibrary()}},
                           .timeLimitSeconds = kTimeLimit});
  // The new file cannot be closed under the name: the run-time error report,
  // with the system's code for an operation not supported.
  EXPECT_EQ(r.code, EOPNOTSUPP);
  EXPECT_EQ(r.err, "Runtime error " + std::to_string(EOPNOTSUPP) +
                       " at JOBS.CMD close.\nordxfer: " + jobs +
                       ": cannot keep its ACL and extended attributes in a new file: left as "
                       "it was\n");
  EXPECT_EQ(testing::ReadWholeFile(jobs), HomeFiles().at("JOBS.CMD"));
  char note[4] = {};
  EXPECT_EQ(::getxattr(jobs.c_str(), "user.note", note, sizeof note), 1);
  std::size_t names = 0;
  for (const auto& entry : fs::directory_iterator(home.Path())) {
    names += !testing::IsTheWritersLockFile(entry.path());
  }
  EXPECT_EQ(names, HomeFiles().size()) << "no new file left beside it";
}

// batseal's copy that cannot keep the old copy's attribute is an output that
// cannot be created: its DOS text, code 1, the old copy whole.
TEST(Attributes, ASealedCopyThatCannotKeepAnAttributeIsAnOutputNotCreated) {
  Scratch home("hostile");
  for (const auto& [name, bytes] : HomeFiles()) Write(home.PathOf(name), bytes);
  ASSERT_EQ(::chmod(home.PathOf("KEYS.DFF").c_str(), 0600), 0);
  const std::string sealed = home.PathOf("NIGHT.EBF");
  if (::setxattr(sealed.c_str(), "user.note", "x", 1, 0) != 0) {
    GTEST_SKIP() << "the file system of " << home.Path() << " takes no user attributes";
  }
  const ProcessResult r =
      testing::RunProcess({.program = testing::QuirnProgram("batseal"),
                           .args = {"night.bat", "KEYS.DFF"},
                           .folder = home.Path(),
                           .environment = {{"QUIRN_FAULT_CALL", "setxattr"},
                                           {"QUIRN_FAULT_N", "2"},
                                           {"QUIRN_FAULT_MODE", "once"},
                                           {"QUIRN_FAULT_ERRNO", "EIO"},
                                           {"QUIRN_FAULT_UNDER", home.Path()},
                                           {"LD_PRELOAD", testing::FaultLibrary()}},
                           .timeLimitSeconds = kTimeLimit});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "  Unable to open output file.\n\nbatseal: " + sealed +
                       ": cannot keep its ACL and extended attributes in a new file: left as "
                       "it was; nothing was written\n");
  EXPECT_EQ(testing::ReadWholeFile(sealed), HomeFiles().at("NIGHT.EBF"));
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.Path())) ++names;
  EXPECT_EQ(names, HomeFiles().size()) << "no new file left beside it";
}

}  // namespace
}  // namespace quirn

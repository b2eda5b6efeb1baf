// The file programs under injected faults and kills: each row runs one
// program with the fault library preloaded, failing (or killing at) its
// first, second, ... call of one kind, until a run no longer reaches the
// fault. After every run the file it writes is the old one byte for byte or
// the complete new one, and its folder holds nothing else than before, but
// for one thing that only a kill leaves and the next run removes: the new
// file, complete, under its temporary name.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process_runner.h"
#include "testing/scratch_folder.h"
#include "testing/tmux_session.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRequest;
using testing::ProcessResult;

using FileSet = std::map<std::string, std::string>;  // name -> bytes

// The calls that the library counts, and how it fails them.
const std::vector<std::string> kKinds = {"write",  "fsync", "rename",   "close",
                                         "create", "link",  "setxattr", "listxattr"};
struct FaultMode {
  std::string mode;
  std::string error;
};
const std::vector<FaultMode> kFailures = {
    {"fail", "ENOSPC"}, {"fail", "EIO"}, {"once", "EIO"}, {"short", "ENOSPC"}};
const std::vector<std::string> kKills = {"kill-before", "kill-after"};
constexpr int kMostCalls = 400;  // far more than any row makes

using testing::FaultLibrary;
using testing::ScratchFolder;
using testing::TestsFolder;

void WriteFiles(const std::string& folder, const FileSet& files) {
  for (const auto& [name, bytes] : files) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
}

// Every entry of the folder (hidden ones and folders included) with its
// bytes, but for the writers' lock file.
FileSet ReadFolder(const std::string& folder) {
  FileSet files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (testing::IsTheWritersLockFile(entry.path())) continue;
    const std::string name = entry.path().filename().string();
    files[name] = entry.is_regular_file() ? testing::ReadWholeFile(entry.path()) : "<not a file>";
  }
  return files;
}

std::string Names(const FileSet& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += name + " ";
  return names;
}

// One program and the one file it writes.
struct FileProgram {
  std::string name{};
  std::string program{};
  std::vector<std::string> args{};
  std::string input{};                // standard input
  std::function<FileSet()> inputs{};  // the files before the run, the old target among them
  std::string target{};
  bool frozenClock = false;  // the new file holds the time
  bool testProgram = false;  // one of the tests' own programs
  // marklog reports nothing: a failure ends with exit 0 and the log as it was.
  bool silentFailure = false;
  // A log whose mark a short write overwrote, when no write goes through to
  // put it back: its mark is cut, as a run without words cuts it, and no part
  // of the line stays.
  std::optional<std::string> markCut{};
  // The old target carries an access ACL and a user attribute, which the new
  // one must carry too.
  bool targetAttributes = false;
  // A kill between the two writes of a line that crosses a 4 KiB boundary
  // of the log leaves an unfinished line: the next run writes over it, and
  // then the log is what one clean run leaves.
  bool unfinishedLine = false;
};

// The access ACL user::rw- user:nobody:rw- group::r-- mask::rw- other::r--,
// in the form the kernel keeps it.
std::string NobodyMayWriteAcl() {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);  // the version
  const std::uint32_t none = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 6, 65534}, {0x04, 4, none}, {0x10, 6, none}, {0x20, 4, none}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

const std::vector<std::pair<std::string, std::string>> kTargetAttributes = {
    {"user.note", "x"}, {"system.posix_acl_access", NobodyMayWriteAcl()}};

// 0, or the errno of the first attribute the file system refused.
int DecorateTarget(const std::string& path) {
  for (const auto& [name, value] : kTargetAttributes) {
    if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

// The attributes of kTargetAttributes that the file at `path` lacks.
std::string MissingAttributes(const std::string& path) {
  std::string missing;
  for (const auto& [name, value] : kTargetAttributes) {
    std::string now(value.size() + 1, '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), now.data(), now.size());
    if (got != static_cast<ssize_t>(value.size()) || now.compare(0, value.size(), value) != 0) {
      missing += name + " ";
    }
  }
  return missing;
}

void PrintTo(const FileProgram& row, std::ostream* os) { *os << row.name; }

ProcessRequest RequestFor(const FileProgram& row, const std::string& folder) {
  ProcessRequest request{.program = row.testProgram ? TestsFolder() + "/" + row.program
                                                    : testing::QuirnProgram(row.program),
                         .args = row.args,
                         .folder = folder,
                         .input = row.input,
                         .environment = {{"QUIRN", folder}, {"QUIRN_DRIVE_C", folder}}};
  if (row.frozenClock) request.frozenTime = "1994-01-21 13:05:09";
  return request;
}

// Whether `name` is the temporary name of a new file of `target`, which a
// kill between its naming and its rename leaves: .`target`.quirn-new-XXXXXX.
bool IsTemporaryNameOf(const std::string& name, const std::string& target) {
  const std::string stem = "." + target + ".quirn-new-";
  return name.size() == stem.size() + 6 && name.rfind(stem, 0) == 0;
}

// One run with the fault library at call `n` of `kind`.
struct FaultRun {
  ProcessResult result;
  bool reached = false;
  FileSet after;
  std::string reproduction;
  // With a next run: the temporary files the run left (taken out of `after`),
  // and, when there were any, the folder after one more run without a fault.
  FileSet leftovers;
  std::optional<ProcessResult> next;
  FileSet afterNext;
  std::string missingAttributes;  // of the target after the run
};

FaultRun RunWithFault(const FileProgram& row, const FileSet& before, const std::string& kind, int n,
                      const FaultMode& fault, bool nextRun = false) {
  FaultRun run;
  ScratchFolder folder("faults");
  ScratchFolder reportFolder("faults");
  WriteFiles(folder.Path(), before);
  const std::string report = reportFolder.PathOf("reached");
  ProcessRequest request = RequestFor(row, folder.Path());
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"QUIRN_FAULT_CALL", kind},           {"QUIRN_FAULT_N", std::to_string(n)},
      {"QUIRN_FAULT_MODE", fault.mode},     {"QUIRN_FAULT_ERRNO", fault.error},
      {"QUIRN_FAULT_UNDER", folder.Path()},
  };
  for (const auto& [name, value] : settings) request.environment.emplace_back(name, value);
  request.environment.emplace_back("QUIRN_FAULT_REPORT", report);
  request.environment.emplace_back("LD_PRELOAD", FaultLibrary());
  if (row.targetAttributes) {
    EXPECT_EQ(DecorateTarget(folder.PathOf(row.target)), 0);
  }
  run.result = testing::RunProcess(request);
  run.reached = ::access(report.c_str(), F_OK) == 0;
  if (row.targetAttributes) run.missingAttributes = MissingAttributes(folder.PathOf(row.target));
  run.after = ReadFolder(folder.Path());
  if (nextRun) {
    for (auto it = run.after.begin(); it != run.after.end();) {
      if (!before.count(it->first) && IsTemporaryNameOf(it->first, row.target)) {
        run.leftovers.insert(run.after.extract(it++));
      } else {
        ++it;
      }
    }
    const bool unfinished = row.unfinishedLine && run.after.count(row.target) &&
                            run.after.at(row.target) != before.at(row.target);
    if (!run.leftovers.empty() || unfinished) {
      run.next = testing::RunProcess(RequestFor(row, folder.Path()));
      run.afterNext = ReadFolder(folder.Path());
    }
  }

  std::ostringstream how;
  how << "reproduce: cd <folder with " << Names(before) << "> && QUIRN=$PWD QUIRN_DRIVE_C=$PWD";
  for (const auto& [name, value] : settings) {
    how << " " << name << "=" << (name == "QUIRN_FAULT_UNDER" ? "$PWD" : value);
  }
  how << " LD_PRELOAD=" << FaultLibrary() << " "
      << (row.frozenClock ? "faketime -f '1994-01-21 13:05:09' " : "") << row.program;
  for (const std::string& a : row.args) how << " " << a;
  how << "\n  exit " << run.result.code << ", stderr: " << run.result.err
      << "\n  folder after: " << Names(run.after) << Names(run.leftovers);
  if (run.next) how << "\n  after the next run: " << Names(run.afterNext);
  run.reproduction = how.str();
  return run;
}

class FileProgramTest : public ::testing::TestWithParam<FileProgram> {
 protected:
  void SetUp() override {
    const FileProgram& row = GetParam();
    if (row.frozenClock && !testing::HaveFaketime()) GTEST_SKIP() << "faketime is not installed";
    ASSERT_EQ(::access(FaultLibrary().c_str(), R_OK), 0) << FaultLibrary();
    before_ = row.inputs();
    ScratchFolder folder("faults");
    WriteFiles(folder.Path(), before_);
    if (row.targetAttributes) {
      if (int error = DecorateTarget(folder.PathOf(row.target)); error != 0) {
        GTEST_SKIP() << "the file system under " << folder.Path()
                     << " takes no ACL or user attribute: " << std::strerror(error);
      }
    }
    ProcessResult clean = testing::RunProcess(RequestFor(row, folder.Path()));
    ASSERT_EQ(clean.code, 0) << clean.err;
    success_ = ReadFolder(folder.Path());
    ASSERT_TRUE(success_.count(row.target)) << Names(success_);
    ASSERT_NE(before_.count(row.target) ? before_.at(row.target) : "", success_.at(row.target))
        << "the clean run must change the file, or old and new cannot be told apart";
  }

  // The folder holds what it held before, or what a clean run leaves: the
  // written file old or new, whole, and nothing else.
  void ExpectOldOrNew(const FaultRun& run, bool shortWrite = false) const {
    const FileProgram& row = GetParam();
    FileSet others = run.after;
    others.erase(row.target);
    FileSet expectedOthers = before_;
    expectedOthers.erase(row.target);
    EXPECT_EQ(Names(others), Names(expectedOthers)) << "files left behind\n" << run.reproduction;
    EXPECT_EQ(others, expectedOthers) << "another file changed\n" << run.reproduction;
    auto state = [&](const FileSet& files) {
      return files.count(row.target) ? std::optional<std::string>(files.at(row.target))
                                     : std::nullopt;
    };
    const std::optional<std::string> now = state(run.after);
    const bool cut = shortWrite && row.markCut && now == row.markCut;
    EXPECT_TRUE(now == state(before_) || now == state(success_) || cut)
        << row.target << " is neither the old nor the new file ("
        << (now ? std::to_string(now->size()) + " bytes" : std::string("missing")) << ")\n"
        << run.reproduction;
    // Old or new, the file has its ACL and its attribute.
    EXPECT_EQ(run.missingAttributes, "") << run.reproduction;
  }

  // A kill between the naming of the new file and its rename leaves the new
  // file, complete, under its temporary name beside the target, and nothing
  // else; the next run of the program removes it.
  void ExpectLeftoverRemovedByTheNextRun(const FaultRun& run) const {
    const FileProgram& row = GetParam();
    ASSERT_EQ(run.leftovers.size(), 1u) << run.reproduction;
    EXPECT_EQ(run.leftovers.begin()->second, success_.at(row.target))
        << "the file left is not the complete new one\n"
        << run.reproduction;
    ASSERT_TRUE(run.next.has_value());
    EXPECT_EQ(run.next->code, 0) << run.next->err << "\n" << run.reproduction;
    EXPECT_EQ(Names(run.afterNext), Names(success_))
        << "the next run did not remove what the kill left\n"
        << run.reproduction;
  }

  // The runs made, for each kind of call how many the program made, and
  // (after kills) how many runs left a temporary file to the next.
  void Summarise(const std::map<std::string, int>& calls, int runs, int leftovers = -1) const {
    std::string figures;
    for (const auto& [kind, count] : calls) figures += " " + kind + "=" + std::to_string(count);
    if (leftovers >= 0) {
      figures += "; " + std::to_string(leftovers) + " left a temporary file to the next run";
    }
    std::printf("  %s: %d runs; calls counted:%s\n", GetParam().name.c_str(), runs,
                figures.c_str());
    // Every row writes its file: a library that saw no write tested nothing.
    EXPECT_GT(calls.at("write"), 0) << "the fault library saw no write";
  }

  FileSet before_;
  FileSet success_;
};

class FileFaults : public FileProgramTest {};
class FileKills : public FileProgramTest {};

TEST_P(FileFaults, AFailedCallLeavesTheOldFileOrTheNewOneAndIsReported) {
  const FileProgram& row = GetParam();
  std::map<std::string, int> calls;
  int runs = 0;
  for (const std::string& kind : kKinds) {
    for (const FaultMode& fault : kFailures) {
      if (fault.mode == "short" && kind != "write") continue;
      int n = 1;
      for (; n <= kMostCalls; ++n) {
        FaultRun run = RunWithFault(row, before_, kind, n, fault);
        ++runs;
        calls[kind] = n - 1;
        SCOPED_TRACE(run.reproduction);
        ExpectOldOrNew(run, fault.mode == "short");
        if (!run.reached) {
          EXPECT_EQ(run.result.code, 0);
          EXPECT_EQ(run.after, success_) << "a run without a fault ends as the clean run";
          break;
        }
        if (row.silentFailure) {
          EXPECT_EQ(run.result.code, 0);
          EXPECT_EQ(run.result.out + run.result.err, "");
        } else if (run.result.code == 0) {
          EXPECT_EQ(run.after, success_) << "success was reported without the new file";
        } else {
          EXPECT_NE(run.result.err, "") << "a failure without a message";
          EXPECT_NE(run.result.code, 0);
        }
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_LE(n, kMostCalls) << kind << ": the fault was still reached at call " << kMostCalls;
    }
  }
  Summarise(calls, runs);
}

TEST_P(FileKills, AKillBeforeOrAfterAnyCallLeavesTheOldFileOrTheNewOne) {
  const FileProgram& row = GetParam();
  std::map<std::string, int> calls;
  int runs = 0;
  int leftovers = 0;
  int unfinishedLines = 0;
  for (const std::string& kind : kKinds) {
    for (const std::string& kill : kKills) {
      int n = 1;
      for (; n <= kMostCalls; ++n) {
        FaultRun run = RunWithFault(row, before_, kind, n, {kill, "ENOSPC"}, true);
        ++runs;
        calls[kind] = n - 1;
        SCOPED_TRACE(run.reproduction);
        const bool unfinished =
            row.unfinishedLine && run.next && run.leftovers.empty() && run.after != success_;
        if (unfinished) {
          // The next run must leave the old log with one whole line more.
          EXPECT_EQ(run.afterNext, success_) << "the unfinished line stays\n" << run.reproduction;
          ++unfinishedLines;
        } else {
          ExpectOldOrNew(run);
        }
        if (!run.leftovers.empty()) {
          ++leftovers;
          ExpectLeftoverRemovedByTheNextRun(run);
        }
        if (!run.reached) {
          EXPECT_EQ(run.after, success_);
          break;
        }
        // Under faketime its wrapper reports the kill with its own code.
        if (row.frozenClock) {
          EXPECT_NE(run.result.code, 0);
        } else {
          EXPECT_EQ(run.result.code, 128 + SIGKILL);
        }
        if (::testing::Test::HasFailure()) return;
      }
      EXPECT_LE(n, kMostCalls);
    }
  }
  Summarise(calls, runs, leftovers);
  if (row.unfinishedLine) {
    std::printf("  %d runs left an unfinished line to the next\n", unfinishedLines);
    EXPECT_GT(unfinishedLines, 0) << "no kill fell between the line's two writes";
  }
}

// ---- The rows ------------------------------------------------------------

std::string ShortText(std::string_view text, std::size_t capacity) {
  std::string field(1, static_cast<char>(text.size()));
  field += text;
  field.resize(1 + capacity, ' ');
  return field;
}

std::string Order(std::string_view description, std::string_view frequency) {
  std::string order = ShortText(description, 30) + ShortText(frequency, 10);
  for (int i = 0; i < 4; ++i) order += ShortText("010126", 6);
  order += ShortText("C:\\JOBS\\NIGHT.BAT", 39);
  order += '\x7f';
  order += "\r\n";
  return order;
}

FileSet OrdxferInputs() {
  std::string orders;
  for (int i = 0; i < 5; ++i)
    orders += Order("JOB " + std::to_string(i), i % 2 ? "HOURLY" : "DAILY");
  return {{"ORDERS.CMD", orders}, {"JOBS.CMD", std::string(2 * 123, 'J')}};
}

const std::string kKeyLines = "first key 1234\nsecond key 5678\n";

// A key file and a sealed batch file, made once by the programs themselves.
const FileSet& SealedFiles() {
  static const FileSet files = [] {
    ScratchFolder folder("faults");
    std::string plain;
    // Over 2 MiB, so that the programs write it in several runs.
    for (int i = 0; plain.size() < (2u << 20) + 5000; ++i)
      plain += "echo line " + std::to_string(i) + "\r\n";
    WriteFiles(folder.Path(), {{"night.bat", plain}});
    ProcessRequest make{.program = testing::QuirnProgram("mkkeydef"),
                        .args = {"--block-size", "100", "--repeat", "2", "KEYS.DFF"},
                        .folder = folder.Path(),
                        .input = kKeyLines};
    EXPECT_EQ(testing::RunProcess(make).code, 0);
    ProcessRequest seal{.program = testing::QuirnProgram("batseal"),
                        .args = {"night.bat", "KEYS.DFF"},
                        .folder = folder.Path()};
    EXPECT_EQ(testing::RunProcess(seal).code, 0);
    return ReadFolder(folder.Path());
  }();
  return files;
}

FileSet UnsealInputs() {
  const FileSet& sealed = SealedFiles();
  return {{"NIGHT.EBF", sealed.at("NIGHT.EBF")},
          {"KEYS.DFF", sealed.at("KEYS.DFF")},
          {"plain.bat", "the old plain text\r\n"}};
}

FileSet NoFiles() { return {}; }

FileSet BatsealInputs() {
  const FileSet& sealed = SealedFiles();
  return {{"night.bat", sealed.at("night.bat")},
          {"KEYS.DFF", sealed.at("KEYS.DFF")},
          {"NIGHT.EBF", "an old sealed file"}};
}

FileSet OldKeyFile() { return {{"OLD.DFF", "an old key file of 155 bytes, or any"}}; }

const std::string kLogLine = "21-Jan-94 13:05:08 - track mark : START \r\n";
FileSet MarklogInputs() { return {{"QRN.LOG", kLogLine}}; }
FileSet MarkedLogInputs() { return {{"QRN.LOG", kLogLine + "\x1a"}}; }
// The line crosses the log's first 4 KiB boundary.
FileSet LogAtABoundaryInputs() {
  std::string log;
  while (log.size() + kLogLine.size() < 4090) log += kLogLine;
  return {{"QRN.LOG", log}};
}

const FileProgram kOrdxfer{
    .name = "ordxfer", .program = "ordxfer", .inputs = OrdxferInputs, .target = "JOBS.CMD"};
// A JOBS.CMD with an ACL: every attribute is copied before the rename.
const FileProgram kOrdxferAcl{.name = "ordxfer_acl",
                              .program = "ordxfer",
                              .inputs = OrdxferInputs,
                              .target = "JOBS.CMD",
                              .targetAttributes = true};
const FileProgram kUnseal{.name = "unseal",
                          .program = "unseal",
                          .args = {"NIGHT.EBF", "plain.bat", "KEYS.DFF"},
                          .inputs = UnsealInputs,
                          .target = "plain.bat"};
const FileProgram kMkkeydefNewFile{.name = "mkkeydef_new_file",
                                   .program = "mkkeydef",
                                   .args = {"--block-size", "64", "--repeat", "3", "NEW.DFF"},
                                   .input = kKeyLines,
                                   .inputs = NoFiles,
                                   .target = "NEW.DFF"};
const FileProgram kBatseal{.name = "batseal",
                           .program = "batseal",
                           .args = {"night.bat", "KEYS.DFF"},
                           .inputs = BatsealInputs,
                           .target = "NIGHT.EBF"};
const FileProgram kMkkeydefReplace{.name = "mkkeydef_replace",
                                   .program = "mkkeydef",
                                   .args = {"--force", "--block-size", "64", "OLD.DFF"},
                                   .input = kKeyLines,
                                   .inputs = OldKeyFile,
                                   .target = "OLD.DFF"};
// A schedule of five jobs, as ordxfer makes it from the orders above.
FileSet EditorInputs() {
  static const std::string jobs = [] {
    ScratchFolder folder("faults");
    WriteFiles(folder.Path(), OrdxferInputs());
    ProcessRequest convert{.program = testing::QuirnProgram("ordxfer"),
                           .folder = folder.Path(),
                           .environment = {{"QUIRN", folder.Path()}}};
    EXPECT_EQ(testing::RunProcess(convert).code, 0);
    return testing::ReadWholeFile(folder.PathOf("JOBS.CMD"));
  }();
  EXPECT_EQ(jobs.size(), 5 * 123u);
  return {{"JOBS.CMD", jobs}};
}

// The editor deletes the first job and saves.
const FileProgram kSetquirnSave{.name = "setquirn_save",
                                .program = "setquirn_scripted",
                                .inputs = EditorInputs,
                                .target = "JOBS.CMD",
                                .testProgram = true};
const FileProgram kMarklog{.name = "marklog",
                           .program = "marklog",
                           .args = {"A", "B"},
                           .inputs = MarklogInputs,
                           .target = "QRN.LOG",
                           .frozenClock = true,
                           .silentFailure = true};
// The line goes in place of the log's Ctrl-Z mark.
const FileProgram kMarklogMarkedLog{.name = "marklog_marked_log",
                                    .program = "marklog",
                                    .args = {"A", "B"},
                                    .inputs = MarkedLogInputs,
                                    .target = "QRN.LOG",
                                    .frozenClock = true,
                                    .silentFailure = true,
                                    .markCut = kLogLine};

const FileProgram kMarklogAcrossABoundary{.name = "marklog_across_a_boundary",
                                          .program = "marklog",
                                          .args = {"A", "B"},
                                          .inputs = LogAtABoundaryInputs,
                                          .target = "QRN.LOG",
                                          .frozenClock = true,
                                          .silentFailure = true,
                                          .unfinishedLine = true};

std::string RowName(const ::testing::TestParamInfo<FileProgram>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, FileFaults,
                         ::testing::Values(kOrdxfer, kOrdxferAcl, kSetquirnSave, kUnseal, kBatseal,
                                           kMkkeydefNewFile, kMkkeydefReplace, kMarklog,
                                           kMarklogMarkedLog, kMarklogAcrossABoundary),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Programs, FileKills,
                         ::testing::Values(kOrdxfer, kOrdxferAcl, kSetquirnSave, kUnseal, kBatseal,
                                           kMkkeydefNewFile, kMkkeydefReplace, kMarklog,
                                           kMarklogMarkedLog, kMarklogAcrossABoundary),
                         RowName);

}  // namespace
}  // namespace quirn

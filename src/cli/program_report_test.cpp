// The command-line programs' failure report on the console streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cli/program_report.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

TEST(ProgramReport, AFailureIsTheMessageAnEmptyLineAndCodeOne) {
  ScriptedPlatform p;
  // The location is left to its default, since it matters only when the write itself fails.
  ProgramStep step = Failure(p, "  File not found.");
  EXPECT_TRUE(step.ends);
  EXPECT_EQ(step.exitCode, 1);
  EXPECT_EQ(p.err, "  File not found.\n\n");
  EXPECT_EQ(p.out, "");
  EXPECT_FALSE(kGoOn.ends);
}

// A console that refuses the write: the run-time error report follows.
struct RefusingConsole : ScriptedPlatform {
  // Only WriteOut is refused; WriteErr still works, so the error report can be read back from
  // p.err.
  int WriteOut(std::string_view) override { return EPIPE; }
};

TEST(ProgramReport, AFailedConsoleWriteIsARuntimeError) {
  RefusingConsole p;
  EXPECT_EQ(RunToExit([&] {
              PutOut(p, "text", "console write");
              // Reached only if PutOut comes back. The expected EPIPE differs from this 0, so a
              // write error that did not stop the program would fail the test.
              return 0;
            }),
            EPIPE);
  EXPECT_EQ(p.err, "Runtime error " + std::to_string(EPIPE) + " at console write.\n");
}

// The line that names a failed file: what is at the name, the system's
// words, and the advice that fits how the file was to be used.
TEST(ProgramReport, APathReportSaysWhatIsAtTheNameAndWhatToDo) {
  // Each setup prepares the scratch folder or the environment before its report is made; an empty
  // one leaves the name missing or uses something the host already has.
  struct Case {
    const char* name;
    std::function<void(ScriptedPlatform&)> setup;
    PathReport report;
    std::string line;  // {dir} is the scratch folder
  };
  // The error codes are chosen to show which source of words wins. ENXIO and EACCES appear with a
  // FIFO and a device, and the line must name the kind instead of the errno and give no chmod
  // advice. The drive given as "e:" is shown as typed, while the advice and the variable use the
  // capital letter. ENOSPC leads to no advice of its own, so the caller's hint follows the reason
  // directly. The row with the reason "is empty" leaves the error at 0, and no system words
  // appear.
  const Case cases[] = {
      {"a FIFO",
       [](ScriptedPlatform& p) { ::mkfifo(p.PathOf("pipe").c_str(), 0600); },
       {.program = "batseal", .dosName = "pipe", .error = ENXIO},
       "batseal: {dir}/pipe: is a FIFO, not a file"},
      {"a device",
       [](ScriptedPlatform&) {},
       {.program = "batseal", .dosName = "/dev/null", .error = EACCES},
       "batseal: /dev/null: is a device, not a file"},
      {"a folder to create",
       [](ScriptedPlatform& p) { std::filesystem::create_directory(p.PathOf("OUT.EBF")); },
       {.program = "batseal", .dosName = "OUT.EBF", .error = EISDIR, .use = FileUse::kCreate},
       "batseal: {dir}/OUT.EBF: is a folder, not a file"},
      {"a missing folder",
       [](ScriptedPlatform&) {},
       {.program = "unseal", .dosName = "no/where/out", .error = ENOENT, .use = FileUse::kCreate},
       "unseal: {dir}/no/where/out: No such file or directory; the folder {dir}/no/where does not "
       "exist"},
      {"a drive not set",
       [](ScriptedPlatform&) {},
       {.program = "ordxfer", .dosName = "E:\\ORDERS.CMD", .error = ENOENT},
       "ordxfer: E:\\ORDERS.CMD: drive E: is not set; set QUIRN_DRIVE_E to a folder"},
      {"a drive set",
       [](ScriptedPlatform& p) { p.environment["QUIRN_DRIVE_E"] = p.folder; },
       {.program = "ordxfer", .dosName = "e:\\ORDERS.CMD", .error = ENOENT},
       "ordxfer: e:\\ORDERS.CMD ({dir}/ORDERS.CMD): No such file or directory; E: is {dir} here "
       "(QUIRN_DRIVE_E)"},
      {"a full disk: no advice",
       [](ScriptedPlatform&) {},
       {.program = "setquirn",
        .dosName = "JOBS.CMD",
        .error = ENOSPC,
        .use = FileUse::kCreate,
        .what = "not saved",
        .hint = "a hint of the caller's"},
       "setquirn: {dir}/JOBS.CMD: not saved: No space left on device; a hint of the caller's"},
      // A name cannot drive the terminal that shows the line.
      {"control bytes in the name",
       [](ScriptedPlatform&) {},
       {.program = "batseal",
        .dosName = "\x1b]0;x\x07/a.bat",
        .error = ENOENT,
        .use = FileUse::kCreate},
       "batseal: {dir}/\\x1b]0;x\\x07/a.bat: No such file or directory; the folder "
       "{dir}/\\x1b]0;x\\x07 does not exist"},
      {"a reason of the caller's",
       [](ScriptedPlatform& p) { p.WriteHostFile("E.BAT", ""); },
       {.program = "batseal", .dosName = "E.BAT", .reason = "is empty"},
       "batseal: {dir}/E.BAT: is empty"},
      {"only read: a read-only file is no reason",
       [](ScriptedPlatform& p) {
         // The file exists without write permission, yet the line must not call it read-only: EIO
         // is no permission error, so the permission bits are never looked at.
         p.WriteHostFile("R", "x");
         ::chmod(p.PathOf("R").c_str(), 0444);
       },
       {.program = "setquirn", .dosName = "R", .error = EIO, .use = FileUse::kRead},
       "setquirn: {dir}/R: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for every case keeps files, variables and captured stderr apart; the exact
    // comparison of p.err below depends on that.
    ScriptedPlatform p;
    c.setup(p);
    std::string line = c.line;
    // The placeholder is five characters long. The search starts afresh after each replacement,
    // because a line can hold it more than once, as the missing folder's does; it ends as long as
    // the folder's own path does not contain the placeholder.
    for (std::size_t at; (at = line.find("{dir}")) != std::string::npos;)
      line.replace(at, 5, p.folder);
    EXPECT_EQ(PathReportLine(p, c.report), line);
    // The same report goes through both functions: PathReportLine gives the line without its end,
    // and ReportPathError adds the newline and writes it to stderr.
    ReportPathError(p, c.report);
    EXPECT_EQ(p.err, line + "\n");
  }
}

// The DOS message and its empty line whole, then the line; the run ends with 1.
TEST(ProgramReport, AFailureWithAReportKeepsTheMessageFirst) {
  ScriptedPlatform p;
  const ProgramStep step =
      Failure(p, "  File not found.", {.program = "batseal", .dosName = "GONE", .error = ENOENT});
  EXPECT_EQ(step.exitCode, 1);
  EXPECT_EQ(p.err,
            "  File not found.\n\nbatseal: " + p.PathOf("GONE") + ": No such file or directory\n");
}

// Where the DOS report shows a number, a refusal of the file layer is given
// the system's own code for such a name; the line says what it is.
TEST(ProgramReport, ARefusalStopsWithTheSystemsCodeForIt) {
  const struct {
    int error;
    int number;
    const char* reason;
  } cases[] = {
      {EISDIR, EISDIR, "is a folder"},
      {kErrorForeignLink, EACCES, "is a symbolic link of another user"},
      {kErrorForeignLinkOnTheWay, EACCES, "leads through a symbolic link of another user"},
      {kErrorIsFifo, ENXIO, "is a FIFO"},
      {kErrorIsDevice, ENXIO, "is a device"},
      {kErrorIsSocket, ENXIO, "is a socket"},
      {kErrorAttributesNotKept, EOPNOTSUPP,
       "cannot keep its ACL and extended attributes in a new file: left as it was"},
      {ENOSPC, ENOSPC, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ScriptedPlatform p;
    EXPECT_EQ(RunToExit([&] {
                StopWithReason(p, c.error, "JOBS.CMD create",
                               {.program = "ordxfer",
                                .dosName = "JOBS.CMD",
                                .error = c.error,
                                .use = FileUse::kCreate});
                return 0;
              }),
              c.number);
    EXPECT_EQ(p.err, "Runtime error " + std::to_string(c.number) +
                         " at JOBS.CMD create.\nordxfer: " + p.PathOf("JOBS.CMD") + ": " +
                         c.reason + "\n");
  }
}

TEST(ProgramReport, StopWithReasonIsTheRuntimeErrorThenTheLine) {
  ScriptedPlatform p;
  EXPECT_EQ(RunToExit([&] {
              // The location and the DOS name are separate inputs: "JOBS.CMD create" appears only
              // in the run-time error line, and the full host path only in the line below it.
              StopWithReason(p, ENOSPC, "JOBS.CMD create",
                             {.program = "ordxfer",
                              .dosName = "JOBS.CMD",
                              .error = ENOSPC,
                              .use = FileUse::kCreate});
              // Never reached, since StopWithReason does not return; it only gives the lambda its
              // int result.
              return 0;
            }),
            ENOSPC);
  // The exit code and the number in the text are both ENOSPC, and no empty line follows, unlike
  // after Failure.
  EXPECT_EQ(p.err, "Runtime error " + std::to_string(ENOSPC) + " at JOBS.CMD create.\nordxfer: " +
                       p.PathOf("JOBS.CMD") + ": No space left on device\n");
}

}  // namespace
}  // namespace quirn

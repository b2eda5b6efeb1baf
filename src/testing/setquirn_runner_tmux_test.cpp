// setquirn open in a real terminal while a scan of runquirn runs a job: at
// Esc the editor asks nothing, and the saved JOBS.CMD holds both the user's
// edit and the new run fields the scan wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/runner_test_support.h"
#include "testing/shared_schedule_tmux_support.h"
#include "testing/tmux_session.h"

namespace quirn::testing {
namespace {

namespace fs = std::filesystem;

// The scan's clock, a minute after Beta's next run; 27 December 2026.
constexpr const char* kScanTime = "@2026-12-27 02:00:30";

// Beta is due at the scan; Alpha, far in the future, is not. In the file
// Beta comes first, in the editor's list second.
RecordText Alpha() {
  return {.description = "Alpha",
          .frequency = "DAILY",
          .nextRunDate = "010179",
          .nextRunTime = "020000",
          .commandPath = "C:\\JOBS\\ALPHA.SH",
          .dayMask = 127};
}
RecordText Beta() {
  return {.description = "Beta",
          .frequency = "DAILY",
          .nextRunDate = "122726",
          .nextRunTime = "020000",
          .commandPath = "C:\\JOBS\\BETA.SH",
          .dayMask = 127};
}

// The home: Beta's script in jobs/, which leaves "ran" in the folder, and
// JOBS.CMD with Beta and Alpha. The runner refuses a schedule, or a home,
// that others may write.
void MakeHome(const fs::path& folder) {
  fs::permissions(folder, static_cast<fs::perms>(0755));
  fs::create_directory(folder / "jobs");
  WriteWholeFile(folder / "jobs" / "beta.sh",
                 "#!/bin/sh\necho ran >> '" + (folder / "ran").string() + "'\n", 0755);
  WriteWholeFile(folder / "JOBS.CMD", RecordBytes(Beta()) + RecordBytes(Alpha()), 0644);
}

// One scan at kScanTime, waiting for the jobs it starts.
ProcessResult Scan(const fs::path& folder) {
  return RunProcess({.program = QuirnProgram("runquirn"),
                     .args = {"--once", "--wait"},
                     .folder = folder.string(),
                     .environment = {{"QUIRN", folder.string()},
                                     {"QUIRN_DRIVE_C", folder.string()},
                                     {"QUIRN_BATCH", std::nullopt},
                                     {"QUIRN_MAX_MINUTES", std::nullopt},
                                     {"TZ", "UTC"}},
                     .frozenTime = kScanTime});
}

TEST(EditorAndRunner, AScanWhileTheEditorIsOpenIsTakenAtEscWithoutAQuestion) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (!HaveFaketime()) GTEST_SKIP() << "faketime is not installed";
  TmuxSession pane("runner");
  const fs::path folder = pane.Folder();
  ASSERT_FALSE(folder.empty());
  MakeHome(folder);

  ASSERT_TRUE(StartEditor(pane, folder, "Alpha")) << pane.Row(7);
  // Alpha renamed Aleph and accepted.
  pane.SendKeys("Enter");
  ASSERT_TRUE(Eventually([&] { return StatusHas(pane, "F9=Delete Record"); })) << pane.Row(25);
  pane.Type("Aleph");
  pane.SendKeys("C-End");
  pane.SendKeys("End");
  ASSERT_TRUE(Eventually([&] { return StatusHas(pane, "Accept ?"); })) << pane.Row(25);
  pane.Type("y");
  ASSERT_TRUE(Eventually([&] { return pane.Row(7).find("Aleph") != std::string::npos; }))
      << pane.Row(7);

  // Meanwhile a scan runs Beta and writes its new run fields back.
  ProcessResult scan = Scan(folder);
  ASSERT_EQ(scan.code, 0) << scan.err;
  ASSERT_EQ(ReadWholeFile(folder / "ran"), "ran\n");
  const std::string scanned = ReadWholeFile(folder / "JOBS.CMD");
  ASSERT_EQ(scanned.size(), 2 * sizeof(JobRecord));
  const std::string scannedBeta = scanned.substr(0, sizeof(JobRecord));
  ASSERT_NE(scannedBeta, RecordBytes(Beta())) << "the scan gave Beta no new fields";
  EXPECT_EQ(scanned.substr(sizeof(JobRecord)), RecordBytes(Alpha()));

  pane.SendKeys("Escape");
  // A question would wait for its answer, and the editor would not end.
  EXPECT_EQ(pane.ExitCode(), 0) << pane.Row(25);
  RecordText aleph = Alpha();
  aleph.description = "Aleph";
  EXPECT_EQ(ReadWholeFile(folder / "JOBS.CMD"), RecordBytes(aleph) + scannedBeta);
}

// The user renames Beta, the job that is due, while a scan runs it: the
// save keeps the rename and takes the scan's last and next run, so the next
// scan does not run Beta again.
TEST(EditorAndRunner, ASaveAfterARunOfAJobTheUserRenamedDoesNotRunItAgain) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (!HaveFaketime()) GTEST_SKIP() << "faketime is not installed";
  TmuxSession pane("runner");
  const fs::path folder = pane.Folder();
  ASSERT_FALSE(folder.empty());
  MakeHome(folder);

  ASSERT_TRUE(StartEditor(pane, folder, "Alpha")) << pane.Row(7);
  // Beta, second in the list, renamed Beth and accepted.
  pane.SendKeys("Down");
  pane.SendKeys("Enter");
  ASSERT_TRUE(Eventually([&] { return StatusHas(pane, "F9=Delete Record"); })) << pane.Row(25);
  pane.Type("Beth");
  pane.SendKeys("C-End");
  pane.SendKeys("End");
  ASSERT_TRUE(Eventually([&] { return StatusHas(pane, "Accept ?"); })) << pane.Row(25);
  pane.Type("y");
  ASSERT_TRUE(Eventually([&] { return pane.Row(8).find("Beth") != std::string::npos; }))
      << pane.Row(8);

  ProcessResult first = Scan(folder);
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(ReadWholeFile(folder / "ran"), "ran\n");
  const std::string scannedBeta = ReadWholeFile(folder / "JOBS.CMD").substr(0, sizeof(JobRecord));
  ASSERT_NE(scannedBeta, RecordBytes(Beta())) << "the scan gave Beta no new fields";

  pane.SendKeys("Escape");
  EXPECT_EQ(pane.ExitCode(), 0) << pane.Row(25);
  std::string beth = scannedBeta;
  beth.replace(1, 4, "Beth");
  EXPECT_EQ(ReadWholeFile(folder / "JOBS.CMD"), RecordBytes(Alpha()) + beth)
      << "Beth, renamed, with the scan's run fields";

  ProcessResult second = Scan(folder);
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(ReadWholeFile(folder / "ran"), "ran\n") << "Beth ran again";
}

}  // namespace
}  // namespace quirn::testing

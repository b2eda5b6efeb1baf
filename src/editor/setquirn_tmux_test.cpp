// setquirn itself in a real terminal: a tmux pane of 80 x 25 on a schedule
// of 25 jobs, read back through capture-pane while the keys page through it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "editor/job_record.h"
#include "editor/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using quirn::testing::Eventually;
using quirn::testing::ReadWholeFile;
using quirn::testing::ShellQuoted;
using quirn::testing::TmuxSession;

// A job record of JOBS.CMD, every text at its capacity.
std::string Record(const std::string& description) {
  return quirn::testing::RecordBytes({.description = description,
                                      .frequency = "DAILY",
                                      .nextRunDate = "010127",
                                      .nextRunTime = "020000",
                                      .commandPath = "RUN.BAT",
                                      .dayMask = quirn::kMondayToFriday});
}

std::string TaskName(int i) { return "Task " + std::string(i < 10 ? "0" : "") + std::to_string(i); }

// One pane running setquirn; its home folder is the session's own.
class EditorPane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quirn::testing::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    pane_ = std::make_unique<TmuxSession>("setquirn");
    folder_ = pane_->Folder();
    ASSERT_FALSE(folder_.empty());
    // 25 jobs, stored out of order: the editor shows them sorted.
    for (int i = 25; i >= 1; --i) jobs_ += Record(TaskName(i));
    std::ofstream(folder_ / "JOBS.CMD", std::ios::binary) << jobs_;
    written_ = fs::last_write_time(folder_ / "JOBS.CMD") - std::chrono::hours(24);
    fs::last_write_time(folder_ / "JOBS.CMD", written_);
  }

  bool Start() {
    const std::string program = quirn::testing::QuirnProgram("setquirn");
    if (!pane_->Start("env -u NO_COLOR QUIRN=" + ShellQuoted(folder_.string()) + " " +
                      ShellQuoted(program))) {
      return false;
    }
    return Eventually([&] { return Row(5).find("JOB FILE DESCRIPTION") != std::string::npos; });
  }
  // The process id of setquirn, the child of the pane's shell.
  int ProgramId() const { return pane_->CommandId(); }

  std::string Row(int row) const { return pane_->Row(row); }  // 1-based
  void Keys(const std::string& keys) const { pane_->SendKeys(keys); }

  // The list row `row` (7..16) reads `text` between the box's sides.
  bool ListRowIs(int row, const std::string& text) const {
    return Row(row).find("\u2551 " + text + " \u2551") != std::string::npos;
  }
  bool Highlighted(int row, int job) const {
    return ListRowIs(row, TaskName(job) + std::string(19, ' ') + "[" + TaskName(job).substr(5) + "]");
  }
  bool Blank(int row) const { return ListRowIs(row, std::string(30, ' ')); }
  bool Shows(int row, int job) const { return ListRowIs(row, TaskName(job) + std::string(23, ' ')); }

  // Waits for the program to end and gives its exit status (-1: it did not).
  int ExitCode() const { return pane_->ExitCode(); }
  bool FileUnchanged() const {
    return ReadWholeFile(folder_ / "JOBS.CMD") == jobs_ &&
           fs::last_write_time(folder_ / "JOBS.CMD") == written_;
  }

  std::unique_ptr<TmuxSession> pane_;
  fs::path folder_;
  std::string jobs_;
  fs::file_time_type written_;
};

TEST_F(EditorPane, PagesThroughTwentyFiveJobsAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  EXPECT_TRUE(Shows(16, 10));
  EXPECT_NE(Row(1).find("SETQUIRN - QUIRN Batch Schedule"), std::string::npos);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 11); })) << Row(7);
  EXPECT_TRUE(Shows(16, 20));

  Keys("Down");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 12); })) << Row(8);
  EXPECT_TRUE(Shows(7, 11));

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(8, 22); })) << Row(8);
  EXPECT_TRUE(Shows(11, 25));
  for (int row = 12; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("PageDown");
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 25); })) << Row(7);
  for (int row = 8; row <= 16; ++row) EXPECT_TRUE(Blank(row)) << Row(row);

  Keys("Escape");
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(FileUnchanged());
  // The program cleared the screen as it left.
  for (int row = 1; row <= 20; ++row)
    EXPECT_EQ(Row(row).find_first_not_of(' '), std::string::npos) << Row(row);
}

// SIGTERM and SIGHUP end the editor at once: what was changed is not saved.
class EditorPaneSignal : public EditorPane, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Signals, EditorPaneSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& instance) { return instance.param == SIGTERM ? "Term" : "Hup"; });

TEST_P(EditorPaneSignal, EndsWithoutSaving) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([&] { return Highlighted(7, 1); })) << Row(7);
  Keys("Enter");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("F9=Delete Record") != std::string::npos; })) << Row(25);
  Keys("F9");
  ASSERT_TRUE(Eventually([&] { return Row(25).find("delete this record") != std::string::npos; })) << Row(25);
  Keys("y");
  // Task 01 is gone from the table in memory: Task 02 is job 1 now.
  ASSERT_TRUE(Eventually([&] { return ListRowIs(7, TaskName(2) + std::string(19, ' ') + "[01]"); }))
      << Row(7);
  const int pid = ProgramId();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  EXPECT_EQ(ExitCode(), 128 + GetParam());
  EXPECT_TRUE(FileUnchanged());
}

}  // namespace

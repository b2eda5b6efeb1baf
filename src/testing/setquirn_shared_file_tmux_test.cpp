// setquirn open in a real terminal while ordxfer replaces JOBS.CMD under it:
// at Esc the editor asks, and R and K each do what they say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ordxfer/order_record_test_support.h"
#include "schedule/job_record.h"
#include "schedule/job_record_test_support.h"
#include "testing/process_runner.h"
#include "testing/shared_schedule_tmux_support.h"
#include "testing/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using quirn::testing::Eventually;
using quirn::testing::ReadWholeFile;
using quirn::testing::TmuxSession;

// Whole files are built and compared by joining such records, so Record("Beta") + Record("Gamma")
// is the exact content expected of a two-job file.
std::string Record(const std::string& description) {
  return quirn::testing::RecordBytes(quirn::testing::DailyJob(description));
}

class SharedSchedule : public ::testing::TestWithParam<char> {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running, so the body may use pane_
  // unchecked. The constructor can't return a failure; an empty folder is its sign of one.
  void SetUp() override {
    if (!quirn::testing::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    pane_ = std::make_unique<TmuxSession>("shared");
    folder_ = pane_->Folder();
    ASSERT_FALSE(folder_.empty());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a program opens it.
    std::ofstream(folder_ / "JOBS.CMD", std::ios::binary)
        << Record("Alpha") + Record("Beta") + Record("Gamma");
    std::ofstream(folder_ / "ORDERS.CMD", std::ios::binary)
        << quirn::testing::OrderBytes(quirn::testing::WeeklyOrder("From the orders"));
  }

  bool StatusHas(const std::string& text) const { return quirn::testing::StatusHas(*pane_, text); }

  std::unique_ptr<TmuxSession> pane_;
  fs::path folder_;
};

INSTANTIATE_TEST_SUITE_P(Answers, SharedSchedule, ::testing::Values('r', 'k'),
                         [](const auto& instance) {
                           return instance.param == 'r' ? "Replace" : "Keep";
                         });

TEST_P(SharedSchedule, EscAfterOrdxferReplacedTheFileAsksAndTheAnswerHolds) {
  ASSERT_TRUE(quirn::testing::StartEditor(*pane_, folder_, "Alpha")) << pane_->Row(7);

  // Alpha deleted in the editor.
  pane_->SendKeys("Enter");
  // Each key waits for the screen its predecessor brings up; sent earlier, it could reach the
  // editor in the wrong state.
  ASSERT_TRUE(Eventually([&] { return StatusHas("F9=Delete Record"); })) << pane_->Row(25);
  pane_->SendKeys("F9");
  ASSERT_TRUE(Eventually([&] { return StatusHas("delete this record"); })) << pane_->Row(25);
  pane_->SendKeys("y");
  ASSERT_TRUE(Eventually([&] { return pane_->Row(7).find("Beta") != std::string::npos; }))
      << pane_->Row(7);

  // Meanwhile ordxfer rebuilds the schedule.
  quirn::testing::ProcessResult transfer =
      quirn::testing::RunProcess({.program = quirn::testing::QuirnProgram("ordxfer"),
                                  .folder = folder_.string(),
                                  .environment = {{"QUIRN", folder_.string()}}});
  ASSERT_EQ(transfer.code, 0) << transfer.err;
  const std::string theirs = ReadWholeFile(folder_ / "JOBS.CMD");
  // One record from the one order: this tells ordxfer's file from the three jobs at the start and
  // from the two the editor holds.
  ASSERT_EQ(theirs.size(), sizeof(quirn::JobRecord));

  pane_->SendKeys("Escape");
  ASSERT_TRUE(Eventually([&] { return StatusHas(quirn::testing::kChangedQuestion); }))
      << pane_->Row(25);
  pane_->SendKeys(std::string(1, GetParam()));
  // ExitCode waits for the editor to end, so JOBS.CMD must be read after it, not before.
  EXPECT_EQ(pane_->ExitCode(), 0);
  const std::string left = ReadWholeFile(folder_ / "JOBS.CMD");
  if (GetParam() == 'r') {
    // The editor's list wins: Alpha stays deleted and the record from the orders is gone.
    EXPECT_EQ(left, Record("Beta") + Record("Gamma"));
  } else {
    // The file stays byte for byte as ordxfer wrote it, and the deletion of Alpha is dropped.
    EXPECT_EQ(left, theirs);
  }
}

}  // namespace

// Adding, changing and deleting on a prepared editor: the table and the
// browser window after a deletion, acceptance of an unchanged job, and the
// refusal of a job beyond the 128th.
#include "editor/job_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/job_form.h"
#include "editor/job_session_test_support.h"

namespace quirn::testing {
namespace {

// Jobs "JOB 001" ... in slots 1..count, as loaded.
void FillJobs(EditorState& state, int count) {
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(1000 + i).substr(1);
    std::string bytes = RecordBytes({"JOB " + number, "WEEKLY", "    ", "    ", "010526", "061500",
                                     "010127", "120000", "J.BAT", 0});
    std::memcpy(&state.jobs.slots[i], bytes.data(), sizeof(JobRecord));
  }
  state.jobs.jobCount = static_cast<std::uint8_t>(count);
  BuildDescriptionList(state);
}

class PreparedEditor : public ::testing::Test {
 protected:
  SessionPlatform platform;
  EditorState e{platform};

  PreparedEditor() {
    platform.clockStart = {2026, 12, 22, 10, 30, 0};
    ChooseColours(e);
  }

  void Fill(int count) { FillJobs(e, count); }
};

struct DeleteCase {
  int count;
  int windowTop, windowRow;  // the browser window on the job deleted
  int currentJob, topAfter, rowAfter;
  std::string nowThere;  // description of the job highlighted afterwards
};

TEST_F(PreparedEditor, DeleteJobMovesTheRestUpAndTheWindowAfterTheLast) {
  const DeleteCase cases[] = {
      {10, 0, 3, 3, 0, 3, "JOB 004"},   // a middle job: the highlight stays
      {10, 0, 10, 9, 0, 9, "JOB 009"},  // the last: one row up
      {10, 9, 1, 9, 8, 1, "JOB 009"},   // the last on the top row: the window moves
      {30, 20, 10, 29, 20, 9, "JOB 029"}, {1, 0, 1, 0, 0, 1, ""},  // the only job: an empty table
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE("deleting job " + std::to_string(c.windowTop + c.windowRow) + " of " +
                 std::to_string(c.count));
    SessionPlatform p;
    EditorState state(p);
    ChooseColours(state);
    FillJobs(state, c.count);
    JobTable& jobs = state.jobs;
    jobs.windowTop = static_cast<std::uint8_t>(c.windowTop);
    jobs.windowRow = static_cast<std::uint8_t>(c.windowRow);
    jobs.currentJob = static_cast<std::uint8_t>(c.windowTop + c.windowRow);
    const int deleted = jobs.currentJob;
    JobRecord last = jobs.slots[c.count];

    p.PushKeys("y");
    EXPECT_TRUE(DeleteJob(state));
    EXPECT_EQ(jobs.jobCount, c.count - 1);
    EXPECT_TRUE(jobs.changedFlag);
    EXPECT_EQ(jobs.currentJob, c.currentJob);
    EXPECT_EQ(jobs.windowTop, c.topAfter);
    EXPECT_EQ(jobs.windowRow, c.rowAfter);
    if (!c.nowThere.empty()) {
      EXPECT_EQ(jobs.descriptionList[jobs.currentJob].Str().substr(0, 7), c.nowThere);
    }
    if (deleted < c.count) {
      EXPECT_EQ(std::memcmp(&jobs.slots[c.count - 1], &last, sizeof(JobRecord)), 0);
    }
    const std::uint8_t zeros[sizeof(JobRecord)] = {};
    EXPECT_EQ(std::memcmp(&jobs.slots[c.count], zeros, sizeof(JobRecord)), 0) << "the freed slot";
    EXPECT_EQ(jobs.descriptionList[c.count].Str(), std::string(30, ' '));
    EXPECT_EQ(p.RowText(25).substr(0, 25), " Edit Command File record");
  }
}

TEST_F(PreparedEditor, DeleteJobAnsweredNChangesNothing) {
  Fill(3);
  e.jobs.currentJob = 2;
  e.jobs.windowRow = 2;
  JobTable before = e.jobs;
  platform.PushKeys("xn");  // a key off the list is only echoed
  EXPECT_FALSE(DeleteJob(e));
  EXPECT_EQ(std::memcmp(e.jobs.slots, before.slots, sizeof before.slots), 0);
  EXPECT_EQ(e.jobs.jobCount, 3);
  EXPECT_FALSE(e.jobs.changedFlag);
  EXPECT_EQ(e.jobs.windowRow, 2);
}

TEST_F(PreparedEditor, AcceptingAnUnchangedJobStillMarksTheTableChanged) {
  Fill(2);
  e.jobs.currentJob = 2;
  e.jobs.windowRow = 2;
  JobTable before = e.jobs;
  platform.PushKeys(Ext(kScanEnd) + "y");  // End completes the form at once
  EditJob(e);
  EXPECT_TRUE(e.jobs.changedFlag);
  EXPECT_FALSE(e.quitFlag);
  EXPECT_EQ(std::memcmp(e.jobs.slots, before.slots, sizeof before.slots), 0);
  EXPECT_EQ(e.jobs.currentJob, 2);
}

TEST_F(PreparedEditor, AbandoningAnEditKeepsTheTableAndTheEditorRunning) {
  Fill(2);
  JobTable before = e.jobs;
  platform.PushKeys("Other" + kEsc);
  EditJob(e);
  EXPECT_FALSE(e.quitFlag);
  EXPECT_FALSE(e.jobs.changedFlag);
  EXPECT_EQ(std::memcmp(e.jobs.slots, before.slots, sizeof before.slots), 0);
}

TEST_F(PreparedEditor, AddJobRefusesA129thJobWithoutAForm) {
  Fill(128);
  TextScreen before = platform.screen;
  platform.PushKeys("y ");  // only the space bar ends the wait
  AddJob(e);
  EXPECT_EQ(e.jobs.jobCount, 128);
  EXPECT_FALSE(e.jobs.changedFlag);
  EXPECT_EQ(platform.RowText(25).substr(0, 76),
            " Job queue is full (128 command files is max.) ..cannot add    ...space bar ");
  for (int row = 1; row <= 24; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(platform.screen.cells[row - 1][column - 1], before.cells[row - 1][column - 1])
          << row << "," << column;
    }
  }
}

}  // namespace
}  // namespace quirn::testing

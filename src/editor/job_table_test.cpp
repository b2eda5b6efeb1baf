// The job table and JOBS.CMD on the scripted platform: loading every shape
// of file, the description list and the sort, the window on a saved job, the
// save (atomic, byte for byte, reported when it fails), and the transfer
// between a slot and the job form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/job_form.h"
#include "editor/job_session_test_support.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;
using testing::RecordBytes;
using testing::RecordText;
using testing::SessionPlatform;

// One 123-byte record image: the daily job of the test support with this description and command.
// The command lets a test tell apart two jobs of the same description.
std::string Job(const std::string& description, const std::string& command = "RUN.BAT") {
  RecordText r = testing::DailyJob(description);
  r.commandPath = command;
  return RecordBytes(r);
}

// `count` records named "Job 001" upwards.
std::string Jobs(int count, int first = 1) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) {
    char name[16];
    // Leading zeros make byte order the same as number order up to 999: "Job 002" sorts before
    // "Job 010". Tests that name a job by its position in the sorted table rely on this.
    std::snprintf(name, sizeof name, "Job %03d", i);
    bytes += Job(name);
  }
  return bytes;
}

// The raw image, with the length bytes and whatever stands behind each text, so a comparison is
// stricter than one of the texts. It needs a JobRecord without padding, which the 123-byte
// static_assert guards.
std::string SlotBytes(const JobRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// The host does not enforce permission bits for root, so cases that depend on them are skipped
// then.
bool RunningAsRoot() { return ::geteuid() == 0; }

// A home folder and an editor on it.
struct Home {
  // The editor state is built on the platform, so `p` must stay declared before `e`: members are
  // constructed in the order of their declaration.
  SessionPlatform p;
  EditorState e{p};

  Home() { ChooseColours(e); }

  void WriteJobs(const std::string& bytes) { p.WriteHostFile("JOBS.CMD", bytes); }
  std::string FileBytes() const { return p.ReadHostFile("JOBS.CMD"); }
  // The order matters: the list is filled from the slots, and the sort compares list entries, not
  // slots. A test that wants the file's order calls LoadJobs alone.
  void Load() {
    LoadJobs(e);
    BuildDescriptionList(e);
    SortJobs(e);
  }
  std::string Description(int i) const { return e.jobs.descriptionList[i].Str(); }
  // Jobs sit in slots 1 to jobCount, so slot 0 is left out, and so are the records beyond the
  // table.
  std::string TableBytes() const {
    std::string bytes;
    for (int i = 1; i <= e.jobs.jobCount; ++i) bytes += SlotBytes(e.jobs.slots[i]);
    return bytes;
  }
  // Files of the home folder other than JOBS.CMD: a failed save leaves none.
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(p.folder)) {
      std::string name = entry.path().filename().string();
      // The writers' lock file stays once made.
      if (name != "JOBS.CMD" && name != ".quirn.lock") names.push_back(name);
    }
    return names;
  }
};

// Inheriting Home gives each test a fresh folder and editor, with `p`, `e` and the helpers used by
// their bare names.
class JobTableTest : public ::testing::Test, public Home {};

// ---- Loading -------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::string bytes;
  bool present;
  int jobs;
  // Whole records after the first 128; a fragment at the end does not count.
  std::size_t overflowJobs;
};

TEST_F(JobTableTest, LoadsTheWholeRecordsOfEveryShapeOfFile) {
  const LoadCase cases[] = {
      {"missing", "", false, 0, 0},
      {"empty", "", true, 0, 0},
      {"three", Jobs(3), true, 3, 0},
      {"fragment ignored", Jobs(3) + std::string(50, 'x'), true, 3, 0},
      {"128", Jobs(128), true, 128, 0},
      {"129", Jobs(129), true, 128, 1},
      {"131 and a fragment", Jobs(131) + "tail", true, 128, 3},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the previous file goes first; a case that is not `present`
    // then finds none, wherever it stands in the list.
    fs::remove(p.PathOf("JOBS.CMD"));
    if (c.present) WriteJobs(c.bytes);
    // Set beforehand, so that the check below proves that the load clears it.
    e.jobs.changedFlag = true;
    LoadJobs(e);
    EXPECT_EQ(e.loadError, 0);
    EXPECT_FALSE(e.jobs.changedFlag);
    ASSERT_EQ(e.jobs.jobCount, c.jobs);
    // For 131 jobs and "tail", the table holds the first 128 * 123 = 15744 bytes, the overflow the
    // next 3 * 123 = 369, and the 4 bytes of the fragment are in neither.
    EXPECT_EQ(TableBytes(), c.bytes.substr(0, c.jobs * kJobRecordSize));
    // substr throws when its start lies beyond the end. The minimum keeps the start at the end of
    // a short file, which gives the empty overflow expected there.
    const std::size_t tableBytes = std::min(c.bytes.size(), 128 * kJobRecordSize);
    EXPECT_EQ(e.jobs.overflowRecords, c.bytes.substr(tableBytes, c.overflowJobs * kJobRecordSize));
  }
}

TEST_F(JobTableTest, HomeFolderComesBeforeTheFileName) {
  fs::create_directory(p.PathOf("sched"));
  p.WriteHostFile("sched/JOBS.CMD", Jobs(2));
  e.homeDir = MakeHomeDir(p.folder + "/sched");
  // MakeHomeDir appends the backslash and JobFilePath only joins the two parts. The load below
  // still has to find the host's "sched/JOBS.CMD" through this mixed path.
  EXPECT_EQ(JobFilePath(e), p.folder + "/sched\\JOBS.CMD");
  LoadJobs(e);
  EXPECT_EQ(e.jobs.jobCount, 2);
}

// A home folder with a blank in its path: the file test stops at the blank,
// yet the schedule is there and must not pass for an empty one.
TEST_F(JobTableTest, LoadsFromAHomeFolderWithABlankInItsPath) {
  fs::create_directory(p.PathOf("my jobs"));
  p.WriteHostFile("my jobs/JOBS.CMD", Jobs(2));
  e.homeDir = MakeHomeDir(p.folder + "/my jobs");
  LoadJobs(e);
  EXPECT_EQ(e.loadError, 0);
  EXPECT_EQ(e.jobs.jobCount, 2);
}

struct UnloadableCase {
  const char* name;
  // Brings the home folder into the failing state; it runs before the load and may change the
  // files, the permissions or homeDir.
  std::function<void(Home&)> make;
  int error;
  bool needsUser;  // the permission is not enforced for root
};

TEST_F(JobTableTest, AJobFileThatCannotBeLoadedIsAnErrorNotAnEmptySchedule) {
  const UnloadableCase cases[] = {
      {"read-only file",
       [](Home& t) {
         // The file can be read, yet the load must refuse it because it cannot be written.
         // `needsUser` is false, so the refusal is expected for root as well.
         t.WriteJobs(Jobs(2));
         fs::permissions(t.p.PathOf("JOBS.CMD"), fs::perms::owner_read | fs::perms::group_read);
       },
       EACCES, false},
      {"folder of that name", [](Home& t) { fs::create_directory(t.p.PathOf("JOBS.CMD")); }, EISDIR,
       false},
      {"no read permission",
       [](Home& t) {
         t.WriteJobs(Jobs(2));
         fs::permissions(t.p.PathOf("JOBS.CMD"), fs::perms::owner_write);
       },
       EACCES, true},
      {"home folder without search permission",
       [](Home& t) {
         // The file is written before the permission is taken away. A folder with read but no
         // search permission can be listed, but nothing in it can be opened.
         fs::create_directory(t.p.PathOf("locked"));
         t.p.WriteHostFile("locked/JOBS.CMD", Jobs(2));
         fs::permissions(t.p.PathOf("locked"), fs::perms::owner_read);
         t.e.homeDir = MakeHomeDir(t.p.folder + "/locked");
       },
       EACCES, true},
  };
  for (const UnloadableCase& c : cases) {
    if (c.needsUser && RunningAsRoot()) continue;
    SCOPED_TRACE(c.name);
    // A new home for each case, since `make` leaves folders and permissions changed.
    Home t;
    c.make(t);
    LoadJobs(t.e);
    EXPECT_EQ(t.e.loadError, c.error);
    // The table is empty here just as for a missing file; only loadError tells the two apart.
    EXPECT_EQ(t.e.jobs.jobCount, 0);
  }
}

// ---- Description list and sort ------------------------------------------------------

TEST_F(JobTableTest, DescriptionListIsBlankPaddedAndBlankBeyondTheJobs) {
  WriteJobs(Job("Backup") + Job(std::string(30, 'L')));
  LoadJobs(e);
  // Entry 3 lies beyond the two jobs. The list must blank all 128 entries before it fills the
  // first two, or this text would survive.
  e.jobs.descriptionList[3].Assign("left over");
  BuildDescriptionList(e);
  EXPECT_EQ(Description(1), "Backup" + std::string(24, ' '));
  EXPECT_EQ(Description(2), std::string(30, 'L'));
  for (int i = 3; i <= kMaxJobs; ++i) ASSERT_EQ(Description(i), std::string(30, ' ')) << i;
}

struct SortCase {
  std::vector<std::string> descriptions;  // the file's order
  std::vector<int> order;                 // file positions (from 0) after the sort
};

TEST_F(JobTableTest, SortsByDescriptionInByteOrderKeepingEqualOnesInOrder) {
  // Upper case comes before lower case ('Z' is 90, 'a' is 97), so "Zeta", "alpha" is already in
  // order. Entries are padded to 30 characters before they are compared, so "AB" precedes "AB1"
  // because a blank (32) is less than '1' (49), and " A" precedes "A" for the same reason.
  const SortCase cases[] = {
      {{"Zeta", "alpha"}, {0, 1}},
      {{"alpha", "Zeta"}, {1, 0}},
      {{"ABC", "AB1", "AB"}, {2, 1, 0}},
      {{"BACKUP", "ARCHIVE", "BACKUP", "BACKUP"}, {1, 0, 2, 3}},
      {{"B", " A", "A"}, {1, 2, 0}},
      {{"\x82t\x82", "zeta", "Zeta"}, {2, 1, 0}},  // bytes above 127 come last
      {{"E", "D", "C", "B", "A"}, {4, 3, 2, 1, 0}},
      {{"only"}, {0}},
  };
  for (const SortCase& c : cases) {
    std::vector<std::string> records;
    std::string bytes;
    for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
      // The command carries the position in the file, so records of equal description still
      // differ. The three BACKUP jobs must come out as CMD0, CMD2, CMD3; a sort that exchanged
      // equal entries would fail here.
      records.push_back(Job(c.descriptions[i], "CMD" + std::to_string(i) + ".BAT"));
      bytes += records.back();
    }
    WriteJobs(bytes);
    Load();
    std::string expected;
    for (int i : c.order) expected += records[i];
    EXPECT_EQ(TableBytes(), expected) << c.descriptions[0] << " ...";
    // SortJobs swaps the list entries separately from the slots, so the list is checked too. Only
    // the start is compared, because the entry goes on with blanks.
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      EXPECT_EQ(e.jobs.descriptionList[k + 1].View().substr(0, c.descriptions[c.order[k]].size()),
                c.descriptions[c.order[k]]);
    }
  }
}

// ---- The window on a saved job -----------------------------------------------------

struct LocateCase {
  int jobs;
  int saved;  // position of the saved job in the order; 0 for none
  // The window before the call, which must stay as it is when the saved job is not found.
  int top, row;
  int expectedTop, expectedRow;
};

TEST_F(JobTableTest, LocateSavedJobPutsTheSavedJobUnderTheHighlight) {
  // The highlighted job is top + row. Up to position 5 the window starts at the top and the row is
  // the position itself; beyond that the row is 5 and the top is the position less 5, so 37 gives
  // 32 and 5, and 6 gives 1 and 5. The last case has no match and keeps 7 and 3.
  const LocateCase cases[] = {
      {40, 37, 0, 1, 32, 5},    {40, 4, 20, 3, 0, 4}, {40, 5, 20, 3, 0, 5},
      {40, 6, 0, 1, 1, 5},      {40, 1, 3, 2, 0, 1},  // the first job too is highlighted
      {128, 128, 0, 1, 123, 5}, {40, 0, 7, 3, 7, 3},
  };
  for (const LocateCase& c : cases) {
    WriteJobs(Jobs(c.jobs));
    Load();
    e.jobs.windowTop = static_cast<std::uint8_t>(c.top);
    e.jobs.windowRow = static_cast<std::uint8_t>(c.row);
    if (c.saved > 0) {
      // Taken from the list, so it is padded like the entries it is compared with.
      e.jobs.savedDescription = e.jobs.descriptionList[c.saved];
    } else {
      e.jobs.savedDescription.Assign("Not in the table");
    }
    LocateSavedJob(e);
    EXPECT_EQ(e.jobs.windowTop, c.expectedTop) << c.saved << " of " << c.jobs;
    EXPECT_EQ(e.jobs.windowRow, c.expectedRow) << c.saved << " of " << c.jobs;
  }
}

TEST_F(JobTableTest, LocateSavedJobTakesTheLastOfEqualDescriptions) {
  WriteJobs(Job("A") + Job("SAME") + Job("SAME") + Job("SAME") + Job("Z"));
  Load();
  // The equal jobs stand at 2, 3 and 4. The search does not stop at the first match, so it ends on
  // 4, which is row 4 of a window at the top.
  e.jobs.savedDescription = e.jobs.descriptionList[2];
  LocateSavedJob(e);
  EXPECT_EQ(e.jobs.windowRow, 4);
}

// ---- Saving --------------------------------------------------------------------------

TEST_F(JobTableTest, AnUnchangedScheduleIsNotWrittenButTheMessageShows) {
  // Jobs 7 to 9, then 1 and 2: the load sorts the table, so a save that wrote it would change the
  // bytes. Sorting alone does not count as a change.
  const std::string bytes = Jobs(3, 7) + Jobs(2, 1);  // out of order
  WriteJobs(bytes);
  // A time 400 days back shows a rewrite even if the bytes came out the same.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(p.PathOf("JOBS.CMD"), old);
  Load();
  SaveJobs(e);
  EXPECT_EQ(FileBytes(), bytes);
  EXPECT_EQ(fs::last_write_time(p.PathOf("JOBS.CMD")), old);
  EXPECT_EQ(p.TextAt(25, 1, 34), " Saving Command File ..... wait ! ");
  ASSERT_EQ(p.pauses, std::vector<int>{700});
  // The screen kept at the pause: the message must have been there while the user waited, not just
  // at the end.
  EXPECT_EQ(p.shots.back().Text(25, 1, 34), " Saving Command File ..... wait ! ");
}

TEST_F(JobTableTest, NoFileIsCreatedWhenNothingWasAdded) {
  // A missing file loads as no jobs and leaves changedFlag false, so SaveJobs returns before it
  // writes.
  Load();
  SaveJobs(e);
  EXPECT_FALSE(p.HostFileExists("JOBS.CMD"));
}

TEST_F(JobTableTest, AChangedTableIsWrittenInTableOrderUnchangedRecordsByteForByte) {
  // Bytes behind a text's length and a length byte above the capacity are
  // the record's as read, and come back as they were.
  std::string odd = Job("Middle");
  // Offset 0 is the length byte of the description, whose capacity is 30.
  odd[0] = static_cast<char>(200);
  // The length byte of the frequency is at 31 and its text starts at 32, so this is its fifth
  // character.
  odd[31 + 5] = '\x01';
  // Offset 121 is the carriage return. The save must not set it to 13 again; only FormToJob does
  // that.
  odd[121] = 'x';
  const std::string first = Job("Alpha");
  const std::string last = Job("Omega");
  WriteJobs(last + odd + first);
  // The save renames a new file over the old one, so these permissions survive only if they are
  // carried over to the new file.
  fs::permissions(p.PathOf("JOBS.CMD"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Load();
  // No field is edited: the flag alone makes SaveJobs write.
  e.jobs.changedFlag = true;
  SaveJobs(e);
  EXPECT_EQ(FileBytes(), first + odd + last);
  EXPECT_FALSE(e.jobs.changedFlag);
  EXPECT_EQ(fs::status(p.PathOf("JOBS.CMD")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(StrayFiles().empty());
  EXPECT_EQ(e.exitCode, 0);
}

TEST_F(JobTableTest, DeletingTheLastJobLeavesAnEmptyFile) {
  WriteJobs(Jobs(1));
  Load();
  // Only the first jobCount slots are written, so the record still in slot 1 does not reach the
  // file.
  e.jobs.jobCount = 0;
  e.jobs.changedFlag = true;
  SaveJobs(e);
  ASSERT_TRUE(p.HostFileExists("JOBS.CMD"));
  EXPECT_EQ(FileBytes(), "");
}

TEST_F(JobTableTest, RecordsBeyondTheTableAreWrittenBackAfterIt) {
  // The table gets jobs 3 to 130. Jobs 1 and 2 would sort to the front if the overflow took part
  // in the sort; they must stay behind the table, in the file's order.
  const std::string file = Jobs(128, 3) + Jobs(2, 1) + Jobs(1, 500);
  WriteJobs(file);
  Load();
  ASSERT_EQ(e.jobs.jobCount, 128);
  e.jobs.changedFlag = true;
  SaveJobs(e);
  const std::string saved = FileBytes();
  ASSERT_EQ(saved.size(), file.size());
  EXPECT_EQ(saved.substr(0, 128 * kJobRecordSize), TableBytes());
  EXPECT_EQ(saved.substr(128 * kJobRecordSize), Jobs(2, 1) + Jobs(1, 500));
}

struct SaveFailureCase {
  const char* name;
  std::function<void(Home&)> make;
  int error;
  bool needsUser;
};

TEST_F(JobTableTest, ASaveThatFailsKeepsTheOldFileAndSaysSo) {
  // The save has two records to write, 246 bytes, so a budget of 200 runs out within the second
  // one.
  const SaveFailureCase cases[] = {
      {"disk full while writing", [](Home& t) { t.p.writeBudget = 200; }, ENOSPC, false},
      {"disk full at the first byte", [](Home& t) { t.p.writeBudget = 0; }, ENOSPC, false},
      {"new file refused", [](Home& t) { t.p.createError = EACCES; }, EACCES, false},
      {"made read-only meanwhile",
       [](Home& t) { fs::permissions(t.p.PathOf("JOBS.CMD"), fs::perms::owner_read); }, EACCES,
       false},
      {"home folder gone", [](Home& t) { t.e.homeDir = MakeHomeDir(t.p.folder + "/gone"); }, ENOENT,
       false},
      {"folder not writable",
       [](Home& t) { fs::permissions(t.p.folder, fs::perms::owner_read | fs::perms::owner_exec); },
       EACCES, true},
  };
  for (const SaveFailureCase& c : cases) {
    if (c.needsUser && RunningAsRoot()) continue;
    SCOPED_TRACE(c.name);
    Home t;
    const std::string bytes = Jobs(3);
    t.WriteJobs(bytes);
    t.Load();
    // Two jobs in the table against three in the file, so a file that was overwritten would show.
    t.e.jobs.jobCount = 2;
    t.e.jobs.changedFlag = true;
    // After the load, so that only the save meets the failure.
    c.make(t);
    t.p.PushKeys("x ");  // only the space bar goes on
    SaveJobs(t.e);
    // The last case takes write permission from the folder; without it nothing in the folder could
    // be removed.
    fs::permissions(t.p.folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(t.FileBytes(), bytes);
    EXPECT_TRUE(t.StrayFiles().empty());
    EXPECT_EQ(t.e.exitCode, 1);
    // Cleared only by a save that worked, so the changes still count as unsaved.
    EXPECT_TRUE(t.e.jobs.changedFlag);
    // The "x" was read and did not end the notice; the blank did.
    EXPECT_EQ(t.p.keysRead, 2u);
    ASSERT_FALSE(t.p.shots.empty());
    // The last shot was taken just before the blank was read, with the notice still on the screen.
    const std::string status = t.p.shots.back().Row(25);
    EXPECT_NE(status.find("(error " + std::to_string(c.error) + ")"), std::string::npos) << status;
    // The notice text is padded to 63 characters. Index 62 is therefore its last blank, and
    // "...space bar" starts at 63, however long the error text is.
    EXPECT_EQ(status.substr(62, 17), " ...space bar    ");
    EXPECT_GE(t.p.bells, 1);
  }
}

// ---- Between a slot and the job form ---------------------------------------------------

std::string Field(const EditorState& e, int field) { return std::string(FormFieldText(e, field)); }

TEST_F(JobTableTest, JobToFormSplitsTheTimesAndPadsShortTexts) {
  RecordText r;
  r.description = "Backup";
  r.frequency = "2 HOURS";
  r.startTime = "0830";
  r.endTime = "1745";
  r.lastRunDate = "122526";
  r.lastRunTime = "014500";
  r.nextRunDate = "010127";
  r.nextRunTime = "235910";
  r.commandPath = "C:\\BATCH\\BACKUP.BAT";
  r.dayMask = 0x55;
  std::string bytes = RecordBytes(r);
  bytes[31] = 7;  // frequency "2 HOURS" without its padding
  bytes[47] = 2;  // end time "17": its minutes lie beyond the text
  WriteJobs(bytes);
  Load();
  JobToForm(e, 1);
  EXPECT_EQ(Field(e, kFieldDescription), "Backup" + std::string(24, ' '));
  EXPECT_EQ(Field(e, kFieldFrequency), "2 HOURS   ");
  EXPECT_EQ(Field(e, kFieldStartHours) + Field(e, kFieldStartMinutes), "0830");
  // With a length of 2, the minutes would start at character 3, beyond the text. That piece is
  // empty and the form pads it to two blanks, though "45" still stands in the record.
  EXPECT_EQ(Field(e, kFieldEndHours) + Field(e, kFieldEndMinutes), "17  ");
  EXPECT_EQ(Field(e, kFieldLastRunDate), "122526");
  // Fields 8, 9 and 10 are the last run's hours, minutes and seconds; their names are private to
  // job_table.cpp.
  EXPECT_EQ(Field(e, 8) + Field(e, 9) + Field(e, 10), "014500");
  EXPECT_EQ(Field(e, kFieldNextRunDate), "010127");
  EXPECT_EQ(Field(e, kFieldNextRunHours) + Field(e, kFieldNextRunMinutes) +
                Field(e, kFieldNextRunSeconds),
            "235910");
  EXPECT_EQ(Field(e, kFieldCommandPath), "C:\\BATCH\\BACKUP.BAT" + std::string(20, ' '));
  EXPECT_EQ(e.workingDayMask, 0x55);
}

// Length bytes above a field's capacity count as the capacity: nothing of
// the next field shows in the form or in the list.
TEST_F(JobTableTest, OversizedLengthBytesAreClampedToTheCapacity) {
  RecordText r;
  r.description = std::string(30, 'D');
  r.frequency = "HOURLY";
  r.startTime = "0800";
  r.endTime = "1800";
  r.nextRunDate = "010127";
  r.nextRunTime = "080000";
  r.commandPath = "RUN.BAT";
  std::string bytes = RecordBytes(r);
  // Offsets 0, 31 and 42 are the length bytes of description, frequency and start time, with
  // capacities 30, 10 and 4. A start time of 9 characters taken at its word would run from 43 to
  // 51, over the whole end time.
  bytes[0] = static_cast<char>(255);
  bytes[31] = static_cast<char>(200);
  bytes[42] = 9;
  WriteJobs(bytes + Job(std::string(30, 'D') + "X"));
  Load();
  EXPECT_EQ(e.jobs.descriptionList[1].length, 30);
  EXPECT_EQ(Description(1), std::string(30, 'D'));
  JobToForm(e, 1);
  EXPECT_EQ(Field(e, kFieldDescription), std::string(30, 'D'));
  EXPECT_EQ(Field(e, kFieldFrequency), "HOURLY    ");
  EXPECT_EQ(Field(e, kFieldStartHours) + Field(e, kFieldStartMinutes), "0800");
  EXPECT_EQ(Field(e, kFieldEndHours), "18");
  // Equal once clamped: the file's order stays.
  EXPECT_EQ(TableBytes().substr(0, kJobRecordSize), bytes);
}

TEST_F(JobTableTest, FormToJobFillsEveryFieldAndKeepsTheLastRun) {
  RecordText r;
  r.description = "Old";
  r.frequency = "DAILY";
  r.lastRunDate = "122526";
  r.lastRunTime = "014500";
  r.nextRunDate = "010127";
  r.nextRunTime = "020000";
  r.commandPath = "OLD.BAT";
  std::string bytes = RecordBytes(r);
  // Offset 52 is the length byte of the last-run date, 3 here where a full date has 6.
  bytes[52] = 3;  // a last-run date as the scheduler left it
  // Offset 121 is the carriage return, which FormToJob must set to 13 again.
  bytes[121] = 0;
  WriteJobs(bytes);
  Load();
  JobToForm(e, 1);
  SetFormField(e, kFieldDescription, "New name");
  SetFormField(e, kFieldFrequency, "3 HOURS");
  SetFormField(e, kFieldStartHours, "07");
  SetFormField(e, kFieldStartMinutes, "15");
  SetFormField(e, kFieldEndHours, "19");
  SetFormField(e, kFieldEndMinutes, "45");
  SetFormField(e, 8, "99");  // shown only: goes nowhere
  SetFormField(e, kFieldNextRunDate, "020227");
  SetFormField(e, kFieldNextRunHours, "07");
  SetFormField(e, kFieldNextRunMinutes, "15");
  SetFormField(e, kFieldNextRunSeconds, "30");
  SetFormField(e, kFieldCommandPath, "C:\\NEW.BAT");
  e.workingDayMask = 0x7F;
  FormToJob(e, 1);

  RecordText w = r;
  w.description = "New name";
  w.frequency = "3 HOURS";
  w.startTime = "0715";
  w.endTime = "1945";
  w.nextRunDate = "020227";
  w.nextRunTime = "071530";
  w.commandPath = "C:\\NEW.BAT";
  w.dayMask = 0x7F;
  std::string expected = RecordBytes(w);
  // Offsets 52 to 65 are the last-run date and time, 7 bytes each with their length bytes.
  // FormToJob does not assign them, so they are expected as the file had them, the odd length 3
  // included.
  expected.replace(52, 14, bytes.substr(52, 14));
  EXPECT_EQ(TableBytes(), expected);
  // FormToJob renews the list entry itself, so the list need not be built again after an edit.
  EXPECT_EQ(Description(1), "New name" + std::string(22, ' '));
}

// ---- The demo schedule of `make run` ----------------------------------------------------

TEST_F(JobTableTest, TheDemoScheduleIsValidRecordsWithTheirBatchFiles) {
  const std::string script = std::string(QUIRN_SOURCE_DIR) + "/scripts/seed-demo";
  const std::string folder = p.folder + "/demo";
  // The single quotes keep a path with blanks in one piece for the shell.
  ASSERT_EQ(std::system(("'" + script + "' '" + folder + "'").c_str()), 0);
  e.homeDir = MakeHomeDir(folder);
  Load();
  ASSERT_EQ(e.loadError, 0);
  ASSERT_GE(e.jobs.jobCount, 5);
  // An exact multiple of the record size: no fragment at the end and no job beyond the table.
  EXPECT_EQ(fs::file_size(folder + "/JOBS.CMD"), e.jobs.jobCount * kJobRecordSize);
  std::vector<std::string> frequencies;
  for (int i = 1; i <= e.jobs.jobCount; ++i) {
    const JobRecord& job = e.jobs.slots[i];
    SCOPED_TRACE(job.description.Str());
    EXPECT_EQ(job.description.length, 30);
    EXPECT_EQ(job.frequency.length, 10);
    EXPECT_EQ(job.startTime.length, 4);
    EXPECT_EQ(job.endTime.length, 4);
    EXPECT_EQ(job.lastRunDate.Str(), "000000");
    EXPECT_EQ(job.lastRunTime.Str(), "000000");
    EXPECT_EQ(job.nextRunDate.length, 6);
    EXPECT_EQ(job.nextRunTime.length, 6);
    EXPECT_EQ(job.commandPath.length, 39);
    EXPECT_EQ(job.carriageReturn, 13);
    EXPECT_EQ(job.lineFeed, 10);
    // Below 128 means that bit 7 is clear; kMondayToFriday, 31, is bits 0 to 4.
    EXPECT_LT(job.dayMask, 128);
    std::string command = job.commandPath.Str();
    // Removes the blank padding before the name is looked up on the host. For an all-blank command
    // find_last_not_of gives npos, npos + 1 is 0, and the whole text is erased; the check for a
    // regular file then fails, as it should.
    command.erase(command.find_last_not_of(' ') + 1);
    std::replace(command.begin(), command.end(), '\\', '/');
    EXPECT_TRUE(fs::is_regular_file(folder + "/" + command)) << command;
    frequencies.push_back(job.frequency.Str());
  }
  // std::unique drops only neighbours that are equal, so the sort must come first; what remains is
  // the number of different frequencies.
  std::sort(frequencies.begin(), frequencies.end());
  EXPECT_GE(std::unique(frequencies.begin(), frequencies.end()) - frequencies.begin(), 4);
}

// ---- The runner's fields at save ----------------------------------------------

// One job, loaded; the user changes some of its fields, the runner meanwhile
// runs it (new last and next run on disk); the save's look at the file takes
// the runner's last run always, its next run unless the user changed that,
// and leaves every other field the user's.
TEST(RunnersFieldsAtSave, AreTakenFieldByFieldUnlessTheUserChangedThoseVeryFields) {
  struct Fields {
    std::string description, nextDate, nextTime, lastDate, lastTime;
  };
  // Between the two states the next run's date moves from 010127 to 010227 and the last run is
  // filled in; the next run's time stays the same.
  const Fields loaded{"Backup", "010127", "020000", "000000", "000000"};
  const Fields ran{"Backup", "010227", "020000", "010127", "020005"};
  // Date and time of a run are taken or kept as a pair: where the user changed only the next run's
  // time, the disk's new date is not taken either. A job the user did not touch gets all the run
  // fields copied byte for byte.
  struct Case {
    const char* name;
    std::function<void(JobRecord&)> edit;
    Fields disk;
    Fields saved;
  } cases[] = {
      {"renamed; it ran",
       [](JobRecord& j) { j.description.Assign("Nightly"); },
       ran,
       {"Nightly", "010227", "020000", "010127", "020005"}},
      {"renamed, next run moved; it ran",
       [](JobRecord& j) {
         // The last run and the next run are decided separately: this next run stays the user's
         // 020127, while the last run still comes from the disk.
         j.description.Assign("Nightly");
         j.nextRunDate.Assign("020127");
       },
       ran,
       {"Nightly", "020127", "020000", "010127", "020005"}},
      {"only the next run's time; it ran",
       [](JobRecord& j) { j.nextRunTime.Assign("033000"); },
       ran,
       {"Backup", "010127", "033000", "010127", "020005"}},
      {"the command; it ran",
       [](JobRecord& j) { j.commandPath.Assign("OTHER.BAT"); },
       ran,
       {"Backup", "010227", "020000", "010127", "020005"}},
      {"nothing; it ran", [](JobRecord&) {}, ran, ran},
      {"renamed; the runner moved only the next run (missed)",
       [](JobRecord& j) { j.description.Assign("Nightly"); },
       {"Backup", "010227", "020000", "000000", "000000"},
       {"Nightly", "010227", "020000", "000000", "000000"}},
      {"the next run typed again as it was: no change of the user's",
       [](JobRecord& j) {
         // A change is found by comparing with the loaded record, so typing the same date again
         // leaves the runner's new date free to be taken.
         j.description.Assign("Nightly");
         j.nextRunDate.Assign("010127");
       },
       ran,
       {"Nightly", "010227", "020000", "010127", "020005"}},
  };
  const auto record = [](const Fields& f) {
    RecordText r = testing::DailyJob(f.description);
    r.nextRunDate = f.nextDate;
    r.nextRunTime = f.nextTime;
    r.lastRunDate = f.lastDate;
    r.lastRunTime = f.lastTime;
    return RecordBytes(r);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    h.WriteJobs(record(loaded));
    h.Load();
    ASSERT_EQ(h.e.jobs.jobCount, 1);
    c.edit(h.e.jobs.slots[1]);
    // The slot as edited, before the look at the disk. Only the four run fields are replaced
    // below, so every other byte must come through as the user left it.
    JobRecord expected = h.e.jobs.slots[1];
    const std::string disk = record(c.disk);
    // The runner's write arrives as a whole new file renamed over the old one. Its stamp must
    // differ from the loaded one, or ReconcileWithDisk would return kAsLoaded and take nothing.
    h.p.WriteHostFile("JOBS.new", disk);
    fs::rename(h.p.PathOf("JOBS.new"), h.p.PathOf("JOBS.CMD"));
    // The lock comes before the look at the disk, as in a real save, where it is held until the
    // rename so that no other writer comes between.
    ASSERT_EQ(LockJobFileForSave(h.e), 0);
    EXPECT_EQ(ReconcileWithDisk(h.e),
              disk == record(loaded) ? FileOnDisk::kAsLoaded : FileOnDisk::kRunFieldsTaken);
    UnlockJobFile(h.e);
    expected.nextRunDate.Assign(c.saved.nextDate);
    expected.nextRunTime.Assign(c.saved.nextTime);
    expected.lastRunDate.Assign(c.saved.lastDate);
    expected.lastRunTime.Assign(c.saved.lastTime);
    EXPECT_EQ(SlotBytes(h.e.jobs.slots[1]), SlotBytes(expected));
  }
}

}  // namespace
}  // namespace quirn

// The orders transfer: the conversion rule, the reused record buffer, the
// messages and exit codes, the replacement of JOBS.CMD that leaves the old
// file whole on any failure, and the program itself run on real files.
#include "ordxfer/ordxfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "hostfs/record_stream.h"
#include "testing/process_runner.h"
#include "testing/program_entry.h"
#include "testing/scripted_platform.h"

namespace quirn {
namespace {

// RunOrdxfer puts a newline before each message and two after it. The tests compare the whole of
// stdout with these texts, so an extra or missing message shows as well as a changed one.
const std::string kWriting = "\nWriting JOBS.CMD file ....\n\n";
const std::string kDone = "\nTransfer done ....\n\n";
// Cursor home, then erase the display. RunOrdxfer writes this before any message, and only where
// stdout is a terminal.
const std::string kClear = "\x1b[H\x1b[2J";

OrderRecord MakeOrder(std::string_view description, std::string_view frequency,
                      std::uint8_t dayMask = 0, std::string_view commandPath = "C:\\RUN.BAT") {
  OrderRecord order;
  // Makes each byte of the record known, the text beyond each length and recordEnd included,
  // because Image later copies the record raw into ORDERS.CMD.
  std::memset(static_cast<void*>(&order), 0, sizeof order);
  order.description.Assign(description);
  order.frequency.Assign(frequency);
  order.lastRunDate.Assign("010294");
  order.lastRunTime.Assign("123456");
  order.nextRunDate.Assign("020394");
  order.nextRunTime.Assign("080000");
  order.commandPath.Assign(commandPath);
  order.dayMask = dayMask;
  return order;
}

std::string Image(const void* record, std::size_t size) {
  // The size is passed explicitly, since records hold zero bytes at which a plain C string would
  // end.
  return std::string(static_cast<const char*>(record), size);
}

std::string OrdersFile(const std::vector<OrderRecord>& orders) {
  std::string bytes;
  // Records follow one another with no header or separator, the way RunOrdxfer reads them: order i
  // starts at byte i * 113.
  for (const OrderRecord& o : orders) bytes += Image(&o, sizeof o);
  return bytes;
}

// The jobs of a JOBS.CMD image; the image must hold whole records.
std::vector<JobRecord> Jobs(const std::string& bytes) {
  // This check does not stop the test, as the function has to return a value. A fragment is then
  // dropped by the integer division below, which keeps the memcpy within both buffers.
  EXPECT_EQ(bytes.size() % sizeof(JobRecord), 0u) << "JOBS.CMD of " << bytes.size() << " bytes";
  std::vector<JobRecord> jobs(bytes.size() / sizeof(JobRecord));
  // An empty vector may give a null data(), which memcpy must not be handed even for a size of 0.
  if (!jobs.empty()) std::memcpy(jobs.data(), bytes.data(), jobs.size() * sizeof(JobRecord));
  return jobs;
}

// Two equal jobs that no order in these tests produces, so a replaced schedule cannot be mistaken
// for the old one. Tests call this once to write the file and again for the expected value, so two
// calls must give the same bytes.
std::string OldSchedule() {
  JobRecord old;
  old.description.Assign("OLD JOB");
  old.frequency.Assign("DAILY");
  return Image(&old, sizeof old) + Image(&old, sizeof old);
}

// The names in a folder, to see that no temporary file was left behind;
// the writers' lock file, which stays once made, is not counted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != ".quirn.lock") names.push_back(std::move(name));
  }
  // directory_iterator gives names in no set order, so they are sorted before being compared with
  // a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

int RunProgram(ScriptedPlatform& p, std::vector<std::string> words = {}) {
  // Runs the transfer inside the test process. Runs stopped by a run-time error come back here
  // too, with the error as the return value, so tests can go on to look at the files.
  return testing::RunEntry(p, RunOrdxfer, "ordxfer", std::move(words));
}

// ---- The conversion of one order ------------------------------------------

struct WindowCase {
  std::string frequency;
  // Kept apart from the text so that a case can store a length that disagrees with it: 4 for the
  // seven characters of "2 HOURS", or 200 for a text of ten.
  std::uint8_t frequencyLength;  // as stored in the order
  std::uint8_t orderMask;
  std::string start;
  std::string end;
  std::uint8_t jobMask;
};

TEST(ConvertOrder, SuppliesTheTimeWindowByTheHourRule) {
  // The word must lie whole within the length after the cut. "2 HOURS" with length 4 reads "2 HO"
  // and gets no window; "12345HOUR" with length 9 just holds it; length 200 becomes 10, which
  // takes in the HOUR at places 6 to 9 of "ABCDEFHOUR". Where the window applies, the order's own
  // mask (127, 0 or 64 here) gives way to 31.
  const WindowCase cases[] = {
      {"HOURLY", 6, 127, "0000", "2359", 31},
      {"2 HOURS", 7, 0, "0000", "2359", 31},
      {"1\xAB HOURS", 8, 64, "0000", "2359", 31},
      {"DAILY", 5, 65, "    ", "    ", 65},
      {"WEEKLY", 6, 0, "    ", "    ", 0},
      {"hourly", 6, 3, "    ", "    ", 3},  // upper case only
      {"Hourly", 6, 3, "    ", "    ", 3},
      {"HOU", 3, 9, "    ", "    ", 9},
      {"2 HOURS", 4, 9, "    ", "    ", 9},  // "HOUR" lies beyond the length
      {"12345HOUR", 9, 1, "0000", "2359", 31},
      {"ABCDEFHOUR", 200, 1, "0000", "2359", 31},  // length cut to 10
  };
  for (const WindowCase& c : cases) {
    OrderRecord order = MakeOrder("JOB", "");
    // Copied past Assign, because the length is set separately on the next line. No case may have
    // more than 10 characters: "ABCDEFHOUR" already fills the field.
    std::memcpy(order.frequency.text, c.frequency.data(), c.frequency.size());
    order.frequency.length = c.frequencyLength;
    order.dayMask = c.orderMask;
    JobRecord job;
    std::memset(static_cast<void*>(&job), 0, sizeof job);
    ConvertOrder(order, job);
    EXPECT_EQ(job.startTime.length, 4) << c.frequency;
    EXPECT_EQ(job.startTime.Str(), c.start) << c.frequency;
    EXPECT_EQ(job.endTime.Str(), c.end) << c.frequency;
    EXPECT_EQ(job.dayMask, c.jobMask) << c.frequency;
  }
}

TEST(ConvertOrder, CopiesEveryOtherFieldAsItStands) {
  OrderRecord order = MakeOrder("Nightly backup", "DAILY", 65, "C:\\BATCH\\BACKUP.BAT");
  order.lastRunDate.Assign("13");  // no field is tested for sense
  // An empty text sets the job's length to 0 and changes none of its characters, since the mask
  // for length 0 takes no byte.
  order.nextRunTime.Assign("");
  // The order's last two bytes are not read. The job must still end in 13 and 10, which
  // ConvertOrder writes as constants.
  order.recordEnd[0] = 'X';
  order.recordEnd[1] = 'Y';
  JobRecord job;
  // ConvertOrder leaves the bytes beyond each text as they are, so the buffer needs a known
  // content before the first order.
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  ConvertOrder(order, job);
  EXPECT_EQ(job.description.Str(), "Nightly backup");
  EXPECT_EQ(job.frequency.Str(), "DAILY");
  EXPECT_EQ(job.lastRunDate.Str(), "13");
  EXPECT_EQ(job.lastRunTime.Str(), "123456");
  EXPECT_EQ(job.nextRunDate.Str(), "020394");
  EXPECT_EQ(job.nextRunTime.length, 0);
  EXPECT_EQ(job.commandPath.Str(), "C:\\BATCH\\BACKUP.BAT");
  EXPECT_EQ(job.carriageReturn, 13);
  EXPECT_EQ(job.lineFeed, 10);
}

TEST(ConvertOrder, CutsALengthAboveTheCapacity) {
  OrderRecord order = MakeOrder(std::string(30, 'D'), "DAILY", 0, std::string(39, 'P'));
  // Each length is cut to the capacity: 31 to 30, 255 to 39 and 7 to 6. The cut also keeps
  // TakeText inside its mask table, because the window starts at 64 minus the length, and 64 - 255
  // would lie before the table.
  order.description.length = 31;
  order.commandPath.length = 255;
  order.nextRunDate.length = 7;
  JobRecord job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  ConvertOrder(order, job);
  EXPECT_EQ(job.description.length, 30);
  EXPECT_EQ(job.commandPath.length, 39);
  EXPECT_EQ(job.nextRunDate.length, 6);
  EXPECT_EQ(job.commandPath.Str(), std::string(39, 'P'));
}

// The rule as it reads, field by field, for a chain of orders.
void ConvertPlainly(const OrderRecord& order, JobRecord& job) {
  // Written with Assign, find and literal values instead of the masks and shared constants of the
  // real code, so that an error in those is not repeated in the expected bytes.
  job.description.Assign(order.description.View());
  job.frequency.Assign(order.frequency.View());
  job.startTime.Assign("    ");
  job.endTime.Assign("    ");
  job.dayMask = order.dayMask;
  // Searches the job's frequency after it was assigned. The view ends at the new length, so a HOUR
  // left in the tail by an earlier order does not count.
  if (job.frequency.View().find("HOUR") != std::string_view::npos) {
    job.startTime.Assign("0000");
    job.endTime.Assign("2359");
    job.dayMask = 31;
  }
  job.lastRunDate.Assign(order.lastRunDate.View());
  job.lastRunTime.Assign(order.lastRunTime.View());
  job.nextRunDate.Assign(order.nextRunDate.View());
  job.nextRunTime.Assign(order.nextRunTime.View());
  job.commandPath.Assign(order.commandPath.View());
  job.carriageReturn = 13;
  job.lineFeed = 10;
}

TEST(ConvertOrder, AChainOfOrdersGivesTheBytesOfThePlainRule) {
  // Any byte in any place: lengths from 0 to 255, and every few orders a
  // frequency with the hour word somewhere in it.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    // A linear congruential generator; the unsigned product wraps modulo 2^32 by definition. Bits
    // 16 to 23 are returned because the low bits of such a generator repeat after few steps. The
    // fixed seed makes a failing order number the same on the next run.
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  JobRecord fast;
  JobRecord plain;
  // Both buffers start equal and are not cleared again in the loop, as the carried-over tails are
  // part of what is compared.
  std::memset(static_cast<void*>(&fast), 0, sizeof fast);
  std::memset(static_cast<void*>(&plain), 0, sizeof plain);
  for (int i = 0; i < 5000; ++i) {
    OrderRecord order;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&order);
    for (std::size_t b = 0; b < sizeof order; ++b) bytes[b] = next();
    // Short lengths often, so that the tails of earlier values show.
    if (i % 2 == 0) {
      // Of the 256 values of a random length byte, 226 are 30 or more and fill the description
      // whole, leaving no tail to compare. The remainders here give 0 to 30, 0 to 39 and 0 to 6,
      // each from empty to exactly full.
      order.description.length = next() % 31;
      order.commandPath.length = next() % 40;
      order.lastRunDate.length = next() % 7;
      order.nextRunTime.length = next() % 7;
    }
    if (i % 3 == 0) {
      order.frequency.length = next() % 11;
      // Places 0 to 6 keep the four letters inside the ten characters. The length is drawn
      // separately, so the word may be cut off: at place 6 with length 9, only "HOU" remains.
      const std::size_t at = next() % 7;
      std::memcpy(order.frequency.text + at, "HOUR", 4);
    }
    ConvertOrder(order, fast);
    ConvertPlainly(order, plain);
    // Compares whole records, tails included. A wrong tail byte could be carried into later
    // orders, so the test stops at the first one that differs.
    ASSERT_EQ(Image(&fast, sizeof fast), Image(&plain, sizeof plain)) << "order " << i;
  }
}

TEST(OrderConverter, EveryPassGivesTheBytesOfThePlainRule) {
  // The converter's jobs land in records that do not hold the job before,
  // as in the writer's buffer; every length, and the hour word at every
  // place, cut off or whole.
  for (bool wide : {false, true}) {
    // Without AVX2 the converter falls back to the plain pass, and the check of converter.wide
    // below would fail, so the wide round is left out.
    if (wide && !WideConversionAvailable()) continue;
    SCOPED_TRACE(wide ? "wide pass" : "plain pass");
    std::uint32_t seed = 777;
    const auto next = [&] {
      // The same generator as in the chain test, seeded afresh for each pass, so both passes are
      // given the same orders.
      seed = seed * 1103515245u + 12345u;
      return static_cast<std::uint8_t>(seed >> 16);
    };
    OrderConverter converter;
    StartConverting(converter, wide);
    // Makes sure that the pass named in the trace is the one that runs, since StartConverting may
    // quietly choose the plain one.
    EXPECT_EQ(converter.wide, wide);
    JobRecord plain;
    // ConvertPlainly keeps its job here from order to order, starting at zero like the converter's
    // own buffer after StartConverting. Expected tails come from this record.
    std::memset(static_cast<void*>(&plain), 0, sizeof plain);
    for (int i = 0; i < 20000; ++i) {
      OrderRecord order;
      auto* bytes = reinterpret_cast<std::uint8_t*>(&order);
      for (std::size_t b = 0; b < sizeof order; ++b) bytes[b] = next();
      if (i % 2 == 0) {
        // Each remainder reaches one above the capacity (31 for a text of 30, 11 for one of 10),
        // so the cut is tried right at its edge as well as with the random lengths of odd orders.
        order.description.length = next() % 32;
        order.frequency.length = next() % 12;
        order.lastRunDate.length = next() % 8;
        order.lastRunTime.length = next() % 8;
        order.nextRunDate.length = next() % 8;
        order.nextRunTime.length = next() % 8;
        order.commandPath.length = next() % 41;
      }
      // The wide pass finds the word by a bit for each starting place. At place 5 it counts for
      // length 9, whose valid mask (1 << 6) - 1 = 63 includes bit 5, but not for length 8, whose
      // mask is 31.
      if (i % 3 == 0) std::memcpy(order.frequency.text + next() % 7, "HOUR", 4);
      JobRecord fresh;
      // The target is filled with a value that changes from order to order. A byte that
      // ConvertNext left unwritten, or took from the target instead of its own buffer, would then
      // differ from the plain result.
      std::memset(static_cast<void*>(&fresh), i & 0xFF, sizeof fresh);
      ConvertNext(converter, order, fresh);
      ConvertPlainly(order, plain);
      ASSERT_EQ(Image(&fresh, sizeof fresh), Image(&plain, sizeof plain)) << "order " << i;
    }
  }
}

// ---- A whole run on the scripted platform ---------------------------------

class Transfer : public ::testing::Test {
 protected:
  ScriptedPlatform p;
  // Tests of this fixture run with QUIRN naming the temporary folder unless they change it. Those
  // that make a platform of their own have to set it themselves.
  void SetUp() override { p.environment["QUIRN"] = p.folder; }
  void Orders(const std::vector<OrderRecord>& orders) {
    p.WriteHostFile("ORDERS.CMD", OrdersFile(orders));
  }
};

TEST_F(Transfer, ReplacesTheScheduleWithOneJobPerOrderInOrder) {
  // Four old jobs against two orders: the new file is shorter, so any old record left after the
  // new ones would raise the count.
  p.WriteHostFile("JOBS.CMD", OldSchedule() + OldSchedule());
  // "Zeta" stands before "Alpha" to show that jobs keep the order of the file and are not sorted
  // by name.
  Orders({MakeOrder("Zeta", "HOURLY", 127), MakeOrder("Alpha", "DAILY", 65)});
  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(p.out, kWriting + kDone);
  EXPECT_EQ(p.err, "");
  std::vector<JobRecord> jobs = Jobs(p.ReadHostFile("JOBS.CMD"));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].description.Str(), "Zeta");
  EXPECT_EQ(jobs[0].startTime.Str(), "0000");
  EXPECT_EQ(jobs[0].dayMask, 31);
  EXPECT_EQ(jobs[1].description.Str(), "Alpha");
  EXPECT_EQ(jobs[1].endTime.Str(), "    ");
  EXPECT_EQ(jobs[1].dayMask, 65);
  EXPECT_EQ(Names(p.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
}

TEST_F(Transfer, TheReusedBufferKeepsTheTailsOfEarlierValues) {
  // A short, a long and again a short order. The second fills the description and frequency whole,
  // so the third shows which of its bytes remain behind the new texts.
  Orders({MakeOrder("AB", "DAILY", 1, "C:\\A.BAT"),
          MakeOrder("123456789012345678901234567890", "1234 HOURS", 2, "C:\\LONGER\\PATH.BAT"),
          MakeOrder("short", "DAILY", 4, "C:\\B.BAT")});
  ASSERT_EQ(RunProgram(p), 0);
  std::vector<JobRecord> jobs = Jobs(p.ReadHostFile("JOBS.CMD"));
  ASSERT_EQ(jobs.size(), 3u);
  // Takes the field's whole capacity, where Str() would stop at the length and hide the tail.
  auto field = [](const auto& s) { return Image(s.text, sizeof s.text); };

  // Before the first order the buffer is zero.
  EXPECT_EQ(field(jobs[0].description), "AB" + std::string(28, '\0'));
  EXPECT_EQ(field(jobs[0].frequency), "DAILY" + std::string(5, '\0'));

  EXPECT_EQ(jobs[2].description.length, 5);
  EXPECT_EQ(field(jobs[2].description),
            "short" + std::string("123456789012345678901234567890").substr(5));
  // "DAILY" overwrites the first five characters of "1234 HOURS" and leaves "HOURS" behind it. The
  // stored length is 5, so the window rule does not see that word.
  EXPECT_EQ(field(jobs[2].frequency), "DAILYHOURS");
  EXPECT_EQ(jobs[2].commandPath.Str(), "C:\\B.BAT");
  // The new path has 8 characters and covers "C:\LONGE"; the other 10 of the earlier path,
  // "R\PATH.BAT", stay.
  EXPECT_EQ(field(jobs[2].commandPath).substr(0, 18), "C:\\B.BATR\\PATH.BAT");
  // Neither the hourly window of the second job nor the "HOUR" left in the
  // frequency's tail carries over.
  EXPECT_EQ(jobs[2].startTime.Str(), "    ");
  EXPECT_EQ(jobs[2].dayMask, 4);
  EXPECT_EQ(jobs[2].carriageReturn, 13);
  EXPECT_EQ(jobs[2].lineFeed, 10);
}

TEST_F(Transfer, AnEmptyOrdersFileEmptiesTheSchedule) {
  p.WriteHostFile("JOBS.CMD", OldSchedule());
  // The first read finds the end of the file, so no job is written, yet the run still commits. An
  // empty orders file is a valid order to empty the schedule, unlike a missing one.
  p.WriteHostFile("ORDERS.CMD", "");
  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(p.out, kWriting + kDone);
  EXPECT_TRUE(p.HostFileExists("JOBS.CMD"));
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), "");
}

TEST_F(Transfer, SetsNoLimitOnTheNumberOfOrders) {
  std::vector<OrderRecord> orders;
  // 130 is two more than the 128 jobs that the editor's table holds, as
  // JobsBeyondTheEditorsTableAreKeptByIt shows. The transfer handles one order at a time and needs
  // no such table.
  for (int i = 0; i < 130; ++i) orders.push_back(MakeOrder("JOB " + std::to_string(i), "DAILY"));
  Orders(orders);
  ASSERT_EQ(RunProgram(p), 0);
  std::vector<JobRecord> jobs = Jobs(p.ReadHostFile("JOBS.CMD"));
  ASSERT_EQ(jobs.size(), 130u);
  EXPECT_EQ(jobs[129].description.Str(), "JOB 129");
}

TEST_F(Transfer, ClearsTheScreenOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    ScriptedPlatform q;
    q.stdoutTerminal = terminal;
    q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY")}));
    EXPECT_EQ(RunProgram(q), 0);
    // The clear sequence comes first, ahead of the "Writing" message. Output sent to a file or
    // pipe has to be free of it.
    EXPECT_EQ(q.out, (terminal ? kClear : "") + kWriting + kDone) << terminal;
  }
}

TEST_F(Transfer, HomeFolderFromQuirnElseTheCurrentFolder) {
  std::filesystem::create_directory(p.PathOf("HOME"));
  // Both folders have orders, with different descriptions, so the result tells which ORDERS.CMD
  // was read and not only where JOBS.CMD went.
  p.WriteHostFile("HOME/ORDERS.CMD", OrdersFile({MakeOrder("IN HOME", "DAILY")}));
  p.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("IN CURRENT", "DAILY")}));

  // The folder bare, with either kind of separator at its end, then an empty value and none at
  // all; the last two both mean the current folder.
  const std::optional<std::string> settings[] = {p.PathOf("HOME"), p.PathOf("HOME") + "\\",
                                                 p.PathOf("HOME") + "/", "", std::nullopt};
  for (const auto& quirn : settings) {
    // Removes the results of the round before, so that a file found below was made by this one.
    // Removing a name that does not exist is no error here.
    std::filesystem::remove(p.PathOf("HOME/JOBS.CMD"));
    std::filesystem::remove(p.PathOf("JOBS.CMD"));
    // Erased first, so that nullopt leaves QUIRN truly unset instead of at the last round's value.
    p.environment.erase("QUIRN");
    if (quirn) p.environment["QUIRN"] = *quirn;
    bool inHome = quirn && !quirn->empty();
    ASSERT_EQ(RunProgram(p), 0) << quirn.value_or("(unset)");
    std::string where = inHome ? "HOME/JOBS.CMD" : "JOBS.CMD";
    std::vector<JobRecord> jobs = Jobs(p.ReadHostFile(where));
    ASSERT_EQ(jobs.size(), 1u) << quirn.value_or("(unset)");
    EXPECT_EQ(jobs[0].description.Str(), inHome ? "IN HOME" : "IN CURRENT");
    EXPECT_FALSE(p.HostFileExists(inHome ? "JOBS.CMD" : "HOME/JOBS.CMD"));
  }
}

TEST_F(Transfer, OrdersThatCannotBeOpenedLeaveTheScheduleAlone) {
  struct Setup {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and are given the platform
    // whose folder they prepare.
    void (*make)(ScriptedPlatform&);
    bool quirnSet;
    std::string reason;  // after "ordxfer: FOLDER/ORDERS.CMD: "
  };
  const Setup setups[] = {
      {"missing", [](ScriptedPlatform&) {}, true, "No such file or directory"},
      {"missing, QUIRN unset", [](ScriptedPlatform&) {}, false,
       "No such file or directory; QUIRN is not set, so the current folder is used: set QUIRN to "
       "the folder of the schedule"},
      {"read-only",
       [](ScriptedPlatform& q) {
         q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY")}));
         ::chmod(q.PathOf("ORDERS.CMD").c_str(), 0444);
       },
       true,
       "is read-only; ordxfer opens it for reading and writing: chmod u+w {dir}/ORDERS.CMD makes "
       "it writable"},
  };
  for (const Setup& s : setups) {
    ScriptedPlatform q;
    // The hint about QUIRN is added only where the file is missing and QUIRN is unset or empty, so
    // the two "missing" cases differ in this setting alone.
    if (s.quirnSet) q.environment["QUIRN"] = q.folder;
    s.make(q);
    q.WriteHostFile("JOBS.CMD", OldSchedule());
    EXPECT_EQ(RunProgram(q), 1) << s.what;
    std::string reason = s.reason;
    // The temporary folder is known only once the platform exists, so the expected text carries a
    // placeholder until here.
    if (std::size_t at = reason.find("{dir}"); at != std::string::npos)
      reason.replace(at, 5, q.folder);
    EXPECT_EQ(q.err, "\nORDERS.CMD file not found....\n\nordxfer: " + q.PathOf("ORDERS.CMD") +
                         ": " + reason + "\n")
        << s.what;
    // Nothing is said on stdout, because the "Writing" message comes only after the orders are
    // open and the new job file is begun.
    EXPECT_EQ(q.out, "") << s.what;
    EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule()) << s.what;
  }
}

// A name that is there but no file cannot be opened either: the DOS text,
// then the line that tells it for what it is, never as missing.
TEST_F(Transfer, OrdersThatAreNoFileAreToldForWhatTheyAre) {
  const struct {
    const char* what;
    void (*make)(ScriptedPlatform&);
    const char* reason;
  } setups[] = {
      {"a folder",
       [](ScriptedPlatform& q) { std::filesystem::create_directory(q.PathOf("ORDERS.CMD")); },
       "is a folder, not a file"},
      {"a FIFO", [](ScriptedPlatform& q) { ::mkfifo(q.PathOf("ORDERS.CMD").c_str(), 0600); },
       "is a FIFO, not a file"},
      {"a device",
       [](ScriptedPlatform& q) {
         // A link to a device, as making a device node takes privileges. /dev/zero has no end, so
         // a run that began to read it would go on making jobs; it has to be refused at the
         // opening.
         std::filesystem::create_symlink("/dev/zero", q.PathOf("ORDERS.CMD"));
       },
       "is a device, not a file"},
  };
  for (const auto& s : setups) {
    ScriptedPlatform q;
    q.environment["QUIRN"] = q.folder;
    s.make(q);
    q.WriteHostFile("JOBS.CMD", OldSchedule());
    EXPECT_EQ(RunProgram(q), 1) << s.what;
    EXPECT_EQ(q.err, "\nORDERS.CMD file not found....\n\nordxfer: " + q.PathOf("ORDERS.CMD") +
                         ": " + s.reason + "\n")
        << s.what;
    EXPECT_EQ(q.out, "") << s.what;
    EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule()) << s.what;
  }
}

TEST_F(Transfer, NoOrdersAndNoScheduleCreatesNothing) {
  EXPECT_EQ(RunProgram(p), 1);
  // The orders are opened before the new job file is begun, so a failure there leaves neither a
  // JOBS.CMD nor a temporary file.
  EXPECT_EQ(Names(p.folder), std::vector<std::string>{});
}

TEST_F(Transfer, HelpAndVersionTouchNoFile) {
  // The last case has a stray word in front: help is looked for among the words before a stray one
  // is refused, so it ends with code 0 and not 2.
  const std::vector<std::string> commands[] = {{"--help"}, {"--version"}, {"extra", "--help"}};
  for (const auto& words : commands) {
    for (bool withFiles : {false, true}) {
      ScriptedPlatform q;
      q.environment["QUIRN"] = q.folder;
      if (withFiles) {
        q.WriteHostFile("JOBS.CMD", OldSchedule());
        q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("NEW", "DAILY")}));
      }
      EXPECT_EQ(RunProgram(q, words), 0) << words.back();
      EXPECT_NE(q.out, "") << words.back();
      // "Writing" would mean that a transfer had started besides the answer.
      EXPECT_EQ(q.out.find("Writing"), std::string::npos);
      EXPECT_EQ(q.err, "");
      if (withFiles) {
        EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule());
        EXPECT_EQ(Names(q.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
      } else {
        EXPECT_EQ(Names(q.folder), std::vector<std::string>{});
      }
    }
  }
}

// A run replaces the schedule whole: a stray word or a mistyped option
// stops it before anything is touched.
TEST_F(Transfer, OtherWordsAreRefusedAndTouchNothing) {
  // Option words and other words are refused by separate calls in RunOrdxfer. Both must end with
  // code 2 and show the usage line.
  const std::vector<std::string> commands[] = {{"-x", "anything"}, {"anything"}, {"-"}};
  for (const auto& words : commands) {
    ScriptedPlatform q;
    q.environment["QUIRN"] = q.folder;
    q.WriteHostFile("JOBS.CMD", OldSchedule());
    q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("NEW", "DAILY")}));
    EXPECT_EQ(RunProgram(q, words), 2) << words.front();
    EXPECT_EQ(q.out, "") << words.front();
    EXPECT_NE(q.err.find("Usage: ordxfer"), std::string::npos) << q.err;
    EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule());
    EXPECT_EQ(Names(q.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
  }
}

// A failed write at any record: the old schedule stays whole, nothing is
// left behind, and the run ends with the run-time error report.
TEST_F(Transfer, AFailedWriteLeavesTheOldScheduleWhole) {
  struct BudgetCase {
    // How many bytes of file output the platform accepts before writes fail. Console output does
    // not draw on it: even with 0 the "Writing" message is expected in full.
    long budget;
    int code;
  };
  // Three jobs make 369 bytes. A budget of 173 takes the first and 50 bytes of the second, a short
  // write, told as 101. A budget of 246 ends exactly between records, so the third gets nothing in
  // and the system's own ENOSPC is told.
  const BudgetCase cases[] = {
      {0, ENOSPC},                                         // the first record fails
      {static_cast<long>(sizeof(JobRecord)) + 50, 101},    // the second goes in short
      {2 * static_cast<long>(sizeof(JobRecord)), ENOSPC},  // the last record fails
  };
  for (const BudgetCase& c : cases) {
    ScriptedPlatform q;
    q.environment["QUIRN"] = q.folder;
    q.WriteHostFile("JOBS.CMD", OldSchedule());
    q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY"), MakeOrder("B", "DAILY"),
                                              MakeOrder("C", "DAILY")}));
    q.writeBudget = c.budget;
    EXPECT_EQ(RunProgram(q), c.code) << c.budget;
    // The "Writing" message without "Transfer done", which is said only after the new file has
    // replaced the old.
    EXPECT_EQ(q.out, kWriting) << c.budget;
    EXPECT_EQ(q.err.rfind("Runtime error " + std::to_string(c.code) + " at ", 0), 0u) << q.err;
    EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule()) << c.budget;
    EXPECT_EQ(Names(q.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"})) << c.budget;
  }
}

// Jobs are written many at a time: a disk that fills in the middle of a
// large run, in a later write and not only the first, is told as the record
// it hit would have told it, and the old schedule stays whole.
TEST_F(Transfer, AWriteThatFailsInTheMiddleOfALargeRunLeavesTheOldScheduleWhole) {
  const long record = static_cast<long>(sizeof(JobRecord));
  // Rounded down to whole records, so a buffer's worth of jobs may end some bytes before
  // kRecordBufferBytes.
  const long perBuffer = static_cast<long>(kRecordBufferBytes) / record;
  const int count = static_cast<int>(2 * perBuffer + 1000);  // three buffers
  const long last = count - 1;
  std::vector<OrderRecord> many;
  for (int i = 0; i < count; ++i) many.push_back(MakeOrder("JOB " + std::to_string(i), "DAILY"));
  struct BudgetCase {
    long budget;
    int code;
  };
  // What decides the code is whether the budget ends between two records (ENOSPC) or inside one
  // (101). The third case therefore holds only while kRecordBufferBytes is no multiple of 123;
  // otherwise it would equal the fourth and give ENOSPC.
  const BudgetCase cases[] = {
      {(perBuffer + 100) * record, ENOSPC},          // a record of the second buffer fails whole
      {(perBuffer + 100) * record + 7, 101},         // or goes in short
      {static_cast<long>(kRecordBufferBytes), 101},  // at the buffer's size, inside a record
      {perBuffer * record, ENOSPC},                  // where the first buffer of whole records ends
      {last * record, ENOSPC},                       // the last record, at the final flush
      {last * record + 122, 101},                    // the last record short by one byte
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.budget);
    ScriptedPlatform q;
    q.environment["QUIRN"] = q.folder;
    q.WriteHostFile("JOBS.CMD", OldSchedule());
    q.WriteHostFile("ORDERS.CMD", OrdersFile(many));
    q.writeBudget = c.budget;
    EXPECT_EQ(RunProgram(q), c.code);
    EXPECT_EQ(q.out, kWriting);
    // The report names the same place for a write refused whole and a short one, and nothing may
    // follow it on stderr.
    EXPECT_EQ(q.err, "Runtime error " + std::to_string(c.code) + " at JOBS.CMD write.\n");
    EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule());
    EXPECT_EQ(Names(q.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
  }
}

TEST_F(Transfer, ALargeTransferGivesEveryJobInOrder) {
  std::vector<OrderRecord> many;
  for (int i = 0; i < 2500; ++i) {
    // Every third order is hourly, so the window is switched on and off throughout, and "DAILY"
    // after "HOURLY" leaves a "Y" behind it in the frequency field.
    many.push_back(MakeOrder("JOB " + std::to_string(i), i % 3 ? "DAILY" : "HOURLY"));
  }
  Orders(many);
  ASSERT_EQ(RunProgram(p), 0) << p.err;
  const std::string jobs = p.ReadHostFile("JOBS.CMD");
  ASSERT_EQ(jobs.size(), many.size() * sizeof(JobRecord));
  JobRecord job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);
  for (std::size_t i = 0; i < many.size(); ++i) {
    // The job is kept from one order to the next on purpose: ConvertOrder then builds the same
    // tails as the run, and the records can be compared byte for byte.
    ConvertOrder(many[i], job);
    ASSERT_EQ(std::memcmp(jobs.data() + i * sizeof(JobRecord), &job, sizeof job), 0) << "job " << i;
  }
}

TEST_F(Transfer, AScheduleThatCannotBeCreatedIsReportedBeforeAnyMessage) {
  p.WriteHostFile("JOBS.CMD", OldSchedule());
  Orders({MakeOrder("A", "DAILY")});
  // Makes the creation of the new file fail. This comes before the "Writing" message, so stdout
  // stays empty, and the error number becomes the exit code.
  p.createError = ENOSPC;
  EXPECT_EQ(RunProgram(p), ENOSPC);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.rfind("Runtime error " + std::to_string(ENOSPC) + " at ", 0), 0u) << p.err;
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), OldSchedule());
}

TEST_F(Transfer, AReadOnlyScheduleIsNotReplaced) {
  p.WriteHostFile("JOBS.CMD", OldSchedule());
  ::chmod(p.PathOf("JOBS.CMD").c_str(), 0444);
  Orders({MakeOrder("A", "DAILY")});
  // The refusal has to come from the program's own check, as a rename over a read-only file needs
  // only write permission on the folder.
  EXPECT_EQ(RunProgram(p), EACCES);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.ReadHostFile("JOBS.CMD"), OldSchedule());
  struct stat st;
  ASSERT_EQ(::stat(p.PathOf("JOBS.CMD").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(Names(p.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
}

TEST_F(Transfer, TheReplacedScheduleKeepsItsPermissionBits) {
  p.WriteHostFile("JOBS.CMD", OldSchedule());
  ::chmod(p.PathOf("JOBS.CMD").c_str(), 0640);
  Orders({MakeOrder("A", "DAILY")});
  ASSERT_EQ(RunProgram(p), 0);
  struct stat st;
  ASSERT_EQ(::stat(p.PathOf("JOBS.CMD").c_str(), &st), 0);
  // The new schedule is another file renamed over the old one, so the old file's mode has to be
  // carried across; without that it would have the mode it was created with.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Transfer, APartialLastOrderIsReportedAndNotConverted) {
  struct PartialCase {
    std::size_t wholeOrders;
    std::size_t leftOver;
  };
  // A fragment after whole orders, a single byte with no order before it, and 112 bytes, one short
  // of an order.
  const PartialCase cases[] = {{2, 57}, {0, 1}, {1, 112}};
  for (const PartialCase& c : cases) {
    ScriptedPlatform q;
    q.environment["QUIRN"] = q.folder;
    std::vector<OrderRecord> orders;
    for (std::size_t i = 0; i < c.wholeOrders; ++i) orders.push_back(MakeOrder("WHOLE", "DAILY"));
    // Differs from the whole orders in description, frequency and mask, so a job made from the
    // fragment would be seen.
    OrderRecord tail = MakeOrder("TAIL", "HOURLY", 127);
    q.WriteHostFile("ORDERS.CMD", OrdersFile(orders) + Image(&tail, c.leftOver));
    // A fragment is reported but is no failure: the whole orders are still converted and the run
    // ends with code 0.
    EXPECT_EQ(RunProgram(q), 0) << c.leftOver;
    EXPECT_EQ(q.out, kWriting + kDone) << c.leftOver;
    EXPECT_NE(q.err.find(std::to_string(c.leftOver) + " bytes left over"), std::string::npos)
        << q.err;
    std::vector<JobRecord> jobs = Jobs(q.ReadHostFile("JOBS.CMD"));
    ASSERT_EQ(jobs.size(), c.wholeOrders) << c.leftOver;
    for (const JobRecord& job : jobs) EXPECT_EQ(job.description.Str(), "WHOLE");
  }
}

TEST_F(Transfer, AFailingConsoleEndsWithTheErrorReportAndTheOldSchedule) {
  // A console that takes nothing, like a closed standard output.
  struct ClosedOut : ScriptedPlatform {
    // The returned number is the error itself, which PutOut turns into the end of the run. It
    // strikes at the "Writing" message, when the new job file has already been begun, so the
    // folder check below also shows that this file is removed.
    int WriteOut(std::string_view) override { return EBADF; }
  } q;
  q.environment["QUIRN"] = q.folder;
  q.WriteHostFile("JOBS.CMD", OldSchedule());
  q.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY")}));
  EXPECT_EQ(RunProgram(q), EBADF);
  EXPECT_EQ(q.ReadHostFile("JOBS.CMD"), OldSchedule());
  EXPECT_EQ(Names(q.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
}

// ---- The schedule it writes, read back by the editor ---------------------------

TEST_F(Transfer, TheEditorLoadsTheJobsItWrites) {
  Orders({MakeOrder("123456789012345678901234567890", "1234 HOURS", 127),
          MakeOrder("Backup", "DAILY", 65, "C:\\BATCH\\BACKUP.BAT"), MakeOrder("", "", 0, "")});
  ASSERT_EQ(RunProgram(p), 0);
  const std::string file = p.ReadHostFile("JOBS.CMD");

  EditorState e(p);
  e.homeDir = MakeHomeDir(p.folder);
  LoadJobs(e);
  EXPECT_EQ(e.loadError, 0);
  // The third order is empty in all its texts and still counts as a job.
  ASSERT_EQ(e.jobs.jobCount, 3);
  // Slots are counted from 1 and file records from 0, so slot n is compared with the 123 bytes at
  // (n - 1) * 123.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Image(&e.jobs.slots[n], sizeof(JobRecord)),
              file.substr((n - 1) * sizeof(JobRecord), sizeof(JobRecord)))
        << "job " << n;
  }
  EXPECT_EQ(e.jobs.slots[1].startTime.Str(), "0000");
  EXPECT_EQ(e.jobs.slots[2].commandPath.Str(), "C:\\BATCH\\BACKUP.BAT");
  // Done after the slots were compared, which relies on the order of the file.
  BuildDescriptionList(e);
  SortJobs(e);
  // Descriptions are padded with spaces to 30 characters. A space sorts before the digits and
  // these before capital letters, hence the empty one, then "1234...", then "Backup".
  EXPECT_EQ(e.jobs.descriptionList[1].Str(), std::string(30, ' ')) << "the empty description first";
  EXPECT_EQ(e.jobs.descriptionList[2].Str(), "123456789012345678901234567890");
  EXPECT_EQ(e.jobs.descriptionList[3].Str(), "Backup" + std::string(24, ' '));
}

TEST_F(Transfer, JobsBeyondTheEditorsTableAreKeptByIt) {
  std::vector<OrderRecord> orders;
  for (int i = 0; i < 130; ++i) orders.push_back(MakeOrder("JOB " + std::to_string(i), "DAILY"));
  Orders(orders);
  ASSERT_EQ(RunProgram(p), 0);
  const std::string file = p.ReadHostFile("JOBS.CMD");

  EditorState e(p);
  e.homeDir = MakeHomeDir(p.folder);
  LoadJobs(e);
  EXPECT_EQ(e.loadError, 0);
  EXPECT_EQ(e.jobs.jobCount, 128);
  // Slots count from 1 and the names from 0, so the last slot holds "JOB 127". "JOB 128" and "JOB
  // 129" go to the overflow, the 246 bytes from offset 15744 on, and must stay byte for byte.
  EXPECT_EQ(e.jobs.slots[128].description.Str(), "JOB 127");
  EXPECT_EQ(e.jobs.overflowRecords, file.substr(128 * sizeof(JobRecord)));
}

// ---- The program on real files ----------------------------------------------

using testing::ProcessResult;

// Runs ordxfer in `folder` with QUIRN as given (unset when nullopt); a file
// size limit above 0 makes writes beyond it fail as on a full disk.
ProcessResult RunOrdxferProgram(const std::string& folder, std::vector<std::string> words,
                                std::optional<std::string> quirn, long fileSizeLimit = 0) {
  // Unlike RunProgram, this starts the built program as a process of its own, so its actual output
  // streams, environment and exit code are tested.
  return testing::RunProcess({.program = testing::QuirnProgram("ordxfer"),
                              .args = std::move(words),
                              .folder = folder,
                              .environment = {{"QUIRN", std::move(quirn)}},
                              .fileSizeLimit = fileSizeLimit});
}

class OrdxferProgram : public ::testing::Test {
 protected:
  ScriptedPlatform files;  // only for its temporary folder
};

TEST_F(OrdxferProgram, TransfersInTheCurrentFolderWhenQuirnIsUnset) {
  files.WriteHostFile("JOBS.CMD", OldSchedule());
  files.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "4 HOURS", 9)}));
  ProcessResult r = RunOrdxferProgram(files.folder, {}, std::nullopt);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kWriting + kDone) << "no clear sequence when stdout is a file";
  EXPECT_EQ(r.err, "");
  std::vector<JobRecord> jobs = Jobs(files.ReadHostFile("JOBS.CMD"));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].startTime.Str(), "0000");
  EXPECT_EQ(jobs[0].endTime.Str(), "2359");
  EXPECT_EQ(jobs[0].dayMask, 31);
}

TEST_F(OrdxferProgram, TakesTheHomeFolderFromQuirn) {
  std::filesystem::create_directory(files.PathOf("Home"));
  files.WriteHostFile("Home/ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY")}));
  // A relative name, resolved against the folder the process is started in, where the other tests
  // give QUIRN a full path.
  ProcessResult r = RunOrdxferProgram(files.folder, {}, "Home");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Jobs(files.ReadHostFile("Home/JOBS.CMD")).size(), 1u);
  EXPECT_FALSE(files.HostFileExists("JOBS.CMD"));
}

TEST_F(OrdxferProgram, MissingOrdersEndWithCodeOneOnStderr) {
  files.WriteHostFile("JOBS.CMD", OldSchedule());
  ProcessResult r = RunOrdxferProgram(files.folder, {}, files.folder);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nORDERS.CMD file not found....\n\nordxfer: " + files.PathOf("ORDERS.CMD") +
                       ": No such file or directory\n");
  EXPECT_EQ(files.ReadHostFile("JOBS.CMD"), OldSchedule());
}

TEST_F(OrdxferProgram, HelpTouchesNoFile) {
  files.WriteHostFile("JOBS.CMD", OldSchedule());
  // An empty orders file would make a real transfer empty the schedule, so an unchanged JOBS.CMD
  // proves that none took place.
  files.WriteHostFile("ORDERS.CMD", "");
  for (const char* word : {"--help", "--version"}) {
    ProcessResult r = RunOrdxferProgram(files.folder, {word}, files.folder);
    EXPECT_EQ(r.code, 0) << word;
    EXPECT_NE(r.out, "") << word;
    EXPECT_EQ(r.err, "") << word;
    EXPECT_EQ(files.ReadHostFile("JOBS.CMD"), OldSchedule()) << word;
  }
}

TEST_F(OrdxferProgram, AFullDiskLeavesTheOldScheduleWhole) {
  files.WriteHostFile("JOBS.CMD", OldSchedule() + OldSchedule());
  files.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY"), MakeOrder("B", "DAILY"),
                                                MakeOrder("C", "DAILY")}));
  ProcessResult r =
      RunOrdxferProgram(files.folder, {}, files.folder, static_cast<long>(sizeof(JobRecord)) + 40);
  // The limit of 163 bytes takes one job and 40 bytes of the next. Which code results is left
  // open; the report must name the same number that the process ends with.
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, kWriting);
  EXPECT_EQ(r.err.rfind("Runtime error " + std::to_string(r.code) + " at ", 0), 0u) << r.err;
  EXPECT_EQ(files.ReadHostFile("JOBS.CMD"), OldSchedule() + OldSchedule());
  EXPECT_EQ(Names(files.folder), (std::vector<std::string>{"JOBS.CMD", "ORDERS.CMD"}));
}

TEST_F(OrdxferProgram, APartialLastOrderIsReportedOnStderr) {
  OrderRecord tail = MakeOrder("TAIL", "DAILY");
  files.WriteHostFile("ORDERS.CMD", OrdersFile({MakeOrder("A", "DAILY")}) + Image(&tail, 40));
  ProcessResult r = RunOrdxferProgram(files.folder, {}, files.folder);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kWriting + kDone);
  // The whole of stderr is this one line, with no DOS message beside it, and the code stays 0.
  EXPECT_EQ(r.err, "ordxfer: " + files.PathOf("ORDERS.CMD") +
                       ": 40 bytes left over after the last whole order, not converted\n");
  EXPECT_EQ(Jobs(files.ReadHostFile("JOBS.CMD")).size(), 1u);
}

}  // namespace
}  // namespace quirn

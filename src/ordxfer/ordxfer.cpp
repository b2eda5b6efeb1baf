#include "ordxfer/ordxfer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/frequency.h"
#include "platform/home_dir.h"
#include "platform/version.h"

namespace quirn {

namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr int kShortWrite = 101;

constexpr std::string_view kHelpText =
    "Usage: ordxfer\n"
    "Rebuilds JOBS.CMD from the job orders in ORDERS.CMD, both in the folder\n"
    "that QUIRN names (the current folder when QUIRN is unset or empty).\n"
    "Every job of the old JOBS.CMD is replaced.\n";

// One run's open files: ORDERS.CMD, and the new JOBS.CMD being written
// under a temporary name until it replaces the old one.
struct Transfer {
  Platform& platform;
  FileHandle orders = kNoFile;
  JobFileWrite jobs;
  explicit Transfer(Platform& p) : platform(p) {}
};

// The run-time error report. The old JOBS.CMD stays as it was: the new one
// is thrown away before the program ends.
[[noreturn]] void Fail(Transfer& t, int number, std::string_view location) {
  AbandonJobFileWrite(t.jobs);
  if (t.orders != kNoFile) t.platform.CloseFile(t.orders);
  t.orders = kNoFile;
  t.platform.RuntimeError(number, location);
}

void Say(Transfer& t, std::string_view message) {
  std::string text = "\n";
  text += message;
  text += "\n\n";
  int error = t.platform.WriteOut(text);
  if (error != 0) Fail(t, error, "console write");
}

// ORDERS.CMD opens for reading and writing, so a read-only one is missing.
bool OpenOrders(Platform& platform, const std::string& path, FileHandle& handle) {
  return platform.OpenExisting(path, handle) == 0;
}

}  // namespace

void ConvertOrder(const OrderRecord& order, JobRecord& job) {
  job.description.Assign(order.description.View());
  job.frequency.Assign(order.frequency.View());
  job.startTime.Assign("    ");
  job.endTime.Assign("    ");
  job.dayMask = order.dayMask;
  if (RunsAllDay(job.frequency.View())) {
    job.startTime.Assign(kAllDayWindowStart);
    job.endTime.Assign(kAllDayWindowEnd);
    job.dayMask = kMondayToFriday;
  }
  job.lastRunDate.Assign(order.lastRunDate.View());
  job.lastRunTime.Assign(order.lastRunTime.View());
  job.nextRunDate.Assign(order.nextRunDate.View());
  job.nextRunTime.Assign(order.nextRunTime.View());
  job.commandPath.Assign(order.commandPath.View());
  job.carriageReturn = 13;
  job.lineFeed = 10;
}

int RunOrdxfer(Platform& platform, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--help" || word == "--version") {
      std::string text = word == "--help" ? std::string(kHelpText)
                                          : "ordxfer (QUIRN) " QUIRN_VERSION "\n";
      int error = platform.WriteOut(text);
      if (error != 0) platform.RuntimeError(error, "console write");
      return 0;
    }
  }

  Transfer t(platform);
  if (platform.StdoutIsTerminal()) {
    int error = platform.WriteOut(kClearScreen);
    if (error != 0) Fail(t, error, "console write");
  }

  std::string home = MakeHomeDir(platform.GetEnv("QUIRN"));
  if (!OpenOrders(platform, home + "ORDERS.CMD", t.orders)) {
    int error = platform.WriteErr("\nORDERS.CMD file not found....\n\n");
    if (error != 0) Fail(t, error, "console write");
    return 1;
  }

  // The new schedule is written beside the old one and renamed over it only
  // when complete, so a failure at any point leaves the old JOBS.CMD whole.
  // A read-only JOBS.CMD is refused here and stays as it is.
  int error = BeginJobFileWrite(platform, home + "JOBS.CMD", t.jobs);
  if (error != 0) Fail(t, error, "JOBS.CMD create");

  Say(t, "Writing JOBS.CMD file ....");

  OrderRecord order;
  JobRecord job;
  std::memset(static_cast<void*>(&job), 0, sizeof job);  // what the first job's field tails show
  for (;;) {
    long got = platform.ReadFile(t.orders, &order, sizeof order);
    if (got < 0) Fail(t, static_cast<int>(-got), "ORDERS.CMD read");
    if (got == 0) break;
    if (got < static_cast<long>(sizeof order)) {
      // A fragment at the end makes no order: converting it would mix its
      // bytes with the previous order's. Report it and keep the whole ones.
      error = platform.WriteErr("\nORDERS.CMD: " + std::to_string(got) +
                                " bytes left over after the last whole order, not converted.\n\n");
      if (error != 0) Fail(t, error, "console write");
      break;
    }
    ConvertOrder(order, job);
    long put = WriteJobRecord(t.jobs, job);
    if (put < 0) Fail(t, static_cast<int>(-put), "JOBS.CMD write");
    if (put < static_cast<long>(sizeof job)) Fail(t, kShortWrite, "JOBS.CMD write");
  }

  error = platform.CloseFile(t.orders);
  t.orders = kNoFile;
  if (error != 0) Fail(t, error, "ORDERS.CMD close");
  error = CommitJobFileWrite(t.jobs);
  if (error != 0) Fail(t, error, "JOBS.CMD close");

  Say(t, "Transfer done ....");
  return 0;
}

}  // namespace quirn

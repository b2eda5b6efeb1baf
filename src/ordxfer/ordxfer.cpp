#include "ordxfer/ordxfer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "cli/command_line.h"
#include "cli/home_dir.h"
#include "cli/program_report.h"
#include "hostfs/file_hold.h"
#include "hostfs/record_stream.h"
#include "schedule/frequency.h"

namespace quirn {

namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr int kShortWrite = 101;

constexpr std::string_view kProgram = "ordxfer";
constexpr std::string_view kUsage = "Usage: ordxfer";
constexpr std::string_view kSynopses[] = {""};

std::string HelpText() {
  return FormatHelp({.program = kProgram,
                     .synopses = kSynopses,
                     .summary = "Rebuilds JOBS.CMD from the job orders in ORDERS.CMD, both in the "
                                "folder\nthat QUIRN names (the current folder when QUIRN is unset "
                                "or empty).\nEvery job of the old JOBS.CMD is replaced.\n",
                     .items = {},
                     .notes = {}});
}

// What to do where QUIRN does not say where the files are.
std::string_view QuirnHint(Platform& platform) {
  const std::optional<std::string> quirn = platform.GetEnv("QUIRN");
  if (quirn && !quirn->empty()) return {};
  return "QUIRN is not set, so the current folder is used: set QUIRN to the folder of the schedule";
}

// The location of a failed console write in the run-time error report.
constexpr std::string_view kConsoleWrite = "console write";

void Say(Platform& platform, std::string_view message) {
  std::string text = "\n";
  text += message;
  text += "\n\n";
  PutOut(platform, text, kConsoleWrite);
}

// ORDERS.CMD opens for reading and writing, so a read-only one is missing.
int OpenOrders(OwnedFile& orders, const std::string& path) { return orders.OpenExisting(path); }

constexpr std::string_view kOrdersNotFound = "\nORDERS.CMD file not found....";

// JOBS.CMD that cannot be created or closed, a name refused for what it is
// included (a folder, a link of another user): the run-time error report
// with the system's code, then "ordxfer: PATH: REASON".
[[noreturn]] void StopAtJobFile(Platform& platform, const std::string& jobsPath, int error,
                                std::string_view location) {
  StopWithReason(
      platform, error, location,
      {.program = kProgram, .dosName = jobsPath, .error = error, .use = FileUse::kCreate});
}

// A window of 64 bytes from kFirstBytes + 64 - n has 0xFF in its first n
// bytes and 0 in the rest: the mask of a text of length n.
struct FirstBytesTable {
  std::uint8_t bytes[128];
  constexpr FirstBytesTable() : bytes() {
    for (int i = 0; i < 64; ++i) bytes[i] = 0xFF;
  }
};
constexpr FirstBytesTable kFirstBytes;

// An unsigned integer of `Bytes` bytes.
template <std::size_t Bytes>
using WordOf = std::conditional_t<
    Bytes == 8, std::uint64_t,
    std::conditional_t<Bytes == 4, std::uint32_t,
                       std::conditional_t<Bytes == 2, std::uint16_t, std::uint8_t>>>;

// The bytes [At, Span) of `to` take those of `from` where `mask` is 0xFF.
// Whole words, largest first, none overlapping another: a copy of varying
// length (a call, or a branch a byte) would cost more than a field's few
// bytes, and a word read across two earlier writes stalls the processor.
template <std::size_t Span, std::size_t At = 0>
void BlendText(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* mask) {
  if constexpr (At < Span) {
    constexpr std::size_t kLeft = Span - At;
    constexpr std::size_t kBytes = kLeft >= 8 ? 8 : kLeft >= 4 ? 4 : kLeft >= 2 ? 2 : 1;
    using Word = WordOf<kBytes>;
    Word kept, taken, taking;
    std::memcpy(&kept, to + At, kBytes);
    std::memcpy(&taken, from + At, kBytes);
    std::memcpy(&taking, mask + At, kBytes);
    kept = static_cast<Word>(kept ^ ((kept ^ taken) & taking));
    std::memcpy(to + At, &kept, kBytes);
    BlendText<Span, At + kBytes>(to, from, mask);
  }
}

// `to` takes the text of `from` as Assign(View()) would, cut to the smaller
// capacity, the bytes beyond its length kept.
template <std::size_t To, std::size_t From>
void TakeText(ShortString<To>& to, const ShortString<From>& from) {
  constexpr std::size_t kSpan = To < From ? To : From;
  static_assert(kSpan <= 64, "a mask window is 64 bytes");
  const std::size_t n = from.length < kSpan ? from.length : kSpan;
  BlendText<kSpan>(to.text, from.text, kFirstBytes.bytes + 64 - n);
  to.length = static_cast<std::uint8_t>(n);
}

}  // namespace

void ConvertOrder(const OrderRecord& order, JobRecord& job) {
  TakeText(job.description, order.description);
  TakeText(job.frequency, order.frequency);
  job.startTime.Assign("    ");
  job.endTime.Assign("    ");
  job.dayMask = order.dayMask;
  if (RunsAllDay(job.frequency.View())) {
    job.startTime.Assign(kAllDayWindowStart);
    job.endTime.Assign(kAllDayWindowEnd);
    job.dayMask = kMondayToFriday;
  }
  TakeText(job.lastRunDate, order.lastRunDate);
  TakeText(job.lastRunTime, order.lastRunTime);
  TakeText(job.nextRunDate, order.nextRunDate);
  TakeText(job.nextRunTime, order.nextRunTime);
  TakeText(job.commandPath, order.commandPath);
  job.carriageReturn = 13;
  job.lineFeed = 10;
}

int RunOrdxfer(Platform& platform, int argc, char** argv) {
  switch (FindCommonRequest(argc, argv)) {
    case CommonRequest::kHelp: return AnswerHelp(platform, HelpText());
    case CommonRequest::kVersion: return AnswerVersion(platform, kProgram);
    case CommonRequest::kNone: break;
  }
  // A run replaces the schedule whole, so a word it does not know, a
  // mistyped option or a stray name, stops it before anything is touched.
  if (argc > 1 && IsOptionWord(argv[1])) return RefuseOption(platform, kProgram, argv[1], kUsage);
  if (argc > 1) {
    return RefuseCommandLine(platform, kProgram, "takes no words: " + std::string(argv[1]), kUsage);
  }

  if (platform.StdoutIsTerminal()) PutOut(platform, kClearScreen, kConsoleWrite);

  std::string home = MakeHomeDir(platform.GetEnv("QUIRN"));
  OwnedFile orders(platform);
  const std::string ordersPath = home + "ORDERS.CMD";
  if (int error = OpenOrders(orders, ordersPath); error != 0) {
    // A name refused for what it is (no regular file, another user's link)
    // cannot be opened either, and is told for what it is.
    return Failure(platform, kOrdersNotFound,
                   {.program = kProgram,
                    .dosName = ordersPath,
                    .error = error,
                    .hint = error == ENOENT ? QuirnHint(platform) : ""})
        .exitCode;
  }

  // The writers' lock, held from the first order read to the rename, so
  // that a save of the editor or a scan of the runner never comes between.
  OwnedFile lock(platform);
  int error = LockScheduleFolder(platform, home, lock);
  if (error != 0) platform.RuntimeError(error, "JOBS.CMD lock");

  // The new schedule is written beside the old one and renamed over it only
  // when complete, so a failure at any point, a stop included, leaves the old
  // JOBS.CMD whole. A read-only JOBS.CMD is refused here and stays as it is.
  JobFileWrite jobs(platform);
  const std::string jobsPath = home + "JOBS.CMD";
  error = BeginJobFileWrite(platform, jobsPath, jobs);
  if (error != 0) StopAtJobFile(platform, jobsPath, error, "JOBS.CMD create");

  Say(platform, "Writing JOBS.CMD file ....");

  OrderRecord order;
  JobRecord job;
  OrderConverter converter;
  StartConverting(converter, true);
  // Orders come and jobs go through buffers of many records; a write that
  // failed is told before anything that came after it, as record by record.
  RecordReader reader(platform, orders.Handle());
  const auto tellWriteFailure = [&](long put) {
    if (put < 0) platform.RuntimeError(static_cast<int>(-put), "JOBS.CMD write");
    if (put < static_cast<long>(sizeof job)) platform.RuntimeError(kShortWrite, "JOBS.CMD write");
  };
  const auto flushJobs = [&] {
    if (long failed = FlushJobRecords(jobs); failed != 0) tellWriteFailure(failed);
  };
  // Each job is made straight in the writer's buffer while that takes it.
  const auto convert = [&](const OrderRecord& from) {
    if (JobRecord* placed = PlaceJobRecord(jobs)) {
      ConvertNext(converter, from, *placed);
      return;
    }
    ConvertNext(converter, from, job);
    tellWriteFailure(WriteJobRecord(jobs, job));
  };
  for (;;) {
    // Most orders are converted where they lie in the read buffer.
    if (const std::uint8_t* in = reader.TakeInPlace(sizeof order)) {
      convert(*reinterpret_cast<const OrderRecord*>(in));
      continue;
    }
    long got = reader.Read(&order, sizeof order);
    if (got < 0) {
      flushJobs();
      platform.RuntimeError(static_cast<int>(-got), "ORDERS.CMD read");
    }
    if (got == 0) break;
    if (got < static_cast<long>(sizeof order)) {
      flushJobs();
      // A fragment at the end makes no order: converting it would mix its
      // bytes with the previous order's. Report it and keep the whole ones.
      // A line of this host's, in the one form: stderr then holds nothing
      // a script would take for a DOS message.
      const std::string reason =
          std::to_string(got) + " bytes left over after the last whole order, not converted";
      PutErr(
          platform,
          PathReportLine(platform, {.program = kProgram, .dosName = ordersPath, .reason = reason}) +
              "\n",
          kConsoleWrite);
      break;
    }
    convert(order);
  }
  flushJobs();

  error = orders.Close();
  if (error != 0) platform.RuntimeError(error, "ORDERS.CMD close");
  error = CommitJobFileWrite(jobs);
  if (error != 0) StopAtJobFile(platform, jobsPath, error, "JOBS.CMD close");

  Say(platform, "Transfer done ....");
  return 0;
}

}  // namespace quirn

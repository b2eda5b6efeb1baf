// ordxfer run on any ORDERS.CMD: every whole order becomes one job of 123
// bytes whose texts fit their fields, a fragment at the end none, and the
// run ends with code 0; the same bytes in a FIFO are refused at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ordxfer/ordxfer.h"
#include "testing/scripted_platform.h"

namespace {

template <std::size_t N>
void CheckText(const quirn::ShortString<N>& text) {
  if (text.length > N) std::abort();
}

void CheckJob(const quirn::JobRecord& job, const quirn::OrderRecord& order) {
  CheckText(job.description);
  CheckText(job.frequency);
  CheckText(job.startTime);
  CheckText(job.endTime);
  CheckText(job.lastRunDate);
  CheckText(job.lastRunTime);
  CheckText(job.nextRunDate);
  CheckText(job.nextRunTime);
  CheckText(job.commandPath);
  if (job.carriageReturn != 13 || job.lineFeed != 10) std::abort();
  const std::size_t described = order.description.length < 30 ? order.description.length : 30;
  if (job.description.View() !=
      std::string_view(reinterpret_cast<const char*>(order.description.text), described)) {
    std::abort();
  }
  const bool allDay = job.frequency.View().find("HOUR") != std::string_view::npos;
  if (allDay &&
      (job.startTime.View() != "0000" || job.endTime.View() != "2359" || job.dayMask != 31)) {
    std::abort();
  }
  if (!allDay && (job.startTime.View() != "    " || job.dayMask != order.dayMask)) std::abort();
}

// ORDERS.CMD as something else than a file: a FIFO holding the same bytes
// is refused at once (exit 1, told for what it is) and no JOBS.CMD is made.
void CheckRefusedFifo(std::string_view bytes) {
  quirn::ScriptedPlatform platform;
  const std::string fifo = platform.PathOf("ORDERS.CMD");
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (writer >= 0) {
    const std::size_t n = bytes.size() < 4096 ? bytes.size() : 4096;
    [[maybe_unused]] const ssize_t put = ::write(writer, bytes.data(), n);
  }
  char name[] = "ordxfer";
  char* argv[] = {name, nullptr};
  const int code = quirn::RunToExit([&] { return quirn::RunOrdxfer(platform, 1, argv); });
  if (writer >= 0) ::close(writer);
  if (code != 1 || platform.err.find("is a FIFO") == std::string::npos) std::abort();
  if (platform.HostFileExists("JOBS.CMD")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quirn::ScriptedPlatform platform;
  // Inputs of odd sizes are reached through a link of the user's own, which
  // is followed as the file itself.
  if (size % 2 == 0) {
    platform.WriteHostFile("ORDERS.CMD", bytes);
  } else {
    platform.WriteHostFile("orders.real", bytes);
    if (::symlink("orders.real", platform.PathOf("ORDERS.CMD").c_str()) != 0) std::abort();
  }
  char name[] = "ordxfer";
  char* argv[] = {name, nullptr};
  const int code = quirn::RunToExit([&] { return quirn::RunOrdxfer(platform, 1, argv); });
  if (code != 0) std::abort();
  CheckRefusedFifo(bytes);

  const std::string jobs = platform.ReadHostFile("JOBS.CMD");
  const std::size_t orders = size / sizeof(quirn::OrderRecord);
  if (jobs.size() != orders * sizeof(quirn::JobRecord)) std::abort();
  for (std::size_t i = 0; i < orders; ++i) {
    quirn::OrderRecord order;
    quirn::JobRecord job;
    std::memcpy(static_cast<void*>(&order), data + i * sizeof order, sizeof order);
    std::memcpy(static_cast<void*>(&job), jobs.data() + i * sizeof job, sizeof job);
    CheckJob(job, order);
  }
  return 0;
}

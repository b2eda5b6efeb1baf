// ordxfer run on any ORDERS.CMD: every whole order becomes one job of 123
// bytes whose texts fit their fields, a fragment at the end none, and the
// run ends with code 0.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quirn::ScriptedPlatform platform;
  platform.WriteHostFile("ORDERS.CMD", std::string_view(reinterpret_cast<const char*>(data), size));
  char name[] = "ordxfer";
  char* argv[] = {name, nullptr};
  const int code = quirn::RunToExit([&] { return quirn::RunOrdxfer(platform, 1, argv); });
  if (code != 0) std::abort();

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

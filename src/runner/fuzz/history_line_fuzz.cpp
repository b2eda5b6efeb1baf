// A line of RUNS/history.jsonl as --status and --once --wait read it back:
// any bytes are read without harm, and a line read as a run's end is
// written again as a line that reads back the same. The bytes, put in every
// text field of a run's end, make a line that reads back too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/run_history.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::optional<quirn::HistoryEntry> end = quirn::ParseHistoryLine(bytes)) {
    const std::string line = quirn::HistoryLine(*end);
    const std::optional<quirn::HistoryEntry> again =
        quirn::ParseHistoryLine(std::string_view(line).substr(0, line.size() - 1));
    if (!again || quirn::HistoryLine(*again) != line) std::abort();
  }
  quirn::HistoryEntry made;
  made.description = made.command = made.output = made.error = std::string(bytes);
  made.start = made.end = "2026-12-23T01:00:30+01:00";
  const std::string line = quirn::HistoryLine(made);
  if (line.find('\n') != line.size() - 1) std::abort();  // one line, whatever the text
  const std::optional<quirn::HistoryEntry> back =
      quirn::ParseHistoryLine(std::string_view(line).substr(0, line.size() - 1));
  if (!back || quirn::HistoryLine(*back) != line) std::abort();
  return 0;
}

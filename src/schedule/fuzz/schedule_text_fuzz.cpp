// setquirn --list, --list --json and --check on any JOBS.CMD: the table has
// a line a job under its header, the JSON parses as an array of every job,
// each finding is a line of its job, nothing is a control byte, and the
// file is as it was.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "schedule/job_record.h"
#include "schedule/schedule_text.h"
#include "testing/scripted_platform.h"

namespace {

bool Printable(const std::string& text) {
  for (char c : text) {
    if (c != '\n' && static_cast<unsigned char>(c) < 32) return false;
  }
  return true;
}

std::size_t LineCount(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string jobs(reinterpret_cast<const char*>(data), size);
  const std::size_t count = size / sizeof(quirn::JobRecord);
  {
    quirn::ScriptedPlatform p;
    p.WriteHostFile("JOBS.CMD", jobs);
    if (quirn::ListSchedule(p, false) != 0) std::abort();
    if (LineCount(p.out) != count + 1 || !Printable(p.out)) std::abort();
    if (p.ReadHostFile("JOBS.CMD") != jobs) std::abort();
  }
  {
    quirn::ScriptedPlatform p;
    p.WriteHostFile("JOBS.CMD", jobs);
    if (quirn::ListSchedule(p, true) != 0 || !Printable(p.out)) std::abort();
    const nlohmann::json parsed = nlohmann::json::parse(p.out, nullptr, false);
    if (!parsed.is_array() || parsed.size() != count) std::abort();
    for (std::size_t i = 0; i < count; ++i) {
      if (parsed[i]["number"] != i + 1 || !parsed[i]["raw"].is_object()) std::abort();
    }
  }
  {
    quirn::ScriptedPlatform p;
    p.WriteHostFile("JOBS.CMD", jobs);
    const int code = quirn::CheckSchedule(p);
    if ((code != 0 && code != 1) || !Printable(p.out)) std::abort();
    std::size_t at = 0;
    while (at < p.out.size()) {
      if (p.out.compare(at, 13, "JOBS.CMD job ") != 0) std::abort();
      at = p.out.find('\n', at) + 1;
    }
    if (p.ReadHostFile("JOBS.CMD") != jobs) std::abort();
  }
  return 0;
}

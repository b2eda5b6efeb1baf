// A line of /proc/N/stat as the keeper reads it to find its job's tree: the
// process's name, in parentheses, is whatever the job chose, so any bytes
// there leave the parent after it read right, and any bytes at all are read
// without harm.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/job_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quirn::ParseProcStat(bytes);
  const std::string named = "4711 (" + std::string(bytes) + ") S 42 4711 4711 0 -1";
  const std::optional<quirn::ProcessEntry> entry = quirn::ParseProcStat(named);
  if (!entry || entry->parent != 42 || entry->zombie) std::abort();
  return 0;
}

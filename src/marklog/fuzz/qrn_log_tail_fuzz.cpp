// marklog on any QRN.LOG: the log keeps every byte before the first Ctrl-Z
// of its last 128 bytes (all of it when there is none there), and gains one
// whole line after them; the run writes nothing on the console.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "marklog/marklog.h"
#include "testing/scripted_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  quirn::ScriptedPlatform platform;  // its clock stands at 22 December 2026, 10:30:00
  platform.WriteHostFile("QRN.LOG", log);
  char program[] = "marklog";
  char word[] = "A";
  char* argv[] = {program, word, nullptr};
  const int code = quirn::RunToExit([&] { return quirn::RunMarklog(platform, 2, argv); });
  if (code != 0 || !platform.out.empty() || !platform.err.empty()) std::abort();

  const std::size_t windowStart = size > 128 ? size - 128 : 0;
  std::size_t kept = log.find('\x1a', windowStart);
  if (kept == std::string::npos) kept = size;
  const std::string expected = log.substr(0, kept) + "22-Dec-26 10:30:00 - track mark : A \r\n";
  if (platform.ReadHostFile("QRN.LOG") != expected) std::abort();
  return 0;
}

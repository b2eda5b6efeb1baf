// A track mark appended to any QRN.LOG: the log keeps every byte before the first Ctrl-Z
// of its last 128 bytes (all of it when there is none there), or before an
// unfinished line a killed run left in its last 4224 bytes (a zero or a
// Ctrl-Z, then the start of a line without its first byte), and gains one
// whole line after them; nothing is written on the console.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qrnlog/qrn_log.h"
#include "testing/scripted_platform.h"

namespace {

// Whether `after` is the start of "DD-Mmm-YY HH:MM:SS - track mark : " or
// "D-Mmm-YY  HH:MM:SS - track mark : " without its first byte, as far as it goes.
bool StartsAnUnfinishedLine(const std::string& after) {
  static const std::string samples[] = {"1-Jan-94 13:05:09 - track mark : ",
                                        "-Jan-94  08:00:00 - track mark : "};
  if (after.empty()) return false;
  for (const std::string& sample : samples) {
    const std::size_t n = after.size() < sample.size() ? after.size() : sample.size();
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
      const unsigned char c = static_cast<unsigned char>(after[i]);
      const char s = sample[i];
      if (s >= '0' && s <= '9') {
        fits = std::isdigit(c) != 0;
      } else if (i < 5 && std::isalpha(static_cast<unsigned char>(s))) {  // the month
        fits = c < 128 && std::isalpha(c) != 0;
      } else {
        fits = after[i] == s;
      }
    }
    if (fits) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string log(reinterpret_cast<const char*>(data), size);
  quirn::ScriptedPlatform platform;  // its clock stands at 22 December 2026, 10:30:00
  platform.WriteHostFile("QRN.LOG", log);
  const std::string line = "22-Dec-26 10:30:00 - track mark : A \r\n";
  if (!quirn::AppendLogLine(platform, "QRN.LOG", line) || !platform.out.empty() ||
      !platform.err.empty()) {
    std::abort();
  }

  const std::size_t windowStart = size > 128 ? size - 128 : 0;
  std::size_t kept = log.find('\x1a', windowStart);
  if (kept == std::string::npos) kept = size;
  for (std::size_t i = size > 4224 ? size - 4224 : 0; i < kept; ++i) {
    if ((log[i] == '\0' || log[i] == '\x1a') && StartsAnUnfinishedLine(log.substr(i + 1))) {
      kept = i;
      break;
    }
  }
  const std::string expected = log.substr(0, kept) + line;
  if (platform.ReadHostFile("QRN.LOG") != expected) std::abort();
  return 0;
}

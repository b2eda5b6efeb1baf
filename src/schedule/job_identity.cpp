#include "schedule/job_identity.h"

#include <cstdint>
#include <cstdio>

#include "platform/cp437.h"

namespace quirn {

namespace {

std::string_view CutTrailingBlanks(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
  return bytes;
}

}  // namespace

std::string_view TrimRecordText(std::string_view bytes) {
  bytes = CutTrailingBlanks(bytes);
  while (!bytes.empty() && bytes.front() == ' ') bytes.remove_prefix(1);
  return bytes;
}

std::string JobRunName(std::string_view description, std::string_view command) {
  // FNV-1a over both texts, a zero byte between them so that no shift of
  // characters from one to the other gives the same hash.
  std::uint64_t hash = 14695981039346656037ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
  };
  description = CutTrailingBlanks(description);
  command = CutTrailingBlanks(command);
  feed(description);
  feed(std::string_view("\0", 1));
  feed(command);

  std::string name;
  for (unsigned char c : description) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      name += static_cast<char>(c);
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  if (name.empty()) name = "JOB";
  char hex[24];
  std::snprintf(hex, sizeof hex, ".%016llx", static_cast<unsigned long long>(hash));
  return name + hex;
}

std::string DescriptionForEnvironment(std::string_view bytes) {
  bytes = TrimRecordText(bytes);
  std::string text;
  for (unsigned char c : bytes) {
    // The glyph of code 0 is a blank; a zero byte cannot stand in a variable.
    AppendUtf8(text, c == 0 ? U' ' : Cp437ToUnicode(c));
  }
  return text;
}

std::vector<std::string> SplitBlanks(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace quirn

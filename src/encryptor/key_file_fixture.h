// Test helpers: key definition files laid out byte by byte (any length byte,
// any file length, keys BATSEAL ignores), and the sealed bytes expected for a
// given pair of schedules per block.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "testing/program_entry.h"
#include "testing/scripted_platform.h"

namespace quirn::sealfix {

using Bytes = std::vector<std::uint8_t>;

struct KeyFileContent {
  std::string blockText = "512";
  std::string repeatText = "0";
  std::string firstKey{};
  std::string secondKey{};
  // Length bytes as written; -1 writes the text's own length.
  int blockLength = -1;
  int repeatLength = -1;
  int firstLength = -1;
  int secondLength = -1;
  std::size_t fileSize = 155;  // the enciphered image cut to this many bytes
};

// A key file as its owner keeps it: readable by nobody else (BATSEAL warns
// of any other).
inline void WritePrivateFile(const ScriptedPlatform& platform, std::string_view name,
                             std::string_view bytes) {
  platform.WriteHostFile(name, bytes);
  ::chmod(platform.PathOf(name).c_str(), 0600);
}

inline void PutField(std::uint8_t* image, std::size_t at, std::size_t capacity,
                     const std::string& text, int length) {
  image[at] = static_cast<std::uint8_t>(length >= 0 ? length : static_cast<int>(text.size()));
  std::memcpy(image + at + 1, text.data(), std::min(text.size(), capacity));
}

inline KeySchedule ScheduleFor(std::string_view key) {
  KeySchedule schedule;
  SetKeyChars(schedule, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  return schedule;
}

// The plain 155-byte image: 50 bytes of filler BATSEAL must not read, then
// the fields at offsets 50, 55, 57 and 106.
inline Bytes PlainKeyImage(const KeyFileContent& content) {
  Bytes image(155, 0);
  for (std::size_t i = 0; i < 50; ++i) image[i] = static_cast<std::uint8_t>(0xA0 + i);
  PutField(image.data(), 50, 4, content.blockText, content.blockLength);
  PutField(image.data(), 55, 1, content.repeatText, content.repeatLength);
  PutField(image.data(), 57, 48, content.firstKey, content.firstLength);
  PutField(image.data(), 106, 48, content.secondKey, content.secondLength);
  return image;
}

inline Bytes SampleBytes(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  unsigned x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// The key file as a build with `phrase` makes it.
inline std::string KeyFileBytesUnder(std::string_view phrase, const KeyFileContent& content) {
  Bytes image = PlainKeyImage(content);
  EncipherBlock(ScheduleFor(phrase), image.data(), 155);
  return std::string(image.begin(), image.begin() + static_cast<long>(content.fileSize));
}

inline std::string KeyFileBytes(const KeyFileContent& content) {
  return KeyFileBytesUnder(KeyPhrase(), content);
}

// Files that no build with this key phrase reads as a key file, each with the
// reason its refusal gives: the bytes of a file to write, or a device to name.
struct JunkKeyFile {
  const char* what;
  std::string bytes;
  const char* device;
  std::string why;
};

// What `program` tells of the junk key file named `path`: a device is refused
// for what it is before anything is read, any other junk once it is read.
// What stderr holds for a junk key file named `path`, relative to `folder`:
// the DOS text whole, then the line that names the file.
inline std::string JunkRefusal(const std::string& program, const std::string& path,
                               const std::string& folder, const JunkKeyFile& junk) {
  const std::string shown = path.starts_with('/') ? path : folder + "/" + path;
  if (junk.device != nullptr) {
    return "Could not open keydef file ! (" + path + ")\n\n" + program + ": " + shown +
           ": is a device, not a file; nothing was written\n";
  }
  return "Not a key file of this build ! (" + path + ")\n\n" + program + ": " + shown +
         ": not a key file of this build (another key phrase, or not a key file at all): " +
         junk.why + "\n";
}

inline std::vector<JunkKeyFile> JunkKeyFiles() {
  const KeyFileContent keys{.blockText = "100", .firstKey = "key one 1", .secondKey = "key two 2"};
  const std::string whole = KeyFileBytes(keys);
  const std::string lengths = "its lengths are out of range once deciphered";
  std::vector<JunkKeyFile> files = {
      {"0 bytes", "", nullptr, "0 bytes, not 155"},
      {"100 bytes", whole.substr(0, 100), nullptr, "100 bytes, not 155"},
      {"one byte short", whole.substr(0, 154), nullptr, "154 bytes, not 155"},
      {"one byte more", whole + "x", nullptr, "more than 155 bytes"},
      {"1 MB of random bytes", std::string(1 << 20, '\0'), nullptr, "more than 155 bytes"},
      {"/dev/zero", "", "/dev/zero", "is a device"},
      {"another key phrase", KeyFileBytesUnder("Our own phrase, forty-two characters long.", keys),
       nullptr, lengths},
      {"another key phrase, all keys empty",
       KeyFileBytesUnder("Night shift 23:00, batch of the 4th floor.", {.blockText = ""}), nullptr,
       lengths},
      {"block size text of 5", KeyFileBytes({.blockText = "12345", .blockLength = 5}), nullptr,
       lengths},
      {"repeat text of 2", KeyFileBytes({.repeatText = "12", .repeatLength = 2}), nullptr, lengths},
      {"first key of 49", KeyFileBytes({.firstKey = std::string(48, 'f'), .firstLength = 49}),
       nullptr, lengths},
      {"second key of 255", KeyFileBytes({.secondKey = std::string(48, 's'), .secondLength = 255}),
       nullptr, lengths},
  };
  Bytes random = SampleBytes(1 << 20, 5);
  files[4].bytes.assign(random.begin(), random.end());
  return files;
}

// The schedules of one block's two steps: the first key's and the second's.
struct BlockSteps {
  std::string first;
  std::string second;
};

// BATSEAL's output for `plain`: blocks of blockSize, each of 3 bytes or more
// enciphered `repeat` times under each step's key; the first block may use
// other steps than the rest (a short key falls back on what came before).
inline Bytes ExpectedSeal(const Bytes& plain, std::size_t blockSize, int repeat,
                          const BlockSteps& firstBlock, const BlockSteps& laterBlocks) {
  Bytes sealed = plain;
  for (std::size_t at = 0; at < sealed.size(); at += blockSize) {
    const std::size_t n = std::min(blockSize, sealed.size() - at);
    if (n <= 2) continue;
    const BlockSteps& steps = at == 0 ? firstBlock : laterBlocks;
    for (const std::string* key : {&steps.first, &steps.second}) {
      KeySchedule schedule = ScheduleFor(*key);
      for (int r = 0; r < repeat; ++r) {
        EncipherBlock(schedule, sealed.data() + at, static_cast<std::uint16_t>(n));
      }
    }
  }
  return sealed;
}

// Runs a program's entry on `p` with args[0] as its name; gives the exit code.
using testing::RunEntry;

inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes AsBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace quirn::sealfix

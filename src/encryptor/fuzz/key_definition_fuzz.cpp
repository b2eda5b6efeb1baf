// The key definition reader on any key file: an input of 155 bytes or more
// is the plain image (enciphered under the key phrase before it is written,
// so the fields are reached), a shorter one is the file as it stands. A file
// that is not 155 bytes long, or whose length bytes lie outside 0-4, 0-1,
// 0-48 and 0-48, is refused as no key file of this build. The values it gives
// are always usable (a block size out of use is refused): a block size from 1 to
// 4096, a repeat count from 1 to 10, keys of at most 48 characters without trailing blanks or
// controls. The number syntax agrees with a plain reading of its rule. The
// same bytes in a FIFO are refused at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "encryptor/cipher.h"
#include "encryptor/keydef.h"
#include "testing/scripted_platform.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks, an optional sign, then decimal digits or '$' and hex digits, and
// nothing else; for texts of at most 6 characters, so no overflow.
bool PlainNumber(std::string_view text, std::int32_t& value) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  }
  if (at == text.size()) return false;
  std::int32_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = HexValue(text[at]);
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

template <std::size_t N>
void CheckKey(const quirn::ShortString<N>& key) {
  if (key.Size() != key.length || key.length > quirn::kKeyCapacity) std::abort();
  if (key.length > 0 && key.text[key.length - 1] <= 32) std::abort();
}

// batseal's load of KEYS.DFF: its exit code, 0 when it goes on.
int LoadKeys(quirn::ScriptedPlatform& platform, quirn::KeyDefinition& definition) {
  quirn::KeySchedule schedule;
  std::uint8_t area[quirn::kKeyDefSize];
  return quirn::RunToExit([&] {
    const quirn::ProgramStep step =
        quirn::LoadKeyDefinition(platform, "batseal", schedule, "KEYS.DFF", area, definition);
    return step.ends ? step.exitCode : 0;
  });
}

// The same bytes in a FIFO named as the key file: refused at once, told
// for what it is, whatever the FIFO holds.
void CheckRefusedFifo(const std::string& bytes) {
  quirn::ScriptedPlatform platform;
  const std::string fifo = platform.PathOf("KEYS.DFF");
  if (::mkfifo(fifo.c_str(), 0600) != 0) return;
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (writer >= 0) {
    [[maybe_unused]] const ssize_t put = ::write(writer, bytes.data(), bytes.size());
  }
  quirn::KeyDefinition definition;
  const int code = LoadKeys(platform, definition);
  if (writer >= 0) ::close(writer);
  if (code != 1 || platform.err.find("is a FIFO") == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string number(reinterpret_cast<const char*>(data), size < 6 ? size : 6);
  std::int32_t parsed = 0;
  std::int32_t expected = 0;
  const bool accepted = quirn::ParseNumberText(number, parsed);
  if (accepted != PlainNumber(number, expected) || (accepted && parsed != expected)) std::abort();

  std::string file(reinterpret_cast<const char*>(data), size);
  if (size >= quirn::kKeyDefSize) {
    quirn::KeySchedule phrase;
    quirn::SetKeyPhrase(phrase);
    quirn::EncipherBlock(phrase, reinterpret_cast<std::uint8_t*>(file.data()),
                         static_cast<std::uint16_t>(quirn::kKeyDefSize));
  }
  quirn::ScriptedPlatform platform;
  platform.WriteHostFile("KEYS.DFF", file);
  quirn::KeyDefinition definition;
  const int code = LoadKeys(platform, definition);
  const bool junk =
      size != quirn::kKeyDefSize || data[50] > 4 || data[55] > 1 || data[57] > 48 || data[106] > 48;
  if (junk) {
    const bool told =
        platform.err.rfind("Not a key file of this build ! (KEYS.DFF)\n\nbatseal: " +
                               platform.PathOf("KEYS.DFF") + ": not a key file of this build",
                           0) == 0;
    if (code != 1 || !told) std::abort();
    return 0;
  }
  // A key file of this build: it loads, unless its block size is out of use,
  // which is refused with a message.
  if (code != 0 && !(code == 1 && definition.blockSizeUnusable && !platform.err.empty()))
    std::abort();
  if (code == 0 && definition.blockSizeUnusable) std::abort();
  if (definition.blockSize < 1 || definition.blockSize > quirn::kBlockBufferSize) std::abort();
  if (definition.repeatCount < 1 || definition.repeatCount > 10) std::abort();
  CheckKey(definition.firstKey);
  CheckKey(definition.secondKey);
  CheckRefusedFifo(file);
  return 0;
}

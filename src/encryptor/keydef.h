// The key definition file: 155 bytes, enciphered as one block under the
// build's key phrase, holding the block size, the repeat digit and two keys.
// Shared by batseal (reads it), unseal (reads it) and mkkeydef (writes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/program_report.h"
#include "encryptor/cipher.h"
#include "platform/platform.h"
#include "platform/short_string.h"

namespace quirn {

constexpr std::size_t kKeyDefSize = 155;
constexpr std::size_t kKeyCapacity = 48;
constexpr std::size_t kBlockBufferSize = 4096;
constexpr std::uint16_t kDefaultBlockSize = 512;
constexpr char kDefaultKeyDefPath[] = "C:\\KEYS.DFF";

// Offsets of the deciphered image; bytes 0..49 are not read.
constexpr std::size_t kBlockSizeTextAt = 50;  // length byte, then 4 characters
constexpr std::size_t kRepeatTextAt = 55;     // length byte, then 1 character
constexpr std::size_t kFirstKeyAt = 57;       // length byte, then 48 characters
constexpr std::size_t kSecondKeyAt = 106;     // length byte, then 48 characters

using KeyText = ShortString<kKeyCapacity>;

struct KeyDefinition {
  std::uint16_t blockSize = kDefaultBlockSize;
  std::uint8_t repeatCount = 1;  // the repeat digit plus one
  KeyText firstKey;              // trimmed
  KeyText secondKey;             // trimmed
  // A number outside 1..4096 in the block size text: no block loop can use
  // it (0 never ends, more overruns the block buffer). blockSize is then 512.
  bool blockSizeUnusable = false;
  std::int32_t blockSizeNumber = 0;
};

// The build's key phrase (the QUIRN_KEY_PHRASE CMake setting).
std::string_view KeyPhrase();
// `schedule` set to the key phrase, which enciphers every key file.
void SetKeyPhrase(KeySchedule& schedule);

// Leading blanks, an optional sign, then decimal digits or '$' and hex
// digits, and nothing else. False for anything else, the empty text included.
bool ParseNumberText(std::string_view text, std::int32_t& value);

// Reads a deciphered image. Length bytes above their field's capacity count
// as the capacity; the keys are trimmed of trailing blanks and controls.
void DecodeKeyDefinition(const std::uint8_t (&image)[kKeyDefSize], KeyDefinition& definition);

// The plain image of a key file: zeros, then the block size in decimal, the
// repeat digit and the two keys (at most 48 characters each).
void EncodeKeyDefinition(std::uint16_t blockSize, std::uint8_t repeatDigit,
                         std::string_view firstKey, std::string_view secondKey,
                         std::uint8_t (&image)[kKeyDefSize]);

// Whether the length bytes of a deciphered image lie in their fields' ranges
// (block size text 0-4, repeat text 0-1, each key 0-48), as in every key file
// of this build.
bool KeyDefinitionLengthsInRange(const std::uint8_t (&image)[kKeyDefSize]);

// Opens, reads and deciphers the key file at `path` under the key phrase,
// leaving `schedule` set to the key phrase. Ends the run with 1 after writing
// the failure message: a file that cannot be opened (with the reason, as
// `program` says it), one that is not 155 bytes long (at most 156 are read)
// or whose length bytes are out of range (it is then no key file of this
// build). Warns on stderr of each key that is too short to be used.
ProgramStep LoadKeyDefinition(Platform& platform, std::string_view program, KeySchedule& schedule,
                              const std::string& path, std::uint8_t (&area)[kKeyDefSize],
                              KeyDefinition& definition);

// Ends the run for a name that the open refused for what it is
// (IsFileRefusal), never as a file not found: `message`, the DOS text of a
// file that cannot be opened or created, then "program: PATH: is a FIFO, not
// a file; nothing was written".
ProgramStep RefuseFileName(Platform& platform, std::string_view message, std::string_view program,
                           const std::string& path, int error, FileUse use = FileUse::kOpen);

// Refuses an output name that is the input itself (the same file through a
// hard or a symbolic link) or a symbolic link of another user; `input` may
// be kNoFile. `message` is the DOS text of an output that cannot be created.
ProgramStep RefuseOutputName(Platform& platform, std::string_view message, std::string_view program,
                             const std::string& path, FileHandle input);

// Refuses an output name that is the key file the run read: written over, it
// would take every file sealed with it along. `message` as above.
ProgramStep RefuseKeyFileAsOutput(Platform& platform, std::string_view message,
                                  std::string_view program, const std::string& path,
                                  const std::string& keyDefPath);

}  // namespace quirn

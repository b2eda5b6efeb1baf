/*
 * Turns the 155-byte key image into usable settings and back, and words the refusals that go with
 * key files and output names. A load runs in a fixed order: open, read, close, decipher under the
 * key phrase, judge size and length bytes, decode, and only then warn of short keys. The judging
 * must come before the decoding, because the decoder clamps lengths and would make keys out of
 * junk. Refusals travel back as a ProgramStep that the caller has to test, while read and close
 * errors go to the platform's RuntimeError.
 */
#include "encryptor/keydef.h"

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "hostfs/file_hold.h"

#ifndef QUIRN_KEY_PHRASE_BYTES
#error "QUIRN_KEY_PHRASE_BYTES is set by the build from QUIRN_KEY_PHRASE"
#endif

namespace quirn {

namespace {

// The text of a field: its length byte, clamped to the capacity, and the
// characters after it.
std::string_view FieldText(const std::uint8_t (&image)[kKeyDefSize], std::size_t at,
                           std::size_t capacity) {
  // The clamp keeps the view inside its field whatever the length byte says: 200 in the block size
  // field gives 4 characters. The last field ends at 106 + 1 + 48 = 155, so even there nothing
  // past the image is read.
  std::size_t length = image[at] < capacity ? image[at] : capacity;
  return {reinterpret_cast<const char*>(image + at + 1), length};
}

void DecodeKey(const std::uint8_t (&image)[kKeyDefSize], std::size_t at, KeyText& key) {
  key.Assign(FieldText(image, at, kKeyCapacity));
  // Trimming happens here so that later length tests count what is left: 10 stored characters
  // ending in two blanks count as 8, which is still long enough to be used.
  TrimRight(key);
}

void PutField(std::uint8_t (&image)[kKeyDefSize], std::size_t at, std::size_t capacity,
              std::string_view text) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  // The length byte records the cut count, so it never claims more characters than the copy below
  // puts in the field.
  image[at] = static_cast<std::uint8_t>(n);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(image + at + 1, text.data(), n);
}

// A warning of the key file, held until the run's own text is out.
void Warn(Platform& platform, std::string_view program, const std::string& path,
          std::string_view reason) {
  platform.HoldLine(
      PathReportLine(platform, {.program = program, .dosName = path, .reason = reason}));
}

}  // namespace

std::string_view KeyPhrase() {
  // Static storage keeps the returned view valid after the call. The array is built from a list of
  // bytes, so sizeof counts the phrase alone, without a closing null.
  static constexpr unsigned char kPhrase[] = {QUIRN_KEY_PHRASE_BYTES};
  return {reinterpret_cast<const char*>(kPhrase), sizeof kPhrase};
}

void SetKeyPhrase(KeySchedule& schedule) {
  const std::string_view phrase = KeyPhrase();
  SetKeyChars(schedule, reinterpret_cast<const std::uint8_t*>(phrase.data()), phrase.size());
}

bool ParseNumberText(std::string_view text, std::int32_t& value) {
  return ReadInteger(text, value) == 0;
}

void DecodeKeyDefinition(const std::uint8_t (&image)[kKeyDefSize], KeyDefinition& definition) {
  // Starting from the defaults means that a text which is no number leaves 512 and a repeat count
  // of 1, and that nothing of an earlier decode survives.
  definition = KeyDefinition{};
  std::int32_t number = 0;
  if (ParseNumberText(FieldText(image, kBlockSizeTextAt, 4), number)) {
    // Four characters can spell numbers no block loop can take, such as "0", "-1" or "9999", while
    // "$200" is 512 and passes. An unusable number is kept aside for the message instead of
    // passing silently as the default.
    if (number >= 1 && number <= static_cast<std::int32_t>(kBlockBufferSize)) {
      definition.blockSize = static_cast<std::uint16_t>(number);
    } else {
      definition.blockSizeUnusable = true;
      definition.blockSizeNumber = number;
    }
  }
  if (ParseNumberText(FieldText(image, kRepeatTextAt, 1), number)) {
    // One character can only be a number if it is a decimal digit, since a lone sign or '$' is
    // refused, so 0 to 9 becomes 1 to 10.
    definition.repeatCount = static_cast<std::uint8_t>(number + 1);
  }
  DecodeKey(image, kFirstKeyAt, definition.firstKey);
  DecodeKey(image, kSecondKeyAt, definition.secondKey);
}

void EncodeKeyDefinition(std::uint16_t blockSize, std::uint8_t repeatDigit,
                         std::string_view firstKey, std::string_view secondKey,
                         std::uint8_t (&image)[kKeyDefSize]) {
  // Clears bytes 0 to 49 and the unused tail of each field, so no leftovers of the caller's buffer
  // reach the file.
  std::memset(image, 0, sizeof image);
  PutField(image, kBlockSizeTextAt, 4, std::to_string(blockSize));
  // The remainder keeps the text to one character: a repeatDigit of 12 is written as '2'.
  const char repeat = static_cast<char>('0' + repeatDigit % 10);
  PutField(image, kRepeatTextAt, 1, std::string_view(&repeat, 1));
  PutField(image, kFirstKeyAt, kKeyCapacity, firstKey);
  PutField(image, kSecondKeyAt, kKeyCapacity, secondKey);
}

bool KeyDefinitionLengthsInRange(const std::uint8_t (&image)[kKeyDefSize]) {
  // Looks at the raw bytes, not at FieldText's clamped lengths: a key length of 49 fails here,
  // though the decoder would read it as 48.
  return image[kBlockSizeTextAt] <= 4 && image[kRepeatTextAt] <= 1 &&
         image[kFirstKeyAt] <= kKeyCapacity && image[kSecondKeyAt] <= kKeyCapacity;
}

ProgramStep LoadKeyDefinition(Platform& platform, std::string_view program, KeySchedule& schedule,
                              const std::string& path, std::uint8_t (&area)[kKeyDefSize],
                              KeyDefinition& definition) {
  SetKeyPhrase(schedule);

  OwnedFile file(platform);
  if (int error = file.OpenExisting(path); error != 0) {
    const std::string message = "Could not open keydef file ! (" + path + ")";
    // A name refused for what it is gets its own wording. Among the other errors only a missing
    // file brings the hint, since that is the case mkkeydef can cure.
    if (IsFileRefusal(error)) return RefuseFileName(platform, message, program, path, error);
    return Failure(platform, message,
                   {.program = program,
                    .dosName = path,
                    .error = error,
                    .hint = error == ENOENT ? "mkkeydef makes a key file" : ""});
  }
  // One byte more than a key file holds tells a longer file, or a device
  // that never ends, from a whole one, without reading on.
  std::uint8_t bytes[kKeyDefSize + 1] = {};
  long got = platform.ReadFile(file.Handle(), bytes, sizeof bytes);
  // A negative count is an error number with its sign turned, so it is turned back for the report.
  if (got < 0) platform.RuntimeError(static_cast<int>(-got), "LoadKeyDefinition (read)");
  if (int error = file.Close(); error != 0) {
    platform.RuntimeError(error, "LoadKeyDefinition (close)");
  }
  // A short file leaves zeros after its bytes, 55 of them for a file of 100, and is deciphered all
  // the same. The result means nothing until the size test below has passed.
  std::memcpy(area, bytes, sizeof area);
  DecipherBlock(schedule, area, static_cast<std::uint16_t>(sizeof area));
  // Keys that no key file of this build gives would seal what nobody can
  // unseal: a file of another size, or one whose length bytes come out of
  // their fields' ranges (another key phrase, or no key file at all).
  std::string why;
  // Size goes before lengths, because only a whole image deciphers to length bytes worth testing.
  // The read stops at 156 bytes, so a longer file's true size is unknown and the message gives no
  // count.
  if (got > static_cast<long>(kKeyDefSize)) {
    why = "more than 155 bytes";
  } else if (got < static_cast<long>(kKeyDefSize)) {
    why = std::to_string(got) + " bytes, not 155";
  } else if (!KeyDefinitionLengthsInRange(area)) {
    why = "its lengths are out of range once deciphered";
  }
  if (!why.empty()) {
    const std::string reason =
        "not a key file of this build (another key phrase, or not a key file at all): " + why;
    return Failure(platform, "Not a key file of this build ! (" + path + ")",
                   {.program = program, .dosName = path, .reason = reason});
  }
  DecodeKeyDefinition(area, definition);

  // blockSize holds 512 here, so the message has to take the number from blockSizeNumber.
  // Returning before the key tests spares a refused file the warnings about its keys.
  if (definition.blockSizeUnusable) {
    const std::string number = std::to_string(definition.blockSizeNumber);
    const std::string reason = "its block size " + number + " is not within 1 to 4096";
    return Failure(
        platform,
        "Block size " + number + " in keydef file is not within 1 to 4096 ! (" + path + ")",
        {.program = program,
         .dosName = path,
         .reason = reason,
         .hint = "mkkeydef makes a key file of a block size that can be used"});
  }
  // Sizes are taken after the trim, and exactly 8 characters is enough. A short key only brings a
  // warning: it stays in the definition and the run goes on.
  const bool firstIgnored = definition.firstKey.Size() < kMinKeyLength;
  const bool secondIgnored = definition.secondKey.Size() < kMinKeyLength;
  if (firstIgnored) {
    Warn(platform, program, path, "the first key is shorter than 8 characters and is ignored");
  }
  if (secondIgnored) {
    Warn(platform, program, path,
         firstIgnored ? "the second key is shorter than 8 characters and is ignored; only the "
                        "built-in key phrase seals this file"
                      : "the second key is shorter than 8 characters and is ignored");
  }
  return kGoOn;
}

ProgramStep RefuseFileName(Platform& platform, std::string_view message, std::string_view program,
                           const std::string& path, int error, FileUse use) {
  return Failure(platform, message,
                 {.program = program,
                  .dosName = path,
                  .error = error,
                  .use = use,
                  .hint = "nothing was written"});
}

ProgramStep RefuseOutputName(Platform& platform, std::string_view message, std::string_view program,
                             const std::string& path, FileHandle input) {
  switch (platform.CheckOutputName(path, input)) {
    case OutputNameRisk::kNone: return kGoOn;
    case OutputNameRisk::kIsTheInput:
      return Failure(platform, message,
                     {.program = program,
                      .dosName = path,
                      .use = FileUse::kCreate,
                      .reason = "is the input file itself",
                      .hint = "nothing was written"});
    // This risk has an error number to report; the input itself has none, so the case above gives
    // its reason as text.
    case OutputNameRisk::kForeignLink:
      return Failure(platform, message,
                     {.program = program,
                      .dosName = path,
                      .error = kErrorForeignLink,
                      .use = FileUse::kCreate,
                      .hint = "it is not followed, and nothing was written"});
  }
  // Reached only for a value that no case names, which then counts as no risk.
  return kGoOn;
}

ProgramStep RefuseKeyFileAsOutput(Platform& platform, std::string_view message,
                                  std::string_view program, const std::string& path,
                                  const std::string& keyDefPath) {
  // Callers need this answer before they create the output; afterwards it would come too late for
  // the key file.
  if (!platform.SameFile(path, keyDefPath)) return kGoOn;
  return Failure(platform, message,
                 {.program = program,
                  .dosName = path,
                  .use = FileUse::kCreate,
                  .reason = "is the key definition file",
                  .hint = "nothing was written"});
}

}  // namespace quirn

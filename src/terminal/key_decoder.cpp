#include "terminal/key_decoder.h"

#include "platform/cp437.h"
#include "platform/keys.h"

#include <string_view>
#include <utility>

namespace quirn {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr int kPendingCapacity = sizeof(KeyDecoder{}.pending);
constexpr int kReadyCapacity = sizeof(KeyDecoder{}.ready);

// The modifier keys a sequence reports, from its parameter 1 + bits.
struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

Modifiers ModifiersOf(int parameter) {
  if (parameter < 2) return {};
  int bits = parameter - 1;
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

void PushReady(KeyDecoder& d, std::uint8_t byte) {
  if (d.readyLength == kReadyCapacity) return;
  d.ready[(d.readyHead + d.readyLength) % kReadyCapacity] = byte;
  ++d.readyLength;
}

void PushExtended(KeyDecoder& d, std::uint8_t scan) {
  // The pair or nothing: a lone 0 would make the next key read as a scan code.
  if (d.readyLength > kReadyCapacity - 2) return;
  PushReady(d, 0);
  PushReady(d, scan);
}

void ClearPending(KeyDecoder& d) {
  d.pendingLength = 0;
  d.utf8Needed = 0;
}

// ---- Extended keys and their BIOS scan codes ------------------------------

// The scan code of a navigation key with Ctrl held, as the BIOS gave it.
std::uint8_t CtrlScanOf(std::uint8_t scan) {
  switch (scan) {
    case kScanHome: return 119;
    case kScanEnd: return kScanCtrlEnd;
    case kScanLeft: return 115;
    case kScanRight: return 116;
    case kScanPgUp: return 132;
    case kScanPgDn: return 118;
    case kScanUp: return 141;
    case kScanDown: return 145;
    case kScanIns: return 146;
    case kScanDel: return 147;
    default: return scan;
  }
}

// Function key 1..12 with its modifiers.
std::uint8_t FunctionScanOf(int number, Modifiers m) {
  if (number <= 10) {
    int base = m.alt ? 104 : m.ctrl ? 94 : m.shift ? 84 : kScanF1;
    return static_cast<std::uint8_t>(base + number - 1);
  }
  int base = m.alt ? 139 : m.ctrl ? 137 : m.shift ? 135 : 133;
  return static_cast<std::uint8_t>(base + number - 11);
}

std::uint8_t NavigationScanOf(std::uint8_t scan, Modifiers m) {
  return m.ctrl ? CtrlScanOf(scan) : scan;
}

// The key of ESC [ n ~ (and rxvt's ESC [ n ^, which adds Ctrl); 0 when none.
// clang-format off
std::uint8_t TildeKeyScan(int number, Modifiers m) {
  switch (number) {
    case 1: case 7: return NavigationScanOf(kScanHome, m);
    case 2: return NavigationScanOf(kScanIns, m);
    case 3: return NavigationScanOf(kScanDel, m);
    case 4: case 8: return NavigationScanOf(kScanEnd, m);
    case 5: return NavigationScanOf(kScanPgUp, m);
    case 6: return NavigationScanOf(kScanPgDn, m);
    case 11: case 12: case 13: case 14: case 15:
      return FunctionScanOf(number - 10, m);
    case 17: case 18: case 19: case 20: case 21:
      return FunctionScanOf(number - 11, m);
    case 23: case 24:
      return FunctionScanOf(number - 12, m);
    default: return 0;
  }
}
// clang-format on

// The key of a sequence ending in a letter (ESC [ A, ESC O H, ESC [ 1;5 F).
std::uint8_t LetterKeyScan(std::uint8_t final, Modifiers m) {
  switch (final) {
    case 'A': return NavigationScanOf(kScanUp, m);
    case 'B': return NavigationScanOf(kScanDown, m);
    case 'C': return NavigationScanOf(kScanRight, m);
    case 'D': return NavigationScanOf(kScanLeft, m);
    case 'H': return NavigationScanOf(kScanHome, m);
    case 'F': return NavigationScanOf(kScanEnd, m);
    case 'P': return FunctionScanOf(1, m);
    case 'Q': return FunctionScanOf(2, m);
    case 'R': return FunctionScanOf(3, m);
    case 'S': return FunctionScanOf(4, m);
    case 'Z': return kScanShiftTab;
    default: return 0;
  }
}

// ---- Escape sequences --------------------------------------------------------

bool IsFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsSequenceByte(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// Up to two numeric parameters of the bytes between the introducer and the
// final byte ("1;5"); false for any other form (private or intermediate
// bytes), which no key uses.
bool ParseParameters(const std::uint8_t* body, int length, int parameters[2]) {
  parameters[0] = 0;
  parameters[1] = 0;
  int index = 0;
  for (int i = 0; i < length; ++i) {
    std::uint8_t b = body[i];
    if (b == ';') {
      if (++index > 1) return false;
    } else if (b >= '0' && b <= '9') {
      parameters[index] = parameters[index] * 10 + (b - '0');
      if (parameters[index] > 999) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The scan code of a complete sequence ESC introducer body final, 0 when it
// is no key of the PC keyboard.
std::uint8_t SequenceScan(const KeyDecoder& d) {
  std::uint8_t introducer = d.pending[1];
  std::uint8_t final = d.pending[d.pendingLength - 1];
  const std::uint8_t* body = d.pending + 2;
  int bodyLength = d.pendingLength - 3;
  // The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
  if (introducer == '[' && bodyLength == 1 && body[0] == '[') {
    return final >= 'A' && final <= 'E' ? FunctionScanOf(final - 'A' + 1, {}) : 0;
  }
  int parameters[2];
  if (!ParseParameters(body, bodyLength, parameters)) return 0;
  // Some terminals put the modifier alone after SS3: ESC O 5 F.
  bool ss3Modifier = introducer == 'O' && bodyLength > 0 && parameters[1] == 0;
  if (ss3Modifier) std::swap(parameters[0], parameters[1]);
  Modifiers m = ModifiersOf(parameters[1]);
  if (introducer == '[' && (final == '~' || final == '^')) {
    if (final == '^') m.ctrl = true;
    return TildeKeyScan(parameters[0], m);
  }
  if (parameters[0] > 1) return 0;
  return LetterKeyScan(final, m);
}

void FinishSequence(KeyDecoder& d) {
  bool truncated = d.pendingLength == kPendingCapacity;
  std::uint8_t final = d.pending[d.pendingLength - 1];
  std::uint8_t scan = truncated ? 0 : SequenceScan(d);
  bool keypadEnter = d.pending[1] == 'O' && d.pendingLength == 3 && final == 'M';
  ClearPending(d);
  if (scan != 0) PushExtended(d, scan);
  if (keypadEnter) PushReady(d, kKeyEnter);
}

void FeedPlain(KeyDecoder& d, std::uint8_t byte);

// The BIOS scan code of Alt with a printable key, 0 for a key the BIOS gave
// no Alt code. Terminals send Alt+key as Esc and the key at once, which must
// not act as Esc: the editor would abandon a form or end.
std::uint8_t AltScanOf(std::uint8_t byte) {
  // The keys of scan codes 16 to 53, row by row; a tab stands for a key
  // that types nothing (Enter, Ctrl, the left Shift).
  constexpr std::string_view kKeysFromScan16 = "qwertyuiop[]\t\tasdfghjkl;'`\t\\zxcvbnm,./";
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
  if (byte >= '1' && byte <= '9') return static_cast<std::uint8_t>(120 + byte - '1');
  if (byte == '0') return 129;
  if (byte == '-') return 130;
  if (byte == '=') return 131;
  std::size_t at = kKeysFromScan16.find(static_cast<char>(byte));
  return at == std::string_view::npos ? 0 : static_cast<std::uint8_t>(16 + at);
}

void PushAlt(KeyDecoder& d, std::uint8_t byte) {
  if (std::uint8_t scan = AltScanOf(byte)) PushExtended(d, scan);
}

void FeedEscape(KeyDecoder& d, std::uint8_t byte) {
  if (d.pendingLength == 1) {
    if (byte == '[' || byte == 'O') {
      d.pending[d.pendingLength++] = byte;
      return;
    }
    ClearPending(d);
    if (byte >= 0x20 && byte < 0x7F) {
      PushAlt(d, byte);
      return;
    }
    // Esc followed by a control key: both keys, in order.
    PushReady(d, kKeyEsc);
    FeedPlain(d, byte);
    return;
  }
  if (!IsSequenceByte(byte)) {
    // A control or non-ASCII byte cannot continue a sequence: the broken
    // sequence is dropped and the byte is a key of its own.
    ClearPending(d);
    FeedPlain(d, byte);
    return;
  }
  if (d.pendingLength < kPendingCapacity - 1) {
    d.pending[d.pendingLength++] = byte;
  } else {
    d.pending[kPendingCapacity - 1] = byte;  // too long for any key
    d.pendingLength = kPendingCapacity;
  }
  bool linuxFunctionKey = d.pendingLength == 3 && d.pending[1] == '[' && byte == '[';
  if (IsFinalByte(byte) && !linuxFunctionKey) FinishSequence(d);
}

// ---- UTF-8 -------------------------------------------------------------------

int ContinuationBytesAfter(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

char32_t DecodeUtf8(const std::uint8_t* bytes, int length) {
  char32_t value = bytes[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = (value << 6) | (bytes[i] & 0x3F);
  return value;
}

bool IsShortestForm(char32_t value, int length) {
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  return value >= kMinimum[length] && value <= 0x10FFFF && !surrogate;
}

void FeedUtf8(KeyDecoder& d, std::uint8_t byte) {
  if ((byte & 0xC0) != 0x80) {
    ClearPending(d);  // cut short: the character is lost
    FeedPlain(d, byte);
    return;
  }
  d.pending[d.pendingLength++] = byte;
  if (--d.utf8Needed > 0) return;
  char32_t value = DecodeUtf8(d.pending, d.pendingLength);
  bool valid = IsShortestForm(value, d.pendingLength);
  ClearPending(d);
  if (!valid) return;
  if (std::optional<std::uint8_t> code = Cp437FromUnicode(value)) PushReady(d, *code);
}

// ---- Single bytes ------------------------------------------------------------

void FeedPlain(KeyDecoder& d, std::uint8_t byte) {
  if (byte == kEsc) {
    d.pending[0] = byte;
    d.pendingLength = 1;
  } else if (byte == 0) {
    PushExtended(d, 3);  // Ctrl-@: the BIOS gave 0 with scan code 3
  } else if (byte == 127) {
    PushReady(d, kKeyBackspace);
  } else if (byte < 0x80) {
    PushReady(d, byte);
  } else if (int more = ContinuationBytesAfter(byte); more > 0) {
    d.pending[0] = byte;
    d.pendingLength = 1;
    d.utf8Needed = more;
  }
  // Any other byte above 127 cannot start a UTF-8 character: ignored.
}

}  // namespace

void FeedByte(KeyDecoder& d, std::uint8_t byte) {
  if (d.pendingLength == 0) {
    FeedPlain(d, byte);
  } else if (d.pending[0] == kEsc) {
    FeedEscape(d, byte);
  } else {
    FeedUtf8(d, byte);
  }
}

void FeedTimeout(KeyDecoder& d) {
  if (d.pendingLength == 0) return;
  bool escape = d.pending[0] == kEsc;
  int length = d.pendingLength;
  std::uint8_t second = d.pending[1];
  ClearPending(d);
  if (!escape) return;
  // A lone Esc is the Esc key; Esc with '[' or 'O' and nothing after is
  // Alt with that key. A longer sequence cut short is dropped.
  if (length == 1) PushReady(d, kKeyEsc);
  if (length == 2) PushAlt(d, second);
}

bool AwaitingMore(const KeyDecoder& d) { return d.pendingLength > 0; }

bool TakeKeyByte(KeyDecoder& d, std::uint8_t& byte) {
  if (d.readyLength == 0) return false;
  byte = d.ready[d.readyHead];
  d.readyHead = (d.readyHead + 1) % kReadyCapacity;
  --d.readyLength;
  return true;
}

void ResetDecoder(KeyDecoder& d) { d = KeyDecoder{}; }

}  // namespace quirn

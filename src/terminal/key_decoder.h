// Turns the bytes a terminal sends for keys into the key bytes of the PC
// BIOS: a character code, or 0 followed by a scan code (keys.h). Escape
// sequences are recognised in the forms of xterm, tmux, screen, rxvt and the
// Linux console; other input is UTF-8 and arrives as its code page 437 code.
#pragma once

#include <cstdint>

namespace quirn {

// How long a lone Esc, or a sequence cut short, waits for the rest.
constexpr int kEscapeWaitMilliseconds = 50;

struct KeyDecoder {
  // A sequence begun but not yet complete.
  std::uint8_t pending[24] = {};
  int pendingLength = 0;
  int utf8Needed = 0;  // continuation bytes still to come
  // BIOS key bytes ready to be read, oldest first.
  std::uint8_t ready[8] = {};
  int readyHead = 0;
  int readyLength = 0;
};

// Gives the decoder the next byte from the terminal.
void FeedByte(KeyDecoder& decoder, std::uint8_t byte);
// Tells the decoder that no byte followed within kEscapeWaitMilliseconds:
// a lone Esc becomes the Esc key, an unfinished sequence is dropped.
void FeedTimeout(KeyDecoder& decoder);
// True while a sequence is half-read, so the caller should wait only
// kEscapeWaitMilliseconds for the next byte and then call FeedTimeout.
bool AwaitingMore(const KeyDecoder& decoder);
// Takes the oldest ready key byte; false when there is none.
bool TakeKeyByte(KeyDecoder& decoder, std::uint8_t& byte);
// Drops everything pending and ready.
void ResetDecoder(KeyDecoder& decoder);

}  // namespace quirn

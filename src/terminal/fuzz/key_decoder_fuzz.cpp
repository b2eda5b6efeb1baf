// The keyboard byte decoder fed any bytes from a terminal, in runs of any
// length before the program reads the keys, with timeouts between runs.
// What comes out must read as BIOS keys: a 0 is always followed by its scan
// code, and nothing stays half-read after a timeout.
#include <cstdint>
#include <cstdlib>

#include "terminal/key_decoder.h"

namespace {

// Reads every ready key byte; `extended` carries a 0 still waiting for its
// scan code across reads, as the program's ReadKey does.
void TakeAll(quirn::KeyDecoder& decoder, bool& extended) {
  std::uint8_t byte = 0;
  while (quirn::TakeKeyByte(decoder, byte)) {
    if (extended) {
      if (byte == 0) std::abort();  // no scan code is 0
      extended = false;
    } else if (byte == 0) {
      extended = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quirn::KeyDecoder decoder;
  bool extended = false;
  std::size_t at = 0;
  while (at < size) {
    // A control byte: the low four bits give the run's length, bit 4 a
    // timeout after it.
    const std::uint8_t control = data[at++];
    std::size_t run = (control & 0x0F) + 1;
    for (; run > 0 && at < size; --run) quirn::FeedByte(decoder, data[at++]);
    if (decoder.pendingLength < 0 ||
        decoder.pendingLength > static_cast<int>(sizeof decoder.pending)) {
      std::abort();
    }
    TakeAll(decoder, extended);
    if ((control & 0x10) != 0 && quirn::AwaitingMore(decoder)) {
      quirn::FeedTimeout(decoder);
      TakeAll(decoder, extended);
      if (quirn::AwaitingMore(decoder)) std::abort();
    }
  }
  quirn::FeedTimeout(decoder);
  TakeAll(decoder, extended);
  if (extended || quirn::AwaitingMore(decoder)) std::abort();  // a 0 without its scan code
  return 0;
}

// Terminal input to BIOS key bytes: the sequences of xterm, tmux, screen,
// rxvt and the Linux console, UTF-8 characters, and what is ignored.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/keys.h"

namespace quirn {
namespace {

// The key bytes that `input` gives, the terminal falling silent after it.
std::string Decode(std::string_view input) {
  // A decoder of its own for each input, so a sequence left half-read by one case cannot change
  // the next.
  KeyDecoder decoder;
  std::string keys;
  std::uint8_t byte = 0;
  for (char c : input) {
    // Ready bytes are taken after each byte fed, so the 8-byte `ready` queue need not hold the
    // keys of a whole input.
    FeedByte(decoder, static_cast<std::uint8_t>(c));
    while (TakeKeyByte(decoder, byte)) keys += static_cast<char>(byte);
  }
  // The silence is reported only when the decoder says it is waiting, as its callers must do. A
  // lone Esc gives no key in the loop above and comes out here.
  if (AwaitingMore(decoder)) FeedTimeout(decoder);
  while (TakeKeyByte(decoder, byte)) keys += static_cast<char>(byte);
  return keys;
}

// Writes the bytes as decimal numbers, so that a failure shows zeros and control codes readably:
// "\x1b\r" becomes "[27 13]" and no keys at all "[]". Looping over unsigned char makes "\x82"
// print as 130 and not as a negative number.
std::string Printable(const std::string& keys) {
  std::string text;
  for (unsigned char c : keys) text += (text.empty() ? "" : " ") + std::to_string(c);
  return "[" + text + "]";
}

// Both byte strings are std::string because a zero byte may stand in them: an extended key begins
// with one, and a C string would end there.
struct Case {
  const char* what;
  std::string input;
  std::string keys;
};

// EXPECT_EQ lets the remaining cases run after one fails, and `what` tells which one it was.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(Decode(c.input)), Printable(c.keys)) << c.what;
  }
}

const std::string kEsc = "\x1b";
std::string Ext(std::uint8_t scan) { return ExtendedKey(scan); }

// Each of these bytes is a key without waiting for another. Two are translated: DEL becomes 8, and
// 0 becomes 0 then 3, since a bare 0 would make the reader take the next key byte for a scan code.
TEST(KeyDecoder, OrdinaryKeys) {
  ExpectAll({
      {"letter", "a", "a"},
      {"Enter", "\r", "\r"},
      {"Tab", "\t", "\t"},
      {"Backspace as BS", "\x08", "\x08"},
      {"Backspace as DEL", "\x7f", "\x08"},
      {"Ctrl-A", "\x01", "\x01"},
      {"Ctrl-@ arrives as the BIOS gave it, not as a bare 0", std::string(1, '\0'), Ext(3)},
      {"several keys in a row", "ab\r", "ab\r"},
  });
}

// Esc or Enter after an Esc does not join it as an Alt key would: both keys arrive, in the order
// typed.
TEST(KeyDecoder, EscapeAloneOrBeforeAnotherKey) {
  ExpectAll({
      {"lone Esc after the wait", kEsc, "\x1b"},
      {"Esc twice", kEsc + kEsc, "\x1b\x1b"},
      {"Esc then Enter", kEsc + "\r", "\x1b\r"},
  });
}

// Alt+key arrives as Esc and the key together; it must never act as Esc.
TEST(KeyDecoder, AltWithAKeyIsTheBiosAltKeyNotEsc) {
  // The codes follow the key's place on the keyboard, not its character, so x and X both give 45.
  // Digits run from 120 for 1, which makes 7 come out as 126, and 0 follows 9 as 129. Esc with [
  // or O could also begin a cursor key, so these two are settled only by the timeout. The last
  // case shows that the decoder takes ordinary characters again after an Alt key.
  ExpectAll({
      {"Alt-x", kEsc + "x", Ext(45)},
      {"Alt-X", kEsc + "X", Ext(45)},
      {"Alt-q, first of its row", kEsc + "q", Ext(16)},
      {"Alt-m, last of its row", kEsc + "m", Ext(50)},
      {"Alt-a", kEsc + "a", Ext(30)},
      {"Alt-1", kEsc + "1", Ext(120)},
      {"Alt-7", kEsc + "7", Ext(126)},
      {"Alt-0", kEsc + "0", Ext(129)},
      {"Alt-[ with nothing after", kEsc + "[", Ext(26)},
      {"Alt-O with nothing after", kEsc + "O", Ext(24)},
      {"Alt with a key the BIOS had no code for", kEsc + "!", ""},
      {"Alt-7 then a letter", kEsc + "7b", Ext(126) + "b"},
  });
}

// One key has several spellings, and all must give the same scan code: Home is accepted as [1~,
// [7~, [H and OH. Keypad Enter is the exception in the table, giving the single byte 13 and no
// scan code.
TEST(KeyDecoder, CursorAndEditingKeysInEveryForm) {
  ExpectAll({
      {"Up CSI", kEsc + "[A", Ext(kScanUp)},          {"Down CSI", kEsc + "[B", Ext(kScanDown)},
      {"Right CSI", kEsc + "[C", Ext(kScanRight)},    {"Left CSI", kEsc + "[D", Ext(kScanLeft)},
      {"Up SS3", kEsc + "OA", Ext(kScanUp)},          {"Down SS3", kEsc + "OB", Ext(kScanDown)},
      {"Right SS3", kEsc + "OC", Ext(kScanRight)},    {"Left SS3", kEsc + "OD", Ext(kScanLeft)},
      {"Home [1~", kEsc + "[1~", Ext(kScanHome)},     {"Home [7~", kEsc + "[7~", Ext(kScanHome)},
      {"Home [H", kEsc + "[H", Ext(kScanHome)},       {"Home OH", kEsc + "OH", Ext(kScanHome)},
      {"End [4~", kEsc + "[4~", Ext(kScanEnd)},       {"End [8~", kEsc + "[8~", Ext(kScanEnd)},
      {"End [F", kEsc + "[F", Ext(kScanEnd)},         {"End OF", kEsc + "OF", Ext(kScanEnd)},
      {"Ins", kEsc + "[2~", Ext(kScanIns)},           {"Del", kEsc + "[3~", Ext(kScanDel)},
      {"PgUp", kEsc + "[5~", Ext(kScanPgUp)},         {"PgDn", kEsc + "[6~", Ext(kScanPgDn)},
      {"Shift-Tab", kEsc + "[Z", Ext(kScanShiftTab)}, {"keypad Enter", kEsc + "OM", "\r"},
  });
}

// The number after the semicolon is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4: 5 is Ctrl, 6 is
// Ctrl with Shift, 3 is Alt. Function keys count up from a base for each modifier, so Ctrl-F5 is
// 94 + 4 = 98 and Alt-F10 is 104 + 9 = 113. Rxvt marks Ctrl by ending in ^ where the plain key
// ends in ~.
TEST(KeyDecoder, ModifiedKeys) {
  ExpectAll({
      {"Ctrl-End xterm", kEsc + "[1;5F", Ext(kScanCtrlEnd)},
      {"Ctrl-End [4;5~", kEsc + "[4;5~", Ext(kScanCtrlEnd)},
      {"Ctrl-End rxvt", kEsc + "[8^", Ext(kScanCtrlEnd)},
      {"Ctrl-End old xterm", kEsc + "O5F", Ext(kScanCtrlEnd)},
      {"Ctrl-Shift-End is still Ctrl-End", kEsc + "[1;6F", Ext(kScanCtrlEnd)},
      {"Ctrl-Home", kEsc + "[1;5H", Ext(119)},
      {"Ctrl-Up", kEsc + "[1;5A", Ext(141)},
      {"Ctrl-PgDn", kEsc + "[6;5~", Ext(118)},
      {"Shift-Up is Up", kEsc + "[1;2A", Ext(kScanUp)},
      {"Shift-F1", kEsc + "[1;2P", Ext(84)},
      {"Ctrl-F5", kEsc + "[15;5~", Ext(98)},
      {"Alt-F10", kEsc + "[21;3~", Ext(113)},
  });
}

TEST(KeyDecoder, FunctionKeysInEveryForm) {
  std::vector<Case> cases;
  const char* ss3[] = {"OP", "OQ", "OR", "OS"};
  // Written out because the numbers are not consecutive: 16 is skipped between F5 and F6.
  const char* tilde[] = {"[11~", "[12~", "[13~", "[14~", "[15~",
                         "[17~", "[18~", "[19~", "[20~", "[21~"};
  // The second [ matters: with only one, the same final letter A would be the Up key.
  const char* linuxConsole[] = {"[[A", "[[B", "[[C", "[[D", "[[E"};
  // Adding `i` works because the scan codes of F1 to F10 are consecutive. F11 and F12 lie apart
  // from them, at 133 and 134, and are added singly below.
  for (int i = 0; i < 4; ++i) cases.push_back({ss3[i], kEsc + ss3[i], Ext(kScanF1 + i)});
  for (int i = 0; i < 10; ++i) cases.push_back({tilde[i], kEsc + tilde[i], Ext(kScanF1 + i)});
  for (int i = 0; i < 5; ++i)
    cases.push_back({linuxConsole[i], kEsc + linuxConsole[i], Ext(kScanF1 + i)});
  cases.push_back({"F11", kEsc + "[23~", Ext(133)});
  cases.push_back({"F12", kEsc + "[24~", Ext(134)});
  ExpectAll(cases);
}

// The letter after a sequence checks where it ends: stopping early would leak its tail as typed
// characters, stopping late would swallow the letter. The run of 40 digits is longer than the 24
// bytes of `pending`, yet must still be dropped up to its ~. A control key or a new Esc abandons
// the sequence but is itself kept.
TEST(KeyDecoder, SequencesOfNoKeyAreDroppedWhole) {
  ExpectAll({
      {"unknown tilde key", kEsc + "[200~a", "a"},
      {"unknown final", kEsc + "[5Ja", "a"},
      {"terminal report with private marker", kEsc + "[?1;2ca", "a"},
      {"unknown SS3 key", kEsc + "Oxa", "a"},
      {"unknown Linux console key", kEsc + "[[Za", "a"},
      {"Home with a count", kEsc + "[2Ha", "a"},
      {"longer than any key", kEsc + "[" + std::string(40, '1') + "~b", "b"},
      {"cut short by silence", kEsc + "[1;5", ""},
      {"cut short by a control key", kEsc + "[1\r", "\r"},
      {"cut short by a new Esc", kEsc + "[1" + kEsc + "[A", Ext(kScanUp)},
  });
}

// For example, C3 A9 decodes to U+00E9, which is 0x82 in the code page. Malformed or unmapped
// input gives no key, and the `a` after it shows that decoding resumes at the right byte. Overlong
// forms must not come out as the slash they spell. The literals are split before `a` because it is
// a hex digit and would otherwise be read into the escape.
TEST(KeyDecoder, Utf8CharactersArriveAsTheirCodePage437Code) {
  ExpectAll({
      {"e acute", "\xc3\xa9", "\x82"},
      {"one half", "\xc2\xbd", "\xab"},
      {"one quarter", "\xc2\xbc", "\xac"},
      {"medium shade", "\xe2\x96\x92", "\xb1"},
      {"smiley, a graphic below 32", "\xe2\x98\xba", "\x01"},
      {"Greek beta for sharp s", "\xce\xb2", "\xe1"},
      {"euro sign, not in the code page",
       "\xe2\x82\xac"
       "a",
       "a"},
      {"four-byte character",
       "\xf0\x9f\x98\x80"
       "a",
       "a"},
      {"stray continuation byte",
       "\xa9"
       "a",
       "a"},
      {"overlong slash",
       "\xc0\xaf"
       "a",
       "a"},
      {"overlong three-byte slash",
       "\xe0\x80\xaf"
       "a",
       "a"},
      {"surrogate",
       "\xed\xa0\x80"
       "a",
       "a"},
      {"cut short by silence", "\xc3", ""},
      {"cut short by a letter",
       "\xc3"
       "a",
       "a"},
      {"cut short by Esc",
       "\xe2\x96"
       "\x1b[B",
       Ext(kScanDown)},
  });
}

TEST(KeyDecoder, AnExtendedKeyIsReadAsZeroThenItsScanCode) {
  KeyDecoder decoder;
  // Starts as 0xFF so that the 0 expected below can only have been written by TakeKeyByte.
  std::uint8_t byte = 0xFF;
  FeedByte(decoder, 0x1b);
  EXPECT_TRUE(AwaitingMore(decoder));
  EXPECT_FALSE(TakeKeyByte(decoder, byte)) << "Esc may begin a sequence: nothing yet";
  FeedByte(decoder, '[');
  FeedByte(decoder, 'A');
  EXPECT_FALSE(AwaitingMore(decoder));
  ASSERT_TRUE(TakeKeyByte(decoder, byte));
  EXPECT_EQ(byte, 0);
  ASSERT_TRUE(TakeKeyByte(decoder, byte));
  EXPECT_EQ(byte, kScanUp);
  EXPECT_FALSE(TakeKeyByte(decoder, byte));
}

TEST(KeyDecoder, ResetDropsPendingAndReadyBytes) {
  KeyDecoder decoder;
  std::uint8_t byte = 0;
  // Leaves `a` ready but not taken, and the Esc after it pending, so that the reset has both kinds
  // of state to drop.
  FeedByte(decoder, 'a');
  FeedByte(decoder, 0x1b);
  ResetDecoder(decoder);
  EXPECT_FALSE(AwaitingMore(decoder));
  EXPECT_FALSE(TakeKeyByte(decoder, byte));
  // Had the Esc survived the reset, this byte would continue a sequence and no key would be ready.
  FeedByte(decoder, '[');
  ASSERT_TRUE(TakeKeyByte(decoder, byte));
  EXPECT_EQ(byte, '[') << "after a reset '[' is only a character";
}

}  // namespace
}  // namespace quirn

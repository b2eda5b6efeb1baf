// Code page 437 to Unicode and back: what every screen cell shows and what
// every typed character becomes.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>

namespace quirn {
namespace {

// Besides the codes below 32 this covers delete (127) and the C1 range 128-159, which some
// terminals obey as commands instead of drawing.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

TEST(Cp437, EveryCodeShowsAPrintableCharacter) {
  for (int code = 0; code < 256; ++code) {
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(IsControl(glyph)) << "code " << code;
    // Surrogates are halves of UTF-16 pairs, not characters, and have no valid UTF-8 form.
    EXPECT_FALSE(glyph >= 0xD800 && glyph <= 0xDFFF) << "code " << code;
  }
}

// A glyph two cells wide, or none, would shift the rest of its row.
TEST(Cp437, EveryGlyphTakesOneCellUnderUtf8) {
  // A null locale only asks for the current one. The answer is copied into a string because a
  // later setlocale call may overwrite the C library's own buffer.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int code = 0; code < 256; ++code) {
    char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    // wcwidth judges by the LC_CTYPE set above. It gives 2 for a wide character, 0 for a combining
    // one and -1 for one that cannot be printed, so the single comparison rules out all three.
    EXPECT_EQ(::wcwidth(static_cast<wchar_t>(glyph)), 1) << "code " << code;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

// What the screen and the listing write of each glyph is read back as that
// glyph by the C library's own UTF-8 decoder, in as many bytes as written.
TEST(Cp437, EveryGlyphsUtf8ReadsBackAsTheGlyph) {
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    // The leading x shows that AppendUtf8 adds to what the string holds; substr(1) drops it again
    // before the comparison.
    std::string bytes = "x";
    AppendUtf8(bytes, glyph);
    // One byte more than the longest glyph, and zeroed: if PutUtf8 wrote too few bytes, the
    // decoder would run into a zero and fail instead of reading leftovers.
    char put[4] = {};
    const std::size_t size = static_cast<std::size_t>(PutUtf8(put, glyph) - put);
    EXPECT_EQ(bytes.substr(1), std::string(put, size)) << "code " << code;
    // A fresh state for each glyph, so that a failed decode cannot spoil the next one.
    std::mbstate_t state{};
    wchar_t read = 0;
    // mbrtowc returns the length of the character it read, though the whole buffer is offered.
    // Errors come back as huge size_t values, which never equal a size of one to three.
    EXPECT_EQ(std::mbrtowc(&read, put, sizeof put, &state), size) << "code " << code;
    EXPECT_EQ(static_cast<char32_t>(read), glyph) << "code " << code;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(Cp437, CodesBelow32And127AreThePcGraphicSet) {
  // The index is the code: expected[1] is U+263A, the glyph of code 1.
  const char32_t expected[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  for (int code = 0; code < 32; ++code) {
    EXPECT_EQ(Cp437ToUnicode(static_cast<std::uint8_t>(code)), expected[code]) << "code " << code;
  }
  EXPECT_EQ(Cp437ToUnicode(127), char32_t{0x2302});
}

TEST(Cp437, GlyphsOfTheScreensAndForms) {
  struct Case {
    std::uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {'A', U'A'},   {'~', U'~'},   {130, 0x00E9}, {171, 0x00BD}, {172, 0x00BC}, {176, 0x2591},
      {177, 0x2592}, {178, 0x2593}, {219, 0x2588}, {218, 0x250C}, {196, 0x2500}, {191, 0x2510},
      {179, 0x2502}, {217, 0x2518}, {192, 0x2514}, {201, 0x2554}, {205, 0x2550}, {187, 0x2557},
      {186, 0x2551}, {188, 0x255D}, {200, 0x255A}, {213, 0x2552}, {184, 0x2555}, {190, 0x255B},
      {212, 0x2558}, {214, 0x2553}, {183, 0x2556}, {189, 0x255C}, {211, 0x2559}, {225, 0x00DF},
      {230, 0x00B5}, {234, 0x03A9}, {158, 0x20A7}, {169, 0x2310}, {254, 0x25A0}, {255, 0x00A0},
  };
  // The code is widened to int because a uint8_t would be printed as a character.
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.code), c.glyph) << "code " << int{c.code};
}

TEST(Cp437, EveryGlyphLeadsBackToItsCode) {
  // Code 0 shares the blank with 32, which the blank gives.
  EXPECT_EQ(Cp437FromUnicode(Cp437ToUnicode(0)), std::uint8_t{32});
  // Each code from 1 up must come back as itself, which also proves that no two of them share a
  // glyph.
  for (int code = 1; code < 256; ++code) {
    auto back = Cp437FromUnicode(Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    // ASSERT leaves the test here, since the next line may not read an empty optional.
    ASSERT_TRUE(back.has_value()) << "code " << code;
    EXPECT_EQ(*back, code);
  }
}

// The look-alikes lead one way only: U+03B2 gives 225, but 225 shows as U+00DF.
TEST(Cp437, LookAlikesAndMissingCharacters) {
  EXPECT_EQ(Cp437FromUnicode(0x03B2), std::uint8_t{225}) << "Greek beta for the sharp s";
  EXPECT_EQ(Cp437FromUnicode(0x03BC), std::uint8_t{230}) << "Greek mu for the micro sign";
  EXPECT_EQ(Cp437FromUnicode(0x2126), std::uint8_t{234}) << "ohm sign for omega";
  // The last three are control characters. Codes 0, 27 and 127 exist but show other glyphs (27 is
  // U+2190), so the characters themselves must find no code.
  for (char32_t missing : {char32_t{0x20AC}, char32_t{0x2713}, char32_t{0x0100}, char32_t{0x1F600},
                           char32_t{0x0000}, char32_t{0x001B}, char32_t{0x007F}}) {
    EXPECT_FALSE(Cp437FromUnicode(missing).has_value()) << std::hex << "U+" << unsigned(missing);
  }
}

}  // namespace
}  // namespace quirn

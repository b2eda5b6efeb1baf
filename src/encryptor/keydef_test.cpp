/*
 * Tests the number syntax, the decoding and the encoding of key definitions on plain images, with
 * no cipher and no file involved. Decode builds an image from chosen texts and length bytes and
 * passes it through DecodeKeyDefinition, which lets a test set up contents that
 * EncodeKeyDefinition would not write. The last test goes the other way: it checks the encoded
 * bytes by offset, then decodes them again.
 */
#include "encryptor/keydef.h"

#include <gtest/gtest.h>

#include "encryptor/key_file_fixture.h"

namespace quirn {
namespace {

using sealfix::Bytes;
using sealfix::KeyFileContent;
using sealfix::PlainKeyImage;

TEST(KeyDefNumberText, Syntax) {
  struct Case {
    std::string_view text;
    bool number;
    std::int32_t value;
  };
  // A sign stands before the '$', so "-$A" is -10. Blanks may lead but not trail, a tab is no
  // blank here, and 99999999999 fails because it does not fit 32 bits.
  const Case cases[] = {
      {"512", true, 512},        {"  16", true, 16}, {"+8", true, 8},    {"-1", true, -1},
      {"$10", true, 16},         {"$fF", true, 255}, {"-$A", true, -10}, {"0", true, 0},
      {"0009", true, 9},         {"", false, 0},     {"   ", false, 0},  {"+", false, 0},
      {"$", false, 0},           {"-$", false, 0},   {"12 ", false, 0},  {"1a", false, 0},
      {"$G", false, 0},          {"\t5", false, 0},  {"+-5", false, 0},  {"5$", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + std::string(c.text) + "\"");
    // No row expects 12345, so a parse that reports success without storing a number is caught.
    std::int32_t value = 12345;
    EXPECT_EQ(ParseNumberText(c.text, value), c.number);
    if (c.number) {
      EXPECT_EQ(value, c.value);
    }
  }
}

KeyDefinition Decode(const KeyFileContent& content) {
  Bytes image = PlainKeyImage(content);
  std::uint8_t area[kKeyDefSize];
  // DecodeKeyDefinition takes an array of exactly 155 bytes, so the fixture's bytes are copied
  // into one.
  std::memcpy(area, image.data(), kKeyDefSize);
  KeyDefinition definition;
  DecodeKeyDefinition(area, definition);
  return definition;
}

TEST(KeyDefinitionImage, BlockSizeAndRepeat) {
  struct Case {
    std::string block;
    std::string repeat;
    std::uint16_t blockSize;
    int repeatCount;
    bool unusable;
  };
  // Text that is no number ("abc") falls back to 512 and stays usable, while a number out of range
  // ("0", or "-$FF", which is -255) also shows 512 but is flagged. A repeat of "9" gives 10
  // passes; "+" and "$" are no numbers and give 1.
  const Case cases[] = {
      {"512", "0", 512, 1, false},   {"", "", 512, 1, false},     {"abc", "x", 512, 1, false},
      {" 16", "9", 16, 10, false},   {"$10", "+", 16, 1, false},  {"1", "5", 1, 6, false},
      {"4096", "$", 4096, 1, false}, {"0", "0", 512, 1, true},    {"-1", "0", 512, 1, true},
      {"4097", "0", 512, 1, true},   {"-$FF", "0", 512, 1, true}, {"9999", "0", 512, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block \"" + c.block + "\" repeat \"" + c.repeat + "\"");
    KeyDefinition d = Decode({.blockText = c.block, .repeatText = c.repeat});
    EXPECT_EQ(d.blockSize, c.blockSize);
    EXPECT_EQ(d.repeatCount, c.repeatCount);
    EXPECT_EQ(d.blockSizeUnusable, c.unusable);
  }
}

TEST(KeyDefinitionImage, LengthBytesAboveTheirFieldCountAsTheField) {
  // The length bytes contradict the texts on purpose: 9 over a field of 4, 5 over a field of 1,
  // and 200 and 255 over fields of 48.
  KeyDefinition d = Decode({.blockText = "1234",
                            .repeatText = "7",
                            .firstKey = std::string(48, 'f'),
                            .secondKey = std::string(48, 's'),
                            .blockLength = 9,
                            .repeatLength = 5,
                            .firstLength = 200,
                            .secondLength = 255});
  EXPECT_EQ(d.blockSize, 1234) << "only the field's four characters are the text";
  EXPECT_EQ(d.repeatCount, 8) << "only the field's one character is the text";
  EXPECT_EQ(d.firstKey.View(), std::string(48, 'f'));
  EXPECT_EQ(d.secondKey.View(), std::string(48, 's')) << "read up to the image's last byte";
}

TEST(KeyDefinitionImage, KeysAreTrimmedOfTrailingBlanksAndControls) {
  // The explicit count of 15 keeps the final zero character in the string: 11 characters of key,
  // then a tab, a blank, a carriage return and the zero. A plain literal would end before that
  // zero.
  KeyDefinition d = Decode({.firstKey = std::string("  lead kept\t \r\0", 15),
                            .secondKey = "ABCDEFGH  ",
                            .secondLength = 10});
  EXPECT_EQ(d.firstKey.View(), "  lead kept");
  EXPECT_EQ(d.secondKey.View(), "ABCDEFGH") << "length byte 10, two trailing blanks: 8 remain";
}

TEST(KeyDefinitionImage, EncodeLaysOutTheFields) {
  std::uint8_t image[kKeyDefSize];
  // The filler shows that the encoder clears the image itself; a byte it left alone would read
  // 0xEE.
  std::memset(image, 0xEE, sizeof image);
  EncodeKeyDefinition(4096, 9, "first key", "the second key", image);
  for (std::size_t i = 0; i < 50; ++i) ASSERT_EQ(image[i], 0) << i;
  EXPECT_EQ(image[50], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 51), 4), "4096");
  EXPECT_EQ(image[55], 1);
  EXPECT_EQ(image[56], '9');
  EXPECT_EQ(image[57], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 58), 9), "first key");
  // The first key's 9 characters fill bytes 58 to 66, so 67 is the first unused one.
  EXPECT_EQ(image[67], 0) << "unused key characters are zero";
  EXPECT_EQ(image[106], 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 107), 14), "the second key");
  EXPECT_EQ(image[154], 0);

  // The way back turns the stored digit 9 into a count of 10.
  KeyDefinition d;
  DecodeKeyDefinition(image, d);
  EXPECT_EQ(d.blockSize, 4096);
  EXPECT_EQ(d.repeatCount, 10);
  EXPECT_EQ(d.firstKey.View(), "first key");
  EXPECT_EQ(d.secondKey.View(), "the second key");
}

}  // namespace
}  // namespace quirn

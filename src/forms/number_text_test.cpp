// Reading and writing the decimal texts of number fields.
#include "forms/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quirn {
namespace {

struct ReadCase {
  const char* text;
  float value;
};

TEST(ReadNumberText, TakesDecimalNumbersAndGivesZeroForAnythingElse) {
  // The refused texts cover both checks of the reader: "1e5" and "1,5" fail on a character,
  // "1.2.3" only on the unread rest. The twenty nines exceed a 64-bit integer, and their nearest
  // float is that of 1e20.
  const ReadCase cases[] = {
      {"12", 12.0f},       {"   12", 12.0f},
      {"-3", -3.0f},       {"+7", 7.0f},
      {"3.1415", 3.1415f}, {".5", 0.5f},
      {"5.", 5.0f},        {"007", 7.0f},
      {"", 0.0f},          {"   ", 0.0f},
      {"-", 0.0f},         {".", 0.0f},
      {"1,5", 0.0f},       {"1 2", 0.0f},
      {"12 ", 0.0f},       {"1.2.3", 0.0f},
      {"--1", 0.0f},       {"- 1", 0.0f},
      {"1-", 0.0f},        {"1e5", 0.0f},
      {"abc", 0.0f},       {"99999999999999999999", 1e20f},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ReadNumberText(c.text), c.value) << '"' << c.text << '"';
  }
}

struct WriteCase {
  float value;
  int width;
  int decimals;
  const char* text;
};

// The text has no terminating zero, so the string is built from the returned length.
std::string Write(float value, int width, int decimals) {
  char out[64];
  std::size_t n = WriteNumberText(value, width, decimals, out, sizeof out);
  return std::string(out, n);
}

TEST(WriteNumberText, RightAlignsAndRoundsHalfAwayFromZero) {
  // The floats nearest to 1.005 and 9.995 lie just below them, so rounding the binary value would
  // give 1.00 and 9.99. 123456789 is held as 123456792, whose shortest digits are 12345679 and one
  // zero.
  const WriteCase cases[] = {
      {12.0f, 4, 0, "  12"},
      {3.1415f, 6, 2, "  3.14"},
      {2.5f, 3, 0, "  3"},
      {-2.5f, 3, 0, " -3"},
      {0.5f, 1, 0, "1"},
      {0.4f, 1, 0, "0"},
      {1.005f, 5, 2, " 1.01"},
      {0.125f, 4, 2, "0.13"},
      {9.995f, 5, 2, "10.00"},
      {99.5f, 0, 0, "100"},
      {-0.001f, 5, 2, " 0.00"},
      {-0.0f, 2, 0, " 0"},
      {0.0f, 6, 3, " 0.000"},
      {0.0001f, 8, 6, "0.000100"},
      {0.00004f, 6, 4, "0.0000"},
      {0.00005f, 6, 4, "0.0001"},
      {7.0f, 5, 1, "  7.0"},
      {123456789.0f, 10, 0, " 123456790"},
      {1e20f, 0, 0, "100000000000000000000"},
      {-3.0f, 2, 0, "-3"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(Write(c.value, c.width, c.decimals), c.text)
        << c.value << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(WriteNumberText, NeverWritesPastTheGivenRoom) {
  char out[8];
  std::fill(std::begin(out), std::end(out), 'x');
  // The whole text would be "12345.00", eight characters; the x bytes after the fifth show that
  // nothing is written beyond the capacity.
  EXPECT_EQ(WriteNumberText(12345.0f, 3, 2, out, 5), 5u);
  EXPECT_EQ(std::string(out, 8), "12345xxx") << "the leading characters are kept";
  // Padding counts against the room too: 19 blanks come before the 1, so the four bytes hold
  // blanks alone.
  EXPECT_EQ(WriteNumberText(1.0f, 20, 0, out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "    ");
}

}  // namespace
}  // namespace quirn

// The position prefix code tables against the rule table of the method.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/lzhuf_tree.h"

namespace {

struct Band {
  unsigned first, last;   // range of the next 8 bits
  unsigned firstUpper;    // upper bits at `first`
  unsigned divisor;       // slots per upper value
  unsigned length;        // code length
};

// 0x00-0x1F -> 0, length 3; 0x20-0x4F -> 1 + (i - 0x20) / 16, length 4; and so on.
const Band kBands[] = {
    {0x00, 0x1F, 0, 32, 3}, {0x20, 0x4F, 1, 16, 4}, {0x50, 0x8F, 4, 8, 5},
    {0x90, 0xBF, 12, 4, 6}, {0xC0, 0xEF, 24, 2, 7}, {0xF0, 0xFF, 48, 1, 8},
};

TEST(PositionTables, DecoderTablesFollowTheRuleTable) {
  for (const Band& band : kBands) {
    for (unsigned i = band.first; i <= band.last; ++i) {
      EXPECT_EQ(kq::kPositionDecoding.upperBits[i], band.firstUpper + (i - band.first) / band.divisor)
          << "i = " << i;
      EXPECT_EQ(kq::kPositionDecoding.codeLength[i], band.length) << "i = " << i;
    }
  }
}

std::string Bits(const kq::PositionCode& code) {
  std::string text;
  for (int bit = code.length - 1; bit >= 0; --bit) text += ((code.code >> bit) & 1) ? '1' : '0';
  return text;
}

// The decoder fills its tables at run time; they are the constant ones, whatever was in
// the memory before.
TEST(PositionTables, TheRunTimeFillGivesTheConstantTables) {
  kq::PositionDecoding filled;
  std::memset(&filled, 0xA5, sizeof filled);
  kq::FillPositionDecoding(filled);
  EXPECT_EQ(0, std::memcmp(&filled, &kq::kPositionDecoding, sizeof filled));
}

TEST(PositionTables, EncoderCodesAreTheExampleBitStrings) {
  const std::pair<unsigned, const char*> kExamples[] = {
      {0, "000"}, {1, "0010"}, {4, "01010"}, {12, "100100"}, {24, "1100000"}, {48, "11110000"}, {63, "11111111"},
  };
  for (const auto& [upper, bits] : kExamples)
    EXPECT_EQ(Bits(kq::kPositionCodes.code[upper]), bits) << "u = " << upper;
}

TEST(PositionTables, EveryEncoderCodeDecodesToItsOwnValue) {
  for (unsigned upper = 0; upper < 64; ++upper) {
    const kq::PositionCode& code = kq::kPositionCodes.code[upper];
    ASSERT_GE(code.length, 3u);
    ASSERT_LE(code.length, 8u);
    // Whatever bits follow the code, the decoder's 8-bit look-up finds u and the length.
    unsigned first = unsigned{code.code} << (8 - code.length);
    for (unsigned follow = 0; follow < (1u << (8 - code.length)); ++follow) {
      EXPECT_EQ(kq::kPositionDecoding.upperBits[first + follow], upper) << "u = " << upper;
      EXPECT_EQ(kq::kPositionDecoding.codeLength[first + follow], code.length) << "u = " << upper;
    }
  }
}

}  // namespace

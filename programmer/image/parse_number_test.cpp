#include "programmer/image/parse_number.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
  const char* text;
  int base;
  int count;
  uint32_t value;
  bool ok;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.text << "\" base " << c.base << " count " << c.count;
}

class ParseNumberTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseNumberTest, Reads) {
  const Case& c = GetParam();
  const ParsedNumber result = ParseNumber(c.text, c.base, c.count);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(result.value, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNumberTest,
    ::testing::Values(
        Case{" 0x1F", 0, 0, 31, true}, Case{"12abc", 10, 0, 12, true},
        Case{"A", 16, 2, 0, false}, Case{"0a", 16, 2, 10, true}, Case{"0B", 16, 2, 11, true},
        Case{"abcdef", 16, 2, 0xAB, true}, Case{"\t\n 42", 10, 0, 42, true},
        Case{"-5", 10, 0, 0xFFFFFFFBu, true}, Case{"+0x10", 0, 0, 16, true},
        Case{"-0X10", 0, 0, 0xFFFFFFF0u, true}, Case{"0x", 16, 0, 0, false},
        Case{"0x1F", 16, 0, 31, true}, Case{"0x1F", 10, 0, 0, true},  // "0" then stops at x
        Case{"017", 0, 0, 17, true}, Case{"", 10, 0, 0, false}, Case{"   ", 0, 0, 0, false},
        Case{"-", 10, 0, 0, false}, Case{"z", 36, 0, 35, true}, Case{"12", 1, 0, 0, false},
        Case{"12", -2, 0, 0, false}, Case{"12", 37, 0, 0, false}, Case{"102", 2, 0, 2, true},
        Case{"4294967296", 10, 0, 0, true},  // wraps at 32 bits
        Case{"123456", 10, 4, 1234, true}, Case{" 1", 16, 2, 0, false},
        Case{"1 2", 16, 2, 0, false}, Case{"\xC1\xC2", 16, 0, 0, false}));

TEST(ParseHexDigitsTest, AgreesWithTheGeneralParser) {
  const struct {
    const char* text;
    int count;
  } cases[] = {{"0x", 1}, {"0x12", 2}, {"0X1", 1}, {"3F", 2}, {"3f", 1}, {"ab12", 4}, {" 1", 2},
               {"-1", 1}, {"1", 2}, {"G0", 2}, {"00", 2}};
  for (const auto& c : cases) {
    const ParsedNumber fast = ParseHexDigits(c.text, c.count);
    const ParsedNumber general = ParseNumber(c.text, 16, c.count);
    EXPECT_EQ(fast.ok, general.ok) << c.text << " " << c.count;
    EXPECT_EQ(fast.value, general.value) << c.text << " " << c.count;
  }
}

TEST(LocaleClassesTest, ClassifyPlainCharacters) {
  EXPECT_TRUE(IsLocaleDigit('7'));
  EXPECT_FALSE(IsLocaleDigit('a'));
  EXPECT_TRUE(IsLocaleLetter('q'));
  EXPECT_FALSE(IsLocaleLetter('_'));
  EXPECT_TRUE(IsLocaleSpace('\r'));
  EXPECT_FALSE(IsLocaleSpace('0'));
  EXPECT_FALSE(IsLocaleDigit('\xB2'));  // bytes above 0x7F must not be sign-extended into trouble
}

}  // namespace

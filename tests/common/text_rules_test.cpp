#include "common/text_rules.h"

#include <climits>

#include <gtest/gtest.h>

#include "common/uptime.h"

namespace tivora {
namespace {

TEST(TextRules, FormatSeconds) {
  EXPECT_EQ(formatSeconds(3), "3");
  EXPECT_EQ(formatSeconds(0.5), "0.5");
  EXPECT_EQ(formatSeconds(1.25), "1.25");
  EXPECT_EQ(formatSeconds(1.0 / 3.0), "0.3333333333333");
  EXPECT_EQ(formatSeconds(0), "0");
}

TEST(TextRules, LeadingNumber) {
  struct {
    const char* text;
    long long value;
  } cases[] = {
      {"30000", 30000}, {"12abc", 12}, {"12.9", 12}, {"abc", 0},   {"", 0},
      {"-5", -5},       {"+7", 7},     {" 42", 42},  {"-", 0},     {"99999999999999999999", LLONG_MAX},
      {"-99999999999999999999", LLONG_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(leadingNumber(c.text), c.value) << c.text;
}

TEST(TextRules, ContainsIgnoreCaseOnlyFoldsAsciiAndRespectsGbk) {
  EXPECT_TRUE(containsIgnoreCase("\xD3\xD0\xD0\xA7 100MS", "100ms"));
  EXPECT_TRUE(containsIgnoreCase("ABC", "b"));
  EXPECT_TRUE(containsIgnoreCase("abc", ""));
  EXPECT_FALSE(containsIgnoreCase("", "a"));
  // 0xB0 0x61 is one character whose trail byte is 'a': it must not match "a" or "A".
  EXPECT_FALSE(containsIgnoreCase("\xB0\x61", "a"));
  EXPECT_FALSE(containsIgnoreCase("\xB0\x61", "A"));
  // ... nor may a trail byte be folded to match another character.
  EXPECT_FALSE(containsIgnoreCase("\xB0\x41", "\xB0\x61"));
  EXPECT_TRUE(containsIgnoreCase("x\xB0\x61y", "\xB0\x61Y"));
}

TEST(TextRules, UptimeIsMonotonic) {
  const auto a = uptimeMs();
  const auto b = uptimeMs();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tivora

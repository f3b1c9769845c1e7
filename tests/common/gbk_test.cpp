#include "common/gbk.h"

#include <gtest/gtest.h>

namespace tivora {
namespace {

// "中文" in GBK and UTF-8.
const std::string kGbkZhongWen = "\xD6\xD0\xCE\xC4";
const std::string kUtf8ZhongWen = "\xE4\xB8\xAD\xE6\x96\x87";

TEST(Gbk, RoundTripsThroughUtf8AndUtf16) {
  const std::string gbk = "CCTV-1 " + kGbkZhongWen + " rtmp://x/y";
  EXPECT_EQ(utf8FromGbk(gbk), "CCTV-1 " + kUtf8ZhongWen + " rtmp://x/y");
  EXPECT_EQ(gbkFromUtf8(utf8FromGbk(gbk)), gbk);
  EXPECT_EQ(gbkFromUtf16(utf16FromGbk(gbk)), gbk);
  EXPECT_EQ(utf16FromGbk(kGbkZhongWen), u"\u4E2D\u6587");
}

TEST(Gbk, EuroSignIsByte0x80) {
  EXPECT_EQ(gbkFromUtf8("\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(utf8FromGbk("\x80"), "\xE2\x82\xAC");
}

TEST(Gbk, WhatGbkCannotHoldBecomesQuestionMark) {
  struct Case {
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {"a\xF0\x9F\x98\x80" "b", "a?b"},     // emoji, outside the code page
      {"a\xE0\xB8\x81" "b", "a?b"},         // Thai letter
      {"a\xFF" "b", "a?b"},                 // stray byte
      {"a\xE4\xB8", "a?"},                  // cut-off sequence at the end
      {"a\xE4" "b", "a?b"},                 // broken sequence keeps the next character
  };
  for (const auto& c : cases) EXPECT_EQ(gbkFromUtf8(c.utf8), c.gbk) << c.utf8;
  EXPECT_EQ(gbkFromUtf16(u"x\U0001F600y"), "x?y");
  EXPECT_EQ(gbkFromUtf16(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
}

TEST(Gbk, InvalidGbkBecomesQuestionMark) {
  EXPECT_EQ(utf8FromGbk("a\xD6"), "a?");     // lone lead byte at the end
  EXPECT_EQ(utf8FromGbk("a\xFF" "b"), "a?b");
  EXPECT_EQ(utf16FromGbk("a\xD6"), u"a?");
}

TEST(Gbk, Utf8Utf16WithoutLoss) {
  const std::string s = "A" + kUtf8ZhongWen + "\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(s)), s);
  EXPECT_EQ(utf16FromUtf8("\xE0\x80\xAF"), u"\uFFFD");  // overlong form
}

TEST(Gbk, CharLengthKnowsLeadBytes) {
  const std::string s = "a" + kGbkZhongWen;
  EXPECT_EQ(gbkCharLength(s, 0), 1u);
  EXPECT_EQ(gbkCharLength(s, 1), 2u);
  EXPECT_EQ(gbkCharLength("\xD6", 0), 1u);
}

}  // namespace
}  // namespace tivora

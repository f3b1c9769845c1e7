#include "common/gbk.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>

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

// The UTF-16 path converts through a table; it must give iconv's own bytes
// for every unit, and one "?" for a surrogate pair or a lone surrogate.
TEST(Gbk, Utf16TableMatchesIconvForEveryUnit) {
  iconv_t cd = iconv_open("CP936", "UTF-16LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int mismatches = 0;
  for (char32_t u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t inLeft = 2, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool ok = iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<std::size_t>(-1);
    const std::string want = ok ? std::string(out, static_cast<std::size_t>(op - out)) : "?";
    const std::u16string unit(1, static_cast<char16_t>(u));
    if (gbkFromUtf16(u"a" + unit + u"b") != "a" + want + "b" && ++mismatches < 10) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(u);
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
  const char16_t hi = 0xD83D, lo = 0xDE00;
  EXPECT_EQ(gbkFromUtf16(std::u16string{u'a', hi, lo, u'b'}), "a?b");
  EXPECT_EQ(gbkFromUtf16(std::u16string{lo, hi}), "??");
  EXPECT_EQ(gbkFromUtf16(std::u16string{u'a', hi}), "a?");
  EXPECT_EQ(gbkFromUtf16(std::u16string(1, u'\0')), std::string(1, '\0'));
  std::string reused = "keep:";
  appendGbkFromUtf16(u"\u4E2D\u6587", reused);
  EXPECT_EQ(reused, "keep:" + kGbkZhongWen);
}

// What iconv itself makes of GBK bytes, a bad byte costing one "?".
std::u16string iconvUtf16FromGbk(iconv_t cd, const std::string& gbk) {
  std::u16string out;
  std::size_t i = 0;
  while (i < gbk.size()) {
    char buf[64];
    char* in = const_cast<char*>(gbk.data() + i);
    std::size_t inLeft = gbk.size() - i, outLeft = sizeof buf;
    char* o = buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1);
    for (char* p = buf; p + 1 < o; p += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    i = gbk.size() - inLeft;
    if (!ok && errno != E2BIG) {
      out.push_back(u'?');
      ++i;
    }
  }
  return out;
}

// The GBK to UTF-16 path converts through a table; it must agree with iconv
// on every byte pair, every lone byte and mixed strings of bad bytes.
TEST(Gbk, GbkTableMatchesIconv) {
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int mismatches = 0;
  auto check = [&](const std::string& s) {
    if (utf16FromGbk(s) != iconvUtf16FromGbk(cd, s) && ++mismatches < 10) {
      std::string hex;
      for (unsigned char c : s) hex += " " + std::to_string(c);
      ADD_FAILURE() << "bytes" << hex;
    }
  };
  for (int b = 0; b < 256; ++b) check(std::string(1, static_cast<char>(b)));
  for (int lead = 0x80; lead <= 0xFF; ++lead)
    for (int trail = 0; trail < 256; ++trail) check(std::string{'a', static_cast<char>(lead), static_cast<char>(trail), 'b'});
  std::mt19937 rng(7);
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x81, 0xA1, 0xB0, 0xD6, 0xFE, 0xFF, 0x40, 0x3F};
  for (int n = 0; n < 20000; ++n) {
    std::string s(1 + rng() % 8, '\0');
    for (char& c : s) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    check(s);
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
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

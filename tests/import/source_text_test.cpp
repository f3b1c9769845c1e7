/*
 * Checks the path from the raw bytes of a text file to single sources. The bytes are first decoded
 * into GBK under one of three encoding choices, the text is then split into lines, and each line
 * is read as a group line, as a name with its address, or as nothing. SourceReader joins these
 * steps: it remembers the current group and splits joined addresses. Tables pin the rules of each
 * step on its own, and a last test feeds random bytes through them and checks what must hold for
 * whatever comes in.
 */
#include "import/source_text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/gbk.h"

namespace tivora {
namespace {

std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

// UTF-16LE bytes of a UTF-8 text.
std::string le16(const std::string& utf8) {
  std::string out;
  for (char16_t u : utf16FromUtf8(utf8)) {
    // Low byte first: "a" becomes 61 00. The zero byte is why UTF-16 text read as ANSI ends after
    // its first letter in a case below.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kUtf16Bom = "\xFF\xFE";

TEST(ParseSourceLineTest, NameAndAddress) {
  struct Case {
    std::string line;
    std::optional<std::string> name;  // nothing: the line is skipped
    std::string address;
  };
  // Two-byte characters are respected when the scheme is sought. In the case with 0x81 the letter
  // A is the second half of a GBK character, so it belongs to the name and the scheme starts at b.
  const Case cases[] = {
      {g("频道1,rtmp://x/y"), g("频道1"), "rtmp://x/y"},
      {g("频道1 rtsp://x/y"), g("频道1 "), "rtsp://x/y"},
      {g("频道1,,rtmp://x/y"), g("频道1"), "rtmp://x/y"},
      {g("1,频道,rtmp://x/y"), g("1频道"), "rtmp://x/y"},
      {"rtmp://x/y", std::nullopt, ""},
      {g("央视频道,#genre#"), std::nullopt, ""},
      {"", std::nullopt, ""},
      // Schemes of every length start where they really start.
      {"CCTV1,https://a.b/c.m3u8", "CCTV1", "https://a.b/c.m3u8"},
      {"CCTV1,udp://239.0.0.1:1234", "CCTV1", "udp://239.0.0.1:1234"},
      {g("凤凰卫视 p2p://abc"), g("凤凰卫视 "), "p2p://abc"},
      {"News\thttp://h/x", "News\t", "http://h/x"},
      {"Mirror,svn+ssh://h/x", "Mirror", "svn+ssh://h/x"},
      {"CCTV5+,http://h/x", "CCTV5+", "http://h/x"},
      {"CCTV5+ http://h/x", "CCTV5+ ", "http://h/x"},
      {"name,-.+rtmp://h", "name-.+", "rtmp://h"},  // the scheme begins with a letter
      {"name 9rtmp://h", "name 9", "rtmp://h"},
      // A name glued to its address: the longest known scheme ending the run.
      {"CCTVhttp://a/b", "CCTV", "http://a/b"},
      {"CCTV1http://a/b", "CCTV1", "http://a/b"},
      {g("节目Ahttp://a/b"), g("节目A"), "http://a/b"},
      {g("台 https://a"), g("台 "), "https://a"},
      {g("台,udp://@239.1.1.1:5000"), g("台"), "udp://@239.1.1.1:5000"},
      {g("台 rtmps://a"), g("台 "), "rtmps://a"},
      {g("台 myproto://a"), g("台 "), "myproto://a"},  // unknown: the whole run
      {"xhttps://a", "x", "https://a"},
      {"CCTVHTTP://a", "CCTV", "HTTP://a"},
      {"http://a", std::nullopt, ""},
      {"ab://x", std::nullopt, ""},
      {"name ://x", std::nullopt, ""},      // no scheme
      {"name 12://x", std::nullopt, ""},    // no letter in it
      {g("名称://x"), std::nullopt, ""},
      {",,,rtmp://x", std::nullopt, ""},
      // Nothing trimmed at the end; commas kept in the address; the first "://".
      {"A rtmp://h/a,b \t", "A ", "rtmp://h/a,b \t"},
      {"A,http://h/?u=rtmp://z", "A", "http://h/?u=rtmp://z"},
      {"A\rrtmp://h", "A\r", "rtmp://h"},
      // A trail byte that looks like a letter is not part of the scheme.
      {"x\x81"
       "Abc://h",
       "x\x81"
       "A",
       "bc://h"},
      // A lead byte directly in front of ":" takes it as its trail byte.
      {"x\xB0://h", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromGbk(c.line));
    const auto pair = parseSourceLine(c.line);
    ASSERT_EQ(pair.has_value(), c.name.has_value());
    // A skipped line has no pair to compare; that it was rightly skipped is settled by the check
    // above.
    if (!pair) continue;
    EXPECT_EQ(pair->name, *c.name);
    EXPECT_EQ(pair->address, c.address);
  }
}

// This form fills a pair supplied by the caller, which saves allocations over many lines. The
// second line is shorter than the first in both fields, so text left from the first would show.
TEST(ParseSourceLineTest, ReusedPairIsOverwritten) {
  SourcePair pair;
  ASSERT_TRUE(parseSourceLine("long name,,here,rtmp://first/very/long/address", pair));
  ASSERT_TRUE(parseSourceLine("B,udp://2", pair));
  EXPECT_EQ(pair.name, "B");
  EXPECT_EQ(pair.address, "udp://2");
}

// Splits the text both with the iterator and with the callback and requires the same lines, so
// each case in the table covers the two forms.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> viaIterator;
  SourceLines lines(text);
  for (std::string_view line; lines.next(line);) viaIterator.emplace_back(line);
  std::vector<std::string> viaCallback;
  splitSourceLines(text, [&](std::string_view line) { viaCallback.emplace_back(line); });
  EXPECT_EQ(viaIterator, viaCallback);
  return viaIterator;
}

// A line break ends a line and does not begin another, so "a\n" is one line and "\n\n" two empty
// ones. Only one carriage return is removed in front of it, which leaves one in "a\r\r\n". A 0x1A
// or zero byte ends the text; what stands before it on its line still counts, but if nothing does,
// no empty line is added.
TEST(SplitSourceLinesTest, Lines) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      {"a\rb\rc", {"a\rb\rc"}},  // carriage returns alone do not end lines
      {"a\r\r\n", {"a\r"}},
      {"\n\n", {"", ""}},
      {"\r\n", {""}},
      {"a\x1a"
       "b\nc",
       {"a"}},
      {"a\nb\x1a", {"a", "b"}},
      {"\x1a\na", {}},
      {"a\n\x1a\nb", {"a"}},
      {std::string("a\0b\nc", 5), {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(linesOf(c.text), c.lines);
  }
}

// The choice made is followed strictly. Under ANSI a UTF-8 mark is ordinary content, while the
// other two remove their mark at the very start and nowhere else. Characters GBK lacks turn into a
// question mark.
TEST(DecodeImportTextTest, ThreeChoices) {
  using C = TextEncodingChoice;
  struct Case {
    const char* what;
    std::string raw;
    C choice;
    std::string expected;
  };
  // Strings with a zero inside are built with an explicit length, since a plain literal would end
  // there. In the pinyin case letters and separate accents are joined before the conversion, even
  // two accents on one u, because GBK has the finished letters but not the loose accents.
  const Case cases[] = {
      {"ANSI: bytes as they stand", g("频道,rtmp://x"), C::Ansi, g("频道,rtmp://x")},
      {"ANSI: a mark is not special", kUtf8Bom + "a", C::Ansi, kUtf8Bom + "a"},
      {"ANSI: up to the first zero", std::string("ab\0cd", 5), C::Ansi, "ab"},
      {"ANSI: UTF-16 text ends early", le16("ab"), C::Ansi, "a"},
      {"UTF-8 with mark", kUtf8Bom + "频道 €", C::Utf8, g("频道 €")},
      {"UTF-8 without mark keeps its first character", "频道", C::Utf8, g("频道")},
      {"UTF-8 ASCII without mark", "abc", C::Utf8, "abc"},
      {"UTF-8 mark only", kUtf8Bom, C::Utf8, ""},
      {"UTF-8 mark not at the start stays (as ?)", "a" + kUtf8Bom, C::Utf8, "a?"},
      {"UTF-8 outside GBK", "a\u0E01b", C::Utf8, "a?b"},
      {"UTF-8 malformed", "a\xFF", C::Utf8, "a?"},
      {"UTF-8 up to a zero", std::string("ab\0cd", 5), C::Utf8, "ab"},
      {"Unicode with mark", kUtf16Bom + le16("频道\r\nx"), C::Unicode, g("频道\r\nx")},
      {"Unicode without mark", le16("频道"), C::Unicode, g("频道")},
      {"Unicode up to a zero unit", le16("ab") + std::string(2, '\0') + le16("cd"), C::Unicode,
       "ab"},
      {"Unicode odd last byte ignored", le16("ab") + "c", C::Unicode, "ab"},
      {"Unicode outside GBK", le16("a\u0E01"), C::Unicode, "a?"},
      {"Unicode composes pinyin", le16("ma\u0304 lu\u0308\u030C e\u0302"), C::Unicode,
       g("mā lǚ ê")},
      {"Unicode keeps precomposed", le16("ǎ"), C::Unicode, g("ǎ")},
      {"Unicode accent without a GBK letter", le16("x\u0304"), C::Unicode, "x?"},
      {"Unicode accent at the start", le16("\u0301a"), C::Unicode, "?a"},
      {"Unicode mark only", kUtf16Bom, C::Unicode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeImportText(c.raw, c.choice), c.expected);
  }
  // Empty input gives empty text under each choice, with no mark required.
  for (C choice : {C::Ansi, C::Utf8, C::Unicode}) EXPECT_EQ(decodeImportText("", choice), "");
}

// Labels and choices must convert both ways without loss. The match is exact, so "utf-8" in small
// letters finds nothing.
TEST(DecodeImportTextTest, LabelsAreTheOnesTheUserSees) {
  using C = TextEncodingChoice;
  for (C choice : {C::Ansi, C::Utf8, C::Unicode}) {
    EXPECT_EQ(textEncodingFromLabel(textEncodingLabel(choice)), choice);
  }
  EXPECT_STREQ(textEncodingLabel(C::Ansi), "ANSI");
  EXPECT_STREQ(textEncodingLabel(C::Utf8), "UTF-8");
  EXPECT_STREQ(textEncodingLabel(C::Unicode), "Unicode");
  EXPECT_EQ(textEncodingFromLabel("utf-8"), std::nullopt);
  EXPECT_EQ(textEncodingFromLabel(""), std::nullopt);
}

// Random bytes, biased towards the bytes the rules care about.
std::string randomText(std::mt19937& rng, std::size_t size) {
  static const char kPieces[] = {':', '/', ',', '\r', '\n', '\x1a', '\0', 'a', 'Z', '1', '+',
                                 '.', '-', ' ', '\x81', '\xB0', '\xFF', '\xFE', '\xEF', '\xBB'};
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned r = rng();
    // The lowest bit decides between a listed byte and a random one, and the bits above it pick
    // the value. The list is a plain array without a terminator, so sizeof gives its 20 entries,
    // the intended zero byte among them.
    text += (r & 1) ? kPieces[(r >> 1) % sizeof kPieces] : static_cast<char>(r >> 8);
  }
  return text;
}

// The part after the last comma must be #genre# and nothing more, in any case and with blanks
// around it. A comma inside the group name therefore survives, and an address that merely ends in
// #genre# is not a group line.
TEST(GroupLineTest, WhatMakesAGroupLine) {
  struct Case {
    std::string line;
    bool group;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"央视频道,#genre#", true, "央视频道"},
      {"卫视 频道 , #GENRE# ", true, "卫视 频道"},
      {"A,B,#genre#", true, "A,B"},  // the last comma
      {",#genre#", true, ""},        // ends the group
      {"#genre#", false, ""},
      {"央视,#genre#x", false, ""},
      {"CCTV1,http://x/#genre#", false, ""},
      {"CCTV1,http://x/a.ts", false, ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that an empty group name is seen to be written. Otherwise ",#genre#"
    // would pass even if the function left the string alone.
    std::string group = "unchanged";
    EXPECT_EQ(parseGroupLine(g(c.line), &group), c.group) << c.line;
    if (c.group) {
      EXPECT_EQ(group, g(c.name)) << c.line;
    }
  }
}

// A list as people share it, in each of the three encodings: group lines,
// addresses joined with "#", labels. Every address is a source of its own
// with the line's name and the group above it.
TEST(SourceReaderTest, GroupsAndJoinedAddressesInEveryEncoding) {
  // A "#" separates addresses only where another address follows it. The CCTV1 line thus gives
  // three sources, whereas "#t=5" stays part of the CCTV2 address. Labels after "$" are kept, and
  // the group line with an empty name leaves the last source without a group.
  const std::string list =
      "无分组,http://0/a\r\n"
      "央视频道,#genre#\r\n"
      "CCTV1,http://a/1.m3u8$线路156#http://b/play/1.m3u8#rtmp://c/live/1\r\n"
      "CCTV2,http://a/2.m3u8#t=5\r\n"
      "\r\n"
      "卫视频道,#genre#\r\n"
      "湖南卫视,https://h/1$高清#HTTPS://h/2$标清\r\n"
      "注释行没有地址\r\n"
      ",#genre#\r\n"
      "末尾,udp://@239.0.0.1:1234\r\n";
  struct Expected {
    std::string name, address, group;
  };
  const std::vector<Expected> expected = {
      {"无分组", "http://0/a", ""},
      {"CCTV1", "http://a/1.m3u8$线路156", "央视频道"},
      {"CCTV1", "http://b/play/1.m3u8", "央视频道"},
      {"CCTV1", "rtmp://c/live/1", "央视频道"},
      {"CCTV2", "http://a/2.m3u8#t=5", "央视频道"},
      {"湖南卫视", "https://h/1$高清", "卫视频道"},
      {"湖南卫视", "HTTPS://h/2$标清", "卫视频道"},
      {"末尾", "udp://@239.0.0.1:1234", ""},
  };
  // The same list in three encodings, two of them with their mark. Decoding brings each to the
  // same GBK text, so one table of expected sources serves all.
  const std::pair<TextEncodingChoice, std::string> raws[] = {
      {TextEncodingChoice::Ansi, g(list)},
      {TextEncodingChoice::Utf8, kUtf8Bom + list},
      {TextEncodingChoice::Unicode, kUtf16Bom + le16(list)},
  };
  for (const auto& [choice, raw] : raws) {
    SCOPED_TRACE(textEncodingLabel(choice));
    const std::string text = decodeImportText(raw, choice);
    SourceReader reader(text);
    std::size_t i = 0;
    for (SourcePair source; reader.next(source); ++i) {
      ASSERT_LT(i, expected.size());
      EXPECT_EQ(source.name, g(expected[i].name)) << i;
      EXPECT_EQ(source.address, g(expected[i].address)) << i;
      EXPECT_EQ(source.group, g(expected[i].group)) << i;
    }
    EXPECT_EQ(i, expected.size());
  }
}

// States what must hold for arbitrary input instead of listing cases. Decoded text has no zero
// byte, no line contains a line break or 0x1A, and each parsed pair can be put together again from
// its line.
TEST(SourceTextRobustnessTest, AnyBytesGiveWellFormedResults) {
  // The seed is fixed, so every run tests the same inputs and a failing round can be repeated.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 2000; ++round) {
    const std::string raw = randomText(rng, rng() % 300);
    for (TextEncodingChoice choice :
         {TextEncodingChoice::Ansi, TextEncodingChoice::Utf8, TextEncodingChoice::Unicode}) {
      const std::string text = decodeImportText(raw, choice);
      ASSERT_EQ(text.find('\0'), std::string::npos);
      // Shared by all lines of a text, so anything left over from an earlier line would break the
      // comparisons below.
      SourcePair pair;
      // A failed ASSERT leaves only this callback, not the test, so the remaining lines and rounds
      // are still checked.
      splitSourceLines(text, [&](std::string_view line) {
        ASSERT_EQ(line.find('\n'), std::string_view::npos);
        ASSERT_EQ(line.find('\x1a'), std::string_view::npos);
        if (!parseSourceLine(line, pair)) return;
        ASSERT_FALSE(pair.name.empty());
        ASSERT_EQ(pair.name.find(','), std::string::npos);
        // Must come before the subtraction below, which is unsigned and would wrap around for an
        // address longer than its line.
        ASSERT_GE(line.size(), pair.address.size());
        const std::string_view front = line.substr(0, line.size() - pair.address.size());
        ASSERT_EQ(line.substr(front.size()), pair.address);
        std::string expectedName(front);
        std::erase(expectedName, ',');
        ASSERT_EQ(pair.name, expectedName);
        // A scheme begins with a letter, so digits and signs in front of it must have gone to the
        // name.
        const char first = pair.address[0];
        ASSERT_TRUE((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
        ASSERT_NE(pair.address.find("://"), std::string::npos);
      });
    }
  }
}

}  // namespace
}  // namespace tivora

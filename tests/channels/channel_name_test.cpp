/*
 * Checks how channel names from lists are reduced to one standard name, and what builds on that
 * name. Names go in as GBK and results come back through `u` for comparison with the UTF-8
 * literals. The first tests pass null rules so that the built-in names decide; later ones parse
 * user rules from text or load them from a file that changes. The last test ranks sources grouped
 * by the resulting channel.
 */
#include "common/channels/channel_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/gbk.h"
#include "store/sidecar/source_ranking.h"

namespace tivora {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }
std::string u(const std::string& gbk) { return utf8FromGbk(gbk); }

struct Variant {
  const char* name;
  const char* channel;
};

// How lists write names, and the channel each must give.
const Variant kVariants[] = {
    {"CCTV-1", "CCTV-1"},
    {"CCTV1", "CCTV-1"},
    {"CCTV-1 综合", "CCTV-1"},
    {"CCTV1高清", "CCTV-1"},
    {"ＣＣＴＶ－１", "CCTV-1"},
    {"中央一台", "CCTV-1"},
    {"CCTV-1 (1080p) [Geo-blocked]", "CCTV-1"},
    {"cctv1 hd", "CCTV-1"},
    {"CCTV-1HD", "CCTV-1"},
    {"CCTV-1综合频道", "CCTV-1"},
    {"CCTV01", "CCTV-1"},
    {"CCTV-5", "CCTV-5"},
    {"CCTV5体育", "CCTV-5"},
    {"CCTV-5+", "CCTV-5+"},
    {"CCTV5+ 体育赛事", "CCTV-5+"},
    {"CCTV-5+ HD", "CCTV-5+"},
    {"CCTV-4", "CCTV-4"},
    {"CCTV4 中文国际", "CCTV-4"},
    {"CCTV4K", "CCTV-4K"},
    {"CCTV-4K 超高清", "CCTV-4K"},
    {"CCTV-13 新闻 [Not 24/7]", "CCTV-13"},
    {"中央十七台", "CCTV-17"},
    {"CGTN", "CGTN"},
    {"CGTN Documentary", "CGTN 纪录"},
    {"CETV-1", "CETV-1"},
    {"中国教育一台", "CETV-1"},
    {"翡翠台", "翡翠台"},
    {"翡翠臺", "翡翠台"},
    {"TVB Jade", "翡翠台"},
    {"湖南卫视 HD", "湖南卫视"},
    {"湖南衛視", "湖南卫视"},
    {"湖南卫视超清", "湖南卫视"},
    {"Hunan TV", "湖南卫视"},
    {"湖北卫视", "湖北卫视"},
    {"東森新聞", "东森新闻台"},
    {"華視", "华视"},
    {"鳳凰衛視資訊台", "凤凰卫视资讯台"},
    {"Some Local TV (720p)", "SOMELOCALTV"},
    {"频道1", "频道1"},
    {"频道 2 高清", "频道2"},
};

// The empty id and null rules leave the name as the sole evidence; leaving the rules out would
// bring in the current rules file instead.
TEST(ChannelName, VariantsGiveTheirChannel) {
  for (const Variant& v : kVariants) {
    EXPECT_EQ(u(channelOf(g(v.name), {}, nullptr).name), v.channel) << v.name;
  }
}

// Names that look alike and are other channels.
TEST(ChannelName, DifferentChannelsStayApart) {
  // Pairs a loose match would merge: a shared prefix (CCTV-1 and CCTV-11), a suffix that matters
  // (+, 4K, 欧洲) or a single differing character. The last pair keeps 频道 from being dropped as
  // filler.
  const std::pair<const char*, const char*> kApart[] = {
      {"CCTV-5", "CCTV-5+"},   {"CCTV4K", "CCTV-4"},      {"CCTV-1", "CCTV-11"}, {"CCTV-4", "CCTV-4 欧洲"},
      {"湖南卫视", "湖北卫视"}, {"翡翠台", "明珠台"},     {"CGTN", "CGTN 纪录"}, {"CCTV-16", "CCTV-16 4K"},
      {"山西卫视", "陕西卫视"}, {"东方卫视", "东南卫视"}, {"频道1", "1"},
  };
  for (const auto& [a, b] : kApart) {
    EXPECT_NE(channelOf(g(a), {}, nullptr).name, channelOf(g(b), {}, nullptr).name) << a << " / " << b;
  }
}

TEST(ChannelName, TvgIdWins) {
  EXPECT_EQ(u(channelOf(g("综合频道"), "CCTV1.cn", nullptr).name), "CCTV-1");
  // Neither the country ending nor the "@SD" part keeps the id from being recognised.
  EXPECT_EQ(u(channelOf(g("某台"), "HunanTV.cn@SD", nullptr).name), "湖南卫视");
  EXPECT_EQ(u(channelOf(g("CCTV-1"), "  ", nullptr).name), "CCTV-1");  // a blank id is none
}

TEST(ChannelName, UnknownNamesFoldToOneKey) {
  EXPECT_FALSE(channelOf(g("Foo TV"), {}, nullptr).known);
  // Full-width letters, letter case, the hyphen in place of a space and the bracketed tag must all
  // vanish for the two keys to be equal.
  EXPECT_EQ(channelOf(g("Foo TV"), {}, nullptr).name, channelOf(g("ｆｏｏ-tv [Geo-blocked]"), {}, nullptr).name);
  EXPECT_TRUE(channelOf(g("CCTV1"), {}, nullptr).known);
}

TEST(ChannelRules, AddOverrideAndPattern) {
  // The text opens with a UTF-8 byte order mark and a comment line, and ends with a blank one;
  // none of these may count as a problem. In the other lines the first field is the standard name
  // and the rest are aliases or an "re:" pattern.
  const auto rules = ChannelRules::parse(
      "\xEF\xBB\xBF# my own names\n"
      "本地新闻,地方新闻台,LOCAL NEWS\n"
      "央视一套,CCTV-1\n"
      "体育直播,re:^sports\\s*\\d+$\n"
      "\n");
  ASSERT_TRUE(rules->problems().empty());
  EXPECT_EQ(u(channelOf(g("地方新闻台 HD"), {}, rules.get()).name), "本地新闻");  // added
  EXPECT_EQ(u(channelOf(g("local-news"), {}, rules.get()).name), "本地新闻");
  EXPECT_EQ(u(channelOf(g("本地新闻"), {}, rules.get()).name), "本地新闻");     // its own standard name
  EXPECT_EQ(u(channelOf(g("CCTV1高清"), {}, rules.get()).name), "央视一套");    // overrides the table
  EXPECT_EQ(u(channelOf(g("中央一台"), {}, rules.get()).name), "央视一套");     // through the table's name
  EXPECT_EQ(u(channelOf(g("Sports 7"), {}, rules.get()).name), "体育直播");     // pattern
  // The pattern ends in `$`, so the trailing word prevents a match.
  EXPECT_NE(u(channelOf(g("Sports 7 extra"), {}, rules.get()).name), "体育直播");
  EXPECT_EQ(u(channelOf(g("CCTV-2"), {}, rules.get()).name), "CCTV-2");         // the rest stays
}

TEST(ChannelRules, BadLinesAreToldAndSkipped) {
  const auto rules = ChannelRules::parse(",无名\n好名,re:([unclosed,别名甲\n");
  ASSERT_EQ(rules->problems().size(), 2u);
  EXPECT_EQ(rules->problems()[0].line, 1);
  EXPECT_EQ(rules->problems()[1].line, 2);
  EXPECT_NE(u(rules->problems()[1].text).find("正则"), std::string::npos);
  EXPECT_EQ(u(channelOf(g("别名甲"), {}, rules.get()).name), "好名");  // the good part of the line counts
  // GBK bytes are read as GBK.
  const auto gbk = ChannelRules::parse(g("甲台,乙台\n"));
  EXPECT_EQ(u(channelOf(g("乙台"), {}, gbk.get()).name), "甲台");
}

TEST(ChannelRules, FileIsReadAgainWhenItChanges) {
  char dir[] = "/tmp/tivora-channels-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/rules.txt";
  setChannelRulesPath(path);
  // The path is set but no file exists there yet, which means no rules, not an error.
  EXPECT_EQ(currentChannelRules(), nullptr);
  { std::ofstream(path) << "甲台,乙台\n"; }
  sleep(1);  // the file is looked at no more than once a second
  // Called without id or rules, `channelOf` takes the rules from the file set above.
  EXPECT_EQ(u(channelOf(g("乙台")).name), "甲台");
  { std::ofstream(path) << "丙台,乙台,其他\n"; }
  sleep(1);
  EXPECT_EQ(u(channelOf(g("乙台")).name), "丙台");
  std::remove(path.c_str());
  sleep(1);
  EXPECT_EQ(currentChannelRules(), nullptr);
  // The path outlives this test, so it is cleared to keep later tests from seeing these rules.
  setChannelRulesPath({});
  rmdir(dir);
}

// Builds a source with `valid` good results out of `checks`; its channel comes from the built-in
// names, as grouping needs it filled in.
RankedSource ranked(long long id, const char* name, int valid, int checks) {
  RankedSource r;
  r.id = id;
  r.name = g(name);
  r.channel = channelOf(r.name, {}, nullptr).name;
  r.quality.checks = checks;
  r.quality.valid = valid;
  return r;
}

TEST(ChannelRanking, BestFirstAndLimitGoPerChannel) {
  const std::vector<RankedSource> list = {ranked(1, "CCTV1", 1, 3), ranked(2, "湖南衛視", 1, 3),
                                          ranked(3, "CCTV-1 高清", 3, 3), ranked(4, "中央一台", 2, 3),
                                          ranked(5, "湖南卫视 HD", 3, 3), ranked(6, "CCTV-5+", 1, 3)};
  // Limit 0 means no limit. The result holds positions in `list`, not ids: CCTV-1 has positions 2,
  // 3 and 0 with 3, 2 and 1 valid checks, then 湖南卫视 has 4 and 1, then CCTV-5+ has 5.
  const std::vector<std::size_t> order = bestFirstOrder(list, 0);
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 3, 0, 4, 1, 5}));
  const std::vector<std::size_t> one = bestFirstOrder(list, 1);
  EXPECT_EQ(one, (std::vector<std::size_t>{2, 4, 5}));
  EXPECT_EQ(idsBeyondBestPerName(list, 2), (std::vector<long long>{1}));  // CCTV-1 keeps 3 and 4
  // These are ids, in list order: keeping one per channel leaves 3, 5 and 6, so 1, 2 and 4 are
  // beyond the limit.
  EXPECT_EQ(idsBeyondBestPerName(list, 1), (std::vector<long long>{1, 2, 4}));
}

}  // namespace
}  // namespace tivora

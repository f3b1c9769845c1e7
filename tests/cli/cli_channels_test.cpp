// `tivora-cli channels` over a store filled by a playlist import, with and
// without the user's rules and a guide.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/settings/temp_dir.h"
#include "tests/support/run_cli.h"

namespace tivora {
namespace {

using testsupport::runCli;

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class CliChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = dir_.file("s.mdb");
    int status = -1;
    runCli("db create " + store_, &status);
    ASSERT_EQ(status, 0);
    const std::string list = dir_.file("l.m3u");
    write(list,
          "#EXTM3U\n"
          "#EXTINF:-1 tvg-id=\"CCTV1.cn\",综合频道\nhttp://a/1\n"
          "#EXTINF:-1,CCTV-1 (1080p) [Geo-blocked]\nhttp://a/2\n"
          "#EXTINF:-1,湖南衛視 HD\nhttp://a/3\n"
          "#EXTINF:-1,本地台\nhttp://a/4\n"
          "#EXTINF:-1,无此台\nhttp://a/5\n");
    runCli("import " + store_ + " " + list, &status);
    ASSERT_EQ(status, 0);
  }
  test::TempDir dir_;
  std::string store_;
};

TEST_F(CliChannels, EachSourceWithItsChannel) {
  int status = -1;
  const std::string rules = dir_.file("r.txt");
  EXPECT_EQ(runCli("channels " + store_ + " --rules " + rules, &status), "");
  EXPECT_EQ(status, 2);  // a rules file that is not there is said so
  write(rules, "本地新闻,本地台\n");
  EXPECT_EQ(runCli("channels " + store_ + " --rules " + rules, &status),
            "1\tCCTV-1\tCCTV1.cn\tyes\n"
            "2\tCCTV-1\t\tyes\n"
            "3\t湖南卫视\t\tyes\n"
            "4\t本地新闻\t\tyes\n"
            "5\t无此台\t\tno\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runCli("channels " + store_ + " --rules " + rules + " --unmatched", &status),
            "5\t无此台\t\tno rule names this name\n");
}

TEST_F(CliChannels, MatchedInAGuideAndWhyNot) {
  const std::string guide = dir_.file("g.xml");
  write(guide,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
        "<channel id=\"CCTV1.cn\"><display-name>CCTV1</display-name></channel>\n"
        "<channel id=\"hunan\"><display-name>湖南卫视</display-name></channel>\n"
        "<channel id=\"L1\"><display-name>本地台</display-name></channel>\n"
        "<channel id=\"L2\"><display-name>本地台高清</display-name></channel>\n"
        "<programme start=\"20270102000000 +0800\" channel=\"hunan\"><title>x</title></programme>\n"
        "</tv>\n");
  const std::string rules = dir_.file("empty.txt");
  write(rules, "");
  int status = -1;
  EXPECT_EQ(runCli("channels " + store_ + " --rules " + rules + " --guide " + guide, &status),
            "1\tCCTV-1\tCCTV1.cn\tyes\n"
            "2\tCCTV-1\tCCTV1.cn\tyes\n"
            "3\t湖南卫视\thunan\tyes\n"
            "4\t本地台\t\tno\n"
            "5\t无此台\t\tno\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runCli("channels " + store_ + " --rules " + rules + " --guide " + guide + " --unmatched", &status),
            "4\t本地台\t\ttwo candidates: L1 L2\n"
            "5\t无此台\t\tno guide entry\n");
  write(guide, "<tv><channel id=\"x\">");
  EXPECT_EQ(runCli("channels " + store_ + " --guide " + guide, &status), "");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace tivora

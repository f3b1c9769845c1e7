// `tivora-cli channels` over a store filled by a playlist import, with and
// without the user's rules and a guide.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>

#include "common/gbk.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/local_http_server.h"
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


// `guide update` keeps a guide that reads beside the store, plain or packed,
// says how many sources it matches, and leaves the kept one alone when the
// new one is broken or cannot be fetched.
TEST_F(CliChannels, GuideUpdateKeepsAGuideThatReads) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
      "<channel id=\"CCTV1.cn\"><display-name>CCTV1</display-name></channel>\n"
      "<channel id=\"hunan.cn\"><display-name>湖南卫视</display-name></channel>\n"
      "<programme start=\"20270102000000 +0800\" channel=\"hunan.cn\"><title>x</title></programme>\n"
      "</tv>\n";
  uLongf packedSize = compressBound(static_cast<uLong>(xml.size())) + 64;
  std::string packed(packedSize, '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);  // gzip wrapper
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
  z.avail_in = static_cast<uInt>(xml.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  testsupport::LocalHttpServer server;
  server.reply("/g.xml", 200, xml);
  server.reply("/g.xml.gz", 200, packed);
  server.reply("/broken.xml", 200, xml.substr(0, xml.size() / 2));
  const std::string kept = dir_.file("s.guide.xml");
  int status = -1;
  for (const char* path : {"/g.xml", "/g.xml.gz"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(runCli("guide update " + store_ + " " + server.url(path), &status),
              "guide: 2 channels, 1 programmes\nmatched 3 of 5\n" + kept + "\n");
    EXPECT_EQ(status, 0);
  }
  std::ifstream before(kept, std::ios::binary);
  const std::string keptBytes((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  for (const char* path : {"/broken.xml", "/missing.xml"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(runCli("guide update " + store_ + " " + server.url(path), &status), "");
    EXPECT_EQ(status, 2);
    std::ifstream after(kept, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), keptBytes);
  }
}

// Without URL the address is pz.ini's 节目指南地址, else the x-tvg-url of
// the newest imported playlist that has one (http(s) only), else a clear
// error that fetches nothing.
TEST_F(CliChannels, GuideUpdateWithoutAnAddressTakesTheSettingThenThePlaylists) {
  // Each address gives a guide of its own size, so the output tells which was fetched.
  auto guideOf = [](int channels) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
                      "<channel id=\"CCTV1.cn\"><display-name>CCTV1</display-name></channel>\n";
    for (int i = 1; i < channels; ++i) {
      xml += "<channel id=\"z" + std::to_string(i) + "\"><display-name>Z" + std::to_string(i) +
             "</display-name></channel>\n";
    }
    return xml + "</tv>\n";
  };
  testsupport::LocalHttpServer server;
  server.reply("/from-playlist.xml", 200, guideOf(1));
  server.reply("/older.xml", 200, guideOf(2));
  server.reply("/from-setting.xml", 200, guideOf(3));
  const std::string ini = dir_.file("pz.ini");
  const std::string kept = dir_.file("s.guide.xml");
  const std::string update = "guide update " + store_ + " --settings " + ini;
  int status = -1;
  // The store's playlist names no guide and pz.ini names none.
  write(ini, gbkFromUtf8("[导出设置]\n分割符=,\n"));
  EXPECT_EQ(runCli(update, &status), "");
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(std::ifstream(kept).good());
  // (The header is kept with the sources' extras: entries with attributes.)
  const std::string older = dir_.file("older.m3u");
  write(older, "#EXTM3U x-tvg-url=\"" + server.url("/older.xml") + "\"\n#EXTINF:-1 tvg-name=\"甲\",甲\nhttp://b/1\n");
  const std::string newer = dir_.file("newer.m3u");
  write(newer, "#EXTM3U x-tvg-url=\"ftp://x/g.xml," + server.url("/from-playlist.xml") +
                   "\"\n#EXTINF:-1 tvg-name=\"乙\",乙\nhttp://b/2\n");
  for (const std::string& list : {older, newer}) {
    runCli("import " + store_ + " " + list, &status);
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(runCli(update, &status), "guide: 1 channels, 0 programmes\nmatched 2 of 7\n" + kept + "\n");
  EXPECT_EQ(status, 0);
  write(ini, gbkFromUtf8("[导出设置]\n节目指南地址=") + server.url("/from-setting.xml") + "\n");
  EXPECT_EQ(runCli(update, &status), "guide: 3 channels, 0 programmes\nmatched 2 of 7\n" + kept + "\n");
  EXPECT_EQ(status, 0);
  // A setting that is no web address is said so, not passed over.
  write(ini, gbkFromUtf8("[导出设置]\n节目指南地址=file:///etc/passwd\n"));
  EXPECT_EQ(runCli(update, &status), "");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace tivora

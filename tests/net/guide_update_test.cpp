// import/guide_update on its own, as both front ends call it: the update
// from a local server with its progress texts and result, a stop that keeps
// nothing, and where the address comes from (the setting, else the newest
// imported playlist's x-tvg-url, else an error).
#include "import/guide_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/file_io.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "store/sidecar/sidecar_repository.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/local_http_server.h"

namespace tivora {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

const char* const kGuide =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n"
    "<channel id=\"CCTV1.cn\"><display-name>CCTV1</display-name></channel>\n"
    "<channel id=\"L1\"><display-name>本地台</display-name></channel>\n"
    "<channel id=\"L2\"><display-name>本地台高清</display-name></channel>\n"
    "<programme start=\"20270102000000 +0800\" channel=\"L1\"><title>x</title></programme>\n"
    "</tv>\n";

GuideSources sources() {
  GuideSources s;
  s.records = {{1, g("综合"), "http://a/1", "", ""},
               {2, g("CCTV-1 高清"), "http://a/2", "", ""},
               {3, g("本地台"), "http://a/3", "", ""},
               {4, g("无此台"), "http://a/4", "", ""}};
  PlaylistExtras e;
  e.info = "-1 tvg-id=\"cctv1.CN\"";
  s.extras.put(1, addressKey("http://a/1"), e);
  return s;
}

TEST(GuideUpdate, KeepsTheGuideSaysWhatItMatchedAndStopsWithNothingKept) {
  test::TempDir dir;
  testsupport::LocalHttpServer server;
  server.reply("/g.xml", 200, kGuide);
  GuideUpdateRequest request;
  request.storePath = dir.file("s.mdb");
  request.url = server.url("/g.xml");
  std::vector<std::string> texts;
  GuideUpdateResult result;
  const GuideUpdateStatus s =
      updateGuide(request, sources(), [&](const std::string& t) { texts.push_back(utf8FromGbk(t)); }, StopToken(),
                  &result);
  ASSERT_TRUE(s) << utf8FromGbk(s.text);
  EXPECT_EQ(result.guidePath, guidePathFor(request.storePath));
  EXPECT_EQ(result.guideChannels, 3u);
  EXPECT_EQ(result.programmes, 1);
  EXPECT_EQ(result.match.sources, 4u);
  EXPECT_EQ(result.match.matched, 2u);  // by tvg-id (any letter case) and by name
  EXPECT_EQ(result.match.channels, 3u);
  EXPECT_EQ(result.match.channelsMatched, 1u);
  ASSERT_EQ(result.match.unmatched.size(), 2u);
  EXPECT_EQ(result.match.unmatched[0].id, 3);
  EXPECT_EQ(result.match.unmatched[0].why, GuideMatchKind::TwoCandidates);
  EXPECT_EQ(result.match.unmatched[0].candidateNames, (std::vector<std::string>{"本地台", "本地台高清"}));
  EXPECT_EQ(result.match.unmatched[1].why, GuideMatchKind::NoEntry);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front().rfind("正在下载节目指南", 0), 0u);
  EXPECT_EQ(texts.back(), "正在检查节目指南...");
  std::string kept;
  ASSERT_EQ(readWholeFile(result.guidePath, kept), FileReadResult::Read);
  EXPECT_EQ(kept, kGuide);

  // Stopped: nothing is kept, and no new file is left beside the store.
  std::filesystem::remove(result.guidePath);
  StopToken stop;
  stop.requestStop();
  const GuideUpdateStatus stopped = updateGuide(request, sources(), {}, stop, &result);
  EXPECT_EQ(stopped.code, GuideUpdateCode::Stopped);
  EXPECT_FALSE(std::filesystem::exists(guidePathFor(request.storePath)));
  EXPECT_FALSE(std::filesystem::exists(guidePathFor(request.storePath) + ".new"));

  // Refused before any fetch: an address that is not http(s).
  request.url = "file:///etc/hostname";
  EXPECT_EQ(updateGuide(request, sources(), {}, StopToken(), &result).code, GuideUpdateCode::BadAddress);
}

TEST(GuideUpdate, TheAddressIsTheSettingThenTheNewestPlaylistsThenNone) {
  test::TempDir dir;
  const std::string sidecar = dir.file("s.tivora.sqlite");
  std::string url;
  bool fromSetting = true;
  // No sidecar, no setting.
  GuideUpdateStatus s = guideAddress("  ", sidecar, &url, &fromSetting);
  EXPECT_EQ(s.code, GuideUpdateCode::NoAddress);
  EXPECT_NE(utf8FromGbk(s.text).find("节目指南地址"), std::string::npos);
  EXPECT_TRUE(url.empty());
  {
    std::unique_ptr<SidecarRepository> repo;
    ASSERT_TRUE(SidecarRepository::open(sidecar, SidecarRepository::OpenMode::CreateIfMissing, &repo));
    // Three imports; the last one's header names no web address, the middle
    // one's only after an ftp one; the first import's header a plain one.
    const char* const headers[] = {"x-tvg-url=\"http://first/e.xml\"",
                                   "url-tvg=\"ftp://x/e.xml, https://second/e.xml.gz\"",
                                   "x-tvg-url=\"ftp://only/e.xml\" tvg-shift=1"};
    std::vector<SidecarRepository::KeyedExtras> entries;
    for (int i = 0; i < 3; ++i) {
      long long header = 0;
      ASSERT_TRUE(repo->putPlaylistHeader(headers[i], &header));
      SidecarRepository::KeyedExtras e;
      e.id = 10 + i;
      e.address = "http://s/" + std::to_string(i);
      e.extras.info = "-1 tvg-name=\"x\"";
      e.extras.header = header;
      entries.push_back(e);
    }
    ASSERT_TRUE(repo->setPlaylistExtras(entries));
  }
  struct Case {
    const char* setting;
    GuideUpdateCode code;
    const char* url;
    bool fromSetting;
  };
  const Case cases[] = {
      {"", GuideUpdateCode::Ok, "https://second/e.xml.gz", false},
      {" http://mine/e.xml ", GuideUpdateCode::Ok, "http://mine/e.xml", true},
      {"ftp://mine/e.xml", GuideUpdateCode::BadAddress, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    s = guideAddress(c.setting, sidecar, &url, &fromSetting);
    EXPECT_EQ(s.code, c.code) << utf8FromGbk(s.text);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(fromSetting, c.fromSetting);
  }
  EXPECT_EQ(guideAddressOfHeader("tvg-shift=1 x-tvg-url=\" http://a/e.xml ,http://b/e.xml\""), "http://a/e.xml");
  EXPECT_EQ(guideAddressOfHeader("tvg-shift=1"), "");
}

}  // namespace
}  // namespace tivora

// A player pointed at the served address: libvlc opens /live.m3u over HTTP
// as a playlist, and its first entry plays a stream served on 127.0.0.1.
#include <gtest/gtest.h>

#include "export/list_server.h"
#include "tests/checker/stream_fixtures.h"
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/played_playlist.h"

namespace tivora {
namespace {

TEST(ServedListInPlayer, TheFirstEntryOfTheServedPlaylistPlays) {
  ASSERT_FALSE(testing::mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  testsupport::LocalHttpServer streams;
  testing::serveFixtures(streams);
  test::TempDir dir;
  const std::string store = dir.file("s.mdb");
  ASSERT_TRUE(nettest::makeServedStore(store, {{"坏", streams.url("/missing.ts"), "失效", ""},
                                               {"直播", streams.url("/live.ts"), "有效 40MS", "测试"},
                                               {"音频", streams.url("/audio.ts"), "有效", "测试"}}));
  ListServerOptions options;
  options.port = 0;
  ListServer server;
  ASSERT_TRUE(server.start(options, rowsOfStoreFile(store)));

  testsupport::PlayedPlaylist played;
  ASSERT_NO_FATAL_FAILURE(
      testsupport::playPlaylist(server.playlistUrl(), testsupport::PlaylistPlace::Network, &played));
  EXPECT_EQ(played.entries, 2);  // the invalid source is not served
  EXPECT_EQ(played.firstMrl, streams.url("/live.ts"));
  EXPECT_TRUE(played.firstDecoded);
}

// Stored addresses with a "$label": the served playlist gives each as the
// address a player opens, and every entry plays; /live.txt keeps the label.
TEST(ServedListInPlayer, EveryEntryPlaysAddressesWithLineLabelsToo) {
  ASSERT_FALSE(testing::mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  testsupport::LocalHttpServer streams;
  testing::serveFixtures(streams);
  test::TempDir dir;
  const std::string store = dir.file("s.mdb");
  const std::string live = streams.url("/live.ts");
  const std::string audio = streams.url("/audio.ts");
  const std::string hls = streams.url("/hls/index.m3u8");
  ASSERT_TRUE(nettest::makeServedStore(store, {{"直播", live + "$线路1", "有效", "测试"},
                                               {"音频", audio + "$备用 2", "有效", ""},
                                               {"分段", hls, "有效", "测试"}}));
  ListServerOptions options;
  options.port = 0;
  ListServer server;
  ASSERT_TRUE(server.start(options, rowsOfStoreFile(store)));

  std::vector<testsupport::PlayedEntry> played;
  ASSERT_NO_FATAL_FAILURE(testsupport::playEveryEntry(server.playlistUrl(), testsupport::PlaylistPlace::Network, &played));
  const std::vector<std::string> expected = {live, audio, hls};
  ASSERT_EQ(played.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(played[i].mrl, expected[i]);
    EXPECT_TRUE(played[i].decoded) << played[i].mrl;
  }
  std::string body, type;
  ASSERT_TRUE(buildServedList("/live.txt", false, options, rowsOfStoreFile(store), &body, &type));
  EXPECT_NE(body.find("直播," + live + "$线路1\r\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace tivora

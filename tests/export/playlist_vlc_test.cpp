// The exported playlist as a player sees it: libvlc opens it as a playlist
// and its first entry plays a stream served on 127.0.0.1.
#include <gtest/gtest.h>

#include "export/text_export.h"
#include "tests/checker/stream_fixtures.h"
#include "tests/export/export_test_util.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/played_playlist.h"

namespace tivora {
namespace {

using namespace exporttest;

TEST(PlaylistInPlayer, OpensAsAPlaylistAndItsFirstEntryPlays) {
  ASSERT_FALSE(testing::mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  testsupport::LocalHttpServer server;
  testing::serveFixtures(server);
  test::TempDir dir;
  ListRows rows({{"直播 一", server.url("/live.ts"), "", "", false}, {"音频", server.url("/audio.ts"), "", "", false}});
  const ExportOutcome out = runTextExport(rows, {}, dir.file("list"), ",", kPlaylistSuffix, {});
  ASSERT_TRUE(out.status) << out.status.text();

  testsupport::PlayedPlaylist played;
  ASSERT_NO_FATAL_FAILURE(
      testsupport::playPlaylist(dir.file("list.m3u"), testsupport::PlaylistPlace::File, &played));
  EXPECT_EQ(played.entries, 2);
  EXPECT_EQ(played.firstMrl, server.url("/live.ts"));
  EXPECT_EQ(played.firstTitle, "直播 一");
  EXPECT_TRUE(played.firstDecoded);
}

// Addresses stored with a "$label": the playlist's address lines are the
// ones a player opens, so every entry plays; the text export keeps the
// stored text.
TEST(PlaylistInPlayer, EveryEntryPlaysAddressesWithLineLabelsToo) {
  ASSERT_FALSE(testing::mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  testsupport::LocalHttpServer server;
  testing::serveFixtures(server);
  test::TempDir dir;
  const std::string live = server.url("/live.ts");
  const std::string audio = server.url("/audio.ts");
  const std::string hls = server.url("/hls/index.m3u8");
  ListRows rows({{"直播", live + "$线路1", "", "", false},
                 {"音频", audio, "", "", false},
                 {"分段", hls + "$高清", "", "", false, "组"}});
  ExportOutcome out = runTextExport(rows, {}, dir.file("list"), ",", kPlaylistSuffix, {});
  ASSERT_TRUE(out.status) << out.status.text();

  std::vector<testsupport::PlayedEntry> played;
  ASSERT_NO_FATAL_FAILURE(testsupport::playEveryEntry(dir.file("list.m3u"), testsupport::PlaylistPlace::File, &played));
  const std::vector<std::string> expected = {live, audio, hls};
  ASSERT_EQ(played.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(played[i].mrl, expected[i]);
    EXPECT_TRUE(played[i].decoded) << played[i].mrl;
  }

  out = runTextExport(rows, {}, dir.file("list"), ",", "txt", {});
  ASSERT_TRUE(out.status) << out.status.text();
  const std::string text = slurp(dir.file("list.txt"));  // UTF-8
  EXPECT_NE(text.find("直播," + live + "$线路1\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tivora

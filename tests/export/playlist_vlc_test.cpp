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

}  // namespace
}  // namespace tivora

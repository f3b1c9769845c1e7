// A player pointed at the served address: libvlc opens /live.m3u over HTTP
// as a playlist, and its first entry plays a stream served on 127.0.0.1.
#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <thread>

#include "export/list_server.h"
#include "tests/checker/stream_fixtures.h"
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ServedListInPlayer, TheFirstEntryOfTheServedPlaylistPlays) {
  ASSERT_FALSE(testing::mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  testing::LocalHttpServer streams;
  testing::serveFixtures(streams);
  test::TempDir dir;
  const std::string store = dir.file("s.mdb");
  // The invalid row comes first and points to a missing stream. If it were served, both the count
  // and the address of the first entry would be wrong.
  ASSERT_TRUE(nettest::makeServedStore(store, {{"坏", streams.url("/missing.ts"), "失效", ""},
                                               {"直播", streams.url("/live.ts"), "有效 40MS", "测试"},
                                               {"音频", streams.url("/audio.ts"), "有效", "测试"}}));
  ListServerOptions options;
  options.port = 0;
  ListServer server;
  ASSERT_TRUE(server.start(options, rowsOfStoreFile(store)));

  // The dummy outputs let libvlc decode without a display or a sound device.
  static const char* const kArguments[] = {"--quiet", "--vout=dummy", "--aout=dummy", "--no-video-title-show"};
  libvlc_instance_t* vlc = libvlc_new(static_cast<int>(std::size(kArguments)), kArguments);
  ASSERT_NE(vlc, nullptr);
  libvlc_media_t* playlist = libvlc_media_new_location(vlc, server.playlistUrl().c_str());
  ASSERT_NE(playlist, nullptr);
  // This only starts the parsing, and 0 means that it was started. The network flag is needed
  // because the location is remote.
  ASSERT_EQ(libvlc_media_parse_with_options(playlist, libvlc_media_parse_network, 5000), 0);
  // Six seconds outlast the 5000 ms parse limit, so a timeout reported by libvlc shows up as a
  // status in the next check.
  EXPECT_TRUE(waitFor([&] { return libvlc_media_get_parsed_status(playlist) != 0; }, std::chrono::seconds(6)));
  EXPECT_EQ(libvlc_media_get_parsed_status(playlist), libvlc_media_parsed_status_done);
  libvlc_media_list_t* entries = libvlc_media_subitems(playlist);
  ASSERT_NE(entries, nullptr);
  // libvlc requires the list lock for counting and indexing. The item returned holds its own
  // reference, so `first` stays valid after the unlock.
  libvlc_media_list_lock(entries);
  const int count = libvlc_media_list_count(entries);
  libvlc_media_t* first = count > 0 ? libvlc_media_list_item_at_index(entries, 0) : nullptr;
  libvlc_media_list_unlock(entries);
  EXPECT_EQ(count, 2);  // the invalid source is not served
  ASSERT_NE(first, nullptr);
  char* mrl = libvlc_media_get_mrl(first);
  EXPECT_EQ(std::string(mrl ? mrl : ""), streams.url("/live.ts"));
  // The string was allocated by libvlc and is given back through its own free function.
  libvlc_free(mrl);

  libvlc_media_player_t* player = libvlc_media_player_new_from_media(first);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(libvlc_media_player_play(player), 0);
  const bool decoded = waitFor(
      [&] {
        libvlc_media_stats_t stats{};
        // The playing state alone does not prove that a picture arrived; a decoded video frame
        // does.
        return libvlc_media_player_get_state(player) == libvlc_Playing && libvlc_media_get_stats(first, &stats) &&
               stats.i_decoded_video > 0;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(decoded);
  // Playback stops before anything is released, and the instance goes last because the other
  // objects were created from it.
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_media_release(first);
  libvlc_media_list_release(entries);
  libvlc_media_release(playlist);
  libvlc_release(vlc);
}

}  // namespace
}  // namespace tivora

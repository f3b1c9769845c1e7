// A playlist as a player takes it: libvlc opens and parses it, and its first
// entry plays. Header only, for the tests that link libvlc.
#pragma once

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace tivora::testsupport {

// Polls `done` until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

enum class PlaylistPlace { File, Network };

struct PlayedPlaylist {
  int entries = 0;
  std::string firstMrl;
  std::string firstTitle;
  bool firstDecoded = false;  // the first entry played and showed video frames
};

// Opens the playlist (a file path, or a URL for Network), waits for libvlc
// to parse it and plays its first entry. A step libvlc refuses fails the
// test; call it in ASSERT_NO_FATAL_FAILURE.
inline void playPlaylist(const std::string& where, PlaylistPlace place, PlayedPlaylist* played) {
  static const char* const kArguments[] = {"--quiet", "--vout=dummy", "--aout=dummy", "--no-video-title-show"};
  const std::unique_ptr<libvlc_instance_t, decltype(&libvlc_release)> vlc(
      libvlc_new(static_cast<int>(std::size(kArguments)), kArguments), &libvlc_release);
  ASSERT_NE(vlc, nullptr);
  const std::unique_ptr<libvlc_media_t, decltype(&libvlc_media_release)> playlist(
      place == PlaylistPlace::File ? libvlc_media_new_path(vlc.get(), where.c_str())
                                   : libvlc_media_new_location(vlc.get(), where.c_str()),
      &libvlc_media_release);
  ASSERT_NE(playlist, nullptr);
  ASSERT_EQ(libvlc_media_parse_with_options(
                playlist.get(), place == PlaylistPlace::File ? libvlc_media_parse_local : libvlc_media_parse_network,
                5000),
            0);
  EXPECT_TRUE(waitFor([&] { return libvlc_media_get_parsed_status(playlist.get()) != 0; }, std::chrono::seconds(6)));
  EXPECT_EQ(libvlc_media_get_parsed_status(playlist.get()), libvlc_media_parsed_status_done);

  const std::unique_ptr<libvlc_media_list_t, decltype(&libvlc_media_list_release)> entries(
      libvlc_media_subitems(playlist.get()), &libvlc_media_list_release);
  ASSERT_NE(entries, nullptr);
  libvlc_media_list_lock(entries.get());
  played->entries = libvlc_media_list_count(entries.get());
  const std::unique_ptr<libvlc_media_t, decltype(&libvlc_media_release)> first(
      played->entries > 0 ? libvlc_media_list_item_at_index(entries.get(), 0) : nullptr, &libvlc_media_release);
  libvlc_media_list_unlock(entries.get());
  ASSERT_NE(first, nullptr) << "the playlist has no entries";
  const auto taken = [](char* text) {
    std::string s = text ? text : "";
    libvlc_free(text);
    return s;
  };
  played->firstMrl = taken(libvlc_media_get_mrl(first.get()));
  played->firstTitle = taken(libvlc_media_get_meta(first.get(), libvlc_meta_Title));

  const auto stopAndRelease = [](libvlc_media_player_t* p) {
    libvlc_media_player_stop(p);
    libvlc_media_player_release(p);
  };
  const std::unique_ptr<libvlc_media_player_t, decltype(stopAndRelease)> player(
      libvlc_media_player_new_from_media(first.get()), stopAndRelease);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(libvlc_media_player_play(player.get()), 0);
  // Playing comes within a tenth of a second here and the first frames
  // within a second; the limit only guards a loaded machine.
  played->firstDecoded = waitFor(
      [&] {
        libvlc_media_stats_t stats{};
        return libvlc_media_player_get_state(player.get()) == libvlc_Playing &&
               libvlc_media_get_stats(first.get(), &stats) && stats.i_decoded_video > 0;
      },
      std::chrono::seconds(10));
}

}  // namespace tivora::testsupport

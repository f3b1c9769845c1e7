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
#include <vector>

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

using MediaPtr = std::unique_ptr<libvlc_media_t, decltype(&libvlc_media_release)>;

// One entry played: whether it reached Playing and decoded frames (video
// or sound) before `limit`.
inline bool entryDecodes(libvlc_media_t* media, std::chrono::seconds limit) {
  const auto stopAndRelease = [](libvlc_media_player_t* p) {
    libvlc_media_player_stop(p);
    libvlc_media_player_release(p);
  };
  const std::unique_ptr<libvlc_media_player_t, decltype(stopAndRelease)> player(
      libvlc_media_player_new_from_media(media), stopAndRelease);
  if (player == nullptr || libvlc_media_player_play(player.get()) != 0) return false;
  return waitFor(
      [&] {
        libvlc_media_stats_t stats{};
        return libvlc_media_player_get_state(player.get()) == libvlc_Playing &&
               libvlc_media_get_stats(media, &stats) && stats.i_decoded_video + stats.i_decoded_audio > 0;
      },
      limit);
}

inline std::string takenText(char* text) {
  std::string s = text ? text : "";
  libvlc_free(text);
  return s;
}

// Opens the playlist (a file path, or a URL for Network) in `vlc` and waits
// for libvlc to parse it; `entries` gets its entries. A step libvlc refuses
// fails the test; call it in ASSERT_NO_FATAL_FAILURE.
inline void parsePlaylist(libvlc_instance_t* vlc, const std::string& where, PlaylistPlace place,
                          std::vector<MediaPtr>* entries) {
  const MediaPtr playlist(place == PlaylistPlace::File ? libvlc_media_new_path(vlc, where.c_str())
                                                       : libvlc_media_new_location(vlc, where.c_str()),
                          &libvlc_media_release);
  ASSERT_NE(playlist, nullptr);
  ASSERT_EQ(libvlc_media_parse_with_options(
                playlist.get(), place == PlaylistPlace::File ? libvlc_media_parse_local : libvlc_media_parse_network,
                5000),
            0);
  EXPECT_TRUE(waitFor([&] { return libvlc_media_get_parsed_status(playlist.get()) != 0; }, std::chrono::seconds(6)));
  EXPECT_EQ(libvlc_media_get_parsed_status(playlist.get()), libvlc_media_parsed_status_done);
  const std::unique_ptr<libvlc_media_list_t, decltype(&libvlc_media_list_release)> list(
      libvlc_media_subitems(playlist.get()), &libvlc_media_list_release);
  ASSERT_NE(list, nullptr);
  libvlc_media_list_lock(list.get());
  const int count = libvlc_media_list_count(list.get());
  for (int i = 0; i < count; ++i) entries->emplace_back(libvlc_media_list_item_at_index(list.get(), i), &libvlc_media_release);
  libvlc_media_list_unlock(list.get());
}

inline const char* const kPlayerArguments[] = {"--quiet", "--vout=dummy", "--aout=dummy", "--no-video-title-show"};

// Opens the playlist, waits for libvlc to parse it and plays its first
// entry. A step libvlc refuses fails the test; call it in
// ASSERT_NO_FATAL_FAILURE.
inline void playPlaylist(const std::string& where, PlaylistPlace place, PlayedPlaylist* played) {
  const std::unique_ptr<libvlc_instance_t, decltype(&libvlc_release)> vlc(
      libvlc_new(static_cast<int>(std::size(kPlayerArguments)), kPlayerArguments), &libvlc_release);
  ASSERT_NE(vlc, nullptr);
  std::vector<MediaPtr> entries;
  ASSERT_NO_FATAL_FAILURE(parsePlaylist(vlc.get(), where, place, &entries));
  played->entries = static_cast<int>(entries.size());
  ASSERT_FALSE(entries.empty()) << "the playlist has no entries";
  libvlc_media_t* first = entries.front().get();
  played->firstMrl = takenText(libvlc_media_get_mrl(first));
  played->firstTitle = takenText(libvlc_media_get_meta(first, libvlc_meta_Title));

  const auto stopAndRelease = [](libvlc_media_player_t* p) {
    libvlc_media_player_stop(p);
    libvlc_media_player_release(p);
  };
  const std::unique_ptr<libvlc_media_player_t, decltype(stopAndRelease)> player(
      libvlc_media_player_new_from_media(first), stopAndRelease);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(libvlc_media_player_play(player.get()), 0);
  // Playing comes within a tenth of a second here and the first frames
  // within a second; the limit only guards a loaded machine.
  played->firstDecoded = waitFor(
      [&] {
        libvlc_media_stats_t stats{};
        return libvlc_media_player_get_state(player.get()) == libvlc_Playing &&
               libvlc_media_get_stats(first, &stats) && stats.i_decoded_video > 0;
      },
      std::chrono::seconds(10));
}

// Every entry of a playlist as a player takes it, in order.
struct PlayedEntry {
  std::string mrl;
  std::string title;
  bool decoded = false;
};

// Opens and parses the playlist, then plays each entry in turn.
inline void playEveryEntry(const std::string& where, PlaylistPlace place, std::vector<PlayedEntry>* played) {
  const std::unique_ptr<libvlc_instance_t, decltype(&libvlc_release)> vlc(
      libvlc_new(static_cast<int>(std::size(kPlayerArguments)), kPlayerArguments), &libvlc_release);
  ASSERT_NE(vlc, nullptr);
  std::vector<MediaPtr> entries;
  ASSERT_NO_FATAL_FAILURE(parsePlaylist(vlc.get(), where, place, &entries));
  for (const MediaPtr& entry : entries) {
    PlayedEntry e;
    e.mrl = takenText(libvlc_media_get_mrl(entry.get()));
    e.title = takenText(libvlc_media_get_meta(entry.get(), libvlc_meta_Title));
    e.decoded = entryDecodes(entry.get(), std::chrono::seconds(10));
    played->push_back(std::move(e));
  }
}

}  // namespace tivora::testsupport

// The guide the served list gives beside its playlist (GET /epg.xml and
// /epg.xml.gz): the kept guide file (guidePathFor of the store) cut down to
// the channels of the sources served, with their programmes from a day
// back to a week ahead; and which guide channel each served entry is, for
// the playlist's tvg-id.
//
// Thread-safe: the guide's channels are read once per state of the file
// (and of the channel rules) and shared.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/channels/channel_name.h"
#include "common/channels/guide_reader.h"
#include "export/list_server.h"
#include "export/store_state.h"
#include "store/sidecar/playlist_extras.h"
#include "store/store_status.h"

namespace tivora {

class ServedGuide {
 public:
  // `path`: the kept guide file (empty: none is ever kept).
  explicit ServedGuide(std::string path = {}) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Whether a guide file is there now.
  bool kept() const;
  // The guide file's state with the channel rules' (the matching follows both).
  StoreState state() const;
  // The guide's channels, matched as the rules give them now. NotFound
  // (GBK text) when no guide is kept; another failure when it cannot be read.
  StoreStatus index(std::shared_ptr<const GuideIndex>* out);

 private:
  std::string path_;
  std::mutex mutex_;
  std::string key_;  // the usable state `index_` was read under; empty: none
  std::shared_ptr<const GuideIndex> index_;
};

// The guide channel (UTF-8) of a source: by its playlist's tvg-id, then by
// the channel its name gives; empty when none matches (or two do).
std::string guideIdOf(const GuideIndex& index, ChannelCache& channels, std::string_view nameGbk,
                      std::string_view tvgIdUtf8);

// The window of programmes served for `nowUtc`: from a day back to a week
// ahead of the hour it falls in (an answer stands for that hour).
constexpr long long kGuideWindowBehind = 24 * 3600;
constexpr long long kGuideWindowAhead = 7 * 24 * 3600;
long long guideHourOf(long long nowUtc);

// The XMLTV text (UTF-8) of the guide channels `rows` match and their
// programmes in the window of `hourUtc`, written to `sink` as the guide is
// read (what the sink holds after a failure is no answer).
StoreStatus buildServedGuide(const std::vector<ServedRow>& rows, const PlaylistExtrasTable* extras,
                             ServedGuide& guide, long long hourUtc, GuideSink& sink);

// `plain` packed as one gzip member (zlib); false when zlib fails.
bool gzipBytes(std::string_view plain, std::string* out);

}  // namespace tivora

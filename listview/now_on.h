// What is on now, for the tooltip of the grid's 频道 cell: a small index of
// the kept guide's programmes around the present (an hour back to a day
// ahead) for the channels the store's sources match, made on a worker from
// the streaming reader and handed to the UI thread, so a tooltip never reads
// the guide file.
//
// Thread safety: an index is immutable once made; the holder (NowOnGuide)
// swaps whole indexes under its lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/channels/guide_reader.h"

namespace tivora {

class NowOnIndex {
 public:
  // The guide's channels (for matching) and the programmes kept.
  NowOnIndex(const GuideSummary& channels, std::unordered_map<std::string, std::vector<GuideProgramme>> programmes,
             long long fromUtc, long long toUtc);
  long long fromUtc() const { return fromUtc_; }
  long long toUtc() const { return toUtc_; }
  // The programme on at `nowUtc` and the one after it on the guide channel
  // the source matches (its name GBK, its tvg-id UTF-8); null when none.
  const GuideProgramme* onAt(std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc,
                             const GuideProgramme** next = nullptr) const;
  std::size_t channelCount() const { return programmes_.size(); }

 private:
  GuideIndex matcher_;
  std::unordered_map<std::string, std::vector<GuideProgramme>> programmes_;
  long long fromUtc_ = 0;
  long long toUtc_ = 0;
};

// How far around the present an index reaches.
constexpr long long kNowOnBackSeconds = 3600;
constexpr long long kNowOnAheadSeconds = 24 * 3600;

// Reads the guide at `guidePath` for the time around `nowUtc`, keeping the
// programmes of the guide channels that `sources` (name GBK, tvg-id UTF-8)
// match. Null with the reason (GBK) when the guide cannot be read.
std::shared_ptr<const NowOnIndex> buildNowOnIndex(const std::string& guidePath, long long nowUtc,
                                                  const std::vector<std::pair<std::string, std::string>>& sources,
                                                  std::string* errorGbk);

// The tooltip's text (GBK) for a source at `nowUtc`: "正在播出：TITLE
// (HH:MM-HH:MM)" in local time, with the next programme on a second line;
// "无节目信息" when the index has none for it; empty without an index.
std::string nowOnText(const NowOnIndex* index, std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc);

// The index the grid's tooltips read (owned by the application object).
class NowOnGuide {
 public:
  std::shared_ptr<const NowOnIndex> index() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index_;
  }
  void set(std::shared_ptr<const NowOnIndex> index) {
    std::lock_guard<std::mutex> lock(mutex_);
    index_ = std::move(index);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const NowOnIndex> index_;
};

NowOnGuide& nowOnGuide();
void bindNowOnGuide(NowOnGuide* guide);

}  // namespace tivora

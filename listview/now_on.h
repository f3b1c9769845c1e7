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
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/channels/guide_reader.h"

namespace tivora {

class NowOnIndex {
 public:
  // The guide's channels (for matching), the ids of those whose programmes
  // were kept (the store's sources matched them) and those programmes.
  NowOnIndex(const GuideSummary& channels, std::unordered_set<std::string> kept,
             std::unordered_map<std::string, std::vector<GuideProgramme>> programmes, long long fromUtc,
             long long toUtc);
  long long fromUtc() const { return fromUtc_; }
  long long toUtc() const { return toUtc_; }
  // The programme on at `nowUtc` and the one after it on the guide channel
  // the source matches (its name GBK, its tvg-id UTF-8); null when none.
  // `notKept` (when given) is set when the source matches a guide channel
  // whose programmes this index did not keep (a source added since, or
  // other channel rules): a newer index would know.
  const GuideProgramme* onAt(std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc,
                             const GuideProgramme** next = nullptr, bool* notKept = nullptr) const;
  std::size_t channelCount() const { return programmes_.size(); }

 private:
  GuideIndex matcher_;
  std::unordered_set<std::string> kept_;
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
// `notKept` as NowOnIndex::onAt gives it.
std::string nowOnText(const NowOnIndex* index, std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc,
                      bool* notKept = nullptr);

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
  // What asks for a newer index when a tooltip finds the one it has
  // lacking (set by the application; UI thread).
  void setRebuild(std::function<void()> rebuild) { rebuild_ = std::move(rebuild); }
  void askRebuild() const {
    if (rebuild_) rebuild_();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const NowOnIndex> index_;
  std::function<void()> rebuild_;
};

NowOnGuide& nowOnGuide();
void bindNowOnGuide(NowOnGuide* guide);

}  // namespace tivora

/*
 * Answers which guide channel a playlist entry belongs to, writes the guide cut down to those
 * channels, and packs bytes as gzip. buildServedGuide takes the shared index from
 * ServedGuide::index, turns each row into a guide id through guideIdOf, then has the kept file
 * filtered into the sink. The index is reused while the combined state of guide file and channel
 * rules stays the same; mutex_ guards that key and index.
 */
#include "export/served_guide.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "common/channels/channel_name.h"
#include "common/gbk.h"

namespace tivora {

bool ServedGuide::kept() const {
  struct stat st {};
  return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StoreState ServedGuide::state() const {
  if (path_.empty()) return {"no guide;", true};
  return fileState(path_) + fileState(channelRulesPath());
}

StoreStatus ServedGuide::index(std::shared_ptr<const GuideIndex>* out) {
  out->reset();
  if (!kept()) return StoreStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("没有保存节目单。"));
  const StoreState s = state();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (s.usable() && s.key == key_ && index_) {
      *out = index_;
      return {};
    }
  }
  // Read with the mutex released, so callers arriving together may each read the guide; the last
  // to store its index wins.
  GuideSummary summary;
  std::string why;
  if (!readGuideSummary(path_, &summary, &why)) return StoreStatus::fail(StoreErrorCode::Damaged, why);
  auto made = std::make_shared<const GuideIndex>(summary);
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept only for a state taken before the reading, so a guide replaced
  // meanwhile is read again next time.
  key_ = s.usable() ? s.key : std::string();
  // Stored even under an empty key, which no usable state equals, so the next call reads again.
  index_ = made;
  *out = std::move(made);
  return {};
}

std::string guideIdOf(const GuideIndex& index, ChannelCache& channels, std::string_view nameGbk,
                      std::string_view tvgIdUtf8) {
  const GuideMatch m = index.match(channels.channel(nameGbk, tvgIdUtf8), tvgIdUtf8);
  return m.kind == GuideMatchKind::Matched ? m.guideId : std::string();
}

// The second modulo keeps the remainder non-negative before 1970: 7250 gives 7200, and -10 gives
// -3600, not 0.
long long guideHourOf(long long nowUtc) { return nowUtc - ((nowUtc % 3600) + 3600) % 3600; }

StoreStatus buildServedGuide(const std::vector<ServedRow>& rows, const PlaylistExtrasTable* extras,
                             ServedGuide& guide, long long hourUtc, GuideSink& sink) {
  std::shared_ptr<const GuideIndex> index;
  if (StoreStatus s = guide.index(&index); !s) return s;
  ChannelCache channels;
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const ServedRow& r : rows) {
    std::string tvgId;
    if (const PlaylistExtras* e = extras ? extras->find(r.id, r.address) : nullptr) {
      tvgId = attributeValue(e->info, "tvg-id");
    }
    std::string id = guideIdOf(*index, channels, r.name, tvgId);
    // Several rows may match one channel; its id is kept once, at the first row's place.
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  std::string why;
  if (!guideForChannels(guide.path(), ids, hourUtc - kGuideWindowBehind, hourUtc + kGuideWindowAhead, sink, &why)) {
    return StoreStatus::fail(StoreErrorCode::Damaged, why);
  }
  return {};
}

bool gzipBytes(std::string_view plain, std::string* out) {
  out->clear();
  // Keeps the size within zlib's 32-bit avail_in, so the cast below cannot cut it short.
  if (plain.size() > 0x7fffffffu) return false;
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Room for the worst case, so a single deflate call with Z_FINISH can end the stream; any result
  // but Z_STREAM_END counts as failure.
  out->resize(deflateBound(&z, plain.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int r = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (r != Z_STREAM_END) {
    out->clear();
    return false;
  }
  out->resize(written);
  return true;
}

}  // namespace tivora

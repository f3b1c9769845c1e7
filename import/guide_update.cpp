/*
 * Finds the programme guide's address, downloads the guide and matches the store's sources against
 * it. guideAddress picks the address, from the setting or from stored playlist headers;
 * updateGuide takes an address and does the rest. The download goes to a second file beside the
 * guide kept and is renamed over it only after it has been read as a guide. Matching then works on
 * the summary from that same reading, so the file is not parsed twice.
 */
#include "import/guide_update.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "common/channels/channel_name.h"
#include "common/file_io.h"
#include "common/file_places.h"
#include "common/gbk.h"
#include "common/system_error_text.h"
#include "common/text_rules.h"
#include "store/sidecar/sidecar_repository.h"

namespace tivora {

namespace {

// Leaves `fetchError` at None; downloadGuide sets it afterwards for a failed fetch.
GuideUpdateStatus failed(GuideUpdateCode code, std::string textGbk, std::string detail = {}) {
  GuideUpdateStatus s;
  s.code = code;
  s.text = std::move(textGbk);
  s.detail = std::move(detail);
  return s;
}

// Whole KB, rounded down: 1536 of 4096 bytes shows as 1 KB of 4 KB. An `expected` of 0 means the
// total is not known, and that part is left out.
std::string downloadText(std::uint64_t received, std::uint64_t expected) {
  std::string text = "正在下载节目指南... 已接收 " + formatInteger(static_cast<long long>(received / 1024)) + " KB";
  if (expected > 0) text += " / 共 " + formatInteger(static_cast<long long>(expected / 1024)) + " KB";
  return gbkFromUtf8(text);
}

// The download, into the file `fresh` as it arrives (never whole in memory).
GuideUpdateStatus downloadGuide(const std::string& url, const FetchOptions& options, const std::string& fresh,
                                const GuideUpdateProgress& progress, const StopToken& stop) {
  FetchProgress onBytes;
  if (progress) {
    onBytes = [&progress](std::uint64_t received, std::uint64_t expected) { progress(downloadText(received, expected)); };
  }
  // Straight to the file as it comes: a real guide is hundreds of MB.
  FetchResult fetched = fetchUrlToFile(url, fresh, options, onBytes, stop);
  if (!fetched.ok()) {
    // The fetch words its failure for a list of sources; this is a guide.
    const std::string listWords = gbkFromUtf8("无法从网址获取节目源（");
    // A starts-with test. Both texts are GBK, so the prefix's byte length cuts the message at the
    // right place; a message that starts otherwise is kept as it is.
    if (fetched.message.rfind(listWords, 0) == 0) {
      fetched.message = gbkFromUtf8("无法下载节目指南（") + fetched.message.substr(listWords.size());
    }
    // Stopping and a failed write get codes of their own; the other fetch errors share Fetch, and
    // `fetchError` tells them apart.
    GuideUpdateCode code = GuideUpdateCode::Fetch;
    if (fetched.error == FetchError::Stopped) code = GuideUpdateCode::Stopped;
    if (fetched.error == FetchError::Write) code = GuideUpdateCode::Write;
    GuideUpdateStatus s = failed(code, fetched.message);
    s.fetchError = fetched.error;
    return s;
  }
  return {};
}

// Cuts spaces and control bytes at both ends. The unsigned cast matters: with a signed char, GBK
// and UTF-8 bytes from 0x80 up would be negative and be cut too. A GBK trail byte is 0x40 or
// higher, so no character is split.
std::string trimmedAscii(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Sources are counted one by one, channels by distinct name. If two sources share a channel and
// only one matches, by its tvg-id, the result is 2 sources and 1 matched, yet 1 channel and 1
// channel matched, with the other source still listed as unmatched.
GuideMatchSummary matchGuideSources(const GuideSummary& guide, const GuideSources& sources) {
  GuideMatchSummary out;
  const GuideIndex index(guide);
  std::unordered_map<std::string, std::string> nameOfId;
  for (const GuideChannel& c : guide.channels) {
    // When an id comes twice in the guide, the first entry's name stays.
    nameOfId.try_emplace(c.id, c.displayNames.empty() ? c.id : c.displayNames.front());
  }
  // Held for the whole loop, so every source is judged by the same set of rules even if the
  // current ones are replaced meanwhile.
  const std::shared_ptr<const ChannelRules> rules = currentChannelRules();
  std::unordered_set<std::string> channels, matchedChannels;
  for (const SourceRecord& r : sources.records) {
    std::string tvgId;
    if (const PlaylistExtras* e = sources.extras.find(r.id, r.address)) tvgId = attributeValue(e->info, "tvg-id");
    const ChannelOf channel = channelOf(r.name, tvgId, rules.get());
    const GuideMatch m = index.match(channel.name, tvgId);
    ++out.sources;
    channels.insert(channel.name);
    if (m.kind == GuideMatchKind::Matched) {
      ++out.matched;
      matchedChannels.insert(channel.name);
      continue;
    }
    GuideUnmatched u;
    u.id = r.id;
    u.nameGbk = r.name;
    u.channelGbk = channel.name;
    u.why = m.kind;
    u.candidates = m.candidates;
    for (const std::string& c : m.candidates) {
      const auto it = nameOfId.find(c);
      u.candidateNames.push_back(it == nameOfId.end() ? c : it->second);
    }
    // Keeps the order of `sources.records`; the list is in ID order only if the caller's records
    // are.
    out.unmatched.push_back(std::move(u));
  }
  out.channels = channels.size();
  out.channelsMatched = matchedChannels.size();
  return out;
}

// `out` is emptied first and filled only after the rename, so after a failure it holds no part of
// a result.
GuideUpdateStatus updateGuide(const GuideUpdateRequest& request, const GuideSources& sources,
                              const GuideUpdateProgress& progress, const StopToken& stop, GuideUpdateResult* out) {
  *out = GuideUpdateResult();
  if (!isWebAddress(request.url)) {
    return failed(GuideUpdateCode::BadAddress, gbkFromUtf8("节目指南地址必须以 http:// 或 https:// 开头：") +
                                                   gbkFromUtf8(request.url));
  }
  FetchOptions options = request.fetch;
  // Replaces whatever limit the caller's options carry.
  options.maxBytes = kGuideMaxBytes;
  if (progress) progress(downloadText(0, 0));
  // Read before it takes the place of the guide kept: a broken one never does.
  const std::string target = guidePathFor(request.storePath);
  // In the same directory as the target, so the rename stays within one file system and needs no
  // copying.
  const std::string fresh = target + ".new";
  if (GuideUpdateStatus s = downloadGuide(request.url, options, fresh, progress, stop); !s) return s;
  // The last look at `stop`: the check, the rename and the matching then run to their end.
  if (stop.stopRequested()) {
    std::remove(fresh.c_str());
    return failed(GuideUpdateCode::Stopped, gbkFromUtf8("节目指南更新已停止。"));
  }
  if (progress) progress(gbkFromUtf8("正在检查节目指南..."));
  GuideSummary guide;
  std::string why;
  if (!readGuideSummary(fresh, &guide, &why)) {
    std::remove(fresh.c_str());
    return failed(GuideUpdateCode::NotGuide, why);
  }
  if (std::rename(fresh.c_str(), target.c_str()) != 0) {
    // Saved at once, since std::remove and the building of the text may change errno.
    const int err = errno;
    std::remove(fresh.c_str());
    return failed(GuideUpdateCode::Write, fileFailureText("无法保存节目指南", target, err), std::strerror(err));
  }
  out->guidePath = target;
  out->guideChannels = guide.channels.size();
  out->programmes = guide.programmes;
  out->match = matchGuideSources(guide, sources);
  return {};
}

// The first key is searched to its end before the second is tried, so an address in x-tvg-url wins
// over one in url-tvg.
std::string guideAddressOfHeader(std::string_view attributesUtf8) {
  for (const char* key : {"x-tvg-url", "url-tvg"}) {
    const std::string value = attributeValue(attributesUtf8, key);
    std::size_t at = 0;
    // For "x,y" (size 3) the pieces start at 0 and 2; the last sets `at` to 4 and ends the loop.
    // An empty value gets one pass with an empty piece.
    while (at <= value.size()) {
      std::size_t comma = value.find(',', at);
      if (comma == std::string::npos) comma = value.size();
      const std::string one = trimmedAscii(std::string_view(value).substr(at, comma - at));
      if (isWebAddress(one)) return one;
      at = comma + 1;
    }
  }
  return {};
}

// `urlUtf8` must not be null and is left empty on failure; `fromSetting` may be null.
GuideUpdateStatus guideAddress(const std::string& settingGbk, const std::string& sidecarPath, std::string* urlUtf8,
                               bool* fromSetting) {
  urlUtf8->clear();
  if (fromSetting) *fromSetting = false;
  const std::string typed = trimmedAscii(settingGbk);
  // A setting of blanks only counts as not set. One that is filled in but is no web address is an
  // error and does not fall back to the playlists, so the user learns of the mistake.
  if (!typed.empty()) {
    const std::string url = utf8FromGbk(typed);
    if (!isWebAddress(url)) {
      return failed(GuideUpdateCode::BadAddress,
                    gbkFromUtf8("设置中的节目指南地址不是 http:// 或 https:// 开头的网址：") + typed);
    }
    *urlUtf8 = url;
    if (fromSetting) *fromSetting = true;
    return {};
  }
  // Stays null when there is no sidecar path; the search then ends in NoAddress.
  std::unique_ptr<SidecarRepository> repo;
  if (!sidecarPath.empty()) {
    if (StoreStatus s = SidecarRepository::open(sidecarPath, SidecarRepository::OpenMode::ReadOnly, &repo); !s) {
      return failed(GuideUpdateCode::Sidecar, s.text());
    }
  }
  if (repo) {
    std::vector<std::string> headers;
    if (StoreStatus s = repo->playlistHeadersNewestFirst(&headers); !s) return failed(GuideUpdateCode::Sidecar, s.text());
    // Newest first, so the first header that names an address decides; newer playlists without one
    // are passed over.
    for (const std::string& h : headers) {
      if (std::string url = guideAddressOfHeader(h); !url.empty()) {
        *urlUtf8 = std::move(url);
        return {};
      }
    }
  }
  return failed(GuideUpdateCode::NoAddress,
                gbkFromUtf8("不知道节目指南的地址：请在“功能设置 → 导出格式设置”中填写节目指南地址，"
                            "或导入一个带 x-tvg-url 的播放列表。"));
}

}  // namespace tivora

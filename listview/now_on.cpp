/*
 * Answers what a source's channel is showing at a given moment from a slice of the guide held in
 * memory. buildNowOnIndex reads a window of the guide, matches each source to a guide channel and
 * drops the programmes of the channels no source matched. nowOnText looks a source up through onAt
 * and words the programme on now and the one after it. Both sides derive the channel from the name
 * and tvg-id and match it against the same guide summary, so a source seen at build time finds its
 * programmes again while the channel rules stay the same.
 */
#include "listview/now_on.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "common/channels/channel_name.h"
#include "common/gbk.h"
#include "common/process_slot.h"

namespace tivora {

NowOnIndex::NowOnIndex(const GuideSummary& channels, std::unordered_set<std::string> kept,
                       std::unordered_map<std::string, std::vector<GuideProgramme>> programmes, long long fromUtc,
                       long long toUtc)
    : matcher_(channels), kept_(std::move(kept)), programmes_(std::move(programmes)), fromUtc_(fromUtc), toUtc_(toUtc) {}

const GuideProgramme* NowOnIndex::onAt(std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc,
                                       const GuideProgramme** next, bool* notKept) const {
  if (next) *next = nullptr;
  if (notKept) *notKept = false;
  const GuideMatch m = matcher_.match(channelOfName(nameGbk, tvgIdUtf8), tvgIdUtf8);
  if (m.kind != GuideMatchKind::Matched) return nullptr;
  // The matcher knows the guide's whole channel list, so a match can succeed for a channel whose
  // programmes were dropped at build time. kept_ tells that case from a kept channel that simply
  // has no programmes in the window.
  if (notKept && kept_.count(m.guideId) == 0) *notKept = true;
  const auto it = programmes_.find(m.guideId);
  if (it == programmes_.end()) return nullptr;
  const std::vector<GuideProgramme>& list = it->second;
  // The last one started by now.
  auto after = std::upper_bound(list.begin(), list.end(), nowUtc,
                                [](long long t, const GuideProgramme& p) { return t < p.startUtc; });
  // The search needs the list ascending by start. With starts 100, 200 and 300 and now at 200,
  // after points at 300: that is next, and the entry before it, 200, is the candidate for being
  // on.
  if (next && after != list.end()) *next = &*after;
  if (after == list.begin()) return nullptr;
  const GuideProgramme& on = *(after - 1);
  // The stop is exclusive: a programme ending exactly now is over. In a gap between programmes the
  // result is null while next stays set.
  return on.stopUtc > nowUtc ? &on : nullptr;
}

std::shared_ptr<const NowOnIndex> buildNowOnIndex(const std::string& guidePath, long long nowUtc,
                                                  const std::vector<std::pair<std::string, std::string>>& sources,
                                                  std::string* errorGbk) {
  const long long from = nowUtc - kNowOnBackSeconds;
  const long long to = nowUtc + kNowOnAheadSeconds;
  GuideWindow window;
  if (!readGuideWindow(guidePath, from, to, &window, errorGbk)) return nullptr;
  // Only the channels some source matches keep their programmes: a big
  // guide has many more.
  const GuideIndex matcher(window.summary);
  std::unordered_set<std::string> wanted;
  ChannelCache channels;
  for (const auto& [name, tvgId] : sources) {
    const GuideMatch m = matcher.match(channels.channel(name, tvgId), tvgId);
    if (m.kind == GuideMatchKind::Matched) wanted.insert(m.guideId);
  }
  // The lambda reads wanted, so this has to run before wanted is moved into the index.
  std::erase_if(window.programmes, [&](const auto& entry) { return wanted.count(entry.first) == 0; });
  return std::make_shared<const NowOnIndex>(window.summary, std::move(wanted), std::move(window.programmes), from, to);
}

namespace {

std::string clockText(long long utc) {
  const std::time_t t = static_cast<std::time_t>(utc);
  std::tm local{};
  localtime_r(&t, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

std::string programmeText(const GuideProgramme& p) {
  std::string span = clockText(p.startUtc);
  // Without a stop time only the start is shown: 20:00 rather than 20:00-21:00.
  if (p.stopUtc > 0) span += "-" + clockText(p.stopUtc);
  return (p.title.empty() ? std::string("（无标题）") : p.title) + "（" + span + "）";
}

}  // namespace

std::string nowOnText(const NowOnIndex* index, std::string_view nameGbk, std::string_view tvgIdUtf8, long long nowUtc,
                      bool* notKept) {
  // Cleared here as well as in onAt, because the return for a missing index never reaches onAt.
  if (notKept) *notKept = false;
  if (index == nullptr) return {};
  const GuideProgramme* next = nullptr;
  const GuideProgramme* on = index->onAt(nameGbk, tvgIdUtf8, nowUtc, &next, notKept);
  // A gap with a later programme does not end here: on is null but next is set, and the text says
  // nothing is on and still names what follows.
  if (on == nullptr && next == nullptr) return gbkFromUtf8("无节目信息");
  std::string text = on ? "正在播出：" + programmeText(*on) : std::string("现在没有节目");
  if (next) text += "\n接下来：" + programmeText(*next);
  return gbkFromUtf8(text);
}

NowOnGuide& nowOnGuide() { return processSlot<NowOnGuide>().get(); }
void bindNowOnGuide(NowOnGuide* guide) { processSlot<NowOnGuide>().bind(guide); }

}  // namespace tivora

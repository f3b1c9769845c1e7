#include "store/sidecar/source_ranking.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tivora {

SourceQuality qualityOf(const std::vector<CheckRecord>& checks) {
  SourceQuality q;
  const std::size_t from =
      checks.size() > static_cast<std::size_t>(kStabilityWindow) ? checks.size() - kStabilityWindow : 0;
  for (std::size_t i = from; i < checks.size(); ++i) {
    ++q.checks;
    if (checks[i].outcome != CheckOutcome::Valid) continue;
    ++q.valid;
    q.pixels = static_cast<long long>(checks[i].width) * checks[i].height;
    q.bitrate = checks[i].bitrate;
    q.delayMs = checks[i].delayMs;
  }
  return q;
}

QualityTier tierOf(const SourceQuality& q) {
  if (q.valid > 0) return QualityTier::Played;
  return q.checks == 0 ? QualityTier::Unchecked : QualityTier::OnlyFailed;
}

bool ranksBefore(const SourceQuality& a, const SourceQuality& b) {
  // A source nobody has checked may still play; one that only failed is
  // known not to, so it goes behind the unknown.
  const QualityTier ta = tierOf(a);
  const QualityTier tb = tierOf(b);
  if (ta != tb) return ta < tb;
  // valid/checks compared without division.
  const long long left = static_cast<long long>(a.valid) * std::max(b.checks, 1);
  const long long right = static_cast<long long>(b.valid) * std::max(a.checks, 1);
  if (left != right) return left > right;
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  if (a.bitrate != b.bitrate) return a.bitrate > b.bitrate;
  if (a.delayMs != b.delayMs) {
    // A measured delay beats none.
    if (a.delayMs == 0 || b.delayMs == 0) return b.delayMs == 0;
    return a.delayMs < b.delayMs;
  }
  return false;
}

bool deadInLast(const std::vector<CheckRecord>& checks, int count) {
  if (count < 1 || checks.size() < static_cast<std::size_t>(count)) return false;
  for (std::size_t i = checks.size() - static_cast<std::size_t>(count); i < checks.size(); ++i) {
    if (checks[i].outcome == CheckOutcome::Valid) return false;
  }
  return true;
}

std::string_view sameProgrammeKey(const RankedSource& source) {
  return source.channel.empty() ? std::string_view(source.name) : std::string_view(source.channel);
}

namespace {

// Positions of each name's sources, best first; names in first-seen order.
std::vector<std::vector<std::size_t>> rankedByName(const std::vector<RankedSource>& sources,
                                                  const std::vector<std::size_t>& positions) {
  std::vector<std::vector<std::size_t>> names;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t p : positions) {
    const auto [it, added] = index.try_emplace(sameProgrammeKey(sources[p]), names.size());
    if (added) names.emplace_back();
    names[it->second].push_back(p);
  }
  for (auto& list : names) {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      return ranksBefore(sources[a].quality, sources[b].quality);
    });
  }
  return names;
}

}  // namespace

std::vector<long long> idsBeyondBestPerName(const std::vector<RankedSource>& sources, int keep) {
  std::vector<std::size_t> all(sources.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  std::vector<long long> out;
  for (const auto& list : rankedByName(sources, all)) {
    for (std::size_t i = kept; i < list.size(); ++i) out.push_back(sources[list[i]].id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> bestFirstOrder(const std::vector<RankedSource>& sources, int perName) {
  // The limit counts a name over the whole list, whatever groups its
  // sources are in; only what it keeps is then put in order.
  std::vector<bool> kept(sources.size(), perName <= 0);
  if (perName > 0) {
    std::vector<std::size_t> all(sources.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::size_t limit = static_cast<std::size_t>(perName);
    for (const auto& list : rankedByName(sources, all)) {
      for (std::size_t i = 0; i < list.size() && i < limit; ++i) kept[list[i]] = true;
    }
  }
  // Groups and names keep the places they first appear at in the whole
  // list, whether or not that first source is kept.
  std::vector<std::vector<std::size_t>> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto [it, added] = index.try_emplace(sources[i].group, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  std::vector<std::size_t> order;
  order.reserve(sources.size());
  for (const auto& members : groups) {
    for (const auto& list : rankedByName(sources, members)) {
      for (std::size_t p : list) {
        if (kept[p]) order.push_back(p);
      }
    }
  }
  return order;
}

}  // namespace tivora

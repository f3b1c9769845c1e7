// How sources compare by their check history, written once for the two
// history filters, the best-first export and the companion. Sources that
// played in their latest ten checks come first, ordered by the share of
// valid checks among those ten, then the picture (width x height), then
// the bitrate, then the delay (shorter first); then sources never checked
// (nothing is known against them); last those whose checks all failed.
// Plain data; no store.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/sidecar/check_history.h"

namespace tivora {

struct SourceQuality {
  int checks = 0;         // among the latest kStabilityWindow
  int valid = 0;
  long long pixels = 0;   // of the latest valid check
  long long bitrate = 0;  // of the latest valid check
  long long delayMs = 0;  // of the latest valid check
};

// The quality one source's checks (oldest first) give.
SourceQuality qualityOf(const std::vector<CheckRecord>& checks);

// Where a source stands before its share is looked at: played, never
// checked, or only failed. A lower tier ranks first.
enum class QualityTier { Played = 0, Unchecked = 1, OnlyFailed = 2 };
QualityTier tierOf(const SourceQuality& q);

// True when `a` ranks before `b`; false for equals.
bool ranksBefore(const SourceQuality& a, const SourceQuality& b);

// True when the latest `count` checks are all 失效 or 超时; a source with
// fewer checks is not dead.
bool deadInLast(const std::vector<CheckRecord>& checks, int count);

// A source as the ranking sees it.
struct RankedSource {
  long long id = 0;
  std::string name;   // GBK, compared byte for byte
  std::string group;  // GBK; empty for none
  SourceQuality quality;
  std::string channel;  // GBK, channels/channel_name; empty: the name alone
};

// What "the same programme" means for keeping the best few: the channel
// the name gives ("CCTV1高清" and "CCTV-1" are one), or the name byte for
// byte where none was worked out. Every limit per name and every ranking
// within a name goes through this one key.
std::string_view sameProgrammeKey(const RankedSource& source);

// The IDs to remove so that each name keeps its best `keep` sources (at
// least one: a name's last source is never removed). Equals keep the
// earlier source (list order). A never-checked source is only removed
// when all its name's kept sources played.
std::vector<long long> idsBeyondBestPerName(const std::vector<RankedSource>& sources, int keep);

// The list order for a best-first export: groups stay together in the
// order they first appear, names within them keep their first-seen order,
// and each name's sources go best first (equals in list order). With
// `perName` above 0 only each name's best `perName` sources are given,
// counted across all groups (a name in two groups still counts once).
// Gives positions into `sources`.
std::vector<std::size_t> bestFirstOrder(const std::vector<RankedSource>& sources, int perName);

}  // namespace tivora

/*
 * Tallies a check run as it goes and turns the tally into the figures shown at its end. Final
 * verdicts and stored checks arrive through separate calls under one mutex, so the counts and the
 * delays fill independently. summary copies both under the same lock and changes nothing, so it
 * can be asked more than once.
 */
#include "checker/run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/gbk.h"

namespace tivora {

std::optional<long long> medianOf(std::vector<long long> delays) {
  if (delays.empty()) return std::nullopt;
  // Rounds down, so four delays give index 1, the second smallest. nth_element reorders only this
  // function's own copy.
  const std::size_t middle = (delays.size() - 1) / 2;
  std::nth_element(delays.begin(), delays.begin() + static_cast<std::ptrdiff_t>(middle), delays.end());
  return delays[middle];
}

void RunSummaryCollector::rowFinished(const std::string& verdict, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::optional<CheckOutcome> outcome = outcomeOfVerdict(verdict);
  switch (outcome.value_or(static_cast<CheckOutcome>(0))) {
    case CheckOutcome::Valid: ++counts_.valid; break;
    case CheckOutcome::Invalid: ++counts_.invalid; break;
    case CheckOutcome::TimedOut: ++counts_.timedOut; break;
    default: ++counts_.unchecked; break;
  }
  // Why a source played is no news; why one did not is.
  if (!reason.empty() && outcome != CheckOutcome::Valid) ++reasons_[reason];
}

void RunSummaryCollector::checkStored(const CheckRecord& record) {
  // A delay of zero means no decoded frame was seen; counting it would pull the median down.
  if (record.outcome != CheckOutcome::Valid || record.delayMs <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  delays_.push_back(record.delayMs);
}

CheckRunSummary RunSummaryCollector::summary(double elapsedSeconds, bool stopped) const {
  std::lock_guard<std::mutex> lock(mutex_);
  CheckRunSummary s = counts_;
  s.reasons.assign(reasons_.begin(), reasons_.end());
  // The map hands the reasons over in text order and the stable sort keeps that among equal
  // counts: a=2, b=5, c=2 becomes b, a, c.
  std::stable_sort(s.reasons.begin(), s.reasons.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  s.medianDelayMs = medianOf(delays_);
  s.elapsedSeconds = elapsedSeconds;
  s.stopped = stopped;
  return s;
}

std::string runTimeText(double seconds) {
  if (seconds < 0 || !std::isfinite(seconds)) seconds = 0;
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f秒", seconds);
  } else {
    // Rounding before the split lets the seconds carry over: 119.6 becomes 120 and prints 2分00秒.
    const long long whole = std::llround(seconds);
    if (whole < 3600) {
      std::snprintf(text, sizeof text, "%lld分%02lld秒", whole / 60, whole % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld小时%02lld分%02lld秒", whole / 3600, whole / 60 % 60, whole % 60);
    }
  }
  return gbkFromUtf8(text);
}

}  // namespace tivora

// What a finished check run came to, for the picture it ends with: how many
// of the rows it covered got each verdict, the median delay to the first
// decoded frame of the valid ones, and how long the run took.
//
// Plain C++. RunSummaryCollector is fed by the run's CheckRows (one call at
// a time, from the run's jobs) and read once the run has ended.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sidecar/check_history.h"

namespace tivora {

// A run that covered more rows than this ends with its picture.
constexpr int kRunSummaryMinRows = 50;

struct CheckRunSummary {
  int valid = 0;
  int invalid = 0;
  int timedOut = 0;
  int unchecked = 0;  // covered but given no verdict: not probed, or stopped
  // Counts by reason (GBK reason, count) of the rows that did not end
  // 有效 (失效, 超时, or not probed with a reason), most first, equal
  // counts in text order; empty when no such row has a reason.
  std::vector<std::pair<std::string, int>> reasons;
  std::optional<long long> medianDelayMs;  // of the valid rows with a delay
  double elapsedSeconds = 0;
  bool stopped = false;

  int total() const { return valid + invalid + timedOut + unchecked; }
};

// The median of `delays` (the lower middle one of an even count); nothing
// for none.
std::optional<long long> medianOf(std::vector<long long> delays);

class RunSummaryCollector {
 public:
  // A row the run is done with, its final verdict (empty for none) and
  // why it ended so (RowOutcome::reason's text, GBK; empty for none).
  void rowFinished(const std::string& verdict, const std::string& reason = {});
  // A check the run stored.
  void checkStored(const CheckRecord& record);
  CheckRunSummary summary(double elapsedSeconds, bool stopped) const;

 private:
  mutable std::mutex mutex_;
  CheckRunSummary counts_;
  std::map<std::string, int> reasons_;
  std::vector<long long> delays_;
};

// "1分05秒", "12.3秒": a run's time for the picture (GBK).
std::string runTimeText(double seconds);

}  // namespace tivora

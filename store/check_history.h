// What the sidecar remembers of each check of a source: when, with what
// outcome, and what the probe measured. The stored verdict text keeps its
// own format for the readers of the table; this is the program's own record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

// Persisted as these numbers.
enum class CheckOutcome : int { Valid = 1, Invalid = 2, TimedOut = 3 };

// The outcome a stored verdict text stands for (GBK: "失效", "超时", or a
// text containing "有效"); nothing for any other text.
std::optional<CheckOutcome> outcomeOfVerdict(std::string_view verdict);
// The verdict word of an outcome (GBK).
const std::string& outcomeWord(CheckOutcome outcome);

struct CheckRecord {
  long long id = 0;          // the record's ID in the source table
  long long addressKey = 0;  // addressKey() of its address at the check
  long long atMs = 0;        // UTC, milliseconds since 1970
  CheckOutcome outcome = CheckOutcome::Invalid;
  long long delayMs = 0;     // play to the first decoded frame; 0 when none came
  int width = 0;             // picture size, 0 when unknown
  int height = 0;
  long long bitrate = 0;     // bits per second while it played; 0 when it never played
};

// Now as CheckRecord::atMs counts it.
long long utcNowMs();

// How many of a source's latest checks the stability figures look at.
constexpr int kStabilityWindow = 10;

// The outcomes of a source's latest checks, oldest first, at most
// kStabilityWindow, one CheckOutcome number per byte.
using RecentOutcomes = std::string;

// Appends an outcome, dropping the oldest beyond the window.
void pushOutcome(RecentOutcomes& recent, CheckOutcome outcome);
int validCount(const RecentOutcomes& recent);
// "8/10": valid checks among the latest ones; empty when there are none.
std::string stabilityText(const RecentOutcomes& recent);

// The latest outcomes of a whole table's sources, by record ID, kept sorted
// by ID like SourceGroups.
class SourceStability {
 public:
  void putKeyed(long long id, long long addressKey, RecentOutcomes recent);
  // Nothing when the sidecar knows no checks of exactly that record.
  const RecentOutcomes* recentOf(long long id, std::string_view address) const;
  std::size_t size() const { return entries_.size(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

 private:
  struct Entry {
    long long id;
    long long addressKey;
    RecentOutcomes recent;
  };
  std::vector<Entry> entries_;
};

// One history line as the companion and the grid's tooltip show it (GBK):
// "2026-12-16 18:20:05 有效 延迟:350MS 640x360 1200kbps".
std::string historyLine(const CheckRecord& record);

}  // namespace tivora

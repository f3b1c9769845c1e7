// The outcomes of a source's latest checks, packed in one integer: what the
// stability column shows, kept so that a reload reads one number per
// source and holds it without a heap block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tivora {

// Persisted as these numbers.
enum class CheckOutcome : int { Valid = 1, Invalid = 2, TimedOut = 3 };

// How many of a source's latest checks the stability figures look at.
constexpr int kStabilityWindow = 10;

// At most kStabilityWindow outcomes, oldest first. The packed form is what
// the sidecar stores: bits 0-19 hold the outcomes two bits each, the newest
// in bits 0-1, the one before it in bits 2-3, and so on; bits 20-23 hold
// how many there are. Slots past the count are zero.
class RecentOutcomes {
 public:
  RecentOutcomes() = default;
  // Nothing for a number that is not such a packing (a damaged sidecar).
  static std::optional<RecentOutcomes> fromPacked(long long packed);
  long long packed() const { return bits_; }

  // Appends an outcome, dropping the oldest beyond the window.
  void push(CheckOutcome outcome);
  int size() const { return static_cast<int>(bits_ >> kCountShift); }
  bool empty() const { return bits_ == 0; }
  // 0 is the oldest.
  CheckOutcome at(int index) const;
  int validCount() const;

  friend bool operator==(RecentOutcomes a, RecentOutcomes b) { return a.bits_ == b.bits_; }

 private:
  static constexpr int kCountShift = 2 * kStabilityWindow;
  static constexpr std::uint32_t kSlotMask = (1u << kCountShift) - 1;
  std::uint32_t bits_ = 0;
};

// "8/10": valid checks among the latest ones; empty when there are none.
std::string stabilityText(RecentOutcomes recent);

}  // namespace tivora

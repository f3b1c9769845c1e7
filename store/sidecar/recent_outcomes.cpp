/*
 * Keeps check outcomes in a shift register of two-bit slots with the count above them, so adding,
 * indexing and counting are bit arithmetic on one word. A stored number comes in through
 * fromPacked(), and the other methods rely on the form it checks.
 */
#include "store/sidecar/recent_outcomes.h"

#include <algorithm>
#include <bit>

namespace tivora {

std::optional<RecentOutcomes> RecentOutcomes::fromPacked(long long packed) {
  if (packed < 0 || packed > static_cast<long long>(kSlotMask | (0xFu << kCountShift))) return std::nullopt;
  const auto bits = static_cast<std::uint32_t>(packed);
  const int count = static_cast<int>(bits >> kCountShift);
  if (count > kStabilityWindow) return std::nullopt;
  const std::uint32_t slots = bits & kSlotMask;
  // A count of 3 gives 0b111111; a bit set above that belongs to no counted outcome.
  const std::uint32_t used = count == 0 ? 0 : (1u << (2 * count)) - 1;
  if ((slots & ~used) != 0) return std::nullopt;
  // Every outcome is 1, 2 or 3: no used slot is zero.
  for (int i = 0; i < count; ++i) {
    if (((slots >> (2 * i)) & 3u) == 0) return std::nullopt;
  }
  RecentOutcomes r;
  r.bits_ = bits;
  return r;
}

void RecentOutcomes::push(CheckOutcome outcome) {
  const int count = std::min(size() + 1, kStabilityWindow);
  // With ten outcomes held, the shift moves the oldest to bits 20-21 and the mask cuts it off
  // together with the old count.
  const std::uint32_t slots = ((bits_ << 2) | (static_cast<std::uint32_t>(outcome) & 3u)) & kSlotMask;
  bits_ = slots | (static_cast<std::uint32_t>(count) << kCountShift);
}

CheckOutcome RecentOutcomes::at(int index) const {
  const int fromNewest = size() - 1 - index;
  return static_cast<CheckOutcome>((bits_ >> (2 * fromNewest)) & 3u);
}

int RecentOutcomes::validCount() const {
  // A slot is Valid (01) when its low bit is set and its high bit is not.
  constexpr std::uint32_t kLowBits = 0x55555u & kSlotMask;
  const std::uint32_t slots = bits_ & kSlotMask;
  // For 1, 2, 3 (0b011011) this leaves 0b010000, so one is valid.
  return std::popcount(slots & ~(slots >> 1) & kLowBits);
}

std::string stabilityText(RecentOutcomes recent) {
  if (recent.empty()) return {};
  return std::to_string(recent.validCount()) + "/" + std::to_string(recent.size());
}

}  // namespace tivora

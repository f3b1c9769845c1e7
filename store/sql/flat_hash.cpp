/*
 * Numbers byte-string keys by linear probing, and answers membership for whole numbers from a
 * bitmap or a sorted array. findOrAdd appends a new key to the arena and records its end; grow
 * rebuilds the slots from that arena, so numbers already handed out stay valid. IntegerSet only
 * collects on insert and settles its form in the first contains, so all inserts belong before it.
 */
#include "store/sql/flat_hash.h"

#include <algorithm>
#include <functional>

namespace tivora::sql {

std::uint64_t KeyNumbering::hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

std::pair<std::size_t, bool> KeyNumbering::findOrAdd(std::string_view key, std::uint64_t full) {
  // Growing before the probe keeps half the slots empty, so the loop always ends. With 32 keys in
  // 64 slots, 33 * 2 > 64 doubles the table first, even if the key turns out to be present.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const auto tag = static_cast<std::uint32_t>(full >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = full & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.number == kEmpty) {
      s.hash = tag;
      s.number = static_cast<std::uint32_t>(count_++);
      arena_.append(key);
      ends_.push_back(arena_.size());
      return {s.number, true};
    }
    // Equal tags only make a match likely; the bytes in the arena decide.
    if (s.hash == tag) {
      const std::size_t begin = s.number == 0 ? 0 : ends_[s.number - 1];
      if (std::string_view(arena_).substr(begin, ends_[s.number] - begin) == key) return {s.number, false};
    }
  }
}

void KeyNumbering::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.number == kEmpty) continue;
    // The slot keeps only the high half of the hash: the low half, which
    // places it, is taken from the key again.
    const std::size_t begin = s.number == 0 ? 0 : ends_[s.number - 1];
    // The keys are distinct, so the first free slot will do without comparing. A caller's own hash
    // must equal hashOf(key), or the key would not be found after this move.
    std::size_t i = hashOf(std::string_view(arena_).substr(begin, ends_[s.number] - begin)) & mask;
    while (slots_[i].number != kEmpty) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void IntegerSet::insert(long long v) {
  values_.push_back(v);
  arranged_ = false;
}

void IntegerSet::arrange() const {
  bits_.clear();
  arranged_ = true;
  if (values_.empty()) return;
  const auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
  low_ = *lo;
  // Subtracting as unsigned gives the true distance even where a signed difference would overflow.
  const auto range = static_cast<unsigned long long>(*hi) - static_cast<unsigned long long>(low_);
  // A bitmap when it takes no more room than the array would; no sorting then.
  if (range / 64 < values_.size()) {
    // For 100, 163 and 164 the range is 64, giving two words; 164 becomes bit 0 of the second.
    bits_.assign(static_cast<std::size_t>(range / 64 + 1), 0);
    for (long long v : values_) {
      const auto d = static_cast<unsigned long long>(v) - static_cast<unsigned long long>(low_);
      bits_[d / 64] |= std::uint64_t{1} << (d % 64);
    }
    std::vector<long long>().swap(values_);
    return;
  }
  std::sort(values_.begin(), values_.end());
  values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
}

bool IntegerSet::contains(long long v) const {
  if (!arranged_) arrange();
  if (!bits_.empty()) {
    if (v < low_) return false;
    const auto d = static_cast<unsigned long long>(v) - static_cast<unsigned long long>(low_);
    return d / 64 < bits_.size() && (bits_[d / 64] >> (d % 64) & 1) != 0;
  }
  return std::binary_search(values_.begin(), values_.end(), v);
}

}  // namespace tivora::sql

#include "store/sql/flat_hash.h"

#include <algorithm>
#include <functional>

namespace tivora::sql {

std::pair<std::size_t, bool> KeyNumbering::findOrAdd(std::string_view key) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t full = std::hash<std::string_view>{}(key);
  const auto h = static_cast<std::uint32_t>(full);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.number == kEmpty) {
      s.hash = h;
      s.number = static_cast<std::uint32_t>(count_++);
      s.offset = arena_.size();
      s.length = key.size();
      arena_.append(key);
      return {s.number, true};
    }
    if (s.hash == h && s.length == key.size() && std::string_view(arena_).substr(s.offset, s.length) == key)
      return {s.number, false};
  }
}

void KeyNumbering::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.number == kEmpty) continue;
    std::size_t i = s.hash & mask;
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
  const auto range = static_cast<unsigned long long>(*hi) - static_cast<unsigned long long>(low_);
  // A bitmap when it takes no more room than the array would; no sorting then.
  if (range / 64 < values_.size()) {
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

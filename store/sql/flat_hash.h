// Open-addressing hash tables for the one-pass statements (grouping, IN
// sets). A duplicate filter over 100,000 rows keeps tens of thousands of
// groups; node-based maps scatter them over the heap and most lookups miss
// the processor cache, so these keep their slots in one array and their
// keys in one buffer. Not thread-safe; used by one statement at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tivora::sql {

// Byte-string keys numbered 0, 1, 2, ... in the order first added.
class KeyNumbering {
 public:
  // The number of `key`, and whether it was added just now. `hash` is
  // hashOf(key).
  std::pair<std::size_t, bool> findOrAdd(std::string_view key, std::uint64_t hash);
  std::pair<std::size_t, bool> findOrAdd(std::string_view key) { return findOrAdd(key, hashOf(key)); }
  static std::uint64_t hashOf(std::string_view key);
  // Starts loading the slot a key with this hash is looked up in, so that a
  // findOrAdd a little later does not wait for memory.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return count_; }

 private:
  // Slots stay small so that more of them fit the processor cache; the
  // key's place in the arena is looked up only when the hashes agree.
  struct Slot {
    std::uint32_t hash = 0;  // high half of the key's hash
    std::uint32_t number = kEmpty;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  void grow();

  std::vector<Slot> slots_;  // size a power of two, at most half full
  std::string arena_;        // the keys, one after another
  std::vector<std::size_t> ends_;  // key n ends at ends_[n], starts where key n-1 ends
  std::size_t count_ = 0;
};

// A set of whole numbers, filled first and then asked. The numbers an IN
// list or subquery yields are mostly IDs close together: those are kept as a
// bitmap over their range, others as a sorted array.
class IntegerSet {
 public:
  void insert(long long v);
  // The first call after an insert arranges the numbers (not thread-safe).
  bool contains(long long v) const;

 private:
  void arrange() const;

  mutable std::vector<long long> values_;
  mutable bool arranged_ = true;
  mutable long long low_ = 0;
  mutable std::vector<std::uint64_t> bits_;  // bit (v - low_); empty when not used
};

}  // namespace tivora::sql

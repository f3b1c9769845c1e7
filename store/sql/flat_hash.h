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
  // The number of `key`, and whether it was added just now.
  std::pair<std::size_t, bool> findOrAdd(std::string_view key);
  std::size_t size() const { return count_; }

 private:
  // The key's place in the arena sits in the slot: a lookup touches the
  // slot and, when the hashes agree, the key's bytes.
  struct Slot {
    std::uint32_t hash = 0;  // low half of the key's hash
    std::uint32_t number = kEmpty;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  void grow();

  std::vector<Slot> slots_;  // size a power of two, at most half full
  std::string arena_;        // the keys, one after another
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

/*
 * Keeps a record set's rows packed in large blocks and unpacks fields on demand. Each entry in
 * rows_ locates its packed bytes by block and offset, or names a slot in edited_ while the row is
 * held unpacked. editable makes that unpacked copy; settle packs it again, while undoEdit drops it
 * and uncovers the old bytes. Blocks are recycled between snapshots through a shared pool with its
 * own mutex, but the rows themselves are not locked here.
 */
#include "store/row_snapshot.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tivora::detail {

namespace {

// Packed field: one tag byte (the FieldValue kind), then for text and bytes
// a 4-byte length and the bytes, for integers and reals 8 bytes, for a
// logical 1 byte. Writes at `out`, which has room for packedSize(v) bytes;
// returns the position after the field.
char* pack(char* out, const FieldValue& v) {
  const auto kind = v.kind();
  *out++ = static_cast<char>(kind);
  // Copied with memcpy because fields follow each other without padding, so a number may start at
  // an unaligned address.
  auto put = [&out](const void* data, std::size_t n) {
    std::memcpy(out, data, n);
    out += n;
  };
  switch (kind) {
    case FieldValue::Kind::Empty: break;
    case FieldValue::Kind::Text: {
      const std::string& t = *v.textPtr();
      const auto n = static_cast<std::uint32_t>(t.size());
      put(&n, sizeof n);
      put(t.data(), t.size());
      break;
    }
    case FieldValue::Kind::Bytes: {
      const std::string b = v.asText();
      const auto n = static_cast<std::uint32_t>(b.size());
      put(&n, sizeof n);
      put(b.data(), b.size());
      break;
    }
    case FieldValue::Kind::Integer: {
      const long long x = v.asInteger();
      put(&x, sizeof x);
      break;
    }
    case FieldValue::Kind::Real: {
      const double x = v.asReal();
      put(&x, sizeof x);
      break;
    }
    case FieldValue::Kind::Logical: *out++ = v.asInteger() != 0 ? 1 : 0; break;
  }
  return out;
}

// Must agree with pack to the byte, since add makes exactly this much room before packing. A text
// of 3 bytes takes 1 + 4 + 3 = 8.
std::size_t packedSize(const FieldValue& v) {
  switch (v.kind()) {
    case FieldValue::Kind::Empty: return 1;
    case FieldValue::Kind::Text: return 5 + v.textPtr()->size();
    case FieldValue::Kind::Bytes: return 5 + v.asText().size();
    case FieldValue::Kind::Integer:
    case FieldValue::Kind::Real: return 9;
    case FieldValue::Kind::Logical: return 2;
  }
  return 1;
}

// The position after the field at p.
const char* skip(const char* p) {
  // Fields have no index, so the tag, and the length for text and bytes, is the only way to find
  // the next one.
  switch (static_cast<FieldValue::Kind>(*p)) {
    case FieldValue::Kind::Empty: return p + 1;
    case FieldValue::Kind::Text:
    case FieldValue::Kind::Bytes: {
      std::uint32_t n = 0;
      std::memcpy(&n, p + 1, sizeof n);
      return p + 1 + sizeof n + n;
    }
    case FieldValue::Kind::Integer:
    case FieldValue::Kind::Real: return p + 1 + 8;
    case FieldValue::Kind::Logical: return p + 2;
  }
  return p + 1;
}

// The field at p.
FieldValue unpack(const char* p) {
  const auto kind = static_cast<FieldValue::Kind>(*p++);
  switch (kind) {
    case FieldValue::Kind::Empty: return {};
    case FieldValue::Kind::Text:
    case FieldValue::Kind::Bytes: {
      std::uint32_t n = 0;
      std::memcpy(&n, p, sizeof n);
      p += sizeof n;
      if (kind == FieldValue::Kind::Text) return FieldValue::text(std::string(p, n));
      return FieldValue::bytes(std::vector<std::uint8_t>(p, p + n));
    }
    case FieldValue::Kind::Integer: {
      long long x = 0;
      std::memcpy(&x, p, sizeof x);
      return FieldValue::integer(x);
    }
    case FieldValue::Kind::Real: {
      double x = 0;
      std::memcpy(&x, p, sizeof x);
      return FieldValue::real(x);
    }
    case FieldValue::Kind::Logical: return FieldValue::logical(*p != 0);
  }
  return {};
}

// Blocks of finished snapshots kept for the next ones (at most kPoolBlocks,
// so at most that many MB stay allocated).
constexpr std::size_t kPoolBlocks = 32;
// Guards the pool, which snapshots on different threads may use at the same time.
std::mutex poolMutex;
std::vector<std::string>& pool() {
  static std::vector<std::string> blocks;
  return blocks;
}

std::string takeBlock(std::size_t atLeast) {
  {
    std::lock_guard<std::mutex> lock(poolMutex);
    auto& p = pool();
    // Looking at the last block is enough: the destructor pools only blocks of kBlockSize
    // capacity, so if this one is too small, the others are too.
    if (!p.empty() && p.back().capacity() >= atLeast) {
      std::string b = std::move(p.back());
      p.pop_back();
      b.clear();
      return b;
    }
  }
  std::string b;
  b.reserve(atLeast);
  return b;
}

}  // namespace

RowSnapshot::~RowSnapshot() {
  std::lock_guard<std::mutex> lock(poolMutex);
  auto& p = pool();
  for (std::string& b : blocks_) {
    if (p.size() >= kPoolBlocks) break;
    // Larger blocks, made for a single oversized row, are not pooled; they are freed with the
    // snapshot, as are those left when the pool is full.
    if (b.capacity() == kBlockSize) p.push_back(std::move(b));
  }
}

void RowSnapshot::add(sql::RowHandle handle, std::vector<FieldValue>& values) {
  // The cast selects the const overload; without it this function would call itself forever. The
  // caller's values are left as they were.
  add(handle, static_cast<const std::vector<FieldValue>&>(values));
}

void RowSnapshot::add(sql::RowHandle handle, const std::vector<FieldValue>& values) {
  std::size_t need = 0;
  for (const FieldValue& v : values) need += packedSize(v);
  const std::size_t fields = std::max(columns_, values.size());
  // A short row is padded with Empty fields of one byte each: with 3 columns and a single 8-byte
  // field, need is 8 + 2 = 10. While columns_ is 0, a row is packed just as wide as it comes.
  need += fields - values.size();
  // A row is never split between blocks. If it does not fit, the rest of the last block stays
  // unused, and a row above kBlockSize gets a block of its own size.
  if (blocks_.empty() || blocks_.back().size() + need > blocks_.back().capacity()) {
    blocks_.push_back(takeBlock(std::max(kBlockSize, need)));
  }
  std::string& block = blocks_.back();
  Entry e;
  e.handle = handle;
  e.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  e.offset = static_cast<std::uint32_t>(block.size());
  block.resize(block.size() + need);  // within the capacity: no reallocation
  char* out = block.data() + e.offset;
  for (const FieldValue& v : values) out = pack(out, v);
  for (std::size_t c = values.size(); c < fields; ++c) *out++ = static_cast<char>(FieldValue::Kind::Empty);
  rows_.push_back(e);
}

// order[i] is the present index of the row that is to stand at i: {2, 0, 1} puts row 2 first. Only
// the entries move; the packed bytes stay where they are. An empty order changes nothing.
void RowSnapshot::reorder(const std::vector<std::size_t>& order) {
  const std::size_t n = order.size();
  bool same = true, reversed = true;
  for (std::size_t i = 0; i < n && (same || reversed); ++i) {
    same = same && order[i] == i;
    reversed = reversed && order[i] == n - 1 - i;
  }
  if (same) return;
  if (reversed) {  // the list query: rows come in ascending ID
    std::reverse(rows_.begin(), rows_.end());
    return;
  }
  std::vector<Entry> sorted;
  sorted.reserve(n);
  for (std::size_t i : order) sorted.push_back(rows_[i]);
  rows_ = std::move(sorted);
}

FieldValue RowSnapshot::get(std::size_t row, std::size_t column) const {
  const Entry& e = rows_[row];
  // The unpacked copy wins, so values set but not yet saved are what a reader sees.
  if (e.edited >= 0) return edited_[static_cast<std::size_t>(e.edited)][column];
  const char* p = blocks_[e.block].data() + e.offset;
  // Walks over the fields before the wanted one, so later columns cost more to read.
  for (std::size_t c = 0; c < column; ++c) p = skip(p);
  return unpack(p);
}

namespace {
// Freed slots are refilled and `edited` is never shortened, because entries refer to their slots
// by index.
std::int32_t takeSlot(std::vector<std::vector<FieldValue>>& edited, std::vector<std::int32_t>& free,
                      std::vector<FieldValue> values) {
  if (!free.empty()) {
    const std::int32_t slot = free.back();
    free.pop_back();
    edited[static_cast<std::size_t>(slot)] = std::move(values);
    return slot;
  }
  edited.push_back(std::move(values));
  return static_cast<std::int32_t>(edited.size() - 1);
}
}  // namespace

// The first call unpacks the row; later ones return the same copy until settle, undoEdit or erase
// releases it. The packed bytes are left alone for undoEdit. Don't hold the reference across
// another editable or appendNew, which may reallocate edited_.
std::vector<FieldValue>& RowSnapshot::editable(std::size_t row) {
  Entry& e = rows_[row];
  if (e.edited < 0) {
    std::vector<FieldValue> values(columns_);
    const char* p = blocks_[e.block].data() + e.offset;
    for (std::size_t c = 0; c < columns_; ++c, p = skip(p)) values[c] = unpack(p);
    e.edited = takeSlot(edited_, freeEdited_, std::move(values));
  }
  return edited_[static_cast<std::size_t>(e.edited)];
}

// The new row has no packed bytes until settle, so a failed one has to be removed with erase;
// undoEdit would have nothing to go back to.
void RowSnapshot::appendNew(std::vector<FieldValue> values) {
  values.resize(columns_);
  Entry e;
  e.edited = takeSlot(edited_, freeEdited_, std::move(values));
  rows_.push_back(e);
}

void RowSnapshot::settle(std::size_t row) {
  const std::int32_t slot = rows_[row].edited;
  if (slot < 0) return;
  std::vector<FieldValue> values = std::move(edited_[static_cast<std::size_t>(slot)]);
  edited_[static_cast<std::size_t>(slot)] = {};
  freeEdited_.push_back(slot);
  // Copied before add, which pushes to rows_ and may reallocate it.
  const sql::RowHandle handle = rows_[row].handle;
  add(handle, values);  // packed at the end of the last block
  // add put the packed row in a new last entry; moving that entry into place keeps the row's
  // position and the row count. With 4 rows, settling row 1 makes entry 4, copies it over entry 1
  // and pops it. The row's earlier bytes stay in their block, unused.
  rows_[row] = rows_.back();
  rows_.pop_back();
}

void RowSnapshot::undoEdit(std::size_t row) {
  Entry& e = rows_[row];
  if (e.edited < 0) return;
  // Empties the slot without removing it, so the slot numbers held by other rows stay right.
  edited_[static_cast<std::size_t>(e.edited)] = {};
  freeEdited_.push_back(e.edited);
  e.edited = -1;
}

void RowSnapshot::erase(std::size_t row) {
  // The slot must be given back while the entry still names it. Rows after this one move down by
  // one; its packed bytes, if it has them, stay in their block until the snapshot ends.
  if (rows_[row].edited >= 0) {
    edited_[static_cast<std::size_t>(rows_[row].edited)] = {};
    freeEdited_.push_back(rows_[row].edited);
  }
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
}

}  // namespace tivora::detail

/*
 * Converts index pages between their raw 4096 bytes and the IndexPage struct, and builds the byte
 * keys those pages are sorted by. Encoding first measures the entries with the shared key prefix
 * taken off, then packs them back to back and marks in a bitmap where each one ends; decoding
 * scans that bitmap and puts the prefix back. Both directions rely on the same entry layout, so a
 * change to one needs the matching change in the other. No state is kept between calls.
 */
#include "store/jet/index_page.h"

#include <algorithm>
#include <cstring>

namespace tivora::jet {

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

std::size_t pointerBytes(uint8_t type) { return type == kIndexNodePage ? 8 : 4; }

// Sorted keys all share the prefix of the first and the last; a page read
// from a damaged file need not be sorted, so every key is compared.
std::size_t sharedPrefix(const std::vector<IndexEntry>& entries) {
  // A lone entry is stored whole, so it has nothing to share. The prefix can cover key bytes only;
  // the pointer bytes behind them are stored for each entry even when keys are equal.
  if (entries.size() < 2) return 0;
  const std::string& a = entries.front().key;
  std::size_t n = a.size();
  for (const IndexEntry& e : entries) {
    std::size_t k = 0;
    while (k < n && k < e.key.size() && a[k] == e.key[k]) ++k;
    n = k;
  }
  return n;
}

// Lays out one entry in full; encodeIndexPage skips the prefix when copying. Pointers go high byte
// first, unlike the little-endian page header fields, and only the low 24 bits of the data page
// number are kept.
void appendEntryBytes(uint8_t type, const IndexEntry& e, std::string& out) {
  out += e.key;
  out.push_back(char(e.page >> 16));
  out.push_back(char(e.page >> 8));
  out.push_back(char(e.page));
  out.push_back(char(e.row));
  if (type == kIndexNodePage) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(e.child >> shift));
  }
}

}  // namespace

int compareIndexEntries(const IndexEntry& a, const IndexEntry& b) {
  const std::size_t n = std::min(a.key.size(), b.key.size());
  // memcmp compares bytes as unsigned, which keys with bytes of 0x80 and above need. When one key
  // is the beginning of the other, the shorter one sorts first.
  const int c = n ? std::memcmp(a.key.data(), b.key.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.key.size() != b.key.size()) return a.key.size() < b.key.size() ? -1 : 1;
  if (a.page != b.page) return a.page < b.page ? -1 : 1;
  if (a.row != b.row) return a.row < b.row ? -1 : 1;
  return 0;
}

std::string longIndexKey(int32_t value) {
  // Flipping the sign bit makes byte order match signed order: -1 becomes 7F FF FF FF and 5
  // becomes 80 00 00 05, so -1 sorts first.
  const uint32_t v = uint32_t(value) ^ 0x80000000u;
  std::string key(5, '\0');
  key[0] = char(kIndexKeyAscending);
  key[1] = char(v >> 24);
  key[2] = char(v >> 16);
  key[3] = char(v >> 8);
  key[4] = char(v);
  return key;
}

bool decodeLongIndexKey(std::string_view key, int32_t& value) {
  if (key.size() != 5 || uint8_t(key[0]) != kIndexKeyAscending) return false;
  uint32_t v = 0;
  for (int i = 1; i < 5; ++i) v = v << 8 | uint8_t(key[i]);
  value = int32_t(v ^ 0x80000000u);
  return true;
}

std::size_t indexEntryBytes(uint8_t type, const std::vector<IndexEntry>& entries) {
  const std::size_t prefix = sharedPrefix(entries);
  std::size_t total = 0;
  for (const IndexEntry& e : entries) total += e.key.size() + pointerBytes(type);
  // The first entry keeps the prefix and the others drop it. Three leaf entries with 5-byte keys
  // sharing 4 bytes need 3 * 9 - 4 * 2 = 19 bytes.
  if (entries.size() > 1) total -= prefix * (entries.size() - 1);
  return total;
}

Status decodeIndexPage(const uint8_t* page, uint32_t pageNumber, IndexPage& out) {
  out = IndexPage{};
  out.type = page[0];
  if (out.type != kIndexLeafPage && out.type != kIndexNodePage) {
    return Status::corruption(pageNumber, "not an index page");
  }
  out.tdefPage = le32(page + 4);
  out.prevPage = le32(page + 12);
  out.nextPage = le32(page + 16);
  out.tailPage = le32(page + 20);
  const std::size_t prefixLen = le16(page + 24);
  const std::size_t minEntry = pointerBytes(out.type);
  const uint8_t* bitmap = page + kIndexBitmapStart;
  const uint8_t* data = page + kIndexEntriesStart;

  std::string prefix;
  std::size_t start = 0;
  // Each set bit closes the entry that began at the previous one: bits 9 and 14 give stored
  // lengths of 9 and 5. Bit 0 could only close an empty entry, so the scan starts at 1.
  for (std::size_t bit = 1; bit <= kIndexMaxEntryBytes; ++bit) {
    if (!(bitmap[bit / 8] & (1u << (bit % 8)))) continue;
    const uint8_t* stored = data + start;
    const std::size_t storedLen = bit - start;
    std::string whole;
    if (out.entries.empty()) {
      if (prefixLen > storedLen) return Status::corruption(pageNumber, "index prefix longer than the first entry");
      whole.assign(reinterpret_cast<const char*>(stored), storedLen);
      prefix = whole.substr(0, prefixLen);
    } else {
      whole = prefix;
      whole.append(reinterpret_cast<const char*>(stored), storedLen);
    }
    // Checked with the prefix restored, so that the subtraction below cannot wrap and the pointer
    // reads stay inside the string.
    if (whole.size() < minEntry) return Status::corruption(pageNumber, "index entry too short");
    IndexEntry e;
    const std::size_t keyLen = whole.size() - minEntry;
    const auto* p = reinterpret_cast<const uint8_t*>(whole.data()) + keyLen;
    e.key = whole.substr(0, keyLen);
    e.page = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    e.row = p[3];
    if (out.type == kIndexNodePage) {
      e.child = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    }
    out.entries.push_back(std::move(e));
    start = bit;
  }
  return Status::ok();
}

Status encodeIndexPage(const IndexPage& in, uint8_t* page) {
  const std::size_t used = indexEntryBytes(in.type, in.entries);
  // Refused before `page` is touched, so the caller's buffer is unchanged on failure.
  if (used > kIndexMaxEntryBytes) return Status::invalidArgument("index entries do not fit on one page");
  std::memset(page, 0, kIndexPageSize);
  page[0] = in.type;
  page[1] = kIndexPageByte1;
  putLe16(page + 2, uint16_t(kIndexMaxEntryBytes - used));
  putLe32(page + 4, in.tdefPage);
  putLe32(page + 12, in.prevPage);
  putLe32(page + 16, in.nextPage);
  putLe32(page + 20, in.tailPage);
  const std::size_t prefix = sharedPrefix(in.entries);
  putLe16(page + 24, uint16_t(prefix));

  uint8_t* bitmap = page + kIndexBitmapStart;
  uint8_t* data = page + kIndexEntriesStart;
  std::size_t pos = 0;
  std::string bytes;
  for (std::size_t i = 0; i < in.entries.size(); ++i) {
    bytes.clear();
    appendEntryBytes(in.type, in.entries[i], bytes);
    const std::size_t skip = i == 0 ? 0 : prefix;
    std::memcpy(data + pos, bytes.data() + skip, bytes.size() - skip);
    pos += bytes.size() - skip;
    // `pos` is already past the entry, so the bit marks its end. Each entry stores at least its 4
    // or 8 pointer bytes, so no two share a bit, and the highest possible bit, 3616, falls in the
    // last bitmap byte.
    bitmap[pos / 8] |= uint8_t(1u << (pos % 8));
  }
  return Status::ok();
}

}  // namespace tivora::jet

// Index pages: B-tree leaves (type 0x04) and intermediate nodes (type 0x03).
//
// Offsets from the start of the 4096-byte page:
//
//   0x000  u8       page type: 0x03 node, 0x04 leaf
//   0x001  u8       0x01
//   0x002  u16      free space = 4096 - (0x1E0 + bytes of entry data)
//   0x004  u32      owning table-definition page
//   0x008  u32      0
//   0x00C  u32      previous page on the same level (0 = none)
//   0x010  u32      next page on the same level (0 = none)
//   0x014  u32      tail child (node pages): the last child, which has no entry
//   0x018  u16      length of the key prefix shared by every entry on the page
//   0x01A  u8       0
//   0x01B  453 B    entry-end bitmap: bit i (LSB first) set = an entry ends
//                   i bytes after 0x1E0
//   0x1E0  ...      entry data, at most 3616 bytes. The first entry is stored
//                   whole; later entries leave out the shared prefix.
//
// An entry is: key bytes | data page (3 bytes, big-endian) | row (1 byte),
// and on node pages also | child page (4 bytes, big-endian). A node entry
// repeats the last entry of the child it points to. Entries are ordered by
// key bytes (unsigned, lexicographic), then by page, then by row.
//
// Long Integer key, ascending: 0x7F followed by the value XOR 0x80000000 in
// big-endian order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/jet/status.h"

namespace tivora::jet {

inline constexpr std::size_t kIndexPageSize = 4096;
inline constexpr std::size_t kIndexEntriesStart = 0x1E0;
inline constexpr std::size_t kIndexBitmapStart = 0x1B;
inline constexpr std::size_t kIndexBitmapBytes = kIndexEntriesStart - kIndexBitmapStart;
inline constexpr std::size_t kIndexMaxEntryBytes = kIndexPageSize - kIndexEntriesStart;  // 3616
inline constexpr uint8_t kIndexNodePage = 0x03;
inline constexpr uint8_t kIndexLeafPage = 0x04;
inline constexpr uint8_t kIndexPageByte1 = 0x01;  // always 0x01, as on data pages

// First byte of each key column: how its value sorts (ascending, not NULL).
inline constexpr uint8_t kIndexKeyAscending = 0x7F;

struct IndexEntry {
  std::string key;     // key bytes, flag bytes included
  uint32_t page = 0;   // data page of the row (24 bits used)
  uint8_t row = 0;     // row slot on that page
  uint32_t child = 0;  // node entries only: the child index page
};

// Orders entries by key bytes, then page, then row (the child is not part of
// the order).
int compareIndexEntries(const IndexEntry& a, const IndexEntry& b);

struct IndexPage {
  uint8_t type = kIndexLeafPage;
  uint32_t tdefPage = 0;
  uint32_t prevPage = 0;
  uint32_t nextPage = 0;
  uint32_t tailPage = 0;
  std::vector<IndexEntry> entries;

  bool isLeaf() const { return type == kIndexLeafPage; }
};

// Key of a Long Integer column in an ascending index.
std::string longIndexKey(int32_t value);

// Inverse of longIndexKey; false when `key` is not such a key.
bool decodeLongIndexKey(std::string_view key, int32_t& value);

// Bytes of entry data the entries need on one page, shared prefix applied.
std::size_t indexEntryBytes(uint8_t type, const std::vector<IndexEntry>& entries);

// Decodes `page` (exactly kIndexPageSize bytes) read from page number
// `pageNumber`. Corruption (naming the page) when the page type is not an
// index type or the bitmap, prefix or entry lengths do not fit the page.
Status decodeIndexPage(const uint8_t* page, uint32_t pageNumber, IndexPage& out);

// Encodes into `page` (kIndexPageSize bytes, fully overwritten). The shared
// prefix is the common prefix of all keys (of the first and last when the
// entries are in order).
// InvalidArgument when the entries do not fit on one page.
Status encodeIndexPage(const IndexPage& in, uint8_t* page);

}  // namespace tivora::jet

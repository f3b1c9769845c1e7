// Usage maps: sets of pages, stored as a row on a data page.
//
// Type 0, inline:    0 1 0x00 | 1 4 first page | 5.. bitmap
//   bit k (LSB first) set = page first+k is in the set.
// Type 1, reference: 0 1 0x01 | 1 4*m pointers to bitmap pages (0 = none)
//   pointer k covers pages [k*32736, (k+1)*32736); a bitmap page is
//   05 01 00 00 followed by a 4092-byte bitmap.
// The global free-page map (page 1, row 0) is inverted: a set bit means the
// page is free.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/jet/pager.h"
#include "store/jet/row_pointer.h"
#include "store/jet/status.h"

namespace tivora::jet {

constexpr std::uint8_t kUsageMapInline = 0x00;
constexpr std::uint8_t kUsageMapReference = 0x01;
constexpr std::uint8_t kPageTypeUsageBitmap = 0x05;
constexpr std::size_t kUsageBitmapHeader = 4;
constexpr std::uint32_t kPagesPerBitmapPage = (kPageSize - kUsageBitmapHeader) * 8;  // 32736
constexpr std::size_t kInlineMapRowSize = 69;
constexpr PageNo kGlobalMapPage = 1;

struct UsageMap {
  std::uint8_t type = kUsageMapInline;
  // Inline: first page and bitmap.
  std::uint32_t startPage = 0;
  std::vector<std::uint8_t> bitmap;
  // Reference: bitmap page numbers (0 = none).
  std::vector<PageNo> bitmapPages;
};

// Decodes a map row. An unknown type is Corruption naming `pageNo`.
Status decodeUsageMap(const std::uint8_t* row, std::size_t size, PageNo pageNo, UsageMap* out);
// Encodes the row (inline: 5 + bitmap bytes; reference: 1 + 4 * pointers).
std::vector<std::uint8_t> encodeUsageMap(const UsageMap& map);

// An empty inline map of the usual 69 bytes starting at `startPage`.
UsageMap emptyInlineMap(std::uint32_t startPage = 0);

// Inline maps only: membership and update. set() returns false when the
// page is outside the map's range.
bool inlineMapHas(const UsageMap& map, PageNo page);
bool inlineMapSet(UsageMap& map, PageNo page, bool on);

// Bitmap pages of reference maps.
void initBitmapPage(PageBytes& page);
bool bitmapPageHas(const PageBytes& page, std::uint32_t bit);
void bitmapPageSet(PageBytes& page, std::uint32_t bit, bool on);

// Reads the map row at `at` (its page must be a data page).
Status readUsageMap(Pager& pager, RowId at, UsageMap* out);

enum class PastEnd {
  Skip,     // the global map legitimately covers pages past the end
  Corrupt,  // a table's map must not: such a bit is Corruption (naming that page)
};

// Calls `visit` for each page whose bit is set, in ascending order, reading
// bitmap pages of reference maps through the pager. Stops early when visit
// returns false. Pages at or past the file's page count are handled as
// `pastEnd` says.
Status forEachMappedPage(Pager& pager, const UsageMap& map, const std::function<bool(PageNo)>& visit,
                         PastEnd pastEnd = PastEnd::Skip);

}  // namespace tivora::jet

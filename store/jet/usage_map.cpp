/*
 * Translates usage maps between row bytes and UsageMap, changes single bits, and walks the pages
 * in a set. readUsageMap fetches a row through the pager and passes it to decodeUsageMap; the
 * decoded map can then go to forEachMappedPage. No state is kept here, and nothing is written back
 * to the file: encoded rows and changed bitmaps are left to the caller.
 */
#include "store/jet/usage_map.h"

#include <algorithm>

#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"

namespace tivora::jet {

// `*out` is assigned only once the whole row has decoded, so on failure it keeps its former value.
Status decodeUsageMap(const std::uint8_t* row, std::size_t size, PageNo pageNo, UsageMap* out) {
  if (size < 1) return Status::corruption(pageNo, "empty usage map");
  UsageMap m;
  m.type = row[0];
  if (m.type == kUsageMapInline) {
    // Five bytes are the type and the first page; a row of exactly five decodes to an empty
    // bitmap.
    if (size < 5) return Status::corruption(pageNo, "inline usage map too short");
    m.startPage = getU32(row + 1);
    m.bitmap.assign(row + 5, row + size);
  } else if (m.type == kUsageMapReference) {
    // Zero pointers are kept, because a pointer's position decides which pages it covers. A tail
    // shorter than four bytes is ignored: with size 10, pointers are read at 1 and 5, and byte 9
    // is left.
    for (std::size_t i = 1; i + 4 <= size; i += 4) m.bitmapPages.push_back(getU32(row + i));
  } else {
    return Status::corruption(pageNo, "unknown usage map type " + std::to_string(m.type));
  }
  *out = std::move(m);
  return Status::ok();
}

std::vector<std::uint8_t> encodeUsageMap(const UsageMap& map) {
  std::vector<std::uint8_t> row;
  if (map.type == kUsageMapInline) {
    row.resize(5 + map.bitmap.size());
    row[0] = kUsageMapInline;
    putU32(&row[1], map.startPage);
    std::copy(map.bitmap.begin(), map.bitmap.end(), row.begin() + 5);
  } else {
    row.resize(1 + 4 * map.bitmapPages.size());
    row[0] = kUsageMapReference;
    for (std::size_t i = 0; i < map.bitmapPages.size(); ++i) putU32(&row[1 + 4 * i], map.bitmapPages[i]);
  }
  return row;
}

UsageMap emptyInlineMap(std::uint32_t startPage) {
  UsageMap m;
  m.type = kUsageMapInline;
  m.startPage = startPage;
  // 69 - 5 = 64 bitmap bytes, so the map covers 512 pages from startPage.
  m.bitmap.assign(kInlineMapRowSize - 5, 0);
  return m;
}

bool inlineMapHas(const UsageMap& map, PageNo page) {
  if (map.type != kUsageMapInline || page < map.startPage) return false;
  // The check above keeps this subtraction from wrapping. With startPage 100, page 113 gives k =
  // 13: byte 1, bit 5.
  const std::uint64_t k = page - map.startPage;
  if (k / 8 >= map.bitmap.size()) return false;
  return (map.bitmap[k / 8] >> (k % 8)) & 1;
}

// The bitmap never grows here; false means that no bit was touched.
bool inlineMapSet(UsageMap& map, PageNo page, bool on) {
  if (map.type != kUsageMapInline || page < map.startPage) return false;
  const std::uint64_t k = page - map.startPage;
  if (k / 8 >= map.bitmap.size()) return false;
  const auto bit = static_cast<std::uint8_t>(1u << (k % 8));
  if (on) map.bitmap[k / 8] |= bit;
  else map.bitmap[k / 8] &= static_cast<std::uint8_t>(~bit);
  return true;
}

void initBitmapPage(PageBytes& page) {
  page.fill(0);
  page[0] = kPageTypeUsageBitmap;
  page[1] = 0x01;
}

bool bitmapPageHas(const PageBytes& page, std::uint32_t bit) {
  // `bit` counts from the first page this bitmap page covers, not from page 0. Page 40000 belongs
  // to pointer 1 as bit 40000 - 32736 = 7264, in byte 4 + 908.
  if (bit >= kPagesPerBitmapPage) return false;
  return (page[kUsageBitmapHeader + bit / 8] >> (bit % 8)) & 1;
}

void bitmapPageSet(PageBytes& page, std::uint32_t bit, bool on) {
  if (bit >= kPagesPerBitmapPage) return;
  auto& b = page[kUsageBitmapHeader + bit / 8];
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (on) b |= mask;
  else b &= static_cast<std::uint8_t>(~mask);
}

Status readUsageMap(Pager& pager, RowId at, UsageMap* out) {
  // Must outlive the decode, which reads the row straight from the page buffer.
  PageRef page;
  TIVORA_JET_TRY(pager.read(at.page, &page));
  RowSlot slot;
  TIVORA_JET_TRY(dataPageSlot(*page, at.page, at.row, &slot));
  return decodeUsageMap(page->data() + slot.start, slot.size(), at.page, out);
}

Status forEachMappedPage(Pager& pager, const UsageMap& map, const std::function<bool(PageNo)>& visit,
                         PastEnd pastEnd) {
  const std::uint64_t count = pager.pageCount();
  // Pages come in ascending order, so the walk can end at the first one past the end under either
  // setting. The number is clamped because a 64-bit sum may not fit a PageNo.
  auto beyond = [&](std::uint64_t page) {
    if (pastEnd == PastEnd::Skip) return Status::ok();
    return Status::corruption(static_cast<PageNo>(std::min<std::uint64_t>(page, 0xFFFFFFFFu)),
                              "usage map lists a page past the end of the file");
  };
  if (map.type == kUsageMapInline) {
    for (std::size_t byte = 0; byte < map.bitmap.size(); ++byte) {
      std::uint8_t bits = map.bitmap[byte];
      for (int b = 0; bits && b < 8; ++b) {
        if (!((bits >> b) & 1)) continue;
        // Summed in 64 bits, so a startPage near the 32-bit limit cannot wrap round to a low page.
        const std::uint64_t page = static_cast<std::uint64_t>(map.startPage) + byte * 8 + b;
        if (page >= count) return beyond(page);
        if (!visit(static_cast<PageNo>(page))) return Status::ok();
      }
    }
    return Status::ok();
  }
  for (std::size_t k = 0; k < map.bitmapPages.size(); ++k) {
    const PageNo bp = map.bitmapPages[k];
    // A missing bitmap page means that its 32736 pages are not in the set; k still advances, so
    // later pointers keep their ranges.
    if (bp == 0) continue;
    PageRef ref;
    TIVORA_JET_TRY(pager.read(bp, &ref));
    if ((*ref)[0] != kPageTypeUsageBitmap) return Status::corruption(bp, "expected a usage bitmap page (type 5)");
    const std::uint64_t base = static_cast<std::uint64_t>(k) * kPagesPerBitmapPage;
    for (std::uint32_t byte = 0; byte < kPageSize - kUsageBitmapHeader; ++byte) {
      std::uint8_t bits = (*ref)[kUsageBitmapHeader + byte];
      for (int b = 0; bits && b < 8; ++b) {
        if (!((bits >> b) & 1)) continue;
        const std::uint64_t page = base + byte * 8u + b;
        if (page >= count) return beyond(page);
        if (!visit(static_cast<PageNo>(page))) return Status::ok();
      }
    }
  }
  return Status::ok();
}

}  // namespace tivora::jet

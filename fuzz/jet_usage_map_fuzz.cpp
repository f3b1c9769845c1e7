// Usage maps: page 1 of a small file is a data page whose rows are maps;
// the input's further pages (2, 3, ...) are there for reference maps to
// point at. Every row is read as a map and walked both ways a reader does;
// an inline map walked must agree with its membership test, and the map
// must encode back to the row it came from.
#include <algorithm>

#include "fuzz/fuzz_pages.h"
#include "store/jet/data_page.h"
#include "store/jet/usage_map.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pager = tivora::fuzz::pagerOver(data, size, 4);
  PageRef page;
  if (!pager->read(1, &page).isOk()) return 0;
  std::uint16_t count = 0;
  if (!dataPageRowCount(*page, 1, &count).isOk()) return 0;
  for (std::uint16_t r = 0; r < count && r < 16; ++r) {
    UsageMap map;
    if (!readUsageMap(*pager, RowId{1, r}, &map).isOk()) continue;
    RowSlot slot;
    FUZZ_CHECK(dataPageSlot(*page, 1, r, &slot).isOk());
    const std::vector<std::uint8_t> row = encodeUsageMap(map);
    const std::size_t kept = map.type == kUsageMapInline ? slot.size() : 1 + (slot.size() - 1) / 4 * 4;
    FUZZ_CHECK(row.size() == kept && std::equal(row.begin(), row.end(), page->begin() + slot.start));
    std::vector<PageNo> seen;
    (void)forEachMappedPage(*pager, map, [&](PageNo p) {
      FUZZ_CHECK(seen.empty() || p > seen.back());
      if (map.type == kUsageMapInline) FUZZ_CHECK(inlineMapHas(map, p));
      seen.push_back(p);
      return seen.size() < 4096;
    });
    (void)forEachMappedPage(*pager, map, [](PageNo) { return true; }, PastEnd::Corrupt);
    if (map.type == kUsageMapInline && !seen.empty()) {
      UsageMap copy = map;
      FUZZ_CHECK(inlineMapSet(copy, seen.front(), false) && !inlineMapHas(copy, seen.front()));
    }
  }
  return 0;
}

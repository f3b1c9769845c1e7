// A table definition: up to four pages, the first read as page 1 of a file
// and the rest as the pages after it (so a continuation link to page 2..4
// stays in the input). A definition that decodes is encoded again, and that
// must decode to the same columns and indexes: the writer re-encodes
// definitions it read from other people's files.
#include "fuzz/fuzz_pages.h"
#include "store/jet/table_def.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pager = tivora::fuzz::pagerOver(data, size, 4);
  TableDef def;
  if (!readTableDef(*pager, 1, &def).isOk()) return 0;
  (void)def.fixedAreaSize();
  const std::vector<std::uint8_t> logical = encodeTableDef(def);
  TableDef again;
  FUZZ_CHECK(decodeTableDef(logical, 1, &again).isOk());
  FUZZ_CHECK(again.columns.size() == def.columns.size());
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& a = def.columns[i];
    const ColumnDef& b = again.columns[i];
    FUZZ_CHECK(a.type == b.type && a.name == b.name && a.number == b.number && a.varIndex == b.varIndex);
    FUZZ_CHECK(a.flags == b.flags && a.fixedOffset == b.fixedOffset && a.length == b.length);
    FUZZ_CHECK(a.hasLongValueMaps == b.hasLongValueMaps && a.longValueOwned == b.longValueOwned);
  }
  FUZZ_CHECK(again.storedOrder == def.storedOrder);
  FUZZ_CHECK(again.realIndexes.size() == def.realIndexes.size() && again.indexes.size() == def.indexes.size());
  for (std::size_t i = 0; i < def.indexes.size(); ++i) {
    FUZZ_CHECK(again.indexes[i].name == def.indexes[i].name && again.indexes[i].realIndex == def.indexes[i].realIndex);
  }
  FUZZ_CHECK(again.ownedPages == def.ownedPages && again.rowCount == def.rowCount);
  // The pages the writer would store it on.
  std::vector<PageNo> numbers(tableDefPageCount(logical.size()));
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<PageNo>(i + 1);
  (void)splitTableDef(logical, numbers);
  return 0;
}

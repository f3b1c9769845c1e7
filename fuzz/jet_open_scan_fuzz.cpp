// Fuzzes opening a database from arbitrary bytes and reading everything in
// it: the catalog, every table (system ones too) by scan and by row id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/jet/database.h"

using namespace tivora::jet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = std::make_unique<MemoryFile>(std::vector<std::uint8_t>(data, data + size), false);
  std::unique_ptr<Database> db;
  if (!Database::openFile(std::move(file), &db).isOk()) return 0;
  std::size_t budget = 20000;  // rows per input, to keep each run short
  for (const CatalogEntry& e : db->catalog()) {
    if (e.type != kObjectTypeTable) continue;
    std::unique_ptr<Table> table;
    if (!db->openTableAt(e.tdefPage(), &table).isOk()) continue;
    std::vector<RowId> ids;
    Status s = table->scan([&](const Row& row) {
      ids.push_back(row.id);
      for (std::size_t i = 0; i < row.values.size(); ++i) (void)formatValue(table->def().columns[i].type, row.values[i]);
      return --budget > 0;
    });
    (void)s;
    for (std::size_t i = 0; i < ids.size() && i < 64; ++i) {
      Row row;
      (void)table->readRow(ids[i], &row);
    }
    if (budget == 0) break;
  }
  return 0;
}

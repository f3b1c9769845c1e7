// Fuzzes opening a database from arbitrary bytes and reading everything in
// it: the catalog, every table (system ones too) by scan and by row id, and
// once more as the statements read it (stored texts turned straight into
// GBK, every other column left out).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/text_codec.h"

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
    std::vector<bool> wanted(table->def().columns.size());
    for (std::size_t i = 0; i < wanted.size(); i += 2) wanted[i] = true;
    std::string gbk;
    s = table->scan(
        [&](const Row& row) {
          for (const Value& v : row.values) {
            const auto* b = std::get_if<Bytes>(&v);
            if (!b) continue;
            gbk.clear();
            visitTextRuns(
                b->data(), b->size(), [&](const std::uint8_t* p, std::size_t n) { tivora::appendGbkFromLatin1(p, n, gbk); },
                [&](const std::uint8_t* p, std::size_t n) { tivora::appendGbkFromUtf16Le(p, n, gbk); });
          }
          return --budget > 0;
        },
        ReadOptions{TextForm::Stored, &wanted});
    if (budget == 0) break;
  }
  return 0;
}

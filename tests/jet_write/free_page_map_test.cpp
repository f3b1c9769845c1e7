// The free-page map when page 1 has no room left for a longer row: it turns
// into a reference map, and the file stays right for every reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <memory>

#include "store/jet/data_page.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "store/jet/usage_map.h"
#include "tests/jet_write/source_table_fixture.h"

namespace tivora::jet::testing {
namespace {

TEST(FreePageMap, BecomesAReferenceMapWhenPageOneIsFull) {
  const std::string path = tempPath("fullpage1.mdb");
  ASSERT_TRUE(writeStoreTemplate(path).isOk());
  {
    // Let the second global map take almost all of page 1, so the first
    // can only cover a few hundred more pages.
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::open(path, OpenMode::ReadWrite, &db).isOk());
    PageRef ref;
    ASSERT_TRUE(db->pager().read(1, &ref).isOk());
    PageBytes page = *ref;
    UsageMap wide = emptyInlineMap(0);
    wide.bitmap.resize(3950 - 5);
    const std::vector<std::uint8_t> row = encodeUsageMap(wide);
    ASSERT_TRUE(dataPageReplaceRow(page, 1, 1, row.data(), row.size()).isOk());
    ASSERT_TRUE(db->pager().write(1, page).isOk());
    ASSERT_TRUE(db->close().isOk());
  }

  // Rows with 4 KB memos take a page each: well past what the row covers.
  Model model;
  appendRows(path, 0, 400, model, 100);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::open(path, OpenMode::ReadWrite, &db).isOk());
  std::unique_ptr<TableWriter> w;
  ASSERT_TRUE(TableWriter::open(*db, kSourceTableName, &w).isOk());
  const std::string memo = cjkText(4000, 9);
  for (int i = 0; i < 1200; ++i) {
    SourceRow row = sampleRow(i);
    row.address = memo;
    std::int64_t id = 0;
    ASSERT_TRUE(w->insert(valuesFor(row), &id).isOk()) << i;
    model[id] = row;
  }
  // Deleting the first rows empties index leaves, whose pages go back to
  // the map as free pages.
  for (std::int64_t id = 1; id <= 700; ++id) {
    RowId at;
    ASSERT_TRUE(w->findById(id, &at).isOk());
    ASSERT_TRUE(w->remove(at).isOk());
    model.erase(id);
  }
  Status s = w->commit();
  ASSERT_TRUE(s.isOk()) << s.toString();
  EXPECT_GT(db->pager().pageCount(), 1200u);
  UsageMap global;
  ASSERT_TRUE(readUsageMap(db->pager(), RowId{1, 0}, &global).isOk());
  EXPECT_EQ(global.type, kUsageMapReference);
  w.reset();
  ASSERT_TRUE(db->close().isOk());
  db.reset();

  expectReadersAgree(path, model);
  // Pages given back (the emptied index leaves) are taken again first.
  auto freePages = [&path] {
    std::set<PageNo> pages;
    std::unique_ptr<Database> ro;
    EXPECT_TRUE(Database::open(path, OpenMode::ReadOnly, &ro).isOk());
    UsageMap map;
    EXPECT_TRUE(readUsageMap(ro->pager(), RowId{1, 0}, &map).isOk());
    EXPECT_TRUE(forEachMappedPage(ro->pager(), map, [&](PageNo p) {
                  pages.insert(p);
                  return true;
                }).isOk());
    return pages;
  };
  const std::set<PageNo> before = freePages();
  EXPECT_FALSE(before.empty());
  appendRows(path, 5000, 50, model, 50);
  for (PageNo p : freePages()) EXPECT_FALSE(before.count(p)) << "page " << p << " still free";
  expectReadersAgree(path, model);
}

}  // namespace
}  // namespace tivora::jet::testing

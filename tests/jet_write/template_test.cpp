// The empty source database: what its definition, catalog and header hold,
// and what mdbtools reports about it.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/index_tree.h"
#include "store/jet/read_only_index_store.h"
#include "store/jet/store_template.h"
#include "store/jet/usage_map.h"
#include "tests/jet_write/source_table_fixture.h"
#include "tests/support/jet_readers.h"
#include "tests/support/run_command.h"

namespace tivora::jet::testing {
namespace {

// Builds the template in memory for a given creation date, opens it through a MemoryFile and hands
// the database to tests that compare its structures with literal expected values. The tests go
// from raw bytes and header through the table definition to the catalog indexes and the free-page
// map; the last one writes a real file instead, because mdbtools needs a path. A failed open is
// recorded here and gives a null pointer, so callers assert on the result before using it.
std::unique_ptr<Database> openTemplate(double date = 45000.5) {
  std::unique_ptr<Database> db;
  std::vector<std::uint8_t> bytes = storeTemplateBytes(date);
  Status s = Database::openFile(std::make_unique<MemoryFile>(std::move(bytes), false), &db);
  EXPECT_TRUE(s.isOk()) << s.toString();
  return db;
}

TEST(StoreTemplate, SameDateGivesTheSameBytesAndTheDateOnlyTouchesItsPages) {
  const auto a = storeTemplateBytes(45000.5);
  EXPECT_EQ(a, storeTemplateBytes(45000.5));
  const auto b = storeTemplateBytes(46123.25);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.size() % 4096, 0u);
  std::set<std::size_t> differing;
  // Byte offsets are reduced to page numbers, 4096 bytes to a page, so a change anywhere in a page
  // counts once.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) differing.insert(i / 4096);
  }
  // The header (date and password mask) and the catalog rows (their dates).
  EXPECT_EQ(differing, (std::set<std::size_t>{0, 14}));
}

TEST(StoreTemplate, HeaderIsAnUnprotectedGeneralOrderJet4File) {
  auto db = openTemplate(45000.5);
  ASSERT_TRUE(db);
  const HeaderPage& h = db->header();
  EXPECT_EQ(h.version, kVersionJet4);
  EXPECT_EQ(h.databaseKey, 0u);
  EXPECT_TRUE(h.password.empty());
  EXPECT_EQ(h.sortOrder, (SortOrder{1033, 0, 0}));
  // The date passed to the template builder must come back from the header after its password mask
  // has been applied and removed.
  EXPECT_DOUBLE_EQ(h.creationDate, 45000.5);
}

TEST(StoreTemplate, SourceTableHasExactlyTheFiveColumnsAndThePrimaryKey) {
  auto db = openTemplate();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->userTableNames(), std::vector<std::u16string>{kSourceTableName});
  std::unique_ptr<Table> t;
  ASSERT_TRUE(db->openTable(kSourceTableName, &t).isOk());
  const TableDef& def = t->def();
  EXPECT_EQ(def.rowCount, 0u);
  EXPECT_EQ(def.autoNumber, 0u);

  struct Col {
    const char16_t* name;
    ColumnType type;
    // Lengths are in bytes: 510 is 255 characters of two bytes each. Memo columns have no fixed
    // limit here and hold 0.
    std::uint16_t length;
    bool autoNumber, compressed;
    std::uint16_t lcid;
  } const expected[] = {
      {u"ID", ColumnType::Long, 4, true, false, 1033},
      {u"节目名称", ColumnType::Memo, 0, false, true, 2052},
      {u"直播地址", ColumnType::Memo, 0, false, true, 2052},
      {u"添加时间", ColumnType::Text, 510, false, true, 2052},
      {u"检测信息", ColumnType::Text, 510, false, true, 2052},
  };
  // This has to be fatal, because the loop below uses the same index for both lists.
  ASSERT_EQ(def.columns.size(), std::size(expected));
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    SCOPED_TRACE(utf8FromUtf16(expected[i].name));
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.type, expected[i].type);
    EXPECT_EQ(c.length, expected[i].length);
    EXPECT_EQ(c.isAutoNumber(), expected[i].autoNumber);
    EXPECT_EQ(c.isCompressed(), expected[i].compressed);
    EXPECT_EQ(c.sortOrder().lcid, expected[i].lcid);
    // Memo columns alone carry long-value maps; the ID and the two text columns must have none.
    EXPECT_EQ(c.hasLongValueMaps, c.type == ColumnType::Memo);
  }

  // The definition splits an index in two: the real index holds the columns and flags, the named
  // entry holds the name and type. Both lists must have exactly one entry.
  ASSERT_EQ(def.realIndexes.size(), 1u);
  ASSERT_EQ(def.realIndexes[0].columns.size(), 1u);
  EXPECT_EQ(def.realIndexes[0].columns[0].column, 0);
  EXPECT_EQ(def.realIndexes[0].flags, 0x89);  // unique, required
  ASSERT_EQ(def.indexes.size(), 1u);
  EXPECT_EQ(def.indexes[0].name, u"PrimaryKey");
  EXPECT_EQ(def.indexes[0].type, 1);
}

TEST(StoreTemplate, CatalogIndexesAreOrderedAndHoldEveryObject) {
  auto db = openTemplate();
  ASSERT_TRUE(db);
  std::unique_ptr<Table> catalog;
  // The catalog is opened by the page of its definition, page 2, not looked up by name.
  ASSERT_TRUE(db->openTableAt(2, &catalog).isOk());
  std::size_t rows = 0;
  ASSERT_TRUE(catalog->scan([&](const Row&) {
                       ++rows;
                       // Returning true keeps the scan going; the walk below follows the same
                       // convention.
                       return true;
                     }).isOk());
  EXPECT_EQ(rows, 9u);
  ASSERT_EQ(catalog->def().realIndexes.size(), 2u);
  ReadOnlyIndexStore pages(db->pager());
  std::set<std::string> keys;
  for (const RealIndexDef& real : catalog->def().realIndexes) {
    IndexTree tree(pages, real.rootPage, 2);
    // The tree's structure is verified first, so that the walk and its count rest on a sound
    // order.
    Status s = tree.verify();
    ASSERT_TRUE(s.isOk()) << s.toString();
    std::size_t entries = 0;
    ASSERT_TRUE(tree.walk([&](const IndexEntry& e) {
                      ++entries;
                      // Keys of both indexes go into one set, so the lookups at the end need not
                      // know which index holds the names.
                      keys.insert(e.key);
                      return true;
                    }).isOk());
    // Each index must have one entry per catalog row, nine in all.
    EXPECT_EQ(entries, rows);
  }
  // Name keys in the General order as Jet writes them.
  auto bytes = [](std::initializer_list<int> b) {
    // Bytes are appended one by one because the keys contain zeros, which would end a string built
    // from a plain character pointer.
    std::string out;
    for (int v : b) out.push_back(char(v));
    return out;
  };
  const std::string tables =
      bytes({0x7F, 0x8F, 0x00, 0x00, 0x00, 0x7F, 0x6D, 0x4A, 0x4C, 0x5E, 0x51, 0x6B, 0x01, 0x00});
  const std::string source = bytes({0x7F, 0x8F, 0x00, 0x00, 0x01, 0x7F, 0xC6, 0xDA, 0xDB, 0xA0, 0xC8, 0xA0, 0xB6,
                                    0x1C, 0xC0, 0x24, 0x01, 0x00});
  EXPECT_TRUE(keys.count(tables));
  EXPECT_TRUE(keys.count(source));
}

TEST(StoreTemplate, FreePageMapMarksExactlyTheFilesPagesUsed) {
  auto db = openTemplate();
  ASSERT_TRUE(db);
  UsageMap global;
  ASSERT_TRUE(readUsageMap(db->pager(), RowId{1, 0}, &global).isOk());
  // The bit test below reads the inline form of the map, so any other type ends the test here.
  ASSERT_EQ(global.type, kUsageMapInline);
  EXPECT_EQ(global.startPage, 0u);
  const std::uint32_t pages = db->pager().pageCount();
  // A set bit means a free page. In a file of 20 pages, bits 0 to 19 would be clear and every
  // later bit set, up to the end of the bitmap.
  for (std::uint32_t p = 0; p < global.bitmap.size() * 8; ++p) {
    EXPECT_EQ(inlineMapHas(global, p), p >= pages) << "page " << p;
  }
}

TEST(StoreTemplate, MdbtoolsSeesThePropertiesAndThePrimaryKey) {
  const std::string path = tempPath("props.mdb");
  ASSERT_TRUE(writeStoreTemplate(path).isOk());
  auto r = testsupport::runCommand({"mdb-prop", path, "电视直播源"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* column : {"节目名称", "直播地址", "添加时间", "检测信息"}) {
    const std::size_t at = r.out.find(std::string("name: ") + column);
    ASSERT_NE(at, std::string::npos) << column << "\n" << r.out;
    // Cuts out this column's block, up to the next blank line, so that a "yes" from a later column
    // cannot satisfy the checks. For the last block find may return npos; the length is then still
    // large enough for substr to run to the end.
    const std::string block = r.out.substr(at, r.out.find("\n\n", at) - at);
    EXPECT_NE(block.find("AllowZeroLength: yes"), std::string::npos) << block;
    EXPECT_NE(block.find("UnicodeCompression: yes"), std::string::npos) << block;
  }
  r = testsupport::runCommand({"mdb-schema", "--indexes", path, "postgres"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("PRIMARY KEY (\"id\")"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("INDEX \""), std::string::npos) << r.out;  // no other index
}

}  // namespace
}  // namespace tivora::jet::testing

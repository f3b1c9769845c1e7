/*
 * Builds repeatable sample rows, writes them to a database file and checks that several
 * independent readers see the same content. appendRows stores each row in the file and records it
 * in the caller's model under the ID the writer returned. expectReadersAgree then turns the model
 * into text rows and compares them with the engine's scan, the primary key index and the output of
 * two outside tools. The file has to be committed and closed before that check, because each
 * reader opens it by path.
 */
#include "tests/jet_write/source_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/index_tree.h"
#include "store/jet/read_only_index_store.h"
#include "store/jet/integrity.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "tests/support/jet_readers.h"

namespace tivora::jet::testing {

namespace {

using TextRow = std::vector<Field>;

// Rows keep the model's order, which must be ascending by ID: expectSameRows sorts the actual rows
// but not these.
std::vector<TextRow> expectedRows(const Model& model) {
  std::vector<TextRow> rows;
  for (const auto& [id, r] : model) rows.push_back({std::to_string(id), r.name, r.address, r.time, r.info});
  return rows;
}

void sortById(std::vector<TextRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TextRow& a, const TextRow& b) {
    // IDs are compared as numbers, since as text "10" would come before "9". A NULL ID counts as
    // 0.
    return std::stoll(a.at(0).value_or("0")) < std::stoll(b.at(0).value_or("0"));
  });
}

// Keeps NULL and an empty text apart in failure messages, and cuts long values so that a 40 KB
// memo does not flood the log.
std::string describe(const Field& f) {
  if (!f) return "NULL";
  if (f->size() <= 60) return "\"" + *f + "\"";
  return "text of " + std::to_string(f->size()) + " bytes starting \"" + f->substr(0, 30) + "\"";
}

// One failure naming the first difference, rather than thousands of lines.
void expectSameRows(const std::string& reader, std::vector<TextRow> actual, const std::vector<TextRow>& expected) {
  sortById(actual);
  // Stops on a count mismatch, which also keeps the indexing of `actual` below in range.
  if (actual.size() != expected.size()) {
    ADD_FAILURE() << reader << " sees " << actual.size() << " rows, expected " << expected.size();
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i].size() != expected[i].size()) {
      ADD_FAILURE() << reader << ": row " << i << " has " << actual[i].size() << " fields";
      return;
    }
    for (std::size_t c = 0; c < expected[i].size(); ++c) {
      if (actual[i][c] != expected[i][c]) {
        ADD_FAILURE() << reader << ": row with ID " << expected[i][0].value_or("?") << ", column " << c << ": "
                      << describe(actual[i][c]) << " instead of " << describe(expected[i][c]);
        return;
      }
    }
  }
}

Field utf8Field(const Value& v) {
  if (isNull(v)) return std::nullopt;
  if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::u16string>(&v)) return utf8FromUtf16(*s);
  // A type the table should not hold becomes a marker text, so it shows up as an ordinary
  // difference in the comparison.
  return std::string("<unexpected type>");
}

std::optional<std::u16string> u16(const Field& f) {
  if (!f) return std::nullopt;
  return utf16FromUtf8(*f);
}

}  // namespace

// `bytes` counts UTF-16 bytes, two per character: 4000 gives 2000 characters, which take 6000
// bytes as UTF-8.
std::string cjkText(std::size_t bytes, int seed) {
  std::u16string s;
  for (std::size_t k = 0; k < bytes / 2; ++k) {
    // The remainder keeps each character between U+4E00 and U+9F9F, clear of surrogates. Seed 9
    // starts at 9 * 131 = 1179, which is U+529B.
    s.push_back(char16_t(0x4E00 + (std::size_t(seed) * 131 + k * 7) % 0x51A0));
  }
  return utf8FromUtf16(s);
}

// The row depends on `i` alone, so a test can rebuild it later. `i` must be from 0 to 271181, as i
// * 7919 below is computed in int.
SourceRow sampleRow(int i) {
  SourceRow r;
  const std::string n = std::to_string(i);
  // The tests on the last digit come first but don't hide the rarer ones, which need last digits 8
  // and 6: row 8 gets the 40960-byte name and row 106 the 4096-byte one.
  if (i % 10 == 3) {
    r.name = "";
  } else if (i % 10 == 4) {
    r.name = std::nullopt;
  } else if (i % 10 == 5) {
    r.name = cjkText(64, i);
  } else if (i % 1000 == 8) {
    r.name = cjkText(40960, i);
  } else if (i % 100 == 6) {
    r.name = cjkText(4096, i);
  } else {
    r.name = "中央电视台综合频道" + n + (i % 3 == 0 ? " 一" : "");
  }
  if (i % 10 == 7) {
    r.address = "";
  } else if (i % 50 == 9) {
    r.address = std::nullopt;
  } else if (i % 200 == 11) {
    // The 19-character prefix and 4077 letters make 4096 characters.
    r.address = "http://example.com/" + std::string(4077, char('a' + i % 26));  // 4 KB, one row when plain
  } else {
    r.address = "http://live.example.cn/tv/" + n + "/index.m3u8?token=" + std::to_string(i * 7919 % 100000);
  }
  // Minutes run from 10 to 59 and seconds from 10 to 58, so both have two digits without padding.
  // Row 120 gives 10:30:32.
  r.time = i % 10 == 9 ? "" : "2026-12-15 10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49);
  // Even rows are NULL before the test for 7 is reached, so only odd multiples are empty: row 7 is
  // "", row 14 is NULL.
  if (i % 2 == 0) {
    r.info = std::nullopt;
  } else if (i % 7 == 0) {
    r.info = "";
  } else {
    r.info = "有效 1920x1080 " + std::to_string(i % 97) + "ms" + (i % 11 == 0 ? " Āā" : "");
  }
  return r;
}

std::vector<Value> valuesFor(const SourceRow& row) {
  // Slot 0 belongs to the ID, which insert hands back, and keeps its default value. A NULL field
  // leaves its slot untouched too, while an empty text is stored as an empty string.
  std::vector<Value> v(5);
  const Field* fields[] = {&row.name, &row.address, &row.time, &row.info};
  for (int c = 0; c < 4; ++c) {
    if (auto s = u16(*fields[c])) v[c + 1] = *s;
  }
  return v;
}

std::string tempPath(const std::string& name) {
  // There is no current test outside a running one, so this must be called from within a test.
  // Process id and test name keep parallel runs apart; asking twice for one name in a test deletes
  // the earlier file.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("tivora_jet_write_" + std::to_string(::getpid()) + "_" + info->name());
  std::filesystem::create_directories(dir);
  const std::filesystem::path p = dir / name;
  std::filesystem::remove(p);
  return p.string();
}

// `batch` is the number of rows per commit and must not be 0.
void appendRows(const std::string& path, int first, int count, Model& model, int batch) {
  std::unique_ptr<Database> db;
  Status s = Database::open(path, OpenMode::ReadWrite, &db);
  ASSERT_TRUE(s.isOk()) << s.toString();
  std::unique_ptr<TableWriter> w;
  s = TableWriter::open(*db, kSourceTableName, &w);
  ASSERT_TRUE(s.isOk()) << s.toString();
  for (int i = first; i < first + count; ++i) {
    const SourceRow row = sampleRow(i);
    std::int64_t id = 0;
    s = w->insert(valuesFor(row), &id);
    ASSERT_TRUE(s.isOk()) << "row " << i << ": " << s.toString();
    // Keyed by the ID from the writer, not by `i`: rows from 5000 on still get whatever IDs the
    // table assigns.
    model[id] = row;
    if ((i - first + 1) % batch == 0) {
      ASSERT_TRUE(w->commit().isOk());
    }
  }
  // Commits the rows left over from the last full batch. With 120 rows and a batch of 50, that is
  // the last 20.
  ASSERT_TRUE(w->commit().isOk());
  ASSERT_TRUE(db->close().isOk());
}

void expectReadersAgree(const std::string& path, const Model& model) {
  const std::vector<TextRow> expected = expectedRows(model);
  const std::string table = utf8FromUtf16(kSourceTableName);

  {
    // This handle lives only in the enclosing block, so it is gone before the outside tools open
    // the file.
    std::unique_ptr<Database> db;
    Status s = Database::open(path, OpenMode::ReadOnly, &db);
    ASSERT_TRUE(s.isOk()) << s.toString();
    std::unique_ptr<Table> t;
    ASSERT_TRUE(db->openTable(kSourceTableName, &t).isOk());
    std::vector<TextRow> rows;
    s = t->scan([&](const Row& r) {
      TextRow row;
      for (const Value& v : r.values) row.push_back(utf8Field(v));
      rows.push_back(std::move(row));
      return true;
    });
    ASSERT_TRUE(s.isOk()) << s.toString();
    expectSameRows("engine scan", rows, expected);

    IntegrityReport report;
    ASSERT_TRUE(checkIntegrity(*db, &report).isOk());
    for (const IntegrityFault& f : report.faults) ADD_FAILURE() << f.toString();
    ASSERT_EQ(report.tables.size(), 1u);
    // liveRows comes from the integrity check and rowCount from the table definition; both must
    // equal the model's size.
    EXPECT_EQ(report.tables[0].liveRows, model.size());
    EXPECT_EQ(t->def().rowCount, model.size());

    // The primary key, walked leaf by leaf: every ID once, ascending, each
    // entry pointing at the row with that ID.
    ASSERT_EQ(t->def().realIndexes.size(), 1u);
    ReadOnlyIndexStore pages(db->pager());
    IndexTree tree(pages, t->def().realIndexes[0].rootPage, t->tdefPage());
    std::vector<std::int64_t> walked;
    std::size_t misplaced = 0;
    s = tree.walk([&](const IndexEntry& e) {
      int32_t id = 0;
      EXPECT_TRUE(decodeLongIndexKey(e.key, id));
      walked.push_back(id);
      Row row;
      // The first column is looked at only after readRow has succeeded. Bad entries are counted,
      // giving one failure at the end instead of one per entry.
      if (!t->readRow(RowId{e.page, e.row}, &row).isOk() || utf8Field(row.values[0]) != std::to_string(id)) {
        ++misplaced;
      }
      return true;
    });
    ASSERT_TRUE(s.isOk()) << s.toString();
    std::vector<std::int64_t> ids;
    for (const auto& entry : model) ids.push_back(entry.first);
    EXPECT_EQ(walked, ids);
    EXPECT_EQ(misplaced, 0u);
  }

  std::string error;
  std::vector<std::string> names;
  ASSERT_TRUE(testsupport::mdbTableNames(path, false, &names, &error)) << error;
  EXPECT_EQ(names, std::vector<std::string>{table});

  testsupport::ReaderTable exported;
  ASSERT_TRUE(testsupport::mdbExport(path, table, &exported, &error)) << error;
  EXPECT_EQ(exported.columns, (std::vector<std::string>{"ID", "节目名称", "直播地址", "添加时间", "检测信息"}));
  // mdb-export prints a zero-length text exactly like NULL, so the two are
  // compared as one there.
  auto blankAsNull = [](std::vector<TextRow> rows) {
    for (TextRow& r : rows) {
      for (Field& f : r) {
        if (f && f->empty()) f.reset();
      }
    }
    return rows;
  };
  // Blanking both sides loses the difference between NULL and empty here; the engine scan and
  // mdb-reader comparisons still check it.
  expectSameRows("mdb-export", blankAsNull(exported.rows), blankAsNull(expected));

  std::vector<testsupport::ReaderTable> dumped;
  ASSERT_TRUE(testsupport::mdbReaderDump(path, false, &dumped, &error)) << error;
  ASSERT_EQ(dumped.size(), 1u);
  EXPECT_EQ(dumped[0].name, table);
  // The two memo columns are the name and the address, where sampleRow puts its long values; time
  // and info stay short.
  EXPECT_EQ(dumped[0].types, (std::vector<std::string>{"long", "memo", "memo", "text", "text"}));
  expectSameRows("mdb-reader", dumped[0].rows, expected);
}

}  // namespace tivora::jet::testing

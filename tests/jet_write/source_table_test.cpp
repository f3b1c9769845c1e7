// Files the engine writes, read back by this engine, mdbtools and
// mdb-reader, after each kind of change to the source table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/gbk.h"
#include "store/jet/byte_io.h"
#include "store/jet/data_page.h"
#include "store/jet/database.h"
#include "store/jet/store_template.h"
#include "store/jet/table_writer.h"
#include "tests/jet_write/source_table_fixture.h"

namespace tivora::jet::testing {
namespace {

// Each test builds a fresh store file from the template and drives its source table through a
// TableWriter, checking either the resulting contents or the status code of a refusal. Tests that
// check contents apply every change twice, once to the file and once to a Model keyed by ID, and
// then compare the two by path. Session ties the database and the writer together: changes count
// only after finish(), which must come before the comparison. Columns are numbered from 0 with the
// ID first, so the four text fields are columns 1 to 4.
constexpr int kRows = 10000;

// The writer works on *db, so it is declared second and is destroyed first. Opening can fail
// without stopping the test, because a constructor cannot use ASSERT; callers therefore check
// `writer` before using it.
struct Session {
  std::unique_ptr<Database> db;
  std::unique_ptr<TableWriter> writer;

  explicit Session(const std::string& path) {
    Status s = Database::open(path, OpenMode::ReadWrite, &db);
    EXPECT_TRUE(s.isOk()) << s.toString();
    if (db) {
      s = TableWriter::open(*db, kSourceTableName, &writer);
      EXPECT_TRUE(s.isOk()) << s.toString();
    }
  }
  // A failed lookup records a test failure but still returns `at`, since a function with a result
  // cannot use ASSERT.
  RowId find(std::int64_t id) {
    RowId at;
    Status s = writer->findById(id, &at);
    EXPECT_TRUE(s.isOk()) << "ID " << id << ": " << s.toString();
    return at;
  }
  // The order matters: commit while the writer is alive, release it, then close the database it
  // refers to. A failing ASSERT here leaves only this function, not the calling test.
  void finish() {
    ASSERT_TRUE(writer->commit().isOk());
    writer.reset();
    ASSERT_TRUE(db->close().isOk());
  }
};

std::string createdFile(const std::string& name) {
  const std::string path = tempPath(name);
  Status s = writeStoreTemplate(path);
  EXPECT_TRUE(s.isOk()) << s.toString();
  return path;
}

TEST(SourceTable, NewFileIsReadAsTheEmptySourceTable) {
  const std::string path = createdFile("new.mdb");
  expectReadersAgree(path, {});
}

TEST(SourceTable, AppendedRowsReadTheSameEverywhere) {
  const std::string path = createdFile("append.mdb");
  Model model;
  appendRows(path, 0, kRows, model);
  ASSERT_EQ(model.size(), std::size_t(kRows));
  // With 10000 distinct keys, a lowest ID of 1 and a highest of 10000 prove that the numbering has
  // no gaps.
  EXPECT_EQ(model.begin()->first, 1);
  EXPECT_EQ(model.rbegin()->first, kRows);
  expectReadersAgree(path, model);
}

TEST(SourceTable, UpdatesThatGrowAndShrinkRows) {
  const std::string path = createdFile("update.mdb");
  Model model;
  appendRows(path, 0, kRows / 2, model);  // two full comparisons follow

  const std::string wide = cjkText(510, 1);     // 255 characters: the widest text
  const std::string longMemo = cjkText(9000, 2);  // a chain of long-value rows
  struct Change {
    // ID 21 in round two matches {20, 1}, since 21 % 20 is 1, so the wide time text it got in
    // round one becomes empty.
    int every, at;  // IDs with id % every == at
    int column;     // 1..4
    std::optional<std::string> value;
  };
  // Round one grows rows past their page (they move), grows and shrinks
  // memos across inline / single row / chain; round two changes moved rows
  // again, both shrinking them and growing them so they move a second time.
  const std::vector<std::vector<Change>> rounds = {
      {{10, 1, 3, wide}, {10, 2, 1, longMemo}, {10, 3, 1, std::string("短")}, {10, 4, 2, std::nullopt},
       {10, 6, 4, std::string("")}, {10, 5, 2, cjkText(64, 3)}},
      {{20, 1, 3, std::string("")}, {20, 11, 4, wide}, {20, 11, 1, cjkText(3000, 4)}, {20, 2, 1, std::string("")},
       {30, 3, 2, longMemo}},
  };
  // Each round commits in its own session, so round two starts from rows as they were stored in
  // the file, including those already moved.
  for (const auto& round : rounds) {
    Session session(path);
    ASSERT_TRUE(session.writer);
    for (auto& [id, row] : model) {
      std::vector<std::pair<std::size_t, Value>> changes;
      // One ID can match several changes, and they go into a single update. In round two ID 11
      // gets both a wide column 4 and a 3000-byte column 1.
      for (const Change& c : round) {
        if (id % c.every != c.at) continue;
        // A default Value is NULL, so nullopt stores NULL while "" stores an empty text; the
        // comparison keeps the two apart.
        Value v;
        if (c.value) v = utf16FromUtf8(*c.value);
        changes.emplace_back(std::size_t(c.column), v);
        // The pointers leave out the ID, hence the minus one: column 3 is fields[2], the time.
        Field* fields[] = {&row.name, &row.address, &row.time, &row.info};
        *fields[c.column - 1] = c.value;
      }
      if (changes.empty()) continue;
      Status s = session.writer->update(session.find(id), changes);
      ASSERT_TRUE(s.isOk()) << "ID " << id << ": " << s.toString();
    }
    session.finish();
    expectReadersAgree(path, model);
  }
}

TEST(SourceTable, DeletingEveryThirdRow) {
  const std::string path = createdFile("delete.mdb");
  Model model;
  appendRows(path, 0, kRows, model);
  Session session(path);
  ASSERT_TRUE(session.writer);
  for (auto it = model.begin(); it != model.end();) {
    // The file row is looked up by it->first before the erase, which invalidates the iterator;
    // erase then returns the next entry.
    if (it->first % 3 == 0) {
      ASSERT_TRUE(session.writer->remove(session.find(it->first)).isOk());
      it = model.erase(it);
    } else {
      ++it;
    }
  }
  RowId gone;
  // The lookup runs before the commit, so the session must already see its own deletes.
  EXPECT_EQ(session.writer->findById(3, &gone).code(), StatusCode::NotFound);
  session.finish();
  expectReadersAgree(path, model);
}

TEST(SourceTable, DeletingEveryRowThenAppendingContinuesTheIds) {
  const std::string path = createdFile("refill.mdb");
  Model model;
  appendRows(path, 0, kRows, model);
  {
    Session session(path);
    ASSERT_TRUE(session.writer);
    // From the top down, so index pages empty from the right.
    for (auto it = model.rbegin(); it != model.rend(); ++it) {
      ASSERT_TRUE(session.writer->remove(session.find(it->first)).isOk());
    }
    EXPECT_EQ(session.writer->rowCount(), 0u);
    // Emptying the table must not restart the numbering: the next ID is 10001, not 1.
    EXPECT_EQ(session.writer->nextAutoNumber(), kRows + 1);
    session.finish();
  }
  model.clear();
  expectReadersAgree(path, model);

  // Sample rows 0 to 1499 are added again in three commits of 500, now under IDs 10001 to 11500.
  appendRows(path, 0, 1500, model, 500);
  EXPECT_EQ(model.begin()->first, kRows + 1);
  expectReadersAgree(path, model);
}

TEST(SourceTable, GivenIdsAreKeptAndTheCounterNeverGoesBack) {
  const std::string path = createdFile("ids.mdb");
  Model model;
  Session session(path);
  ASSERT_TRUE(session.writer);
  TableWriter& w = *session.writer;
  EXPECT_EQ(w.nextAutoNumber(), 1);

  // The steps share one table and depend on their order. Giving 50 moves the counter to 51, while
  // giving 20 later fills a gap and leaves it at 52. The duplicate 50, zero and the negative ID
  // are refused and use up no number.
  struct Step {
    std::optional<std::int64_t> given;
    StatusCode code;
    std::int64_t id;    // expected ID when Ok
    std::int64_t next;  // nextAutoNumber afterwards
  } steps[] = {
      {std::nullopt, StatusCode::Ok, 1, 2},  {50, StatusCode::Ok, 50, 51},
      {std::nullopt, StatusCode::Ok, 51, 52}, {20, StatusCode::Ok, 20, 52},
      {50, StatusCode::InvalidArgument, 0, 52}, {0, StatusCode::InvalidArgument, 0, 52},
      {-4, StatusCode::InvalidArgument, 0, 52},
  };
  for (const Step& st : steps) {
    // Only accepted rows enter the model, so a refused step does not advance the sample row.
    SourceRow row = sampleRow(int(model.size()));
    std::vector<Value> values = valuesFor(row);
    if (st.given) values[0] = *st.given;
    std::int64_t id = 0;
    Status s = w.insert(values, &id);
    EXPECT_EQ(s.code(), st.code) << (st.given ? *st.given : -1) << ": " << s.toString();
    if (s.isOk()) {
      EXPECT_EQ(id, st.id);
      model[id] = row;
    }
    EXPECT_EQ(w.nextAutoNumber(), st.next);
  }
  session.finish();
  expectReadersAgree(path, model);
}

TEST(SourceTable, BadValuesAreRefusedBeforeAnythingChanges) {
  const std::string path = createdFile("bad.mdb");
  Model model;
  appendRows(path, 0, 10, model);
  Session session(path);
  ASSERT_TRUE(session.writer);
  TableWriter& w = *session.writer;

  // Each case breaks one rule. A full row has five values, and the long text is 256 characters,
  // just one past the limit.
  struct Case {
    const char* what;
    std::vector<Value> values;
  } cases[] = {
      {"too few values", {Value{}, Value{std::u16string(u"a")}}},
      {"text past 255 characters", {Value{}, Value{}, Value{}, Value{std::u16string(256, u'x')}, Value{}}},
      {"number in a text column", {Value{}, Value{}, Value{}, Value{std::int64_t(5)}, Value{}}},
      {"text as the ID", {Value{std::u16string(u"7")}, Value{}, Value{}, Value{}, Value{}}},
  };
  for (const Case& c : cases) {
    std::int64_t id = 0;
    EXPECT_EQ(w.insert(c.values, &id).code(), StatusCode::InvalidArgument) << c.what;
  }
  RowId row = session.find(4);
  // The ID cannot be changed by an update, and column 9 lies outside the valid range 0 to 4.
  EXPECT_EQ(w.update(row, {{0, Value{std::int64_t(99)}}}).code(), StatusCode::InvalidArgument);
  EXPECT_EQ(w.update(row, {{3, Value{std::u16string(300, u'x')}}}).code(), StatusCode::InvalidArgument);
  EXPECT_EQ(w.update(row, {{9, Value{}}}).code(), StatusCode::InvalidArgument);
  ASSERT_TRUE(w.remove(row).isOk());
  // The same RowId is used again on purpose: a deleted slot must answer NotFound.
  EXPECT_EQ(w.remove(row).code(), StatusCode::NotFound);
  model.erase(4);
  // The ten rows took IDs 1 to 10. Neither the refused inserts nor the delete may shift the
  // counter from 11.
  EXPECT_EQ(w.nextAutoNumber(), 11);
  session.finish();
  expectReadersAgree(path, model);
}

// A moved row whose pointer leads nowhere sane: the writer refuses to change
// it with Corruption instead of touching some other row.
TEST(SourceTable, BrokenOverflowPointersAreCorruption) {
  const std::string path = createdFile("moved.mdb");
  Model model;
  appendRows(path, 0, 40, model);
  {
    Session session(path);
    ASSERT_TRUE(session.writer);
    for (const auto& entry : model) {
      // Forty texts of 510 bytes come to 20400 bytes, several 4 KB pages' worth, so rows that
      // shared a page have to move.
      ASSERT_TRUE(session.writer->update(session.find(entry.first), {{3, utf16FromUtf8(cjkText(510, 1))}}).isOk());
    }
    session.finish();
  }

  // The first row that moved: its slot holds a pointer at `pointerAt`.
  std::int64_t movedId = 0;
  RowId header;
  std::uint64_t pointerAt = 0;
  std::uint32_t pageCount = 0;
  {
    Session session(path);
    ASSERT_TRUE(session.writer);
    Pager& pager = session.db->pager();
    pageCount = pager.pageCount();
    for (const auto& entry : model) {
      const RowId at = session.find(entry.first);
      PageRef page;
      RowSlot slot;
      ASSERT_TRUE(pager.read(at.page, &page).isOk());
      ASSERT_TRUE(dataPageSlot(*page, at.page, at.row, &slot).isOk());
      // Without the overflow flag the slot holds the row itself, and overwriting its start would
      // damage data rather than a pointer.
      if (!slot.overflow) continue;
      movedId = entry.first;
      header = at;
      // Slot offsets are relative to their page, so the page's position in the file is added to
      // get the place to patch.
      pointerAt = std::uint64_t(at.page) * kPageSize + slot.start;
      break;
    }
    ASSERT_NE(movedId, 0) << "no row moved";
  }

  struct Case {
    const char* what;
    RowId target;
  } cases[] = {
      {"a page past the end of the file", RowId{pageCount + 5, 0}},
      {"a row the page does not have", RowId{header.page, 250}},
      {"a table definition page", RowId{kTemplateUserTdefPage, 0}},
      {"its own slot, a loop", header},
  };
  for (const Case& c : cases) {
    const std::string broken = tempPath("broken.mdb");
    // copy_file refuses an existing target, so the copy is removed at the end of each case. Every
    // case starts from the same intact file.
    std::filesystem::copy_file(path, broken);
    {
      // Opening for both input and output keeps the existing contents; output alone would truncate
      // the file. The enclosing block closes the stream before the database is opened.
      std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
      std::uint8_t pointer[4];
      putU32(pointer, pointerFromRowId(c.target));
      f.seekp(std::streamoff(pointerAt));
      f.write(reinterpret_cast<const char*>(pointer), sizeof pointer);
      ASSERT_TRUE(f.good()) << c.what;
    }
    {
      Session session(broken);
      ASSERT_TRUE(session.writer) << c.what;
      // The lookup is expected to succeed, because only the pointer in the row's slot was damaged.
      // The update has to follow that pointer and find the fault.
      const RowId at = session.find(movedId);
      EXPECT_EQ(session.writer->update(at, {{4, Value{std::u16string(u"x")}}}).code(), StatusCode::Corruption)
          << c.what;
    }
    {
      // The delete gets its own session, so its result cannot depend on state left by the refused
      // update.
      Session session(broken);
      ASSERT_TRUE(session.writer) << c.what;
      EXPECT_EQ(session.writer->remove(session.find(movedId)).code(), StatusCode::Corruption) << c.what;
    }
    std::filesystem::remove(broken);
  }
}

TEST(SourceTable, TablesWithIndexesItCannotKeepAreRefused) {
  const std::string path = createdFile("catalog.mdb");
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::open(path, OpenMode::ReadWrite, &db).isOk());
  std::unique_ptr<TableWriter> w;
  // MSysObjects carries a two-column index.
  EXPECT_EQ(TableWriter::open(*db, u"MSysObjects", &w).code(), StatusCode::NotSupported);
  EXPECT_EQ(TableWriter::open(*db, u"没有这个表", &w).code(), StatusCode::NotFound);

  std::unique_ptr<Database> readOnly;
  ASSERT_TRUE(Database::open(path, OpenMode::ReadOnly, &readOnly).isOk());
  // The table itself is one the writer supports; the read-only database alone is the reason for
  // this refusal.
  EXPECT_EQ(TableWriter::open(*readOnly, kSourceTableName, &w).code(), StatusCode::InvalidArgument);
}

}  // namespace
}  // namespace tivora::jet::testing

/*
 * Builds, fills and reads back throwaway stores for the tests, converting between UTF-8 in the
 * tests and GBK in the store. Rows go in and come out through the same kind of cursor, while the
 * file check bypasses the connection: it opens the path with the engine read-only and then runs
 * two outside readers. That check needs the connection closed first. The readers' rows are brought
 * into the same row type and ID order, so one expected list serves every comparison.
 */
#include "tests/store/store_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "common/gbk.h"
#include "store/jet/database.h"
#include "store/jet/integrity.h"
#include "store/record_cursor.h"
#include "tests/support/jet_readers.h"

namespace tivora::storetest {

std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }
std::string u(const std::string& gbk) { return utf8FromGbk(gbk); }

std::string makeTempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer. On failure the result is an
  // empty string.
  std::string templ = (std::filesystem::temp_directory_path() / "tivora-store-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return {};
  return templ;
}

void removeTree(const std::string& path) {
  // With an error code, remove_all does not throw, so clean-up cannot end a test early.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<long long> appendRows(DbConnection& c, const std::vector<SourceRow>& rows) {
  std::vector<long long> ids;
  RecordCursor rs;
  if (!rs.Open(g("电视直播源"), c, false)) return ids;
  rs.MoveLast();
  for (const SourceRow& r : rows) {
    rs.AddNew();
    // The ID is read before the save. The id in the given row is ignored, and callers compare the
    // returned list instead.
    ids.push_back(rs.GetField("ID").asInteger());
    if (r.name) rs.SetField(g("节目名称"), g(*r.name));
    if (r.address) rs.SetField(g("直播地址"), g(*r.address));
    if (r.time) rs.SetField(g("添加时间"), g(*r.time));
    if (r.info) rs.SetField(g("检测信息"), g(*r.info));
  }
  rs.Update();
  rs.Close();
  return ids;
}

std::vector<SourceRow> readAll(DbConnection& c) {
  std::vector<SourceRow> out;
  RecordCursor rs;
  rs.Close();
  rs.Open(g("select * from 电视直播源 order by ID desc"), c, true);
  const long long n = rs.RecordCount();
  // The query runs from the highest ID down, so starting at the last row and stepping back gives
  // ascending IDs. The count ends the loop; with no rows it is 0 and no field is read.
  rs.MoveLast();
  auto text = [&](const char* col) -> Text {
    FieldValue v = rs.GetField(g(col));
    if (v.isEmpty()) return std::nullopt;
    return u(v.asText());
  };
  for (long long i = 0; i < n; ++i) {
    SourceRow r;
    r.id = rs.GetField("ID").asInteger();
    r.name = text("节目名称");
    r.address = text("直播地址");
    r.time = text("添加时间");
    r.info = text("检测信息");
    out.push_back(r);
    rs.MovePrevious();
  }
  rs.Close();
  return out;
}

// gtest finds this by its name and argument type. Texts over 40 bytes are cut to 20 bytes plus
// their length, which keeps a 5009-byte address from flooding a failure message.
void PrintTo(const SourceRow& r, std::ostream* os) {
  auto f = [&](const Text& t) {
    if (!t) *os << "NULL";
    else if (t->size() > 40) *os << '"' << t->substr(0, 20) << "...(" << t->size() << " bytes)\"";
    else *os << '"' << *t << '"';
  };
  *os << "{" << r.id << ", ";
  f(r.name);
  *os << ", ";
  f(r.address);
  *os << ", ";
  f(r.time);
  *os << ", ";
  f(r.info);
  *os << "}";
}

namespace {

std::vector<SourceRow> fromReader(const testsupport::ReaderTable& t) {
  std::vector<SourceRow> out;
  for (const auto& f : t.rows) {
    if (f.size() != 5 || !f[0]) {
      // A malformed row becomes ID -1 rather than being dropped, so the comparison fails instead
      // of passing with a row missing.
      out.push_back(SourceRow{-1, {}, {}, {}, {}});
      continue;
    }
    out.push_back(SourceRow{std::stoll(*f[0]), f[1], f[2], f[3], f[4]});
  }
  std::sort(out.begin(), out.end(), [](const SourceRow& a, const SourceRow& b) { return a.id < b.id; });
  return out;
}

}  // namespace

void expectFileHolds(const std::string& path, const std::vector<SourceRow>& expected, const std::string& step) {
  SCOPED_TRACE(step);
  {
    // The block closes the engine's handle before the outside readers open the file.
    std::unique_ptr<jet::Database> db;
    jet::Status s = jet::Database::open(path, jet::OpenMode::ReadOnly, &db);
    ASSERT_TRUE(s.isOk()) << s.toString();
    jet::IntegrityReport report;
    ASSERT_TRUE(jet::checkIntegrity(*db, &report).isOk());
    for (const auto& f : report.faults) ADD_FAILURE() << f.toString();
  }
  std::string error;
  testsupport::ReaderTable exported;
  ASSERT_TRUE(testsupport::mdbExport(path, "电视直播源", &exported, &error)) << error;
  // mdb-export writes an empty text and NULL alike (an empty field).
  std::vector<SourceRow> blurred = expected;
  for (SourceRow& r : blurred)
    for (Text* t : {&r.name, &r.address, &r.time, &r.info})
      if (*t && (*t)->empty()) t->reset();
  EXPECT_EQ(fromReader(exported), blurred) << "mdb-export";
  std::vector<testsupport::ReaderTable> dumped;
  ASSERT_TRUE(testsupport::mdbReaderDump(path, false, &dumped, &error)) << error;
  ASSERT_EQ(dumped.size(), 1u);
  // This reader is compared with the unaltered list, so it is the one that tells NULL from an
  // empty text.
  EXPECT_EQ(fromReader(dumped[0]), expected) << "mdb-reader";
}

}  // namespace tivora::storetest

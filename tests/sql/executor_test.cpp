/*
 * Runs SQL text through the parser and the executor against an in-memory table, then checks the
 * remaining rows, the result order, the affected count and the error messages. The fixture fills
 * the table with add, executes with run, and reads back with ids and row, which scan the table
 * directly and so do not rely on the SQL under test. Test texts are UTF-8 and are converted to GBK
 * on the way in and back for comparison. Rows get the IDs 1, 2, ... in the order of insertion, and
 * the expected lists count on that.
 */
#include <gtest/gtest.h>

#include <optional>

#include "common/gbk.h"
#include "store/sql/executor.h"
#include "store/sql/memory_source.h"

namespace tivora::sql {
namespace {

using Text = std::optional<std::string>;  // UTF-8; nullopt is NULL

struct Source {
  Text name, address, time, info;
};

// Keeps NULL and empty text apart: nullopt becomes a default FieldValue, while "" becomes a text
// of length zero. The grouping cases depend on the difference.
FieldValue fv(const Text& t) { return t ? FieldValue::text(gbkFromUtf8(*t)) : FieldValue(); }

class Statements : public ::testing::Test {
 protected:
  void SetUp() override { table_ = source_.addSourceTable(); }

  void add(const std::vector<Source>& rows) {
    for (const Source& r : rows) {
      long long id = 0;
      // The first field is left NULL so that the table assigns the ID. A failed ASSERT leaves only
      // add, not the test that called it.
      ASSERT_TRUE(table_->insert({FieldValue(), fv(r.name), fv(r.address), fv(r.time), fv(r.info)}, &id).isOk());
    }
  }

  // Parse errors and execution errors come back through the same status, so a caller need not know
  // which stage refused. After a parse error, affected and result keep the values the caller gave
  // them.
  SqlStatus run(const char* utf8, const std::vector<std::string>& utf8Params = {}, long long* affected = nullptr,
                QueryResult* result = nullptr) {
    Statement st;
    SqlStatus s = parseStatement(gbkFromUtf8(utf8), &st);
    if (!s.isOk()) return s;
    std::vector<std::string> params;
    for (const auto& p : utf8Params) params.push_back(gbkFromUtf8(p));
    QueryResult local;
    // A caller that passes no result gets a local one that is thrown away; affected is handed on
    // even when it is null.
    return runStatement(source_, st, params, result ? result : &local, affected);
  }

  // Returns the IDs in scan order without sorting, so a comparison with an expected list checks
  // that order as well.
  std::vector<long long> ids() {
    std::vector<long long> out;
    table_->scan([&](RowHandle, std::vector<FieldValue>& v) {
      out.push_back(v[0].asInteger());
      return true;
    });
    return out;
  }

  // Gives an empty vector when no row has the ID, so callers that index the result must ask for a
  // row that exists.
  std::vector<FieldValue> row(long long id) {
    std::vector<FieldValue> out;
    table_->scan([&](RowHandle, std::vector<FieldValue>& v) {
      if (v[0].asInteger() == id) out = v;
      return true;
    });
    return out;
  }

  MemorySource source_;
  // Handed out by source_, so it has to be fetched again whenever source_ is replaced.
  MemoryTable* table_ = nullptr;
};

// The subquery yields the highest ID of each group and the outer delete removes the rest.
// Addresses A, A, B with IDs 1, 2, 3 give the set {2, 3}, so row 1 goes.
const char* kByAddress = "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)";
const char* kByName = "delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)";
// The comparison is for the whole text: a trailing space or a repeated word makes a different
// value, and NULL does not match.
const char* kInvalid = "delete from 电视直播源 where 检测信息 = '失效'";
const char* kTimedOut = "delete from 电视直播源 where 检测信息 = '超时'";

TEST_F(Statements, FiltersKeepTheRightRows) {
  struct Case {
    const char* what;
    const char* statement;
    std::vector<Source> rows;  // IDs 1, 2, ... in this order
    // Must be listed in ascending order, as the scan returns them.
    std::vector<long long> kept;
  };
  const Case cases[] = {
      {"highest ID of each address", kByAddress, {{"a", "A", "", ""}, {"b", "A", "", ""}, {"c", "B", "", ""}}, {2, 3}},
      {"IDs 3 and 7 share an address",
       kByAddress,
       {{"", "x", "", ""}, {"", "y", "", ""}, {"", "dup", "", ""}, {"", "z", "", ""}, {"", "w", "", ""},
        {"", "v", "", ""}, {"", "dup", "", ""}},
       {1, 2, 4, 5, 6, 7}},
      {"letter case makes no group of its own",
       kByAddress,
       {{"", "rtmp://Live.CN/ＡΣ", "", ""}, {"", "RTMP://live.cn/ａσ", "", ""}, {"", "rtmp://other", "", ""}},
       {2, 3}},
      {"NULLs are one group, empty text another",
       kByAddress,
       {{"", std::nullopt, "", ""}, {"", std::nullopt, "", ""}, {"", "", "", ""}, {"", "", "", ""}, {"", "A", "", ""}},
       {2, 4, 5}},
      {"names the same way", kByName, {{"CCTV-1", "a", "", ""}, {"cctv-1", "b", "", ""}, {std::nullopt, "c", "", ""},
                                       {"湖南卫视", "d", "", ""}, {std::nullopt, "e", "", ""}}, {2, 4, 5}},
      {"Chinese names differing in the case of their Latin letters",
       kByName,
       {{"湖南卫视HD", "a", "", ""}, {"湖南卫视hd", "b", "", ""}, {"湖南卫视", "c", "", ""}, {"ＣＣＴＶ", "d", "", ""},
        {"ｃｃｔｖ", "e", "", ""}},
       {2, 3, 5}},
      {"only exact 失效",
       kInvalid,
       {{"", "", "", "失效"}, {"", "", "", ""}, {"", "", "", std::nullopt}, {"", "", "", "有效 120MS"},
        {"", "", "", "失效 "}, {"", "", "", "超时"}},
       {2, 3, 4, 5, 6}},
      {"only exact 超时",
       kTimedOut,
       {{"", "", "", "超时"}, {"", "", "", "失效"}, {"", "", "", "超时超时"}, {"", "", "", ""}},
       {2, 3, 4}},
      {"two empty verdicts and one 失效", kInvalid, {{"", "", "", ""}, {"", "", "", ""}, {"", "", "", "失效"}}, {1, 2}},
      {"empty table", kByAddress, {}, {}},
  };
  for (const Case& c : cases) {
    // A new source for each case starts the IDs at 1 again; without it the rows and the counter of
    // the previous case would carry over.
    source_ = MemorySource();
    table_ = source_.addSourceTable();
    add(c.rows);
    // Starts at -1 so that a count that was not written shows up, even for the empty table, where
    // 0 is expected.
    long long affected = -1;
    SqlStatus s = run(c.statement, {}, &affected);
    ASSERT_TRUE(s.isOk()) << c.what << ": " << utf8FromGbk(s.message());
    EXPECT_EQ(ids(), c.kept) << c.what;
    // The count must equal the rows that vanished: in the first case 3 inserted less 2 kept gives
    // 1.
    EXPECT_EQ(affected, static_cast<long long>(c.rows.size() - c.kept.size())) << c.what;
  }
}

TEST_F(Statements, ListQueryGivesHighestIdFirst) {
  add({{"a", "1", "", ""}, {"b", "2", "", ""}, {"c", "3", "", ""}, {"d", "4", "", ""}});
  // Leaves a gap in the IDs, so the expected order is 4, 3, 1.
  ASSERT_TRUE(run("delete from 电视直播源 where ID = 2").isOk());
  QueryResult r;
  ASSERT_TRUE(run("select * from 电视直播源 order by ID desc", {}, nullptr, &r).isOk());
  std::vector<long long> order;
  for (const QueryRow& q : r.rows) order.push_back(q.values[0].asInteger());
  EXPECT_EQ(order, (std::vector<long long>{4, 3, 1}));
  ASSERT_EQ(r.rows[0].values.size(), 5u);
  EXPECT_EQ(utf8FromGbk(r.rows[0].values[1].asText()), "d");
}

TEST_F(Statements, OrderByTextSortsNullFirstAndIgnoresCase) {
  // These get the IDs 1 to 5. NULL (2) comes first, "A" (3) and "a" (4) tie and the second key
  // puts 4 ahead of 3, then follow "b" (1) and "C" (5). Sorting by bytes would put "C" before "b".
  add({{"b", "", "", ""}, {std::nullopt, "", "", ""}, {"A", "", "", ""}, {"a", "", "", ""}, {"C", "", "", ""}});
  QueryResult r;
  ASSERT_TRUE(run("select * from 电视直播源 order by 节目名称, ID desc", {}, nullptr, &r).isOk());
  std::vector<long long> order;
  for (const QueryRow& q : r.rows) order.push_back(q.values[0].asInteger());
  EXPECT_EQ(order, (std::vector<long long>{2, 4, 3, 1, 5}));
}

TEST_F(Statements, EditUpdateStoresTextsAsTyped) {
  add({{"old", "old", "old", "有效"}, {"other", "other", "other", ""}});
  // Bound values are data and are not parsed: quotes, comment marks, a whole delete statement and
  // question marks must all be stored unchanged, and the ? inside them must not count as a
  // parameter.
  const std::vector<std::string> typed = {"It's \"CCTV\" -- '; delete * from 电视直播源; ?",
                                          "rtmp://a/b?x='1'&y=[2]", "2024-01-02 03:04:05 'x'"};
  long long affected = 0;
  SqlStatus s = run("Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=1", typed, &affected);
  ASSERT_TRUE(s.isOk()) << utf8FromGbk(s.message());
  EXPECT_EQ(affected, 1);
  const auto r = row(1);
  EXPECT_EQ(utf8FromGbk(r[1].asText()), typed[0]);
  EXPECT_EQ(utf8FromGbk(r[2].asText()), typed[1]);
  EXPECT_EQ(utf8FromGbk(r[3].asText()), typed[2]);
  // The column that Set does not name keeps its value, and so does the other row.
  EXPECT_EQ(utf8FromGbk(r[4].asText()), "有效");
  EXPECT_EQ(utf8FromGbk(row(2)[1].asText()), "other");
  EXPECT_EQ(ids(), (std::vector<long long>{1, 2}));
}

TEST_F(Statements, VerdictUpdatesLiteralAndBound) {
  add({{"a", "a", "", ""}, {"b", "b", "", ""}});
  ASSERT_TRUE(run("Update 电视直播源 Set 检测信息='超时' where ID=2").isOk());
  ASSERT_TRUE(run("Update 电视直播源 Set 检测信息=? where ID=1", {"有效 35MS 宽:1920 高:1080"}).isOk());
  EXPECT_EQ(utf8FromGbk(row(1)[4].asText()), "有效 35MS 宽:1920 高:1080");
  EXPECT_EQ(utf8FromGbk(row(2)[4].asText()), "超时");
  long long affected = -1;
  // An update that matches no row is a success with a count of 0, not an error.
  ASSERT_TRUE(run("Update 电视直播源 Set 检测信息='失效' where ID=99", {}, &affected).isOk());
  EXPECT_EQ(affected, 0);
}

TEST_F(Statements, DeleteAllKeepsTheCounter) {
  add({{"a", "a", "", ""}, {"b", "b", "", ""}, {"c", "c", "", ""}});
  long long affected = 0;
  ASSERT_TRUE(run("delete * from 电视直播源", {}, &affected).isOk());
  EXPECT_EQ(affected, 3);
  EXPECT_TRUE(ids().empty());
  // The table is empty, but the counter still stands at 3, so the next row gets ID 4 and old IDs
  // are not used again.
  add({{"d", "d", "", ""}});
  EXPECT_EQ(ids(), (std::vector<long long>{4}));
}

TEST_F(Statements, FailuresGiveMessagesAndChangeNothing) {
  add({{"a", "a", "", ""}});
  // One character over the limit of 255 that the end of this test confirms.
  const std::string tooLong(256, 'x');
  struct Case {
    const char* statement;
    std::vector<std::string> params;
  };
  // Covers too few and too many parameters, assignment to ID, unknown columns and tables, a text
  // that is no number compared with ID, and a text that is too long.
  const Case cases[] = {
      {"Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=1", {"only", "two"}},
      {"Update 电视直播源 Set 检测信息='x' where ID=?", {}},
      {"delete from 电视直播源 where ID = ?", {"1", "2"}},
      {"Update 电视直播源 Set ID=5 where ID=1", {}},
      {"Update 电视直播源 Set 不存在=1 where ID=1", {}},
      {"delete from 不存在的表", {}},
      {"delete from 电视直播源 where 不存在 = 1", {}},
      {"delete from 电视直播源 where ID = 'abc'", {}},
      {"Update 电视直播源 Set 检测信息=? where ID=1", {tooLong}},
      {"delete from 电视直播源 where id not in (select max(ID) from 电视直播源 group by 没有这列)", {}},
  };
  for (const Case& c : cases) {
    SqlStatus s = run(c.statement, c.params);
    EXPECT_FALSE(s.isOk()) << c.statement;
    EXPECT_FALSE(s.message().empty()) << c.statement;
  }
  // Checked once after all the cases, so a change made by any of the refused statements would show
  // here.
  EXPECT_EQ(ids(), (std::vector<long long>{1}));
  EXPECT_EQ(utf8FromGbk(row(1)[1].asText()), "a");
  EXPECT_EQ(row(1)[4].asText(), "");
  // 255 characters fit, counted as characters, not bytes.
  std::string fits;
  // In GBK this is 510 bytes, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 255; ++i) fits += "中";
  EXPECT_TRUE(run("Update 电视直播源 Set 检测信息=? where ID=1", {fits}).isOk());
}

TEST_F(Statements, NotInWithANullInTheSetMatchesNothing) {
  // Jet's three-valued logic: x NOT IN (..., NULL) is never true.
  add({{"a", "1", "", ""}, {"b", "2", "", ""}});
  // For ID 2 the comparison with 1 is false and the one with NULL is unknown, so NOT IN is unknown
  // and the row stays. The statement itself still succeeds.
  ASSERT_TRUE(run("delete from 电视直播源 where ID not in (1, NULL)").isOk());
  EXPECT_EQ(ids(), (std::vector<long long>{1, 2}));
  // ID 1 matches outright despite the NULL; ID 2 stays unknown and is kept.
  ASSERT_TRUE(run("delete from 电视直播源 where ID in (1, NULL)").isOk());
  EXPECT_EQ(ids(), (std::vector<long long>{2}));
}

}  // namespace
}  // namespace tivora::sql

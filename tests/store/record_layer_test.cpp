/*
 * Exercises a cursor and a connection that work on SQL text and records, over a table held in
 * memory. The fixture opens one connection on a fresh table for each test. Records go in through
 * AddNew, SetField and Update, and come back through a query read from its last record to its
 * first. Tests look at the table directly when they need to tell a saved row from a pending one.
 * Names, statements and texts are passed in GBK, so the UTF-8 literals are converted on the way in
 * and back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/gbk.h"
#include "store/db_connection.h"
#include "store/record_cursor.h"
#include "store/sql/memory_source.h"

namespace tivora {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }
std::string u(const std::string& gbk) { return utf8FromGbk(gbk); }

// The highest ID comes first, so walking from the last record to the first gives ascending IDs.
// The text is UTF-8 and has to go through g() before use.
const char* kList = "select * from 电视直播源 order by ID desc";

class RecordLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = std::make_unique<sql::MemorySource>();
    // The raw pointer is taken before the source moves into the connection, as the local pointer
    // is empty afterwards.
    table_ = source->addSourceTable();
    ASSERT_TRUE(connection_.OpenDataSource(std::move(source)));
  }

  // Appends one row per name through a single cursor. AddNew saves the record still pending, so
  // the one Update after the loop has only the last row left to save. A failed ASSERT leaves this
  // helper but not the test that called it.
  void append(const std::vector<std::string>& names) {
    RecordCursor rs;
    ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
    rs.MoveLast();
    for (const auto& n : names) {
      ASSERT_TRUE(rs.AddNew());
      ASSERT_TRUE(rs.SetField(g("节目名称"), g(n.c_str())));
      // The address takes the name without conversion. The tests pass ASCII names, which are the
      // same bytes in both encodings.
      ASSERT_TRUE(rs.SetField(g("直播地址"), "rtmp://" + n));
    }
    ASSERT_TRUE(rs.Update());
    rs.Close();
  }

  // Reads the IDs back with a new cursor. The count is taken first and bounds the loop, so an
  // empty table gives an empty list whatever MoveLast returns.
  std::vector<long long> readAscending() {
    std::vector<long long> out;
    RecordCursor rs;
    rs.Close();
    rs.Open(g(kList), connection_, true);
    const long long n = rs.RecordCount();
    rs.MoveLast();
    for (long long i = 0; i < n; ++i) {
      out.push_back(rs.GetField("ID").asInteger());
      rs.MovePrevious();
    }
    rs.Close();
    return out;
  }

  DbConnection connection_;
  // Points into the source that the connection took over, so use it only while that source is
  // open.
  sql::MemoryTable* table_ = nullptr;
};

TEST_F(RecordLayer, ReadingBackwardsFromTheLastGivesAscendingIds) {
  // IDs 1 to 4 are stored and 2 is deleted, so the query gives 4, 3, 1 and reading backwards gives
  // 1, 3, 4.
  append({"a", "b", "c", "d"});
  ASSERT_TRUE(connection_.Execute(g("DELETE FROM 电视直播源 WHERE ID = 2")));
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g(kList), connection_, true));
  EXPECT_EQ(rs.RecordCount(), 3);
  ASSERT_TRUE(rs.MoveLast());
  std::vector<std::pair<long long, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    seen.emplace_back(rs.GetField("ID").asInteger(), u(rs.GetField(g("节目名称")).asText()));
    // The third step also succeeds: it leaves the first record for the place before it. Only a
    // further step from there fails, as checked at the end.
    EXPECT_TRUE(rs.MovePrevious());
  }
  EXPECT_EQ(seen, (std::vector<std::pair<long long, std::string>>{{1, "a"}, {3, "c"}, {4, "d"}}));
  // Past the first record: empty values, read as "" and 0.
  FieldValue before = rs.GetField(g("节目名称"));
  EXPECT_TRUE(before.isEmpty());
  EXPECT_EQ(before.asText(), "");
  EXPECT_EQ(rs.GetField("ID").asInteger(), 0);
  EXPECT_FALSE(rs.LastErrorText().empty());
  EXPECT_FALSE(rs.MovePrevious());
}

TEST_F(RecordLayer, AppendingThroughOneCursor) {
  append({"x"});
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
  EXPECT_TRUE(rs.MoveLast());
  ASSERT_TRUE(rs.AddNew());
  EXPECT_EQ(rs.GetField("ID").asInteger(), 2);  // readable before the save
  EXPECT_TRUE(rs.GetField(g("检测信息")).isEmpty());
  ASSERT_TRUE(rs.SetField(g("节目名称"), g("湖南卫视")));
  ASSERT_TRUE(rs.SetField(g("检测信息"), g("有效")));
  // The table counts saved rows only, so the record begun above does not show yet.
  EXPECT_EQ(table_->liveRows(), 1u);  // still pending
  ASSERT_TRUE(rs.AddNew());           // saves the pending one first
  EXPECT_EQ(table_->liveRows(), 2u);
  // The field name is matched without regard to case.
  EXPECT_EQ(rs.GetField("id").asInteger(), 3);
  // A quote mark would end a literal in SQL pasted together as text; the value must come back
  // unchanged.
  ASSERT_TRUE(rs.SetField(g("节目名称"), "it's"));
  // The count takes in the pending record: one row from append(), one saved by the second AddNew
  // and one not yet saved.
  EXPECT_EQ(rs.RecordCount(), 3);
  ASSERT_TRUE(rs.Update());
  EXPECT_TRUE(rs.Update());  // nothing pending
  rs.Close();
  EXPECT_EQ(readAscending(), (std::vector<long long>{1, 2, 3}));
  RecordCursor check;
  ASSERT_TRUE(check.Open(g(kList), connection_, true));
  EXPECT_EQ(check.GetField(g("节目名称")).asText(), "it's");  // first record: highest ID
  EXPECT_TRUE(check.GetField(g("检测信息")).isEmpty());
  check.MoveLast();
  check.MovePrevious();
  EXPECT_EQ(u(check.GetField(g("节目名称")).asText()), "湖南卫视");
  EXPECT_EQ(u(check.GetField(g("检测信息")).asText()), "有效");
}

TEST_F(RecordLayer, EditingAStoredRecordThroughTheCursor) {
  append({"a", "b", "c"});
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
  ASSERT_TRUE(rs.MoveLast());
  ASSERT_TRUE(rs.MovePrevious());  // ID 2
  ASSERT_TRUE(rs.SetField(g("检测信息"), g("有效")));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(u(rs.GetField(g("检测信息")).asText()), "有效");
  // Another record, deleted behind the cursor's back: the save fails and the
  // record set shows the stored values again.
  ASSERT_TRUE(rs.MovePrevious());  // ID 1
  // The cursor still holds ID 1, so the edit below is accepted and only Update finds that the row
  // has gone.
  ASSERT_TRUE(connection_.Execute(g("DELETE FROM 电视直播源 WHERE ID = 1")));
  ASSERT_TRUE(rs.SetField(g("节目名称"), "changed"));
  EXPECT_FALSE(rs.Update());
  EXPECT_FALSE(rs.LastErrorText().empty());
  EXPECT_EQ(rs.GetField(g("节目名称")).asText(), "a");
  rs.Close();
  RecordCursor check;
  ASSERT_TRUE(check.Open(g("select * from 电视直播源 where ID = 2"), connection_, true));
  EXPECT_EQ(u(check.GetField(g("检测信息")).asText()), "有效");
  EXPECT_EQ(check.RecordCount(), 1);
}

TEST_F(RecordLayer, RecordSetOrderFollowsTheQuery) {
  // Names compare without regard to case. By name and then descending ID the order is a (3), B
  // (5), b (1), c (4), C (2), and the condition on 'c' finds both 4 and 2.
  append({"b", "C", "a", "c", "B"});
  struct Case {
    const char* query;
    std::vector<long long> ids;
  };
  const Case cases[] = {
      {"select * from 电视直播源 order by ID desc", {5, 4, 3, 2, 1}},
      {"select * from 电视直播源 order by ID", {1, 2, 3, 4, 5}},
      {"select * from 电视直播源", {1, 2, 3, 4, 5}},
      {"select * from 电视直播源 order by 节目名称, ID desc", {3, 5, 1, 4, 2}},
      {"select * from 电视直播源 where 节目名称 = 'c' order by ID desc", {4, 2}},
  };
  for (const Case& c : cases) {
    RecordCursor rs;
    ASSERT_TRUE(rs.Open(g(c.query), connection_, true)) << c.query;
    std::vector<long long> ids;
    for (; !rs.AtEnd(); rs.MoveNext()) ids.push_back(rs.GetField("ID").asInteger());
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(rs.FieldCount(), 5);
    EXPECT_EQ(u(rs.FieldName(1)), "节目名称");
    // Five fields have indexes 0 to 4, so 5 is the first one out of range and gives an empty name.
    EXPECT_EQ(rs.FieldName(5), "");
  }
}

TEST_F(RecordLayer, AppendToAnEmptyTable) {
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_FALSE(rs.MoveLast());  // no record: the caller goes on
  ASSERT_TRUE(rs.AddNew());
  EXPECT_EQ(rs.GetField("ID").asInteger(), 1);
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(table_->liveRows(), 1u);
}

TEST_F(RecordLayer, DeleteThroughARecordSet) {
  append({"a", "b"});
  RecordCursor rs;
  // Open reports false because a DELETE yields no records, yet the statement has run: only ID 2 is
  // left at the end.
  EXPECT_FALSE(rs.Open(g("DELETE FROM 电视直播源 WHERE ID = 1"), connection_, true));
  EXPECT_FALSE(rs.Update());
  rs.Close();
  EXPECT_FALSE(rs.IsOpen());
  EXPECT_EQ(rs.RecordCount(), 0);
  EXPECT_EQ(readAscending(), (std::vector<long long>{2}));
}

TEST_F(RecordLayer, FieldArgumentChecks) {
  append({"a"});
  struct Case {
    bool open;
    const char* name;
    const char* message;
  };
  // The last two cases fix the order of the checks. On a closed cursor an empty name is reported
  // as such, while a proper name gets the message about the missing record.
  const Case cases[] = {
      {true, "", "字段名为空"},
      {true, "没有这个字段", "找不到字段"},
      {false, "节目名称", "找不到记录"},
      {false, "", "字段名为空"},
  };
  for (const Case& c : cases) {
    RecordCursor rs;
    if (c.open) {
      ASSERT_TRUE(rs.Open(g(kList), connection_, true));
    }
    EXPECT_TRUE(rs.GetField(g(c.name)).isEmpty()) << c.name;
    EXPECT_EQ(u(rs.LastErrorText()), c.message) << c.name;
    // Writing must refuse the same names with the same messages as reading.
    EXPECT_FALSE(rs.SetField(g(c.name), "v")) << c.name;
    EXPECT_EQ(u(rs.LastErrorText()), c.message) << c.name;
  }
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g(kList), connection_, true));
  EXPECT_FALSE(rs.SetField("ID", "7"));  // AutoNumber
  EXPECT_EQ(u(rs.GetField(g("节目名称")).asText()), "a");
  // SetField has just failed on the AutoNumber field; the successful read after it clears that
  // error.
  EXPECT_TRUE(rs.LastErrorText().empty());
}

TEST_F(RecordLayer, OperationsOnClosedObjects) {
  RecordCursor rs;
  EXPECT_FALSE(rs.AddNew());
  EXPECT_FALSE(rs.Update());
  EXPECT_FALSE(rs.MoveLast());
  EXPECT_FALSE(rs.MovePrevious());
  EXPECT_EQ(rs.RecordCount(), 0);
  // An unknown table and text that is no statement both fail in Open, and the same cursor can
  // still be opened properly afterwards.
  EXPECT_FALSE(rs.Open(g("select * from 没有这个表"), connection_, true));
  EXPECT_FALSE(rs.Open(g("这不是语句"), connection_, true));

  append({"a"});
  ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
  ASSERT_TRUE(rs.MoveLast());
  // Makes sure the record was readable, so that the empty value after the close can only come from
  // the closed connection.
  ASSERT_FALSE(rs.GetField("ID").isEmpty());
  ASSERT_TRUE(connection_.Close());
  EXPECT_FALSE(rs.AddNew());  // the connection is gone
  EXPECT_TRUE(rs.GetField("ID").isEmpty());
  EXPECT_EQ(u(rs.LastErrorText()), "对象关闭时，不允许操作。");
  EXPECT_FALSE(connection_.Close());
  EXPECT_FALSE(connection_.LastErrorText().empty());
  EXPECT_FALSE(connection_.Execute(g("delete * from 电视直播源")));
  RecordCursor other;
  EXPECT_FALSE(other.Open(g(kList), connection_, true));

  // Opened again, the connection is a new one for the old record set too.
  auto source = std::make_unique<sql::MemorySource>();
  source->addSourceTable();
  ASSERT_TRUE(connection_.OpenDataSource(std::move(source)));
  // The cursor belongs to the earlier opening of the connection. It must not come alive again on
  // the new source, whose table is a different one.
  EXPECT_TRUE(rs.GetField("ID").isEmpty());
  EXPECT_EQ(u(rs.LastErrorText()), "对象关闭时，不允许操作。");
}

TEST_F(RecordLayer, ExecuteRecordsTheError) {
  append({"a"});
  long long affected = -1;
  // Three placeholders get one value. The count starts at -1 to show that a failed statement sets
  // it to 0 instead of leaving the old number.
  EXPECT_FALSE(connection_.Execute(g("Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=1"), {"x"},
                                   &affected));
  EXPECT_EQ(affected, 0);
  EXPECT_FALSE(connection_.LastErrorText().empty());
  EXPECT_TRUE(connection_.Execute(g("Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=1"),
                                  {"x", "y", "z"}, &affected));
  EXPECT_EQ(affected, 1);
  // The success clears the error of the failed statement before it.
  EXPECT_TRUE(connection_.LastErrorText().empty());
}

TEST_F(RecordLayer, TheRecordSetIsASnapshot) {
  append({"a", "b"});
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g(kList), connection_, true));
  ASSERT_TRUE(connection_.Execute(g("delete * from 电视直播源")));
  append({"c"});
  // The table now holds only c, but the cursor keeps the two records it read on opening and still
  // stands on the first, b.
  EXPECT_EQ(rs.RecordCount(), 2);
  EXPECT_EQ(u(rs.GetField(g("节目名称")).asText()), "b");
}

TEST_F(RecordLayer, UnsavedRecordIsDroppedOnCloseAndItsNumberNotReused) {
  {
    // The inner scope destroys the cursor without an Update, which drops the record. ID 1 is spent
    // all the same, so the next row gets 2.
    RecordCursor rs;
    ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
    ASSERT_TRUE(rs.AddNew());
    EXPECT_EQ(rs.GetField("ID").asInteger(), 1);
    rs.SetField(g("节目名称"), "lost");
  }
  EXPECT_EQ(table_->liveRows(), 0u);
  append({"kept"});
  EXPECT_EQ(readAscending(), (std::vector<long long>{2}));
}

TEST_F(RecordLayer, CursorsOnOneConnectionNeverShareANumber) {
  RecordCursor a, b;
  ASSERT_TRUE(a.Open(g("电视直播源"), connection_, false));
  ASSERT_TRUE(b.Open(g("电视直播源"), connection_, false));
  ASSERT_TRUE(a.AddNew());
  ASSERT_TRUE(b.AddNew());
  const long long ia = a.GetField("ID").asInteger(), ib = b.GetField("ID").asInteger();
  EXPECT_NE(ia, ib);
  // The saves run in the opposite order to the AddNew calls. Numbers are given out by AddNew, so a
  // keeps 1 and b keeps 2.
  ASSERT_TRUE(b.Update());
  ASSERT_TRUE(a.Update());
  append({"c"});
  EXPECT_EQ(readAscending(), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(ia, 1);
  EXPECT_EQ(ib, 2);
}

TEST_F(RecordLayer, ASaveThatFailsDropsOnlyThatRecord) {
  RecordCursor rs;
  ASSERT_TRUE(rs.Open(g("电视直播源"), connection_, false));
  ASSERT_TRUE(rs.AddNew());
  // The long value is refused when it is set. The record stays pending without it, and is saved
  // with the name alone.
  EXPECT_FALSE(rs.SetField(g("检测信息"), std::string(300, 'x')));  // longer than the column
  ASSERT_TRUE(rs.SetField(g("节目名称"), "ok"));
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(table_->liveRows(), 1u);
}

TEST_F(RecordLayer, JobsOnOneConnectionDoNotInterleave) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  // The counter goes up after the hold is taken and down before it is released at the end of the
  // pass. A value other than 0 on entry therefore means that the other thread was inside its job,
  // and the yield gives it a good chance to get there.
  auto job = [&] {
    for (int i = 0; i < 50; ++i) {
      ConnectionJob hold(connection_);
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      append({"j"});
      inside.fetch_sub(1);
    }
  };
  std::thread t1(job), t2(job);
  t1.join();
  t2.join();
  EXPECT_FALSE(overlapped);
  // Two threads append one row in each of 50 passes.
  EXPECT_EQ(table_->liveRows(), 100u);
}

}  // namespace
}  // namespace tivora

/*
 * Feeds SQL text to parseStatement and inspects the Statement it fills: its kind, parameter count,
 * table and condition tree. Unsupported or broken text must be refused with a message, and very
 * deep or very long conditions must be refused before they exhaust the stack. Apart from the test
 * of long chains, which also executes what was accepted, nothing here runs a statement.
 */
#include <gtest/gtest.h>

#include "common/gbk.h"
#include "store/sql/executor.h"
#include "store/sql/memory_source.h"
#include "store/sql/statement.h"

namespace tivora::sql {
namespace {

// A parse error is recorded as a test failure, but the statement is returned all the same, so
// callers must check its pointers before following them.
Statement parse(const char* utf8) {
  Statement st;
  SqlStatus s = parseStatement(gbkFromUtf8(utf8), &st);
  EXPECT_TRUE(s.isOk()) << utf8 << ": " << utf8FromGbk(s.message());
  return st;
}

TEST(Parser, AcceptsTheProgramsStatements) {
  struct Case {
    const char* text;
    Statement::Kind kind;
    // The number of ? marks in the text, wherever they stand: one in Set and one in where make 2.
    std::size_t parameters;
  };
  const Case cases[] = {
      {"select * from 电视直播源 order by ID desc", Statement::Kind::Select, 0},
      {"SELECT * FROM 电视直播源", Statement::Kind::Select, 0},
      {"DELETE FROM 电视直播源 WHERE ID = 17", Statement::Kind::Delete, 0},
      {"delete from 电视直播源 where 检测信息 = '失效'", Statement::Kind::Delete, 0},
      {"delete from 电视直播源 where 检测信息 = '超时'", Statement::Kind::Delete, 0},
      {"delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)",
       Statement::Kind::Delete, 0},
      {"delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 节目名称)",
       Statement::Kind::Delete, 0},
      {"delete * from 电视直播源", Statement::Kind::Delete, 0},
      {"Update 电视直播源 Set 检测信息='有效 120MS 宽:720 高:576' where ID=5", Statement::Kind::Update, 0},
      {"Update 电视直播源 Set 检测信息='超时' where ID=5", Statement::Kind::Update, 0},
      {"Update 电视直播源 Set 检测信息=? where ID=5", Statement::Kind::Update, 1},
      {"Update 电视直播源 Set 节目名称=?,直播地址=?,添加时间=? where ID=9", Statement::Kind::Update, 3},
      {"update [电视直播源] set [节目名称] = ? where [ID] = ? ;", Statement::Kind::Update, 2},
      {"delete from 电视直播源 where 检测信息 = ?", Statement::Kind::Delete, 1},
      {"select * from 电视直播源 where 检测信息 is null or (ID >= 3 and not ID in (1, 2))", Statement::Kind::Select,
       0},
  };
  for (const Case& c : cases) {
    Statement st = parse(c.text);
    EXPECT_EQ(st.kind, c.kind) << c.text;
    EXPECT_EQ(st.parameterCount, c.parameters) << c.text;
    // The name is stored without its brackets, so the bracketed form must give the same table.
    EXPECT_EQ(utf8FromGbk(st.table), "电视直播源") << c.text;
  }
}

TEST(Parser, ReadsTheDuplicateFilterSubquery) {
  Statement st = parse("delete from 电视直播源 where id not In (select max(ID) from 电视直播源 group by 直播地址)");
  ASSERT_TRUE(st.where);
  EXPECT_EQ(st.where->kind, Condition::Kind::InQuery);
  EXPECT_TRUE(st.where->negated);
  // Column names keep the case in which they were typed: "id" here, "ID" inside the subquery.
  // Matching them regardless of case is left to later steps.
  EXPECT_EQ(st.where->left.column, "id");
  ASSERT_TRUE(st.where->query);
  EXPECT_EQ(st.where->query->aggregate, SubQuery::Aggregate::Max);
  EXPECT_EQ(st.where->query->column, "ID");
  EXPECT_EQ(utf8FromGbk(st.where->query->groupBy), "直播地址");
}

TEST(Parser, TextsKeepQuotesAndChineseTrailBytes) {
  // 'It''s' holds one quote; "\x95\x5D" is a GBK character whose trail byte
  // is "]" and must not end a bracketed name or a text.
  const std::string text = "update t set a = 'It''s \x95\x5D' where [b\x95\x5D] = 1";
  Statement st;
  // The text is written in GBK bytes already, so it goes in without conversion.
  ASSERT_TRUE(parseStatement(text, &st).isOk());
  ASSERT_EQ(st.set.size(), 1u);
  EXPECT_EQ(st.set[0].value.literal.asText(), "It's \x95\x5D");
  EXPECT_EQ(st.where->left.column, "b\x95\x5D");
}

TEST(Parser, RejectsWhatItDoesNotSupportWithAMessage) {
  // Besides statements outside the grammar, this holds texts that break off early, an unclosed
  // quote and bracket, words after the end, a second statement, and a number of twenty digits that
  // does not fit a long long.
  const char* const bad[] = {
      "",
      "   ",
      "insert into 电视直播源 (节目名称) values ('a')",
      "drop table 电视直播源",
      "create table x (a int)",
      "select 节目名称 from 电视直播源",
      "select * from",
      "delete from 电视直播源 where",
      "delete from 电视直播源 where 检测信息 = '失效",
      "update 电视直播源 set where ID=1",
      "update 电视直播源 set a=1 where ID=1 extra",
      "delete from t where id in (select count(ID) from t)",
      "delete from t where id in (select max(ID) from t group by)",
      "select * from [unterminated",
      "select * from t where a = 99999999999999999999",
      "select * from t; select * from t",
      "select * from t where a = 1 # 2",
  };
  for (const char* text : bad) {
    Statement st;
    SqlStatus s = parseStatement(gbkFromUtf8(text), &st);
    EXPECT_FALSE(s.isOk()) << text;
    EXPECT_FALSE(s.message().empty()) << text;
  }
}

TEST(Parser, DeepNestingIsRefusedNotACrash) {
  std::string text = "select * from t where ";
  // The parentheses are never closed, so this is an error anyway; the point is that the parser
  // returns it instead of recursing 100,000 levels.
  for (int i = 0; i < 100000; ++i) text += "(";
  Statement st;
  EXPECT_FALSE(parseStatement(text, &st).isOk());
  std::string nots = "select * from t where ";
  // Unlike the parentheses, this chain is well formed, so only a limit on depth can refuse it.
  for (int i = 0; i < 100000; ++i) nots += "not ";
  EXPECT_FALSE(parseStatement(nots + "a = 1", &st).isOk());
}

TEST(Parser, LongChainsOfAndOrAreRefusedNotACrash) {
  // A chain builds a tree one level per link; 200,000 links overflowed the
  // stack when the statement ran.
  struct Case {
    const char* link;
    // Counts the links, not the comparisons: 1000 links join 1001 comparisons.
    int links;
    bool ok;
  };
  // 1000 links is the longest chain accepted and 1001 the shortest refused, so a change of the
  // parser's limit has to be matched here.
  for (const Case& c : {Case{" and ", 1000, true}, Case{" or ", 1000, true}, Case{" or ", 1001, false},
                        Case{" and ", 200000, false}}) {
    std::string text = "select * from 电视直播源 where ID = 1";
    for (int i = 0; i < c.links; ++i) text += std::string(c.link) + "ID = 1";
    Statement st;
    const SqlStatus s = parseStatement(gbkFromUtf8(text), &st);
    EXPECT_EQ(s.isOk(), c.ok) << c.link << c.links;
    if (!s.isOk()) {
      EXPECT_FALSE(s.message().empty());
      continue;
    }
    // Accepted chains must execute too, since a tree that parses may still be too deep for the
    // code that walks it.
    MemorySource source;
    source.addSourceTable();
    QueryResult result;
    EXPECT_TRUE(runStatement(source, st, {}, &result, nullptr).isOk());
  }
}

}  // namespace
}  // namespace tivora::sql

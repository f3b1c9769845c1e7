// Statements assembled at random from the language's own words, and raw
// bytes: every one either runs or fails with a message; none crashes.
#include <gtest/gtest.h>

#include <random>

#include "common/gbk.h"
#include "store/sql/executor.h"
#include "store/sql/memory_source.h"

namespace tivora::sql {
namespace {

TEST(Robustness, RandomStatementsRunOrFailWithAMessage) {
  const std::vector<std::string> words = {
      "select", "*", "from", "delete", "update", "set", "where", "order", "by", "desc", "asc", "group", "max", "min",
      "(", ")", ",", "=", "<>", "<", ">=", "not", "in", "is", "null", "and", "or", "?", "'x'", "'失效'", "''", "1",
      "-7", "99999999999999999999", "ID", "id", gbkFromUtf8("电视直播源"), gbkFromUtf8("节目名称"),
      gbkFromUtf8("直播地址"), gbkFromUtf8("检测信息"), "[ID]", "[", "]", "'", ";", ".", "\x81", "\xFE\x40",
  };
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    MemorySource source;
    MemoryTable* table = source.addSourceTable();
    long long id = 0;
    table->insert({FieldValue(), FieldValue::text("a"), FieldValue(), FieldValue::text("t"), FieldValue::text("x")},
                  &id);
    table->insert({FieldValue(), FieldValue(), FieldValue::text("b"), FieldValue(), FieldValue()}, &id);
    std::string text;
    // Half start like a real statement so that the parser gets deep.
    if (i % 2 == 0) text = (i % 4 == 0 ? "delete from " : "select * from ") + gbkFromUtf8("电视直播源") + " where ";
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) text += words[rng() % words.size()] + " ";
    Statement st;
    SqlStatus s = parseStatement(text, &st);
    if (s.isOk()) {
      std::vector<std::string> params(st.parameterCount, "1");
      QueryResult r;
      long long affected = 0;
      s = runStatement(source, st, params, &r, &affected);
    }
    if (!s.isOk()) {
      EXPECT_FALSE(s.message().empty()) << text;
    }
  }
}

TEST(Robustness, RawBytes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 5000; ++i) {
    std::string text(rng() % 64, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    Statement st;
    SqlStatus s = parseStatement(text, &st);
    if (!s.isOk()) {
      EXPECT_FALSE(s.message().empty());
    }
  }
}

}  // namespace
}  // namespace tivora::sql

// Statements built at random from the grammar, and raw bytes: every one
// either runs or fails with a message; none crashes.
#include <gtest/gtest.h>

#include <random>

#include "common/gbk.h"
#include "store/sql/executor.h"
#include "store/sql/memory_source.h"

namespace tivora::sql {
namespace {

// Builds statements from the grammar, now and then with a stray word.
class Generator {
 public:
  // A fixed seed makes a failing statement repeatable with the same build. The order in which the
  // operands of one + draw from rng_ is up to the compiler, so another compiler may produce other
  // statements.
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string statement() {
    std::string t;
    switch (pick(3)) {
      case 0:
        t = "select * from " + table();
        if (pick(2)) t += " where " + condition(0);
        if (pick(2)) t += " order by " + column() + (pick(2) ? " desc" : "");
        break;
      case 1:
        t = std::string("delete ") + (pick(2) ? "* " : "") + "from " + table();
        // pick(4) is nonzero three times out of four, so most deletes and updates carry a
        // condition.
        if (pick(4)) t += " where " + condition(0);
        break;
      default:
        t = "update " + table() + " set " + column() + " = " + operand();
        if (pick(2)) t += ", " + column() + " = " + operand();
        if (pick(4)) t += " where " + condition(0);
    }
    // One statement in ten gets a stray word at any byte offset, the end included because of the +
    // 1. It may land inside a two-byte GBK character.
    if (pick(10) == 0) t.insert(pick(static_cast<unsigned>(t.size()) + 1), " " + stray() + " ");
    return t;
  }

 private:
  // Gives 0 to n - 1; n must not be 0.
  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  std::string table() { return pick(10) ? gbkFromUtf8("电视直播源") : gbkFromUtf8("别的表"); }
  std::string column() {
    // Mixes both spellings of ID, a bracketed name and one the table does not have. The argument
    // of pick must follow the length of the list.
    static const char* const kColumns[] = {"ID", "id", "节目名称", "直播地址", "添加时间", "检测信息", "[检测信息]", "没有"};
    return gbkFromUtf8(kColumns[pick(8)]);
  }
  std::string operand() {
    switch (pick(6)) {
      case 0: return column();
      case 1: return gbkFromUtf8(pick(2) ? "'失效'" : "'it''s'");
      // Gives -1 to 3. The cast comes before the subtraction, because 0 - 1 in unsigned arithmetic
      // would wrap to a huge number.
      case 2: return std::to_string(static_cast<int>(pick(5)) - 1);
      case 3: return "?";
      case 4: return "null";
      default: return "'A'";
    }
  }
  std::string condition(int depth) {
    // Below depth 4 all seven forms can occur; from there on only the first three, which do not
    // recurse, so the text stays finite.
    const unsigned k = depth > 3 ? pick(3) : pick(7);
    switch (k) {
      case 0: return operand() + (pick(2) ? " = " : " <> ") + operand();
      case 1: return operand() + (pick(2) ? " is null" : " is not null");
      case 2: return operand() + (pick(2) ? " not" : "") + " in (" + operand() + ", " + operand() + ")";
      case 3:
        return operand() + (pick(2) ? " not" : "") + " In (select " + (pick(2) ? "max" : "min") + "(" + column() +
               ") from " + table() + (pick(2) ? " group by " + column() : "") + ")";
      case 4: return "not " + condition(depth + 1);
      case 5: return "(" + condition(depth + 1) + (pick(2) ? " and " : " or ") + condition(depth + 1) + ")";
      // Left without parentheses, so that mixed chains exercise the precedence of not, and, or.
      default: return condition(depth + 1) + " and " + condition(depth + 1);
    }
  }
  std::string stray() {
    static const char* const kStray[] = {"(", ")", ",", "'", "[", "select", "where", "\x81", ";"};
    return kStray[pick(9)];
  }

  std::mt19937 rng_;
};

TEST(Robustness, RandomStatementsRunOrFailWithAMessage) {
  Generator gen(12345);
  int ran = 0;
  for (int i = 0; i < 20000; ++i) {
    // Every round starts from a fresh table, since the statement before may have changed or
    // deleted the rows.
    MemorySource source;
    MemoryTable* table = source.addSourceTable();
    long long id = 0;
    table->insert({FieldValue(), FieldValue::text("a"), FieldValue(), FieldValue::text("t"), FieldValue::text("x")},
                  &id);
    table->insert({FieldValue(), FieldValue(), FieldValue::text("A"), FieldValue(), FieldValue::text("1")}, &id);
    const std::string text = gen.statement();
    Statement st;
    SqlStatus s = parseStatement(text, &st);
    if (s.isOk()) {
      // Exactly as many values as the statement asks for, so a wrong count is not what makes it
      // fail. Odd rounds bind a number, even rounds a text that is none.
      std::vector<std::string> params(st.parameterCount, i % 2 ? "1" : "x");
      QueryResult r;
      long long affected = 0;
      s = runStatement(source, st, params, &r, &affected);
      ran += s.isOk() ? 1 : 0;
    }
    // s holds the parser's status or, if that was fine, the executor's, so one check covers both.
    if (!s.isOk()) {
      EXPECT_FALSE(s.message().empty()) << text;
    }
  }
  EXPECT_GT(ran, 2000);  // the executor, not just the parser, was reached
}

TEST(Robustness, RawBytes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 5000; ++i) {
    std::string text(rng() % 64, '\0');
    // Each byte can take any value, zero included, and the length runs from 0 to 63.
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

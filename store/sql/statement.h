// The parsed form of the statements the program runs, and the parser.
//
// Supported (keywords in any letter case, names bare or in [brackets],
// texts in '...' or "..." with the quote doubled inside, "?" placeholders):
//   SELECT * FROM t [WHERE c] [ORDER BY col [ASC|DESC] {, ...}]
//   DELETE [*] FROM t [WHERE c]
//   UPDATE t SET col = value {, col = value} [WHERE c]
// where c is built from  a op b  (op: = <> < <= > >=),  a IS [NOT] NULL,
// a [NOT] IN (value, ...),  a [NOT] IN (SELECT MAX|MIN(col) FROM t
// [WHERE c] [GROUP BY col]),  NOT c,  c AND c,  c OR c  and parentheses;
// a value is a column, a text, a whole number, NULL or "?".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/field_value.h"
#include "store/sql/sql_status.h"

namespace tivora::sql {

struct Operand {
  enum class Kind { Column, Literal, Parameter };
  Kind kind = Kind::Literal;
  std::string column;     // Column: the name as written (GBK)
  FieldValue literal;     // Literal: text, integer or empty (NULL)
  std::size_t parameter = 0;  // Parameter: 0-based position among the "?"
};

struct SubQuery {
  enum class Aggregate { Max, Min };
  Aggregate aggregate = Aggregate::Max;
  std::string column;
  std::string table;
  std::unique_ptr<struct Condition> where;  // may be null
  std::string groupBy;                      // empty: one group
};

struct Condition {
  enum class Kind { Compare, IsNull, InList, InQuery, Not, And, Or };
  enum class Op { Eq, Ne, Lt, Le, Gt, Ge };
  Kind kind = Kind::Compare;
  Op op = Op::Eq;
  bool negated = false;            // IS NOT NULL, NOT IN
  Operand left, right;             // Compare: both; IsNull/In*: left
  std::vector<Operand> list;       // InList
  std::unique_ptr<SubQuery> query;  // InQuery
  std::unique_ptr<Condition> a, b;  // Not: a; And/Or: a, b
};

struct OrderKey {
  std::string column;
  bool descending = false;
};

struct Assignment {
  std::string column;
  Operand value;
};

struct Statement {
  enum class Kind { Select, Delete, Update };
  Kind kind = Kind::Select;
  std::string table;
  std::unique_ptr<Condition> where;  // may be null
  std::vector<OrderKey> orderBy;     // Select
  std::vector<Assignment> set;       // Update
  std::size_t parameterCount = 0;
};

// Parses one statement (a trailing ";" is allowed). A statement outside the
// supported forms is a failure naming what was not understood.
SqlStatus parseStatement(std::string_view gbkText, Statement* out);

}  // namespace tivora::sql

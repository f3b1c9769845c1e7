/*
 * Runs a parsed statement against a table in two stages. Binding turns names into column indexes,
 * parameters into constants and subqueries into finished value sets; then each scanned row is
 * tested with three-valued logic and kept when the condition is True. SELECT hands rows to a sink
 * or collects and sorts them, while DELETE and UPDATE first gather row handles and then change the
 * rows, so a scan never runs over its own changes. Callbacks report errors through a separate
 * failure status, because their return value can only stop the scan.
 */
#include "store/sql/executor.h"

#include <algorithm>
#include <unordered_set>

#include "common/gbk.h"
#include "common/text_rules.h"
#include "store/sql/case_fold.h"
#include "store/sql/column_rules.h"
#include "store/sql/flat_hash.h"

namespace tivora::sql {

namespace {

// The truth values of SQL: a comparison with NULL is Unknown, and negating Unknown leaves it
// Unknown, so neither a condition nor its NOT selects such a row.
enum class Tri { False, True, Unknown };

Tri notTri(Tri t) { return t == Tri::True ? Tri::False : t == Tri::False ? Tri::True : Tri::Unknown; }

bool isNumeric(const FieldValue& v) {
  const auto k = v.kind();
  return k == FieldValue::Kind::Integer || k == FieldValue::Kind::Real || k == FieldValue::Kind::Logical;
}

SqlStatus mismatch() { return failUtf8("标准表达式中数据类型不匹配。"); }

// The whole number a numeric value stands for, when it is one.
bool wholeNumber(const FieldValue& v, long long* out) {
  switch (v.kind()) {
    case FieldValue::Kind::Integer:
    case FieldValue::Kind::Logical: *out = v.asInteger(); return true;
    case FieldValue::Kind::Real: {
      const double d = v.asReal();
      // The range test comes first because casting a double outside long long is undefined, and
      // its negated form also rejects NaN. 3.0 passes as 3, while 2.5 does not.
      if (!(d > -9e18 && d < 9e18) || d != static_cast<double>(static_cast<long long>(d))) return false;
      *out = static_cast<long long>(d);
      return true;
    }
    default: return false;
  }
}

// Hash key of a non-empty value that is not a whole number: texts by their
// case fold (a fold that is all ASCII is kept as bytes, whichever way it was
// reached), other reals and bytes as they are.
// Writes the key into `key` (its buffer is reused).
void valueKeyInto(const FieldValue& v, std::string& key) {
  key.clear();
  switch (v.kind()) {
    case FieldValue::Kind::Text: {
      const std::string& t = *v.textPtr();
      // The leading letter keeps kinds apart and makes the key of an empty text "A", distinct from
      // the empty key of NULL. "Abc" and "ABC" both give "Aabc".
      key.push_back('A');
      bool ascii = true;
      for (char c : t) {
        if (static_cast<unsigned char>(c) >= 0x80) {
          ascii = false;
          break;
        }
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      }
      if (ascii) return;
      // The bytes gathered so far are dropped and the key is rebuilt from the full fold, since one
      // character outside ASCII changes the form of the whole key.
      const std::u16string f = foldedText(t);
      key.assign(1, 'A');
      for (char16_t c : f) {
        if (c >= 0x80) {
          key.assign(1, 'T');
          key.append(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(char16_t));
          return;
        }
        key.push_back(static_cast<char>(c));
      }
      return;
    }
    case FieldValue::Kind::Real: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "R%.17g", v.asReal());
      key = buf;
      return;
    }
    case FieldValue::Kind::Bytes: key = "B" + v.asText(); return;
    case FieldValue::Kind::Integer:
    case FieldValue::Kind::Logical: key = "N" + formatInteger(v.asInteger()); return;
    case FieldValue::Kind::Empty: return;
  }
}

std::string valueKey(const FieldValue& v) {
  std::string key;
  valueKeyInto(v, key);
  return key;
}

// Three-way comparison of two values; Unknown (returned as 2) with NULL.
// A text compared with a number must read as a number.
SqlStatus compareValues(const FieldValue& a, const FieldValue& b, int* out) {
  // Callers that need an order must test for NULL themselves, as 2 would otherwise read as
  // greater.
  if (a.isEmpty() || b.isEmpty()) {
    *out = 2;
    return {};
  }
  const bool an = isNumeric(a), bn = isNumeric(b);
  // Integers are compared without going through double, which cannot tell 9007199254740993 from
  // 9007199254740992.
  if (a.kind() == FieldValue::Kind::Integer && b.kind() == FieldValue::Kind::Integer) {
    const long long p = a.asInteger(), q = b.asInteger();
    *out = p < q ? -1 : p > q ? 1 : 0;
    return {};
  }
  // One numeric side makes the comparison numeric: the text "10" is greater than the number 9,
  // though as text it would come first. A text that is no number is an error, not an inequality.
  if (an || bn) {
    FieldValue x = a, y = b;
    if (!an && !(x.kind() == FieldValue::Kind::Text && parseNumber(*x.textPtr(), &x))) return mismatch();
    if (!bn && !(y.kind() == FieldValue::Kind::Text && parseNumber(*y.textPtr(), &y))) return mismatch();
    if (x.kind() == FieldValue::Kind::Real || y.kind() == FieldValue::Kind::Real) {
      const double p = x.asReal(), q = y.asReal();
      *out = p < q ? -1 : p > q ? 1 : 0;
    } else {
      const long long p = x.asInteger(), q = y.asInteger();
      *out = p < q ? -1 : p > q ? 1 : 0;
    }
    return {};
  }
  // The order is that of the folded UTF-16 units, not of a language's dictionary, so "B" comes
  // after "a".
  if (a.kind() == FieldValue::Kind::Text && b.kind() == FieldValue::Kind::Text) {
    const std::u16string p = foldedText(*a.textPtr()), q = foldedText(*b.textPtr());
    const int c = p.compare(q);
    *out = c < 0 ? -1 : c > 0 ? 1 : 0;
    return {};
  }
  // What remains has bytes on at least one side; both are compared through their text form.
  const std::string p = a.asText(), q = b.asText();
  const int c = p.compare(q);
  *out = c < 0 ? -1 : c > 0 ? 1 : 0;
  return {};
}

// Column names match without regard to case, and the first match wins. The search folds the names
// anew each time, which is acceptable because it runs while binding and not for each row.
SqlStatus findColumn(const TableAccess& table, const std::string& name, std::size_t* index) {
  const std::u16string want = foldedText(name);
  const auto& cols = table.columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (foldedText(cols[i].name) == want) {
      *index = i;
      return {};
    }
  }
  return SqlStatus::fail(gbkFromUtf8("找不到字段“") + name + gbkFromUtf8("”。"));
}

// An operand after binding: either an index into the row or a constant, so that testing a row
// needs no name lookup.
struct BoundOperand {
  bool isColumn = false;
  std::size_t column = 0;
  FieldValue constant;
  std::string constantKey;            // valueKey of a non-empty text constant
  std::u16string constantFold;        // fold of a text constant
  bool constantNumeric = false;

  // The result refers into the row or into this operand and lasts no longer than they do.
  const FieldValue& value(const std::vector<FieldValue>& row) const { return isColumn ? row[column] : constant; }
};

// One node of a bound condition. Compare and the tests use left and right or the sets, Not uses a
// alone, And and Or use both a and b. A list and a subquery end up in the same sets, so they are
// tested by the same code.
struct BoundCondition {
  Condition::Kind kind = Condition::Kind::Compare;
  Condition::Op op = Condition::Op::Eq;
  bool negated = false;
  BoundOperand left, right;
  // Whole numbers are kept apart from the string keys so that 3 and 3.0 are the same member
  // whatever kind they were stored as.
  IntegerSet numbers;                     // InList / InQuery: the whole numbers
  std::unordered_set<std::string> keys;   // and the other values
  bool setHasNull = false;
  std::unique_ptr<BoundCondition> a, b;
};

// Marks the columns a condition reads (of its own table: a subquery's
// columns were read when it was bound).
void markColumns(const BoundCondition* c, std::vector<bool>& used) {
  // Null ends the recursion and also stands for a statement without WHERE, which reads no column
  // for its condition.
  if (!c) return;
  if (c->left.isColumn) used[c->left.column] = true;
  if (c->right.isColumn) used[c->right.column] = true;
  markColumns(c->a.get(), used);
  markColumns(c->b.get(), used);
}

// Binds conditions to a table and tests rows against the result. It keeps references to the data
// source and the parameters, so both must outlive it. Subqueries are run during binding, which
// means testing a row never starts another scan.
class Binder {
 public:
  Binder(DataSource& source, const std::vector<std::string>& params) : source_(source), params_(params) {}

  SqlStatus operand(const TableAccess& table, const Operand& o, BoundOperand* out) {
    switch (o.kind) {
      case Operand::Kind::Column:
        out->isColumn = true;
        return findColumn(table, o.column, &out->column);
      case Operand::Kind::Literal: out->constant = o.literal; break;
      // A parameter arrives as text; against a numeric column compareValues reads it as a number
      // later. The index relies on the count check made in runStatement.
      case Operand::Kind::Parameter: out->constant = FieldValue::text(params_[o.parameter]); break;
    }
    // Folded once here, so that a scan comparing a column with this constant folds just the row's
    // side.
    if (const std::string* t = out->constant.textPtr()) out->constantFold = foldedText(*t);
    out->constantNumeric = isNumeric(out->constant);
    return {};
  }

  SqlStatus condition(TableAccess& table, const Condition& c, std::unique_ptr<BoundCondition>* out) {
    auto b = std::make_unique<BoundCondition>();
    b->kind = c.kind;
    b->op = c.op;
    b->negated = c.negated;
    switch (c.kind) {
      case Condition::Kind::Compare:
        TIVORA_SQL_TRY(operand(table, c.left, &b->left));
        TIVORA_SQL_TRY(operand(table, c.right, &b->right));
        break;
      case Condition::Kind::IsNull: TIVORA_SQL_TRY(operand(table, c.left, &b->left)); break;
      case Condition::Kind::InList:
        TIVORA_SQL_TRY(operand(table, c.left, &b->left));
        for (const Operand& o : c.list) {
          BoundOperand v;
          TIVORA_SQL_TRY(operand(table, o, &v));
          // The sets are built once, before any row is seen, so a member cannot depend on the row.
          if (v.isColumn) return failUtf8("不支持的 IN 列表：列表中只能是值。");
          addKey(*b, v.constant);
        }
        break;
      case Condition::Kind::InQuery:
        TIVORA_SQL_TRY(operand(table, c.left, &b->left));
        TIVORA_SQL_TRY(subQuery(*c.query, b.get()));
        break;
      case Condition::Kind::Not: TIVORA_SQL_TRY(condition(table, *c.a, &b->a)); break;
      case Condition::Kind::And:
      case Condition::Kind::Or:
        TIVORA_SQL_TRY(condition(table, *c.a, &b->a));
        TIVORA_SQL_TRY(condition(table, *c.b, &b->b));
        break;
    }
    *out = std::move(b);
    return {};
  }

 private:
  // Files a value the way evaluate looks it up: whole numbers in one set, everything else by key.
  // The two must stay in step or members would not be found. NULL matches nothing and is just
  // remembered.
  static void addKey(BoundCondition& b, const FieldValue& v) {
    long long n = 0;
    if (v.isEmpty()) b.setHasNull = true;
    else if (wholeNumber(v, &n)) b.numbers.insert(n);
    else b.keys.insert(valueKey(v));
  }

  // One pass over the subquery's table: the aggregate per group, kept in a
  // hash of the group's key.
  SqlStatus subQuery(const SubQuery& q, BoundCondition* b) {
    TableAccess* table = nullptr;
    TIVORA_SQL_TRY(source_.table(q.table, &table));
    std::size_t col = 0, group = 0;
    TIVORA_SQL_TRY(findColumn(*table, q.column, &col));
    const bool grouped = !q.groupBy.empty();
    if (grouped) TIVORA_SQL_TRY(findColumn(*table, q.groupBy, &group));
    std::unique_ptr<BoundCondition> where;
    // Bound against the subquery's own table, so its names cannot reach the outer row. A subquery
    // nested in this condition runs here, before the scan below starts.
    if (q.where) TIVORA_SQL_TRY(condition(*table, *q.where, &where));
    // Group numbers index best, so they must count up from 0 in the order the groups are added.
    KeyNumbering groups;
    std::vector<FieldValue> best;  // by group number
    const bool wantMax = q.aggregate == SubQuery::Aggregate::Max;
    SqlStatus failure;
    // A row's group is looked up while the next row is read: its slot in
    // the table is fetched from memory in the meantime.
    struct Pending {
      std::string key;
      std::uint64_t hash = 0;
      FieldValue value;
    } pending, next;
    bool havePending = false;
    // Applies one row to its group. It returns false when two values cannot be compared, with the
    // reason left in failure.
    auto settle = [&](Pending& p) {
      const auto [number, inserted] = groups.findOrAdd(p.key, p.hash);
      if (inserted) best.emplace_back();
      FieldValue& kept = best[number];
      // NULL does not take part in the aggregate, but the group has been added by now. Values 3,
      // NULL and 7 give a maximum of 7; a group of nothing but NULL stays NULL.
      if (p.value.isEmpty()) return true;
      if (kept.isEmpty()) {
        kept = std::move(p.value);
        return true;
      }
      int c = 0;
      failure = compareValues(p.value, kept, &c);
      if (!failure.isOk()) return false;
      // A tie keeps the earlier value.
      if (wantMax ? c > 0 : c < 0) kept = std::move(p.value);
      return true;
    };
    // Only the aggregated, grouping and filtering columns are read.
    std::vector<bool> wanted(table->columns().size(), false);
    wanted[col] = true;
    if (grouped) wanted[group] = true;
    markColumns(where.get(), wanted);
    SqlStatus scanned = table->scan([&](RowHandle, std::vector<FieldValue>& row) {
      if (where) {
        Tri t = evaluate(*where, row, &failure);
        if (!failure.isOk()) return false;
        if (t != Tri::True) return true;
      }
      // After the swap below this buffer holds an older row's key, so it is cleared before reuse.
      // Without GROUP BY the key stays empty and all rows fall into one group.
      next.key.clear();
      if (grouped && !row[group].isEmpty()) valueKeyInto(row[group], next.key);  // "" is the NULL group
      next.hash = KeyNumbering::hashOf(next.key);
      // The value is moved out last, since the condition and the group key may read the same
      // column.
      next.value = std::move(row[col]);
      groups.prefetch(next.hash);
      // The previous row is settled while this row's slot is being fetched; the swap then makes
      // this row the one that waits.
      if (havePending && !settle(pending)) return false;
      std::swap(pending, next);
      havePending = true;
      return true;
    });
    TIVORA_SQL_TRY(scanned);
    // A stop asked for by the callback is told apart from a normal end by this status.
    TIVORA_SQL_TRY(failure);
    // The last row read is still waiting when the scan ends and would be lost without this call.
    if (havePending && !settle(pending)) return failure;
    // A grouped query over no rows gives an empty set instead, so IN is False there and NOT IN is
    // True, rather than Unknown.
    if (!grouped && best.empty()) b->setHasNull = true;  // an aggregate over no rows is NULL
    for (const FieldValue& v : best) addKey(*b, v);
    return {};
  }

 public:
  // Tests one row. An Unknown result may mean NULL or a failed comparison, so callers look at
  // failure before they use the result.
  static Tri evaluate(const BoundCondition& c, const std::vector<FieldValue>& row, SqlStatus* failure) {
    switch (c.kind) {
      case Condition::Kind::Compare: {
        const FieldValue& x = c.left.value(row);
        const FieldValue& y = c.right.value(row);
        if (x.isEmpty() || y.isEmpty()) return Tri::Unknown;
        int cmp = 0;
        // The common case, a text column against a text constant, folds
        // only the row's side.
        if (!c.left.isColumn || !c.right.isColumn) {
          const BoundOperand& k = c.left.isColumn ? c.right : c.left;
          const FieldValue& colValue = c.left.isColumn ? x : y;
          if (k.constant.textPtr() && colValue.textPtr()) {
            // Here the column's value is always the left side of the compare, wherever it stood in
            // the statement.
            const int raw = foldedText(*colValue.textPtr()).compare(k.constantFold);
            cmp = raw < 0 ? -1 : raw > 0 ? 1 : 0;
            // Turns the result back when the constant stood on the left. For 'b' < Name with Name
            // 'a', the raw result -1 becomes 1, and Lt is rightly False.
            if (!c.left.isColumn) cmp = -cmp;
            return decide(c.op, cmp);
          }
        }
        *failure = compareValues(x, y, &cmp);
        if (!failure->isOk()) return Tri::Unknown;
        return decide(c.op, cmp);
      }
      case Condition::Kind::IsNull: {
        // IS NULL is never Unknown: comparing the test with the negation gives True or False for
        // every value.
        const bool isNull = c.left.value(row).isEmpty();
        return (isNull != c.negated) ? Tri::True : Tri::False;
      }
      case Condition::Kind::InList:
      case Condition::Kind::InQuery: {
        const FieldValue& x = c.left.value(row);
        Tri t;
        if (x.isEmpty()) t = Tri::Unknown;
        else if (long long n = 0; wholeNumber(x, &n) ? c.numbers.contains(n) : c.keys.count(valueKey(x)) > 0)
          t = Tri::True;
        else t = c.setHasNull ? Tri::Unknown : Tri::False;
        return c.negated ? notTri(t) : t;
      }
      case Condition::Kind::Not: return notTri(evaluate(*c.a, row, failure));
      case Condition::Kind::And: {
        const Tri p = evaluate(*c.a, row, failure);
        // False settles an And even when the other side is Unknown, and it spares testing the
        // right side.
        if (p == Tri::False) return Tri::False;
        const Tri q = evaluate(*c.b, row, failure);
        if (q == Tri::False) return Tri::False;
        return (p == Tri::True && q == Tri::True) ? Tri::True : Tri::Unknown;
      }
      case Condition::Kind::Or: {
        const Tri p = evaluate(*c.a, row, failure);
        // True settles an Or in the same way; False needs both sides to be False.
        if (p == Tri::True) return Tri::True;
        const Tri q = evaluate(*c.b, row, failure);
        if (q == Tri::True) return Tri::True;
        return (p == Tri::False && q == Tri::False) ? Tri::False : Tri::Unknown;
      }
    }
    return Tri::Unknown;
  }

 private:
  // Uses just the sign of cmp. NULL must have been ruled out before, because 2 would count as
  // greater.
  static Tri decide(Condition::Op op, int cmp) {
    bool r = false;
    switch (op) {
      case Condition::Op::Eq: r = cmp == 0; break;
      case Condition::Op::Ne: r = cmp != 0; break;
      case Condition::Op::Lt: r = cmp < 0; break;
      case Condition::Op::Le: r = cmp <= 0; break;
      case Condition::Op::Gt: r = cmp > 0; break;
      case Condition::Op::Ge: r = cmp >= 0; break;
    }
    return r ? Tri::True : Tri::False;
  }

  DataSource& source_;
  const std::vector<std::string>& params_;
};

// "ID = number" on the AutoNumber column: the row is found through the
// index instead of a scan.
bool idLookup(const TableAccess& table, const BoundCondition* where, long long* id) {
  // The equality must be the whole condition: under an And or Or the row found by ID would not be
  // the full answer.
  if (!where || where->kind != Condition::Kind::Compare || where->op != Condition::Op::Eq) return false;
  // The column may stand on either side. With two columns, k is a column too and the test below
  // turns the lookup down.
  const BoundOperand* col = where->left.isColumn ? &where->left : &where->right;
  const BoundOperand* k = where->left.isColumn ? &where->right : &where->left;
  if (!col->isColumn || k->isColumn || !table.columns()[col->column].autoNumber) return false;
  // A parameter is text, so "12" is read as a number here. "12.0" reads as a real and is left to
  // the scan, which compares it correctly.
  FieldValue n = k->constant;
  if (n.kind() == FieldValue::Kind::Text && !parseNumber(*n.textPtr(), &n)) return false;
  if (n.kind() != FieldValue::Kind::Integer) return false;
  *id = n.asInteger();
  return true;
}

// The rows a DELETE or UPDATE touches.
SqlStatus matchingRows(TableAccess& table, const BoundCondition* where, std::vector<RowHandle>* rows,
                       std::vector<std::vector<FieldValue>>* values) {
  long long id = 0;
  // The index gives just a handle, so a caller that also needs the row's values has to scan.
  if (!values && idLookup(table, where, &id)) {
    RowHandle h = 0;
    bool found = false;
    TIVORA_SQL_TRY(table.findById(id, &h, &found));
    // An ID that is not there is no error; the statement then touches no rows.
    if (found) rows->push_back(h);
    return {};
  }
  SqlStatus failure;
  // Without `values` only the columns of the condition are read.
  std::vector<bool> wanted(table.columns().size(), false);
  markColumns(where, wanted);
  TIVORA_SQL_TRY(table.scan(
      [&](RowHandle h, std::vector<FieldValue>& row) {
        if (where) {
          const Tri t = Binder::evaluate(*where, row, &failure);
          if (!failure.isOk()) return false;
          if (t != Tri::True) return true;
        }
        rows->push_back(h);
        // A copy, taken as the row was before any change. values stays parallel to rows, and
        // runUpdate relies on sharing the index.
        if (values) values->push_back(row);
        return true;
      },
      values ? nullptr : &wanted));
  return failure;
}

int orderCompare(const FieldValue& a, const FieldValue& b) {
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);  // NULL first
  int c = 0;
  // Sorting has no way to report an error, so values that cannot be compared, such as the text
  // "abc" and 5, are ordered by their text forms.
  if (!compareValues(a, b, &c).isOk()) {
    const std::string p = a.asText(), q = b.asText();
    c = p.compare(q);
  }
  return c;
}

// ORDER BY: a column index and whether it is descending, per key.
using OrderKeys = std::vector<std::pair<std::size_t, bool>>;

SqlStatus bindOrderKeys(const TableAccess& table, const std::vector<OrderKey>& orderBy, OrderKeys* out) {
  for (const OrderKey& k : orderBy) {
    std::size_t idx = 0;
    TIVORA_SQL_TRY(findColumn(table, k.column, &idx));
    // Appended in the order written, since an earlier key outweighs a later one.
    out->emplace_back(idx, k.descending);
  }
  return {};
}

std::vector<std::size_t> positions(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// Row positions 0..n-1, stably sorted by `less`. Rows usually come in the
// order of the key already (or its reverse), which costs one pass.
template <typename Less>
std::vector<std::size_t> sortedPositions(std::size_t n, Less less) {
  std::vector<std::size_t> order = positions(n);
  if (std::is_sorted(order.begin(), order.end(), less)) return order;
  std::reverse(order.begin(), order.end());
  if (std::is_sorted(order.begin(), order.end(), less)) return order;
  // The scan order is put back first, because stable_sort keeps ties in the order it is given.
  std::reverse(order.begin(), order.end());
  std::stable_sort(order.begin(), order.end(), less);
  return order;
}

// Positions of n rows in the order of `keys`; keyOf(row, k) is the row's
// value of the k-th key.
template <typename KeyOf>
std::vector<std::size_t> keyOrder(std::size_t n, const OrderKeys& keys, KeyOf keyOf) {
  return sortedPositions(n, [&](std::size_t x, std::size_t y) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const int c = orderCompare(keyOf(x, k), keyOf(y, k));
      // The first key that differs decides, and a descending key reverses the test. Equal rows
      // must give false both ways, as the sort algorithms require.
      if (c != 0) return keys[k].second ? c > 0 : c < 0;
    }
    return false;
  });
}

// The ORDER BY values of the rows handed to a sink, in the order they went.
// The common ORDER BY ID keeps plain integers (a fifth of the memory) while
// every value is one; any other key keeps its values.
class SunkKeys {
 public:
  // Starts with plain integers when there is exactly one key, and reserves room for the hinted row
  // count. The keys are held by reference and must outlive this object.
  SunkKeys(const OrderKeys& keys, std::size_t hint) : keys_(keys), integers_(keys.size() == 1) {
    if (integers_) integerKeys_.reserve(hint);
    else values_.reserve(hint * keys.size());
  }

  void add(const std::vector<FieldValue>& row) {
    // The first value that is not an integer, NULL included, ends the compact form. With 1 and 2
    // stored and NULL arriving, both are copied over before NULL is added, so positions still
    // match the rows. The change is never undone.
    if (integers_ && row[keys_[0].first].kind() != FieldValue::Kind::Integer) {
      integers_ = false;
      for (long long v : integerKeys_) values_.push_back(FieldValue::integer(v));
      // Swapping with an empty vector gives the memory back, which clear would not do.
      std::vector<long long>().swap(integerKeys_);
    }
    if (integers_) integerKeys_.push_back(row[keys_[0].first].asInteger());
    else
      for (const auto& key : keys_) values_.push_back(row[key.first]);
    ++rows_;
  }

  std::vector<std::size_t> order() const {
    if (integers_) {
      const bool desc = keys_[0].second;
      return sortedPositions(rows_, [&](std::size_t x, std::size_t y) {
        return desc ? integerKeys_[x] > integerKeys_[y] : integerKeys_[x] < integerKeys_[y];
      });
    }
    if (keys_.empty()) return positions(rows_);
    return keyOrder(rows_, keys_, [&](std::size_t row, std::size_t k) -> const FieldValue& {
      // The values lie row after row: with two keys, key 1 of row 3 is at 3 * 2 + 1 = 7.
      return values_[row * keys_.size() + k];
    });
  }

 private:
  const OrderKeys& keys_;
  bool integers_;
  std::vector<long long> integerKeys_;
  std::vector<FieldValue> values_;  // keys_.size() per row
  std::size_t rows_ = 0;
};

// With a sink only the sort keys stay here; the rows go on.
SqlStatus runSelect(TableAccess& table, const Statement& st, const BoundCondition* where, RowSink* sink,
                    QueryResult* result) {
  OrderKeys keys;
  TIVORA_SQL_TRY(bindOrderKeys(table, st.orderBy, &keys));
  QueryResult r;
  r.table = &table;
  const std::size_t hint = table.rowCountHint();
  if (sink) sink->expect(hint);
  // The hint is 0 without a sink, since the rows themselves then hold the sort values and nothing
  // is added here.
  SunkKeys sunk(keys, sink ? hint : 0);
  SqlStatus failure;
  TIVORA_SQL_TRY(table.scan([&](RowHandle h, std::vector<FieldValue>& row) {
    if (where) {
      const Tri t = Binder::evaluate(*where, row, &failure);
      if (!failure.isOk()) return false;
      if (t != Tri::True) return true;
    }
    if (sink) {
      // The keys are copied before the row is handed on, so the order does not depend on what the
      // sink does with it.
      sunk.add(row);
      sink->add(h, row);
    } else {
      r.rows.push_back(QueryRow{h, std::move(row)});
    }
    return true;
  }));
  TIVORA_SQL_TRY(failure);
  if (sink) {
    // The rows have gone to the sink in scan order, so the caller gets their positions in sorted
    // order instead of sorted rows.
    r.order = sunk.order();
  } else if (!keys.empty()) {
    const std::vector<std::size_t> order =
        keyOrder(r.rows.size(), keys, [&](std::size_t row, std::size_t k) -> const FieldValue& {
          return r.rows[row].values[keys[k].first];
        });
    std::vector<QueryRow> sorted;
    sorted.reserve(order.size());
    // Each position occurs once, so every row can be moved out rather than copied.
    for (std::size_t i : order) sorted.push_back(std::move(r.rows[i]));
    r.rows = std::move(sorted);
  }
  *result = std::move(r);
  return {};
}

// The end of a writing statement: what it changed is committed even when it
// stopped part way; the first failure is the result.
SqlStatus finishWrite(DataSource& source, long long done, SqlStatus s, long long* affected) {
  // The count is set even on failure and tells how many rows were really changed.
  if (affected) *affected = done;
  if (done > 0) {
    SqlStatus c = source.commit();
    // A commit error is reported when the writing itself went well; otherwise the earlier failure
    // stands.
    if (s.isOk()) s = c;
  }
  return s;
}

SqlStatus runDelete(DataSource& source, TableAccess& table, const BoundCondition* where, long long* affected) {
  std::vector<RowHandle> rows;
  TIVORA_SQL_TRY(matchingRows(table, where, &rows, nullptr));
  long long done = 0;
  SqlStatus s;
  for (RowHandle h : rows) {
    s = table.remove(h);
    // Stops at the first failure. If the third of five rows fails, the two removed rows are
    // committed and counted, and the failure is returned.
    if (!s.isOk()) break;
    ++done;
  }
  return finishWrite(source, done, s, affected);
}

struct UpdateTarget {
  std::size_t column;
  BoundOperand value;
};

// The SET list, checked against the columns; *perRow when a value is
// another column of the same row.
SqlStatus bindAssignments(TableAccess& table, Binder& binder, const std::vector<Assignment>& set,
                          std::vector<UpdateTarget>* targets, bool* perRow) {
  for (const Assignment& a : set) {
    UpdateTarget t;
    TIVORA_SQL_TRY(findColumn(table, a.column, &t.column));
    const ColumnInfo& col = table.columns()[t.column];
    if (col.autoNumber) return SqlStatus::fail(gbkFromUtf8("不能更新“") + col.name + gbkFromUtf8("”；字段不可更新。"));
    TIVORA_SQL_TRY(binder.operand(table, a.value, &t.value));
    // A constant is fitted once, before any row is touched, so one that does not fit changes
    // nothing. A column's value differs from row to row and is fitted in runUpdate.
    if (t.value.isColumn) *perRow = true;
    else TIVORA_SQL_TRY(fitToColumn(col, &t.value.constant));
    targets->push_back(std::move(t));
  }
  return {};
}

SqlStatus runUpdate(DataSource& source, TableAccess& table, Binder& binder, const Statement& st,
                    const BoundCondition* where, long long* affected) {
  std::vector<UpdateTarget> targets;
  bool perRow = false;
  TIVORA_SQL_TRY(bindAssignments(table, binder, st.set, &targets, &perRow));
  std::vector<RowHandle> rows;
  std::vector<std::vector<FieldValue>> values;
  // Full rows are kept just when a SET value reads a column; otherwise handles are enough and the
  // ID index can be used.
  TIVORA_SQL_TRY(matchingRows(table, where, &rows, perRow ? &values : nullptr));
  long long done = 0;
  SqlStatus s;
  for (std::size_t i = 0; i < rows.size() && s.isOk(); ++i) {
    std::vector<std::pair<std::size_t, FieldValue>> changes;
    for (const UpdateTarget& t : targets) {
      // Read from the row as it was before the update, so SET A = B, B = A on A 1 and B 2 gives A
      // 2 and B 1.
      FieldValue v = t.value.isColumn ? values[i][t.value.column] : t.value.constant;
      if (t.value.isColumn) s = fitToColumn(table.columns()[t.column], &v);
      if (!s.isOk()) break;
      changes.emplace_back(t.column, std::move(v));
    }
    // The changes go to the table together, after every value has fitted, so a value that does not
    // fit leaves its row unchanged.
    if (s.isOk()) s = table.update(rows[i], changes);
    if (s.isOk()) ++done;
  }
  return finishWrite(source, done, s, affected);
}

}  // namespace

SqlStatus runStatement(DataSource& source, const Statement& st, const std::vector<std::string>& params,
                       QueryResult* result, long long* affected, RowSink* sink) {
  // Zeroed first, so a statement that fails before writing, or a SELECT, reports no affected rows.
  if (affected) *affected = 0;
  if (params.size() != st.parameterCount)
    return SqlStatus::fail(gbkFromUtf8("参数个数不符：语句中有 ") + formatInteger(static_cast<long long>(st.parameterCount)) +
                           gbkFromUtf8(" 个“?”，给出了 ") + formatInteger(static_cast<long long>(params.size())) +
                           gbkFromUtf8(" 个值。"));
  TableAccess* table = nullptr;
  TIVORA_SQL_TRY(source.table(st.table, &table));
  Binder binder(source, params);
  std::unique_ptr<BoundCondition> where;
  // Subqueries run here, before a DELETE or UPDATE changes anything. A DELETE that keeps the
  // lowest ID of each group therefore decides on the table as it was at the start, even when both
  // read the same table.
  if (st.where) TIVORA_SQL_TRY(binder.condition(*table, *st.where, &where));
  switch (st.kind) {
    case Statement::Kind::Select: return runSelect(*table, st, where.get(), sink, result);
    case Statement::Kind::Delete: return runDelete(source, *table, where.get(), affected);
    case Statement::Kind::Update: return runUpdate(source, *table, binder, st, where.get(), affected);
  }
  return {};
}

}  // namespace tivora::sql

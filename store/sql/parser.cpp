// Recursive-descent parser for the statement forms in statement.h.
#include <cstdlib>
#include <utility>

#include "common/gbk.h"
#include "store/sql/statement.h"

namespace tivora::sql {

SqlStatus failUtf8(std::string_view utf8Message) { return SqlStatus::fail(gbkFromUtf8(utf8Message)); }
SqlStatus failUtf8(StoreErrorCode code, std::string_view utf8Message) {
  return SqlStatus::fail(code, gbkFromUtf8(utf8Message));
}

namespace {

// The offset is the token's start in the source text, used to quote the place of an error. The
// bracketed flag lets [ORDER] serve as a name where a bare ORDER is a keyword.
struct Token {
  enum class Kind { End, Name, Text, Number, Parameter, Symbol };
  Kind kind = Kind::End;
  std::string text;  // Name: the name; Text: the unquoted text; Number: digits; Symbol: the symbol
  bool bracketed = false;
  std::size_t offset = 0;
};

// Any byte from 0x80 up counts as part of a name, which lets GBK names stand without brackets.
bool isNameStart(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 0x80; }
bool isNamePart(unsigned char b) { return isNameStart(b) || (b >= '0' && b <= '9'); }

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Quotes up to twelve characters from the offset, stepping by whole GBK characters so that a
// double-byte one is not cut in half. An offset at the end of the text means that more input was
// expected, which gets its own message.
SqlStatus nearError(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return failUtf8("SQL 语句不完整。");
  std::size_t end = offset;
  for (int chars = 0; end < text.size() && chars < 12; ++chars) end += gbkCharLength(text, end);
  return SqlStatus::fail(gbkFromUtf8("SQL 语句语法错误，在“") + std::string(text.substr(offset, end - offset)) +
                         gbkFromUtf8("”附近。"));
}

// Splits the statement into tokens, dropping white space and removing quotes and brackets. The
// list is closed by an End token, which the parser relies on to look ahead without a bounds check.
SqlStatus tokenize(std::string_view s, std::vector<Token>* out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') {
      ++i;
      continue;
    }
    Token t;
    t.offset = i;
    if (b == '\'' || b == '"') {
      t.kind = Token::Kind::Text;
      const char q = s[i++];
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == q) {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's. The other
          // kind of quote needs no doubling.
          if (i + 1 < s.size() && s[i + 1] == q) {
            t.text.push_back(q);
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        const std::size_t n = gbkCharLength(s, i);
        t.text.append(s.substr(i, n));
        i += n;
      }
      if (!closed) return failUtf8("SQL 语句中的文本缺少结束引号。");
    } else if (b == '[') {
      t.kind = Token::Kind::Name;
      t.bracketed = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == ']') {
          ++i;
          closed = true;
          break;
        }
        // Steps by whole characters because the second byte of a GBK character can be 0x5D, the
        // code of "]", which would otherwise end the name too early.
        const std::size_t n = gbkCharLength(s, i);
        t.text.append(s.substr(i, n));
        i += n;
      }
      // Empty brackets are refused with the same message as unclosed ones.
      if (!closed || t.text.empty()) return failUtf8("SQL 语句中的名称缺少结束的“]”。");
    } else if (b >= '0' && b <= '9') {
      t.kind = Token::Kind::Number;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') t.text.push_back(s[i++]);
      // A number running straight into a name, such as 12abc, is an error quoted from its first
      // digit, not two tokens.
      if (i < s.size() && isNameStart(static_cast<unsigned char>(s[i]))) return nearError(s, t.offset);
    } else if (isNameStart(b)) {
      t.kind = Token::Kind::Name;
      while (i < s.size() && isNamePart(static_cast<unsigned char>(s[i]))) {
        // Takes the whole character at once: its second byte may be one that isNamePart rejects,
        // such as 0x5B, and the name would break in the middle.
        const std::size_t n = gbkCharLength(s, i);
        t.text.append(s.substr(i, n));
        i += n;
      }
    } else if (b == '?') {
      t.kind = Token::Kind::Parameter;
      ++i;
    } else {
      t.kind = Token::Kind::Symbol;
      // Two-character symbols are tried first, or "<=" would come out as "<" followed by "=". At
      // the last byte the substring is one character long and matches none of them.
      static const char* const kTwo[] = {"<>", "<=", ">=", "!="};
      bool two = false;
      for (const char* sym : kTwo) {
        if (s.substr(i, 2) == sym) {
          t.text = sym;
          i += 2;
          two = true;
          break;
        }
      }
      if (!two) {
        if (std::string_view("=<>(),*;-+.").find(static_cast<char>(b)) == std::string_view::npos)
          return nearError(s, i);
        t.text.assign(1, static_cast<char>(b));
        ++i;
      }
    }
    out->push_back(std::move(t));
  }
  Token end;
  end.offset = s.size();
  out->push_back(end);
  return {};
}

// Recursive descent over the token list with one token of lookahead. Precedence comes from the
// call chain: condition handles OR, conjunction AND, negation NOT, and predicate a single test or
// a parenthesised condition. So a OR b AND c becomes Or(a, And(b, c)). The accept methods advance
// only on a match, while the expect methods turn a mismatch into an error at the current token.
class Parser {
 public:
  // Keeps only a view of the text, so the caller's text must outlive the parser.
  Parser(std::string_view text, std::vector<Token> tokens) : text_(text), tokens_(std::move(tokens)) {}

  // Fills the statement as it goes, so after a failure it may be partly filled; parseStatement
  // therefore passes a local one.
  SqlStatus statement(Statement* st) {
    if (acceptKeyword("SELECT")) {
      st->kind = Statement::Kind::Select;
      TIVORA_SQL_TRY(expectSymbol("*"));
      TIVORA_SQL_TRY(expectKeyword("FROM"));
      TIVORA_SQL_TRY(name(&st->table));
      if (acceptKeyword("WHERE")) TIVORA_SQL_TRY(condition(&st->where));
      if (acceptKeyword("ORDER")) {
        TIVORA_SQL_TRY(expectKeyword("BY"));
        do {
          OrderKey k;
          TIVORA_SQL_TRY(name(&k.column));
          // ASC is consumed if present but changes nothing, as ascending is the default.
          if (acceptKeyword("DESC")) k.descending = true;
          else acceptKeyword("ASC");
          st->orderBy.push_back(std::move(k));
        } while (acceptSymbol(","));
      }
    } else if (acceptKeyword("DELETE")) {
      st->kind = Statement::Kind::Delete;
      acceptSymbol("*");
      TIVORA_SQL_TRY(expectKeyword("FROM"));
      TIVORA_SQL_TRY(name(&st->table));
      if (acceptKeyword("WHERE")) TIVORA_SQL_TRY(condition(&st->where));
    } else if (acceptKeyword("UPDATE")) {
      st->kind = Statement::Kind::Update;
      TIVORA_SQL_TRY(name(&st->table));
      TIVORA_SQL_TRY(expectKeyword("SET"));
      do {
        Assignment a;
        TIVORA_SQL_TRY(name(&a.column));
        TIVORA_SQL_TRY(expectSymbol("="));
        TIVORA_SQL_TRY(operand(&a.value));
        st->set.push_back(std::move(a));
      } while (acceptSymbol(","));
      if (acceptKeyword("WHERE")) TIVORA_SQL_TRY(condition(&st->where));
    } else if (peek().kind == Token::Kind::End) {
      return failUtf8("SQL 语句为空。");
    } else {
      return failUtf8("不支持的 SQL 语句：只能执行 SELECT、DELETE 和 UPDATE。");
    }
    // One semicolon may close the statement. Whatever follows it is an error, so two statements in
    // one text are refused.
    acceptSymbol(";");
    if (peek().kind != Token::Kind::End) return nearError(text_, peek().offset);
    st->parameterCount = parameters_;
    return {};
  }

 private:
  // The position cannot run past the list: each advance follows a check for some other token kind,
  // so End is never consumed.
  const Token& peek() const { return tokens_[pos_]; }
  bool isKeyword(const Token& t, std::string_view kw) const {
    return t.kind == Token::Kind::Name && !t.bracketed && equalsAsciiNoCase(t.text, kw);
  }
  bool acceptKeyword(std::string_view kw) {
    if (!isKeyword(peek(), kw)) return false;
    ++pos_;
    return true;
  }
  bool acceptSymbol(std::string_view sym) {
    if (peek().kind != Token::Kind::Symbol || peek().text != sym) return false;
    ++pos_;
    return true;
  }
  SqlStatus unexpected() const { return nearError(text_, peek().offset); }
  SqlStatus expectKeyword(std::string_view kw) { return acceptKeyword(kw) ? SqlStatus() : unexpected(); }
  SqlStatus expectSymbol(std::string_view sym) { return acceptSymbol(sym) ? SqlStatus() : unexpected(); }

  // These words cannot be bare names. A column called Max, for instance, has to be written [Max],
  // because isKeyword ignores bracketed tokens.
  bool isReserved(const Token& t) const {
    static const char* const kWords[] = {"SELECT", "FROM", "WHERE", "ORDER", "BY",  "GROUP", "DELETE", "UPDATE",
                                         "SET",    "AND",  "OR",    "NOT",   "IN",  "IS",    "NULL",   "ASC",
                                         "DESC",   "MAX",  "MIN"};
    for (const char* w : kWords)
      if (isKeyword(t, w)) return true;
    return false;
  }

  // A table or column name, optionally qualified as table.column (the
  // qualifier is dropped: every statement names one table).
  SqlStatus name(std::string* out) {
    if (peek().kind != Token::Kind::Name || isReserved(peek())) return unexpected();
    *out = tokens_[pos_++].text;
    if (acceptSymbol(".")) {
      if (peek().kind != Token::Kind::Name || isReserved(peek())) return unexpected();
      *out = tokens_[pos_++].text;
    }
    return {};
  }

  // Placeholders are numbered from 0 in the order they appear in the text, across SET, WHERE and
  // subqueries alike. In UPDATE t SET a = ? WHERE b = ?, the value for a is 0 and the one for b is
  // 1.
  SqlStatus operand(Operand* out) {
    const Token& t = peek();
    if (t.kind == Token::Kind::Parameter) {
      out->kind = Operand::Kind::Parameter;
      out->parameter = parameters_++;
      ++pos_;
      return {};
    }
    if (t.kind == Token::Kind::Text) {
      out->kind = Operand::Kind::Literal;
      out->literal = FieldValue::text(t.text);
      ++pos_;
      return {};
    }
    // Must come before the column case, where NULL would be refused as a reserved word.
    if (isKeyword(t, "NULL")) {
      out->kind = Operand::Kind::Literal;
      out->literal = FieldValue();
      ++pos_;
      return {};
    }
    // The tokenizer leaves a sign as its own symbol, so it is joined to the number here and "- 5"
    // with a space also works. A sign before anything but a number is an error.
    bool negative = false;
    if (t.kind == Token::Kind::Symbol && (t.text == "-" || t.text == "+")) {
      negative = t.text == "-";
      ++pos_;
      if (peek().kind != Token::Kind::Number) return unexpected();
    }
    if (peek().kind == Token::Kind::Number) {
      const std::string& digits = peek().text;
      // Eighteen digits always fit a signed 64-bit integer, whose largest value has nineteen, so
      // neither the conversion nor the negation can overflow. Leading zeros count towards the
      // limit.
      if (digits.size() > 18) return failUtf8("SQL 语句中的数字超出范围。");
      long long v = std::strtoll(digits.c_str(), nullptr, 10);
      out->kind = Operand::Kind::Literal;
      out->literal = FieldValue::integer(negative ? -v : v);
      ++pos_;
      return {};
    }
    out->kind = Operand::Kind::Column;
    return name(&out->column);
  }

  // A chain of AND or OR builds a tree one level deeper per link, and binding
  // and evaluating it recurse that deep: the links are counted so that a
  // statement of many thousand is refused rather than overflowing the stack.
  // The bound is far above any statement the program or a user writes.
  static constexpr int kMaxLinks = 1000;
  // The count runs over the whole statement, subqueries included, and is never reset. The 1000th
  // link passes and the 1001st fails.
  SqlStatus countLink() {
    return ++links_ > kMaxLinks ? failUtf8("SQL 语句的条件太多。") : SqlStatus();
  }

  // Chains lean to the left: a OR b OR c becomes Or(Or(a, b), c). The loop itself does not
  // recurse, but the resulting tree grows deeper with each link.
  SqlStatus condition(std::unique_ptr<Condition>* out) {
    std::unique_ptr<Condition> left;
    TIVORA_SQL_TRY(conjunction(&left));
    while (acceptKeyword("OR")) {
      TIVORA_SQL_TRY(countLink());
      std::unique_ptr<Condition> right;
      TIVORA_SQL_TRY(conjunction(&right));
      left = combine(Condition::Kind::Or, std::move(left), std::move(right));
    }
    *out = std::move(left);
    return {};
  }

  // Works like condition one level down, reading its parts through negation, so AND binds more
  // tightly than OR.
  SqlStatus conjunction(std::unique_ptr<Condition>* out) {
    std::unique_ptr<Condition> left;
    TIVORA_SQL_TRY(negation(&left));
    while (acceptKeyword("AND")) {
      TIVORA_SQL_TRY(countLink());
      std::unique_ptr<Condition> right;
      TIVORA_SQL_TRY(negation(&right));
      left = combine(Condition::Kind::And, std::move(left), std::move(right));
    }
    *out = std::move(left);
    return {};
  }

  static std::unique_ptr<Condition> combine(Condition::Kind kind, std::unique_ptr<Condition> a,
                                            std::unique_ptr<Condition> b) {
    auto c = std::make_unique<Condition>();
    c->kind = kind;
    c->a = std::move(a);
    c->b = std::move(b);
    return c;
  }

  // Each NOT and each open parenthesis passes through here again, which makes this the one place
  // to bound the parser's own recursion. The depth drops on the way out, so it measures nesting
  // and not length: conditions side by side do not add up. NOT takes in just the next predicate,
  // so NOT a = 1 AND b = 2 is And(Not(a = 1), b = 2).
  SqlStatus negation(std::unique_ptr<Condition>* out) {
    if (++depth_ > 200) return failUtf8("SQL 语句的条件嵌套太深。");
    SqlStatus s;
    if (acceptKeyword("NOT")) {
      auto c = std::make_unique<Condition>();
      c->kind = Condition::Kind::Not;
      s = negation(&c->a);
      *out = std::move(c);
    } else {
      s = predicate(out);
    }
    --depth_;
    return s;
  }

  // Parses one test: a parenthesised condition, or an operand followed by IS NULL, IN or a
  // comparison. The output is set for a test only once it is complete.
  SqlStatus predicate(std::unique_ptr<Condition>* out) {
    // "(" starts a nested condition unless it is an IN list, which only
    // follows an operand.
    if (acceptSymbol("(")) {
      TIVORA_SQL_TRY(condition(out));
      return expectSymbol(")");
    }
    auto c = std::make_unique<Condition>();
    TIVORA_SQL_TRY(operand(&c->left));
    if (acceptKeyword("IS")) {
      c->kind = Condition::Kind::IsNull;
      c->negated = acceptKeyword("NOT");
      TIVORA_SQL_TRY(expectKeyword("NULL"));
    } else if (isKeyword(peek(), "NOT") || isKeyword(peek(), "IN")) {
      c->negated = acceptKeyword("NOT");
      TIVORA_SQL_TRY(expectKeyword("IN"));
      TIVORA_SQL_TRY(expectSymbol("("));
      if (acceptKeyword("SELECT")) {
        c->kind = Condition::Kind::InQuery;
        c->query = std::make_unique<SubQuery>();
        TIVORA_SQL_TRY(subQuery(c->query.get()));
      } else {
        c->kind = Condition::Kind::InList;
        // At least one value is required: for an empty list the operand call meets ")" and fails.
        do {
          Operand o;
          TIVORA_SQL_TRY(operand(&o));
          c->list.push_back(std::move(o));
        } while (acceptSymbol(","));
      }
      TIVORA_SQL_TRY(expectSymbol(")"));
    } else {
      c->kind = Condition::Kind::Compare;
      // The order of the entries does not matter, because the tokenizer has already joined
      // two-character symbols and acceptSymbol compares the whole token. Both "<>" and "!=" mean
      // unequal.
      static const std::pair<const char*, Condition::Op> kOps[] = {
          {"=", Condition::Op::Eq}, {"<>", Condition::Op::Ne}, {"!=", Condition::Op::Ne}, {"<", Condition::Op::Lt},
          {"<=", Condition::Op::Le}, {">", Condition::Op::Gt}, {">=", Condition::Op::Ge}};
      bool found = false;
      for (const auto& [sym, op] : kOps) {
        if (acceptSymbol(sym)) {
          c->op = op;
          found = true;
          break;
        }
      }
      if (!found) return unexpected();
      TIVORA_SQL_TRY(operand(&c->right));
    }
    *out = std::move(c);
    return {};
  }

  // Reads from after SELECT up to, but not including, the closing parenthesis, which predicate
  // checks. The WHERE part goes back through condition and so shares the depth, link and
  // placeholder counters with the outer statement. GROUP BY takes a single column.
  SqlStatus subQuery(SubQuery* q) {
    if (acceptKeyword("MAX")) q->aggregate = SubQuery::Aggregate::Max;
    else if (acceptKeyword("MIN")) q->aggregate = SubQuery::Aggregate::Min;
    else return failUtf8("不支持的子查询：只能是 SELECT MAX(列) 或 SELECT MIN(列)。");
    TIVORA_SQL_TRY(expectSymbol("("));
    TIVORA_SQL_TRY(name(&q->column));
    TIVORA_SQL_TRY(expectSymbol(")"));
    TIVORA_SQL_TRY(expectKeyword("FROM"));
    TIVORA_SQL_TRY(name(&q->table));
    if (acceptKeyword("WHERE")) TIVORA_SQL_TRY(condition(&q->where));
    if (acceptKeyword("GROUP")) {
      TIVORA_SQL_TRY(expectKeyword("BY"));
      TIVORA_SQL_TRY(name(&q->groupBy));
    }
    return {};
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t parameters_ = 0;
  // Levels of negation open at the moment, whereas links_ is a running total.
  int depth_ = 0;
  int links_ = 0;
};

}  // namespace

// Parses into a local statement and moves it out at the end, so a failure leaves the caller's
// statement as it was.
SqlStatus parseStatement(std::string_view gbkText, Statement* out) {
  std::vector<Token> tokens;
  TIVORA_SQL_TRY(tokenize(gbkText, &tokens));
  Parser p(gbkText, std::move(tokens));
  Statement st;
  TIVORA_SQL_TRY(p.statement(&st));
  *out = std::move(st);
  return {};
}

}  // namespace tivora::sql

/*
 * Fits a value to a column's kind by rewriting it in place, and reads numbers out of texts for
 * that and for comparisons elsewhere. Numeric kinds are checked on a copy, so a value that fails
 * there stays as it was; a number meant for a text column is already text when the length check
 * runs.
 */
#include "store/sql/column_rules.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/gbk.h"

namespace tivora::sql {

bool parseNumber(std::string_view text, FieldValue* out) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // The copy ends in a zero for strtoll and strtod, and it lets out be the very value that owns
  // the text, as in fitToColumn.
  std::string s(text.substr(b, e - b));
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  std::size_t digits = 0, dots = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] >= '0' && s[k] <= '9') ++digits;
    else if (s[k] == '.' && dots == 0) ++dots;
    else return false;
  }
  if (digits == 0) return false;
  // Any 18 digits fit in a long long but 19 may not, so longer numbers become reals, as does a
  // text with a point, such as 12.0.
  if (dots == 0 && digits <= 18) {
    *out = FieldValue::integer(std::strtoll(s.c_str(), nullptr, 10));
  } else {
    *out = FieldValue::real(std::strtod(s.c_str(), nullptr));
  }
  return true;
}

SqlStatus fitToColumn(const ColumnInfo& column, FieldValue* value) {
  if (value->isEmpty()) return {};
  switch (column.kind) {
    case ColumnKind::Text:
    case ColumnKind::Memo: {
      if (value->kind() != FieldValue::Kind::Text) *value = FieldValue::text(value->asText());
      const std::string& t = *value->textPtr();
      // A GBK text has at least as many bytes as characters, so the costly conversion runs just
      // when the byte count exceeds the limit. A limit of 0 means none.
      if (column.maxChars > 0 && t.size() > column.maxChars && utf16FromGbk(t).size() > column.maxChars)
        return failUtf8(StoreErrorCode::Constraint, "字段太小，不能接受所要添加的数据的数量。请尝试插入或粘贴较少的数据。");
      return {};
    }
    case ColumnKind::Integer:
    case ColumnKind::Real:
    case ColumnKind::Logical: {
      FieldValue n = *value;
      if (n.kind() == FieldValue::Kind::Text && !parseNumber(*n.textPtr(), &n))
        return failUtf8(StoreErrorCode::Constraint, "数据类型不匹配。");
      if (n.kind() == FieldValue::Kind::Bytes) return failUtf8(StoreErrorCode::Constraint, "数据类型不匹配。");
      if (column.kind == ColumnKind::Integer) {
        const double d = n.asReal();
        // Tested before llround, whose result is unspecified for NaN or a value too large. Halves
        // round away from zero: 2.5 is stored as 3.
        if (n.kind() == FieldValue::Kind::Real && (std::isnan(d) || d < -2147483648.0 || d > 2147483647.0))
          return failUtf8(StoreErrorCode::Constraint, "数值超出字段的范围。");
        long long v = n.kind() == FieldValue::Kind::Real ? std::llround(d) : n.asInteger();
        if (v < -2147483648LL || v > 2147483647LL) return failUtf8(StoreErrorCode::Constraint, "数值超出字段的范围。");
        *value = FieldValue::integer(v);
      } else if (column.kind == ColumnKind::Real) {
        *value = FieldValue::real(n.asReal());
      } else {
        *value = FieldValue::logical(n.asReal() != 0.0);
      }
      return {};
    }
    case ColumnKind::Bytes:
      if (value->kind() == FieldValue::Kind::Text) {
        const std::string& t = *value->textPtr();
        *value = FieldValue::bytes(std::vector<std::uint8_t>(t.begin(), t.end()));
      } else if (value->kind() != FieldValue::Kind::Bytes) {
        return failUtf8(StoreErrorCode::Constraint, "数据类型不匹配。");
      }
      return {};
    case ColumnKind::Other:
      return failUtf8(StoreErrorCode::Constraint, "不支持写入这种类型的字段。");
  }
  return {};
}

}  // namespace tivora::sql

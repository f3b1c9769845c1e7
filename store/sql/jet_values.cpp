/*
 * Converts single field values between the storage engine's typed value and the record layer's
 * field value, in both directions. Reading dispatches on the type the engine value actually holds,
 * while writing dispatches on the column type. Text changes encoding on the way: UTF-16 on the
 * engine side, GBK on the other. The functions keep no state, and an empty value stays empty both
 * ways.
 */
#include "store/sql/jet_values.h"

#include <cmath>

#include "common/gbk.h"
#include "store/jet/text_codec.h"

namespace tivora::sql {

namespace {

// Bytes below 0x80 mean the same character in GBK and UTF-16, so pure ASCII text is widened byte
// by byte. The first high byte sends the whole string through the real converter instead.
std::u16string storedFromGbk(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return utf16FromGbk(s);
  return std::u16string(s.begin(), s.end());
}

}  // namespace

void appendGbkFromStoredText(const jet::Bytes& stored, std::string& out) {
  jet::visitTextRuns(
      stored.data(), stored.size(), [&](const std::uint8_t* p, std::size_t n) { appendGbkFromLatin1(p, n, out); },
      [&](const std::uint8_t* p, std::size_t n) { appendGbkFromUtf16Le(p, n, out); });
}

FieldValue fieldFromJet(jet::ColumnType type, jet::Value&& v) {
  return std::visit(
      [&](auto&& x) -> FieldValue {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, bool>) return FieldValue::logical(x);
        else if constexpr (std::is_same_v<T, std::int64_t>) return FieldValue::integer(x);
        else if constexpr (std::is_same_v<T, jet::Money>) return FieldValue::real(static_cast<double>(x.scaled) / 10000.0);
        else if constexpr (std::is_same_v<T, float>) return FieldValue::real(x);
        else if constexpr (std::is_same_v<T, double>) return FieldValue::real(x);
        else if constexpr (std::is_same_v<T, jet::DateTime>) return FieldValue::real(x.oleDays);
        else if constexpr (std::is_same_v<T, jet::Bytes>) return FieldValue::bytes(std::move(x));
        else if constexpr (std::is_same_v<T, std::u16string>) return FieldValue::text(gbkFromUtf16(x));
        else return FieldValue::text(jet::formatValue(type, jet::Value(x)));  // GUID, decimal: ASCII forms
      },
      std::move(v));
}

jet::Value jetFromField(jet::ColumnType type, const FieldValue& v) {
  if (v.isEmpty()) return {};
  switch (type) {
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: {
      if (const std::string* t = v.textPtr()) return storedFromGbk(*t);
      return storedFromGbk(v.asText());
    }
    case jet::ColumnType::Byte:
    case jet::ColumnType::Int16:
    case jet::ColumnType::Long: return static_cast<std::int64_t>(v.asInteger());
    case jet::ColumnType::Bool: return v.asInteger() != 0;
    case jet::ColumnType::Float: return static_cast<float>(v.asReal());
    case jet::ColumnType::Double: return v.asReal();
    case jet::ColumnType::DateTime: return jet::DateTime{v.asReal()};
    // Rounds rather than truncates, because the binary product can land just below the whole
    // number and a plain cast would then lose one ten-thousandth.
    case jet::ColumnType::Money: return jet::Money{static_cast<std::int64_t>(std::llround(v.asReal() * 10000.0))};
    case jet::ColumnType::Binary:
    case jet::ColumnType::Ole: {
      const std::string b = v.asText();
      return jet::Bytes(b.begin(), b.end());
    }
    // A column type without a case above yields an empty value, even when the field holds
    // something.
    default: return {};
  }
}

}  // namespace tivora::sql

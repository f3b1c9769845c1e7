// Column types and the values of one field.
//
// Fixed-size encodings (little-endian):
//   type            code  size  stored as
//   Bool            0x01  0     the row's null-mask bit (1 = true)
//   Byte            0x02  1     uint8
//   Int16           0x03  2     int16
//   Long            0x04  4     int32
//   Money           0x05  8     int64, units of 1/10000
//   Float           0x06  4     IEEE single
//   Double          0x07  8     IEEE double
//   DateTime        0x08  8     double, days since 1899-12-30 (fraction = time)
//   Guid            0x0F  16    raw bytes (first three groups little-endian)
//   Numeric         0x10  17    byte 0: sign (0x80 = negative); bytes 1..16:
//                               four LE uint32 words, most significant first;
//                               precision/scale come from the column
// Variable-size: Binary 0x09 (raw), Text 0x0A (see text_codec.h), and the
// long values OLE 0x0B / Memo 0x0C (12-byte header, see long_value.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "store/jet/status.h"

namespace tivora::jet {

enum class ColumnType : std::uint8_t {
  Bool = 0x01,
  Byte = 0x02,
  Int16 = 0x03,
  Long = 0x04,
  Money = 0x05,
  Float = 0x06,
  Double = 0x07,
  DateTime = 0x08,
  Binary = 0x09,
  Text = 0x0A,
  Ole = 0x0B,
  Memo = 0x0C,
  Guid = 0x0F,
  Numeric = 0x10,
};

bool isKnownColumnType(std::uint8_t code);
bool isLongValueType(ColumnType type);  // Memo, Ole
// Stored size of a fixed-size type (Bool 0); 0 for variable types.
std::size_t fixedSizeOf(ColumnType type);
const char* columnTypeName(ColumnType type);

struct Money {
  std::int64_t scaled = 0;  // value * 10000
  bool operator==(const Money&) const = default;
};
struct DateTime {
  double oleDays = 0.0;
  bool operator==(const DateTime&) const = default;
};
struct Guid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Guid&) const = default;
};
struct Decimal {
  bool negative = false;
  std::uint8_t scale = 0;
  // Magnitude as 4 uint32 words, least significant first.
  std::array<std::uint32_t, 4> words{};
  bool operator==(const Decimal&) const = default;
};
using Bytes = std::vector<std::uint8_t>;

// One field: monostate = NULL; int64_t for Byte, Int16 and Long; Bytes for
// Binary and Ole; std::u16string for Text and Memo.
using Value = std::variant<std::monostate, bool, std::int64_t, Money, float, double, DateTime, Guid, Decimal,
                           Bytes, std::u16string>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Decodes a fixed-size field. `size` must be fixedSizeOf(type) (else
// Corruption without a page; callers add it). Numeric needs `scale`.
Status decodeFixedValue(ColumnType type, const std::uint8_t* data, std::size_t size, std::uint8_t scale,
                        Value* out);
// Encodes a non-null fixed-size value into exactly fixedSizeOf(type) bytes
// at `out`. A value of the wrong alternative, or out of the type's range,
// is InvalidArgument.
Status encodeFixedValue(ColumnType type, const Value& value, std::uint8_t* out);

// Text form of a non-null value, as `tivora-cli db dump` prints it:
//   Bool "true"/"false"; integers in decimal; Money as a decimal with its
//   4 decimals ("12.3400", "-0.5000"); Float and
//   Double in the shortest form that reads back to the same value
//   ("0.1", "1e+20"); DateTime "YYYY-MM-DD HH:MM:SS"; Guid
//   "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case; Numeric as a
//   decimal with its scale's digits; Binary/OLE lowercase hex; Text/Memo UTF-8.
std::string formatValue(ColumnType type, const Value& value);

// "YYYY-MM-DD HH:MM:SS" for an OLE date, rounded to the nearest second.
std::string formatOleDate(double oleDays);

}  // namespace tivora::jet

/*
 * Converts single field values between stored bytes, the Value variant and printable text.
 * Decoding and encoding mirror each other for the fixed-size types and refuse Bool and the
 * variable-size ones, whose content does not live in a fixed-size field. Formatting dispatches on
 * the alternative the variant holds; Money and Decimal are both reduced to a digit string that
 * gets its decimal point in one shared helper. The functions keep no state between calls.
 */
#include "store/jet/column_value.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/gbk.h"
#include "store/jet/byte_io.h"

namespace tivora::jet {

// The codes have a gap: 0x0C and 0x0F are accepted, 0x0D and 0x0E are not.
bool isKnownColumnType(std::uint8_t code) {
  return (code >= 0x01 && code <= 0x0C) || code == 0x0F || code == 0x10;
}

bool isLongValueType(ColumnType type) { return type == ColumnType::Memo || type == ColumnType::Ole; }

// A result of 0 has two meanings, Bool or a variable-size type, so a caller that must tell them
// apart has to look at the type as well.
std::size_t fixedSizeOf(ColumnType type) {
  switch (type) {
    case ColumnType::Bool: return 0;
    case ColumnType::Byte: return 1;
    case ColumnType::Int16: return 2;
    case ColumnType::Long: return 4;
    case ColumnType::Money: return 8;
    case ColumnType::Float: return 4;
    case ColumnType::Double: return 8;
    case ColumnType::DateTime: return 8;
    case ColumnType::Guid: return 16;
    case ColumnType::Numeric: return 17;
    default: return 0;
  }
}

const char* columnTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::Bool: return "Bool";
    case ColumnType::Byte: return "Byte";
    case ColumnType::Int16: return "Int16";
    case ColumnType::Long: return "Long";
    case ColumnType::Money: return "Money";
    case ColumnType::Float: return "Float";
    case ColumnType::Double: return "Double";
    case ColumnType::DateTime: return "DateTime";
    case ColumnType::Binary: return "Binary";
    case ColumnType::Text: return "Text";
    case ColumnType::Ole: return "Ole";
    case ColumnType::Memo: return "Memo";
    case ColumnType::Guid: return "Guid";
    case ColumnType::Numeric: return "Numeric";
  }
  return "Unknown";
}

Status decodeFixedValue(ColumnType type, const std::uint8_t* p, std::size_t size, std::uint8_t scale, Value* out) {
  // The size is checked before any byte is read, so the reads below stay inside the field. Bool
  // needs its own test because its size of 0 would match an empty field.
  if (size != fixedSizeOf(type) || type == ColumnType::Bool) {
    return Status::corruption(0, std::string("bad field size for ") + columnTypeName(type));
  }
  switch (type) {
    case ColumnType::Byte: *out = static_cast<std::int64_t>(p[0]); break;
    // The step through int16_t extends the sign: the bytes FF FF give -1, not 65535. Long does the
    // same with 32 bits.
    case ColumnType::Int16: *out = static_cast<std::int64_t>(static_cast<std::int16_t>(getU16(p))); break;
    case ColumnType::Long: *out = static_cast<std::int64_t>(static_cast<std::int32_t>(getU32(p))); break;
    case ColumnType::Money: *out = Money{static_cast<std::int64_t>(getU64(p))}; break;
    case ColumnType::Float: *out = getF32(p); break;
    case ColumnType::Double: *out = getF64(p); break;
    case ColumnType::DateTime: *out = DateTime{getF64(p)}; break;
    case ColumnType::Guid: {
      Guid g;
      std::memcpy(g.bytes.data(), p, 16);
      *out = g;
      break;
    }
    case ColumnType::Numeric: {
      Decimal d;
      d.negative = (p[0] & 0x80) != 0;
      d.scale = scale;
      // The stored words run from most to least significant while Decimal keeps the least
      // significant first, so the word at p + 1 goes to words[3] and the one at p + 13 to
      // words[0].
      for (int w = 0; w < 4; ++w) d.words[3 - w] = getU32(p + 1 + 4 * w);
      *out = d;
      break;
    }
    // A variable-size type with a size of 0 passes the check above and ends here.
    default: return Status::corruption(0, "not a fixed-size type");
  }
  return Status::ok();
}

namespace {
template <class T>
const T* as(const Value& v) {
  return std::get_if<T>(&v);
}
}  // namespace

Status encodeFixedValue(ColumnType type, const Value& value, std::uint8_t* out) {
  auto bad = [&]() { return Status::invalidArgument(std::string("value does not fit a ") + columnTypeName(type) + " column"); };
  // Tests the alternative and the range together, so the narrowing casts below lose nothing: 256
  // for a Byte column is refused instead of being stored as 0.
  auto integer = [&](std::int64_t lo, std::int64_t hi, std::int64_t* v) {
    if (const auto* i = as<std::int64_t>(value)) {
      if (*i < lo || *i > hi) return false;
      *v = *i;
      return true;
    }
    return false;
  };
  std::int64_t i = 0;
  switch (type) {
    case ColumnType::Byte:
      if (!integer(0, 255, &i)) return bad();
      out[0] = static_cast<std::uint8_t>(i);
      return Status::ok();
    case ColumnType::Int16:
      if (!integer(-32768, 32767, &i)) return bad();
      // A negative value is stored as its two's complement, -1 as 0xFFFF, which decodeFixedValue
      // turns back into -1.
      putU16(out, static_cast<std::uint16_t>(i));
      return Status::ok();
    case ColumnType::Long:
      if (!integer(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &i)) return bad();
      putU32(out, static_cast<std::uint32_t>(i));
      return Status::ok();
    case ColumnType::Money:
      if (const auto* m = as<Money>(value)) {
        putU64(out, static_cast<std::uint64_t>(m->scaled));
        return Status::ok();
      }
      return bad();
    case ColumnType::Float:
      if (const auto* f = as<float>(value)) {
        putF32(out, *f);
        return Status::ok();
      }
      return bad();
    case ColumnType::Double:
      if (const auto* d = as<double>(value)) {
        putF64(out, *d);
        return Status::ok();
      }
      return bad();
    case ColumnType::DateTime:
      if (const auto* d = as<DateTime>(value)) {
        putF64(out, d->oleDays);
        return Status::ok();
      }
      return bad();
    case ColumnType::Guid:
      if (const auto* g = as<Guid>(value)) {
        std::memcpy(out, g->bytes.data(), 16);
        return Status::ok();
      }
      return bad();
    case ColumnType::Numeric:
      if (const auto* d = as<Decimal>(value)) {
        out[0] = d->negative ? 0x80 : 0x00;
        // The scale is not stored, since decoding takes it from the column. A magnitude of 150
        // with scale 2 reads back as 1.50 only through a column whose scale is 2.
        for (int w = 0; w < 4; ++w) putU32(out + 1 + 4 * w, d->words[3 - w]);
        return Status::ok();
      }
      return bad();
    default: return bad();
  }
}

std::string formatOleDate(double oleDays) {
  // Beyond year 1..9999 there is no calendar form; give the number.
  if (!std::isfinite(oleDays) || oleDays < -657434.0 || oleDays > 2958465.99999) {
    // The accepted range runs from 0100-01-01 to the end of 9999-12-31. Infinities and NaN also
    // end up here; 17 significant digits let a finite double read back unchanged.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", oleDays);
    return buf;
  }
  // The integer part counts days from 1899-12-30 and the fraction is the
  // time of day even for negative dates.
  double whole = std::trunc(oleDays);
  // Dropping the sign makes the time run forward from midnight: -1.25 is day -1 and a quarter of a
  // day, so 1899-12-29 06:00:00.
  double frac = std::fabs(oleDays - whole);
  auto days = static_cast<long long>(whole);
  auto secs = static_cast<long long>(std::llround(frac * 86400.0));
  if (secs >= 86400) {
    secs -= 86400;
    days += oleDays < 0 ? -1 : 1;
  }
  using namespace std::chrono;
  // Counting in sys_days leaves month lengths and leap years to the library; day 2 comes out as
  // 1900-01-01.
  const sys_days base = sys_days{year{1899} / December / 30} + std::chrono::days{days};
  const year_month_day ymd{base};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60,
                secs % 60);
  return buf;
}

namespace {

// Decimal digits of a magnitude held in 32-bit words (least significant first).
std::string magnitudeDigits(std::array<std::uint32_t, 4> words) {
  // Repeated long division by ten over the 128-bit magnitude, from the top word down, each pass
  // yielding the next digit from the right. The remainder stays below 10, so cur / 10 always fits
  // 32 bits. For 4294967296 (words[1] = 1) the first pass leaves 429496729 and the digit 6.
  std::string digits;
  auto zero = [&]() { return words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0; };
  // Without this the loop would not run and zero would print as an empty string.
  if (zero()) return "0";
  while (!zero()) {
    std::uint64_t rem = 0;
    for (int w = 3; w >= 0; --w) {
      std::uint64_t cur = (rem << 32) | words[w];
      words[w] = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  return std::string(digits.rbegin(), digits.rend());
}

std::string withScale(bool negative, const std::string& digits, unsigned scale) {
  std::string padded = digits;
  // Zeros are added in front until at least one digit stands before the point: "5" with scale 4
  // becomes "00005" and prints as 0.0005, while "123400" needs none and prints as 12.3400.
  if (padded.size() <= scale) padded = std::string(scale + 1 - padded.size(), '0') + padded;
  std::string out = negative ? "-" : "";
  out.append(padded, 0, padded.size() - scale);
  if (scale > 0) {
    out.push_back('.');
    out.append(padded, padded.size() - scale, scale);
  }
  return out;
}

template <class F>
std::string shortest(F v) {
  char buf[64];
  // to_chars writes no terminating zero, so the string is cut at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string formatValue(ColumnType type, const Value& value) {
  (void)type;
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(Money m) const {
      const bool neg = m.scaled < 0;
      // Negating in unsigned arithmetic also covers the lowest int64, whose magnitude
      // 9223372036854775808 has no signed form.
      const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(m.scaled) : static_cast<std::uint64_t>(m.scaled);
      return withScale(neg, std::to_string(mag), 4);
    }
    std::string operator()(float f) const { return shortest(f); }
    std::string operator()(double d) const { return shortest(d); }
    std::string operator()(DateTime d) const { return formatOleDate(d.oleDays); }
    std::string operator()(const Guid& g) const {
      const auto& b = g.bytes;
      char buf[64];
      // The first three groups are stored little-endian, so their bytes are printed in reverse: 33
      // 22 11 00 at the start gives 00112233. The last eight bytes print in stored order.
      std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                    b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
      return buf;
    }
    std::string operator()(const Decimal& d) const { return withScale(d.negative, magnitudeDigits(d.words), d.scale); }
    std::string operator()(const Bytes& b) const {
      static const char* hex = "0123456789abcdef";
      std::string s;
      s.reserve(b.size() * 2);
      for (std::uint8_t c : b) {
        s.push_back(hex[c >> 4]);
        s.push_back(hex[c & 15]);
      }
      return s;
    }
    std::string operator()(const std::u16string& t) const { return utf8FromUtf16(t); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace tivora::jet

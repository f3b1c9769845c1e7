// The value of one field as a record set hands it out.
//
// A small value type (copy freely, no sharing): empty (no value or NULL),
// text (working text, GBK bytes), integer, real number, logical or bytes.
// Dates are carried as real numbers (days since 1899-12-30, as the file
// stores them). Header-only so that the statement engine below the record
// layer can use the same type without a link dependency.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/text_rules.h"

namespace tivora {

class FieldValue {
 public:
  enum class Kind { Empty, Text, Integer, Real, Logical, Bytes };

  FieldValue() = default;
  static FieldValue text(std::string gbk) { return FieldValue(Data(std::in_place_index<1>, std::move(gbk))); }
  static FieldValue integer(long long v) { return FieldValue(Data(std::in_place_index<2>, v)); }
  static FieldValue real(double v) { return FieldValue(Data(std::in_place_index<3>, v)); }
  static FieldValue logical(bool v) { return FieldValue(Data(std::in_place_index<4>, v)); }
  static FieldValue bytes(std::vector<std::uint8_t> v) {
    return FieldValue(Data(std::in_place_index<5>, std::move(v)));
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isEmpty() const { return data_.index() == 0; }

  // Read as text: empty gives "", a number its decimal text, a logical
  // "True"/"False", bytes as they are.
  std::string asText() const& {
    switch (kind()) {
      case Kind::Empty: return {};
      case Kind::Text: return std::get<1>(data_);
      case Kind::Integer: return formatInteger(std::get<2>(data_));
      case Kind::Real: return formatSeconds(std::get<3>(data_));
      case Kind::Logical: return std::get<4>(data_) ? "True" : "False";
      case Kind::Bytes: {
        const auto& b = std::get<5>(data_);
        return std::string(b.begin(), b.end());
      }
    }
    return {};
  }

  // The same from a value about to go away: a text is moved out, not copied.
  std::string asText() && {
    if (kind() == Kind::Text) return std::move(std::get<1>(data_));
    return static_cast<const FieldValue&>(*this).asText();
  }

  // Read as a whole number: empty gives 0, a real number is truncated, a
  // text gives the whole decimal number it begins with (0 when none).
  long long asInteger() const {
    switch (kind()) {
      case Kind::Integer: return std::get<2>(data_);
      case Kind::Real: {
        const double d = std::get<3>(data_);
        if (!(d == d)) return 0;
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return static_cast<long long>(d);
      }
      case Kind::Logical: return std::get<4>(data_) ? -1 : 0;  // Jet's True is -1
      case Kind::Text: return leadingNumber(std::get<1>(data_));
      default: return 0;
    }
  }

  // Read as a real number: empty gives 0.
  double asReal() const {
    if (kind() == Kind::Real) return std::get<3>(data_);
    return static_cast<double>(asInteger());
  }

  // The text held, or nullptr when the value is not text. No copy.
  const std::string* textPtr() const { return std::get_if<1>(&data_); }
  // The same, to change the text in place (keeps the buffer's capacity).
  std::string* mutableText() { return std::get_if<1>(&data_); }

  friend bool operator==(const FieldValue&, const FieldValue&) = default;

 private:
  using Data = std::variant<std::monostate, std::string, long long, double, bool, std::vector<std::uint8_t>>;
  explicit FieldValue(Data d) : data_(std::move(d)) {}
  Data data_;
};

}  // namespace tivora

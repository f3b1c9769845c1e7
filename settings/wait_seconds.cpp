/*
 * Converts waits between milliseconds and the decimal seconds shown in an edit box, using integer
 * arithmetic only, so a non-negative value up to INT_MAX survives the round trip exactly.
 */
#include "settings/wait_seconds.h"

#include <climits>

namespace tivora {

std::string waitSecondsText(long long ms) {
  std::string text;
  unsigned long long magnitude = static_cast<unsigned long long>(ms);
  if (ms < 0) {
    text.push_back('-');
    // Negating as unsigned is defined even for the smallest long long, whose positive counterpart
    // does not fit the signed type.
    magnitude = 0ULL - magnitude;
  }
  text += std::to_string(magnitude / 1000);
  // Adding 1000 and cutting the first digit keeps leading zeros: 1050 gives "050", then "05", so
  // the text is "1.05".
  std::string fraction = std::to_string(magnitude % 1000 + 1000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::optional<long long> waitMsFromSecondsText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);

  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // "5." and ".5" are accepted, a lone point is not. A second point lands in the fraction and
  // fails the digit test.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole) {
    if (!isDigit(c)) return std::nullopt;
  }
  for (char c : fraction) {
    if (!isDigit(c)) return std::nullopt;
  }

  constexpr long long kLimit = INT_MAX;
  long long ms = 0;
  for (char c : whole) {
    ms = ms * 10 + (c - '0');
    // Checking after each digit keeps the multiplications from overflowing.
    if (ms > kLimit) return std::nullopt;
  }
  ms *= 1000;
  for (std::size_t i = 0, scale = 100; i < fraction.size() && i < 3; ++i, scale /= 10) {
    ms += static_cast<long long>(fraction[i] - '0') * static_cast<long long>(scale);
  }
  // The fourth decimal rounds: "1.2345" gives 1235.
  if (fraction.size() > 3 && fraction[3] >= '5') ++ms;
  if (ms > kLimit) return std::nullopt;
  return ms;
}

}  // namespace tivora

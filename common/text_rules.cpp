/*
 * Formats and reads numbers and compares working text by the rules the program shares. The search
 * walks both texts one GBK character at a time, so bytes are compared only where characters line
 * up. The mark for unsaved verdicts is built in one place and stripped by comparing with that same
 * string.
 */
#include "common/text_rules.h"

#include <climits>
#include <cstdio>

#include "common/gbk.h"

namespace tivora {

std::string formatInteger(long long value) { return std::to_string(value); }

// 12.50 becomes "12.5" and 3.0 becomes "3"; very large or small values come out with an exponent.
// 64 bytes hold the longest result.
std::string formatSeconds(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.13g", seconds);
  return buffer;
}

long long leadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  unsigned long long magnitude = 0;
  // The negative limit is one higher because LLONG_MIN lies one further from zero than LLONG_MAX.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1
                                            : static_cast<unsigned long long>(LLONG_MAX);
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tested before multiplying, so the next step cannot pass the limit. For a positive number,
    // 922337203685477580 followed by 7 still fits exactly; followed by 8 it saturates, and the
    // remaining digits are ignored.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // The magnitude of LLONG_MIN does not fit a long long, so it cannot be converted first and
    // negated afterwards.
    return magnitude == static_cast<unsigned long long>(LLONG_MAX) + 1
               ? LLONG_MIN
               : -static_cast<long long>(magnitude);
  }
  return static_cast<long long>(magnitude);
}

namespace {
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether needle matches haystack at haystack position `at` (a character boundary).
bool matchesAt(std::string_view haystack, std::size_t at, std::string_view needle) {
  std::size_t h = at, n = 0;
  while (n < needle.size()) {
    if (h >= haystack.size()) return false;
    const std::size_t hl = gbkCharLength(haystack, h);
    const std::size_t nl = gbkCharLength(needle, n);
    // A single-byte character never equals a double-byte one; past this check both steps are
    // equally long.
    if (hl != nl) return false;
    if (hl == 1) {
      if (foldAscii(haystack[h]) != foldAscii(needle[n])) return false;
    } else if (haystack.substr(h, 2) != needle.substr(n, 2)) {
      return false;
    }
    h += hl;
    n += nl;
  }
  return true;
}
}  // namespace

bool containsIgnoreCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // Advancing by whole characters keeps a trail byte that looks like an ASCII letter from starting
  // a match.
  for (std::size_t i = 0; i < haystack.size(); i += gbkCharLength(haystack, i)) {
    if (matchesAt(haystack, i, needle)) return true;
  }
  return false;
}

const std::string& unsavedVerdictMark() {
  static const std::string k = gbkFromUtf8("（未保存）");
  return k;
}

// Removes one mark at most; the result still points into the caller's text.
std::string_view withoutUnsavedMark(std::string_view verdict) {
  const std::string& mark = unsavedVerdictMark();
  if (verdict.size() >= mark.size() && verdict.substr(verdict.size() - mark.size()) == mark) {
    verdict.remove_suffix(mark.size());
  }
  return verdict;
}

}  // namespace tivora

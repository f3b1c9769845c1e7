// The program's small rules for numbers and comparisons in working text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tivora {

// Whole numbers in plain decimal.
std::string formatInteger(long long value);

// Real numbers such as elapsed seconds: at most 13 significant digits, no
// trailing zeros, no decimal point when whole ("%.13g").
std::string formatSeconds(double seconds);

// The whole decimal number a text begins with (an optional sign may lead),
// 0 when it begins with none. Digits after a decimal point are dropped.
// Saturates at the limits of long long instead of overflowing.
long long leadingNumber(std::string_view text);

// Text equality is byte for byte; letter case counts.
inline bool textEquals(std::string_view a, std::string_view b) { return a == b; }

// Whether `haystack` contains `needle`, ignoring the case of ASCII letters.
// Works on whole GBK characters: a match starts only at a character boundary
// and the trail byte of a double-byte character is never case-folded.
// An empty needle is contained in every text.
bool containsIgnoreCase(std::string_view haystack, std::string_view needle);

// What the grid shows after a verdict the store refused: "（未保存）". It is
// never stored or exported.
const std::string& unsavedVerdictMark();
// A grid verdict without that mark: the verdict the check gave.
std::string_view withoutUnsavedMark(std::string_view verdict);

}  // namespace tivora

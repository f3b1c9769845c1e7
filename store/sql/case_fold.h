// Letter-case folding for text comparisons in statements: Unicode simple
// case folding for Basic Latin, Latin-1, Latin Extended-A, Greek, Cyrillic,
// Roman numerals, circled and fullwidth letters (the cased letters GBK can
// hold). CJK has no case. Thread-safe, no state.
#pragma once

#include <string>
#include <string_view>

namespace tivora::sql {

// The simple case fold of one UTF-16 code unit (itself when uncased).
char16_t foldCase(char16_t c);

// The folded UTF-16 form of a GBK text: two texts compare equal ignoring
// case exactly when their folded forms are equal.
std::u16string foldedText(std::string_view gbk);

}  // namespace tivora::sql

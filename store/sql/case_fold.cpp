/*
 * Folds one UTF-16 unit by testing code ranges from low to high, and folds a whole text unit by
 * unit. A GBK text whose bytes are all below 0x80 is widened directly; any other is converted to
 * UTF-16 first, because the range tests work on UTF-16 units, not on GBK bytes.
 */
#include "store/sql/case_fold.h"

#include "common/gbk.h"

namespace tivora::sql {

namespace {
// Upper case at even code points, lower case right after.
bool evenUpper(char16_t c, char16_t first, char16_t last) { return c >= first && c <= last && (c % 2 == 0); }
// The mirror case, for runs whose capitals sit at odd code points: 0x139 folds to 0x13A.
bool oddUpper(char16_t c, char16_t first, char16_t last) { return c >= first && c <= last && (c % 2 == 1); }
}  // namespace

char16_t foldCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c < 0x100) {
    if (c == 0xB5) return 0x3BC;  // micro sign folds to Greek mu
    // 0xD7 is the multiplication sign, which sits among the capitals but has no case.
    if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    return c;
  }
  if (c < 0x180) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;  // no simple fold
    // The small form of this letter lies back in Latin-1, so the add-one rule below would miss it.
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return u's';
    if (evenUpper(c, 0x100, 0x137) || oddUpper(c, 0x139, 0x148) || evenUpper(c, 0x14A, 0x177) ||
        oddUpper(c, 0x179, 0x17E))
      return static_cast<char16_t>(c + 1);
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c == 0x386) return 0x3AC;
    // Accented capitals are not 0x20 away from their small letters: 0x388 + 37 gives 0x3AD.
    if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 37);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 63);
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return static_cast<char16_t>(c + 0x20);
    if (c == 0x3C2) return 0x3C3;  // final sigma
    if (evenUpper(c, 0x3D8, 0x3EF)) return static_cast<char16_t>(c + 1);
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    // Values up to 0x40F have returned already, so this covers 0x410 to 0x42F.
    if (c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    if (evenUpper(c, 0x460, 0x481) || evenUpper(c, 0x48A, 0x4BF) || oddUpper(c, 0x4C1, 0x4CE) ||
        evenUpper(c, 0x4D0, 0x52F))
      return static_cast<char16_t>(c + 1);
    if (c == 0x4C0) return 0x4CF;
    return c;
  }
  if (c >= 0x2160 && c <= 0x216F) return static_cast<char16_t>(c + 0x10);  // Roman numerals
  if (c >= 0x24B6 && c <= 0x24CF) return static_cast<char16_t>(c + 26);    // circled letters
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);  // fullwidth letters
  return c;
}

std::u16string foldedText(std::string_view gbk) {
  std::u16string out;
  bool ascii = true;
  for (char ch : gbk) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.resize(gbk.size());
    for (std::size_t i = 0; i < gbk.size(); ++i) out[i] = foldCase(static_cast<char16_t>(gbk[i]));
    return out;
  }
  out = utf16FromGbk(gbk);
  for (char16_t& c : out) c = foldCase(c);
  return out;
}

}  // namespace tivora::sql

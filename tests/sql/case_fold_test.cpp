#include <gtest/gtest.h>

#include "common/gbk.h"
#include "store/sql/case_fold.h"

namespace tivora::sql {
namespace {

TEST(CaseFold, PairsThatFoldTogether) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"RTMP://Live.CN/A", "rtmp://live.cn/a", true},
      {"ΑΒΓΣ", "αβγσ", true},        // Greek
      {"ΣΑΣ", "σασ", true},
      {"ЁЖЯ", "ёжя", true},          // Cyrillic
      {"ＡＢＣ", "ａｂｃ", true},     // fullwidth
      {"ⅠⅡⅢ", "ⅰⅱⅲ", true},         // Roman numerals
      {"中央电视台", "中央电视台", true},
      {"ABC", "ABD", false},
      {"A", "ａ", false},            // width is not case
      {"失效", "超时", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(foldedText(gbkFromUtf8(c.a)) == foldedText(gbkFromUtf8(c.b)), c.same) << c.a << " / " << c.b;
  }
}

TEST(CaseFold, TrailBytesOfChineseAreNotFolded) {
  // "\xB0\x41" and "\xB0\x61" are different GBK characters whose trail bytes
  // are the ASCII codes of "A" and "a".
  const std::string x("\x81\x41", 2), y("\x81\x61", 2);
  EXPECT_NE(foldedText(x), foldedText(y));
}

TEST(CaseFold, SingleCodeUnits) {
  EXPECT_EQ(foldCase(u'Z'), u'z');
  EXPECT_EQ(foldCase(u'\u00D7'), u'\u00D7');  // multiplication sign has no case
  EXPECT_EQ(foldCase(u'\u0178'), u'\u00FF');
  EXPECT_EQ(foldCase(u'\u0139'), u'\u013A');
  EXPECT_EQ(foldCase(u'\u0401'), u'\u0451');
  EXPECT_EQ(foldCase(u'\u03C2'), u'\u03C3');  // final sigma
  EXPECT_EQ(foldCase(u'\u00C9'), u'\u00E9');
  EXPECT_EQ(foldCase(u'\u4E2D'), u'\u4E2D');
}

}  // namespace
}  // namespace tivora::sql

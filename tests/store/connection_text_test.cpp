/*
 * Pins the text that accessConnectionText builds and what parseConnectionText reads out of such
 * text. The builder's output is compared byte for byte, the parser's through the settings it
 * fills, and the last test feeds one into the other. Chinese paths are turned into GBK before
 * parsing and back into UTF-8 for comparing.
 */
#include <gtest/gtest.h>

#include <utility>

#include "common/gbk.h"
#include "store/connection_text.h"

namespace tivora {
namespace {

TEST(ConnectionText, OpenAccessFileText) {
  EXPECT_EQ(accessConnectionText("/a/b.mdb", ""), "provider=Microsoft.Jet.OLEDB.4.0;Data Source=/a/b.mdb");
  // A password adds its own clause between the provider and Data Source; the empty one above adds
  // no clause at all.
  EXPECT_EQ(accessConnectionText("/a/b.mdb", "pw"),
            "provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=pw;Data Source=/a/b.mdb");
  EXPECT_EQ(accessConnectionText("/a/b.mdb", "", true), "provider=Microsoft.Jet.OLEDB.4.0;Mode=Read;Data Source=/a/b.mdb");
}

TEST(ConnectionText, ModeReadOpensForReadingOnly) {
  // The mode is matched as a whole word after trimming, in any letter case: " read " counts, while
  // ReadWrite does not, although it begins with Read.
  for (const auto& [text, readOnly] : {std::pair{"provider=Microsoft.Jet.OLEDB.4.0;Mode=Read;Data Source=/x", true},
                                       std::pair{"provider=Microsoft.Jet.OLEDB.4.0;mode = read ;Data Source=/x", true},
                                       std::pair{"provider=Microsoft.Jet.OLEDB.4.0;Mode=ReadWrite;Data Source=/x", false},
                                       std::pair{"provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x", false}}) {
    ConnectionSettings s;
    std::string error;
    ASSERT_TRUE(parseConnectionText(text, &s, &error)) << text;
    EXPECT_EQ(s.readOnly, readOnly) << text;
    EXPECT_EQ(s.dataSource, "/x") << text;
  }
}

TEST(ConnectionText, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* source;
  };
  // Keys and the provider match in any letter case and order, and quotes let a value hold a
  // semicolon. A missing provider, an empty source or an unclosed quote fails.
  const Case cases[] = {
      {"provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x/节目源.mdb", true, "/x/节目源.mdb"},
      {"PROVIDER=microsoft.jet.oledb.4.0; data source = /x/y.mdb ;", true, "/x/y.mdb"},
      {"Data Source=/x/y.mdb;Provider=Microsoft.Jet.OLEDB.4.0", true, "/x/y.mdb"},
      {"provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/x/a;b.mdb\"", true, "/x/a;b.mdb"},
      {"provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x/y.accdb", false, ""},
      {"provider=SQLOLEDB.1;Data Source=server", false, ""},
      {"Data Source=/x/y.mdb", false, ""},
      {"provider=Microsoft.Jet.OLEDB.4.0;", false, ""},
      {"provider=Microsoft.Jet.OLEDB.4.0;Data Source=", false, ""},
      {"provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/x/unclosed", false, ""},
      {"garbage", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    ConnectionSettings s;
    std::string error;
    const bool ok = parseConnectionText(gbkFromUtf8(c.text), &s, &error);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok) {
      EXPECT_EQ(utf8FromGbk(s.dataSource), c.source) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(ConnectionText, PathWithSemicolonSurvivesTheRoundTrip) {
  // A bare semicolon would end the value and a bare double quote would upset the quoting, so this
  // path needs both handled.
  const std::string path = gbkFromUtf8("/tmp/a;b \"c\".mdb");
  ConnectionSettings s;
  std::string error;
  ASSERT_TRUE(parseConnectionText(accessConnectionText(path, ""), &s, &error)) << utf8FromGbk(error);
  EXPECT_EQ(s.dataSource, path);
}

}  // namespace
}  // namespace tivora

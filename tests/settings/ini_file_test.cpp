/*
 * Pins down how IniFile finds, changes and writes back INI text, working on strings in memory with
 * no file touched. The read cases build an object from text and query it. The write cases compare
 * the whole resulting text as well, since lines that were not written to must come out byte for
 * byte. Quoting on write and unquoting on read have to fit together, which the test that sends
 * values through both directions checks.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>

#include "common/gbk.h"

namespace tivora {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

TEST(IniFileReadTest, LooksUpLikeWindows) {
  struct Case {
    std::string text;
    std::string section;
    std::string key;
    // No value means that the key was not found, as opposed to a key with an empty value.
    std::optional<std::string> expected;
  };
  // Names match in either ASCII case and without their outer blanks. One pair of like quotes
  // around a value is taken off, so "quoted " keeps its last blank, while "x' and a lone quote
  // stay as they are. Only the first "=" splits a line, so key=a=b gives a=b. A section line needs
  // its "]", and text after that is ignored.
  const Case cases[] = {
      {"[Main]\nkey=value\n", "Main", "key", "value"},
      {"[Main]\nkey=value\n", "mAIN", "KEY", "value"},
      {"[Main]\nkey=value\n", " Main ", " key ", "value"},
      {"  [ Main ]  \n\t key \t=\t  some value \t\r\n", "Main", "key", "some value"},
      {"[Main]\nkey=\"quoted \"\n", "Main", "key", "quoted "},
      {"[Main]\nkey='x'\n", "Main", "key", "x"},
      {"[Main]\nkey=\"x'\n", "Main", "key", "\"x'"},
      {"[Main]\nkey=\"\n", "Main", "key", "\""},
      {"[Main]\nkey=a=b\n", "Main", "key", "a=b"},
      {"[Main]\nkey=a ; not a comment\n", "Main", "key", "a ; not a comment"},
      {"[Main]\nkey\n", "Main", "key", std::nullopt},  // a key without "=" has no value
      {"[Main]\nkey=\n", "Main", "key", ""},
      {"[Main]\n;key=1\n", "Main", "key", std::nullopt},
      {"[Main]\nkey=1\n", "Other", "key", std::nullopt},
      {"[Main]\nkey=1\n", "Main", "ke", std::nullopt},
      {"key=1\n[Main]\n", "Main", "key", std::nullopt},  // before any section
      {"[Main]\nother=1\n[Next]\nkey=2\n", "Main", "key", std::nullopt},
      {"[Main]\nkey=1\nkey=2\n", "Main", "key", "1"},  // the first key wins
      {"[Main]\nx=1\n[main]\nkey=2\n", "Main", "key", std::nullopt},  // only the first section
      {"[Main", "Main", "key", std::nullopt},
      {"[Main]\r\nkey=v", "Main", "key", "v"},
      {"[Main] trailing\nkey=v\n", "Main", "key", "v"},
      {"", "Main", "key", std::nullopt},
      // Double-byte names: the trail bytes 0x41 "A" and 0x61 "a" are different
      // characters, never the same letter in two cases.
      {"[\x81\x41]\nk=1\n", "\x81\x61", "k", std::nullopt},
      {"[\x81\x41]\nk=1\n", "\x81\x41", "k", "1"},
      {"[S]\n\x81\x41=1\n", "S", "\x81\x61", std::nullopt},
      // A trail byte 0x5D is not the closing bracket.
      {"[\x81\x5d]\nk=1\n", "\x81\x5d", "k", "1"},
      {g("[检测设置]\n检测长度=1\n"), g("检测设置"), g("检测长度"), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.section + " / " + c.key);
    EXPECT_EQ(IniFile::fromText(c.text).value(c.section, c.key), c.expected);
  }
}

TEST(IniFileReadTest, FallbackOnlyWhenMissing) {
  const IniFile ini = IniFile::fromText("[S]\nempty=\n");
  // A key that is there but empty counts as found, so the fallback is not used.
  EXPECT_EQ(ini.read("S", "empty", "dflt"), "");
  EXPECT_EQ(ini.read("S", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.read("T", "empty", "dflt"), "dflt");
}

TEST(IniFileReadTest, ValuesAreCutToTheReadBuffer) {
  const std::string ascii(20000, 'a');
  IniFile ini = IniFile::fromText("[S]\nk=" + ascii + "\n");
  EXPECT_EQ(ini.read("S", "k", ""), ascii.substr(0, kIniValueMaxBytes));

  // A double-byte character that would be cut in two is left out whole.
  std::string wide;
  while (wide.size() < 12000) wide += g("频");
  // "ab" and the two-byte characters put every boundary at an even offset. The limit is odd, so a
  // cut there would fall inside a character, and the value ends one byte earlier.
  ini = IniFile::fromText("[S]\nk=ab" + wide + "\n");
  const std::string got = ini.read("S", "k", "");
  EXPECT_EQ(got.size(), kIniValueMaxBytes - 1);
  EXPECT_EQ(got, ("ab" + wide).substr(0, kIniValueMaxBytes - 1));

  // A value of exactly the limit is not shortened.
  const std::string exact = ascii.substr(0, kIniValueMaxBytes);
  ini = IniFile::fromText("[S]\nk=" + exact + "\n");
  EXPECT_EQ(ini.read("S", "k", ""), exact);
}

TEST(IniFileWriteTest, FromScratchAppendsSectionsAndKeysInWriteOrder) {
  IniFile ini;
  ini.write("A", "one", "1");
  ini.write("B", "two", "2");
  // A later write joins its existing section, so "three" lands under [A] although [B] already
  // follows.
  ini.write("A", "three", "3");
  ini.write("C", "four", "4");
  ini.write("B", "five", "5");
  EXPECT_EQ(ini.text(), "[A]\none=1\nthree=3\n[B]\ntwo=2\nfive=5\n[C]\nfour=4\n");
}

TEST(IniFileWriteTest, KeepsEveryOtherLineOfAnExistingFile) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // A replaced line is rebuilt from the file's own spelling, "=" and the value, so "  KEY  =  old
  // " becomes "KEY=new". A comment or another unknown line counts as filled, and a new key goes
  // below it.
  const Case cases[] = {
      {"replaced in place, name kept as written, other lines untouched",
       "; top comment\r\n\r\n[Main]\r\n  KEY  =  old  \r\nother = x \r\n\r\n[Tail]\r\nz=1\r\n",
       "; top comment\r\n\r\n[Main]\r\nKEY=new\r\nother = x \r\n\r\n[Tail]\r\nz=1\r\n"},
      {"new key goes after the last filled line of its section",
       "[Main]\nother=x\n# what is this\n\n\n[Tail]\nz=1\n",
       "[Main]\nother=x\n# what is this\nkey=new\n\n\n[Tail]\nz=1\n"},
      {"new key in an empty section", "[Main]\n[Tail]\n", "[Main]\nkey=new\n[Tail]\n"},
      {"new section at the end, after a last line without line feed", "[Other]\nq=1",
       "[Other]\nq=1\n[main]\nkey=new\n"},
      {"line endings follow the file", "[Other]\r\nq=1\r\n",
       "[Other]\r\nq=1\r\n[main]\r\nkey=new\r\n"},
      {"only the first of two sections is written", "[main]\na=1\n[MAIN]\nkey=2\n",
       "[main]\na=1\nkey=new\n[MAIN]\nkey=2\n"},
      {"a key without \"=\" is replaced", "[Main]\nkey\n", "[Main]\nkey=new\n"},
      {"unknown text kept byte for byte", "\xff\xfe junk ]\n[Main]\n\x1a\n",
       "\xff\xfe junk ]\n[Main]\n\x1a\nkey=new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = IniFile::fromText(c.before);
    // Written as "main" and read as "Main", so both have to find the section in either case. The
    // spelling given here shows up only where the section has to be created.
    ini.write("main", "key", "new");
    EXPECT_EQ(ini.text(), c.after);
    EXPECT_EQ(ini.value("Main", "key"), "new");
  }
}

TEST(IniFileWriteTest, EveryValueReadsBackAsWritten) {
  // Values with outer blanks or quotes are the hard ones. A bare 'q' would read back as q, so the
  // writer has to put a further pair of quotes around it.
  const std::string values[] = {"", " ", "\t", " lead", "trail ", "\"q\"", "'q'", "\"",
                                "a=b", "; x", g("频道 {$直播地址}"), std::string(300, 'x')};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    IniFile ini;
    ini.write("S", "k", v);
    // A fresh object reads the text, so the value must survive in the text itself and not just in
    // memory.
    EXPECT_EQ(IniFile::fromText(ini.text()).value("S", "k"), v);
  }
}

TEST(IniFileWriteTest, AValueCannotAddLines) {
  IniFile ini;
  // A value is cut at its first line break, LF or CR LF. What follows is dropped and cannot become
  // a section or key of its own.
  ini.write("S", "k", "a\n[T]\nx=1");
  ini.write("S", "j", "b\r\nc");
  EXPECT_EQ(ini.text(), "[S]\nk=a\nj=b\n");
}

}  // namespace
}  // namespace tivora

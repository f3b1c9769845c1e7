/*
 * Checks how playlist bytes turn into importable sources, following the same steps as the import.
 * The raw text first becomes plain "name,address" lines in UTF-8, with group lines between them,
 * and these are then decoded to GBK and parsed. One path parses line by line and looks at names
 * and addresses; the other uses the source reader, which also carries the current group from line
 * to line. Results are turned back into UTF-8 before they are compared. Recognising a playlist by
 * its extension or header is tested separately.
 */
#include "import/playlist_reader.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/gbk.h"
#include "import/source_text.h"

namespace tivora {
namespace {

// Makes GBK playlists as input; the expected entries stay in UTF-8.
std::string g(const std::string& utf8) { return gbkFromUtf8(utf8); }

using Entries = std::vector<std::pair<std::string, std::string>>;  // UTF-8

// What the text import run takes from a playlist: the entry lines read
// back through the encoding window's "UTF-8" reading and the line parser.
Entries imported(const std::string& raw) {
  Entries out;
  // The reading is fixed to UTF-8 because the entry lines come out in UTF-8 even when the playlist
  // itself is GBK.
  splitSourceLines(decodeImportText(playlistEntryLines(raw), TextEncodingChoice::Utf8), [&](std::string_view line) {
    // Lines that do not parse are passed over without an error. Group lines ending in "#genre#"
    // arrive here too and must add no entry.
    if (auto p = parseSourceLine(line)) out.emplace_back(utf8FromGbk(p->name), utf8FromGbk(p->address));
  });
  return out;
}

TEST(PlaylistReaderTest, NamesAndAddressesOfEachKindOfPlaylist) {
  struct Case {
    const char* label;
    std::string raw;
    Entries entries;
  };
  // Each #EXTINF names at most one address: after "甲" takes h/13, h/14 has no name and is skipped,
  // and "乙" is lost when "丙" follows before any address. An empty name falls back to tvg-name with
  // its blanks trimmed, and an unclosed quote gives no name. A line label is added after "$", so
  // h/20.m3u8 becomes "h/20.m3u8$线路1", but an address with its own "$高清" keeps that, and the label
  // "a/b" is dropped. Control characters, NUL included, become blanks. The NUL is added as a char
  // because a literal would end there.
  const Case cases[] = {
      {"commas inside quoted attributes",
       "#EXTM3U x-tvg-url=\"a,b\"\n"
       "#EXTINF:-1 tvg-id=\"1\" tvg-name=\"CCTV-1,综合\" group-title=\"央视,高清\",CCTV-1 综合\n"
       "http://h/1.m3u8\n"
       "#EXTINF:-1 tvg-logo='http://l/a,b.png',凤凰卫视\n"
       "rtmp://h/2\n",
       {{"CCTV-1 综合", "http://h/1.m3u8"}, {"凤凰卫视", "rtmp://h/2"}}},
      {"CRLF, blanks around the lines",
       "#EXTM3U\r\n\r\n#EXTINF:-1,  新闻台  \r\n  http://h/3  \r\n",
       {{"新闻台", "http://h/3"}}},
      {"byte-order mark, lower-case tags, CR alone",
       "\xEF\xBB\xBF#extm3u\r#extinf:0,体育\rhttp://h/4\r",
       {{"体育", "http://h/4"}}},
      {"GBK", g("#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",湖南卫视\nhttp://h/5\n"), {{"湖南卫视", "http://h/5"}}},
      {"no name: tvg-name, else skipped",
       "#EXTM3U\n"
       "#EXTINF:-1 tvg-name=\" 东方卫视 \",\nhttp://h/6\n"
       "#EXTINF:-1 TVG-NAME=CCTV5+ group-title=\"体育\", \nhttp://h/7\n"
       "#EXTINF:-1 group-title=\"无名\",\nhttp://h/8\n"
       "#EXTINF:-1 tvg-name=\"\"\nhttp://h/9\n"
       "#EXTINF:-1 tvg-name=\"未闭合,\nhttp://h/10\n",
       {{"东方卫视", "http://h/6"}, {"CCTV5+", "http://h/7"}}},
      {"our line label goes back on the address",
       "#EXTM3U\n"
       "#EXTINF:-1 tivora-line=\"线路1\",甲\nhttp://h/20.m3u8\n"
       "#EXTINF:-1 tivora-line=\"a/b\",乙\nhttp://h/21\n"
       "#EXTINF:-1 tivora-line=\"线路2\",丙\nhttp://h/22$高清\n",
       {{"甲", "http://h/20.m3u8$线路1"}, {"乙", "http://h/21"}, {"丙", "http://h/22$高清"}}},
      {"option lines between name and address",
       "#EXTM3U\n#EXTINF:-1,电影台\n#EXTVLCOPT:http-user-agent=Mozilla/5.0\n#EXTVLCOPT:http-referrer=http://r/\n"
       "#EXTGRP:影视\nhttp://h/11\n",
       {{"电影台", "http://h/11"}}},
      {"addresses without an #EXTINF",
       "#EXTM3U\nhttp://h/12\n#EXTINF:-1,甲\nhttp://h/13\nhttp://h/14\n#EXTINF:-1,乙\n#EXTINF:-1,丙\nhttp://h/15\n",
       {{"甲", "http://h/13"}, {"丙", "http://h/15"}}},
      {"commas in a name dropped as on any text line", "#EXTM3U\n#EXTINF:-1,北京,卫视\nhttp://h/16\n",
       {{"北京卫视", "http://h/16"}}},
      {"control characters cannot end the import early",
       std::string("#EXTM3U\n#EXTINF:-1,A\x1a" "B\nhttp://h/17\n#EXTINF:-1,C\nhttp://h/") + '\0' + "18\n",
       {{"A B", "http://h/17"}, {"C", "http://h/ 18"}}},
      {"header only", "#EXTM3U\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Even a playlist with only a header is recognised; it simply gives no entries.
    EXPECT_TRUE(isPlaylistText(c.raw));
    EXPECT_EQ(imported(c.raw), c.entries);
  }
}

TEST(PlaylistReaderTest, EntryLinesAreUtf8NameCommaAddress) {
  // The input is GBK and the result UTF-8, so this pins the conversion as well as the line format.
  EXPECT_EQ(playlistEntryLines(g("#EXTM3U\n#EXTINF:-1,湖南卫视\nhttp://h/5\n")), "湖南卫视,http://h/5\n");
  // What GBK cannot hold becomes "?" in the working text, as for any UTF-8 text.
  EXPECT_EQ(imported("#EXTM3U\n#EXTINF:-1,Ünïcode 🎬\nhttp://h/1\n"),
            (Entries{{utf8FromGbk(gbkFromUtf8("Ünïcode ")) + "?", "http://h/1"}}));
}

// Each entry keeps its group through the entry lines and the text reader,
// and joined addresses split as on any text line.
TEST(PlaylistReaderTest, GroupTitlesReachTheImportedSources) {
  // Groups come from group-title in any letter case and either quote style, or from an #EXTGRP
  // line after the #EXTINF. The first and last entries have none.
  const std::string raw =
      "#EXTM3U\n"
      "#EXTINF:-1,无分组\nhttp://h/0\n"
      "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视,高清\",CCTV-1\nhttp://h/1#http://h/1b\n"
      "#EXTINF:-1 group-title=\"央视,高清\",CCTV-2\nhttp://h/2$线路1\n"
      "#EXTINF:-1 GROUP-TITLE=' 卫视 ',湖南卫视\nhttp://h/3\n"
      "#EXTINF:-1,电影台\n#EXTGRP:影视\nhttp://h/4\n"
      "#EXTINF:-1,末尾\nhttp://h/5\n";
  struct Expected {
    std::string name, address, group;
  };
  // Six playlist entries give seven sources, because the address joined by "#" splits into two
  // with the same name and group. The "$线路1" suffix stays on its address.
  const std::vector<Expected> expected = {
      {"无分组", "http://h/0", ""},        {"CCTV-1", "http://h/1", "央视,高清"},
      {"CCTV-1", "http://h/1b", "央视,高清"}, {"CCTV-2", "http://h/2$线路1", "央视,高清"},
      {"湖南卫视", "http://h/3", "卫视"},   {"电影台", "http://h/4", "影视"},
      {"末尾", "http://h/5", ""},
  };
  // A group line is written only when the group changes, so CCTV-2 follows CCTV-1 without a second
  // one. The last entry needs the empty ",#genre#" line, or it would inherit "影视" from the entry
  // before it.
  EXPECT_EQ(playlistEntryLines(raw),
            "无分组,http://h/0\n央视,高清,#genre#\nCCTV-1,http://h/1#http://h/1b\nCCTV-2,http://h/2$线路1\n"
            "卫视,#genre#\n湖南卫视,http://h/3\n影视,#genre#\n电影台,http://h/4\n,#genre#\n末尾,http://h/5\n");
  const std::string text = decodeImportText(playlistEntryLines(raw), TextEncodingChoice::Utf8);
  SourceReader reader(text);
  std::size_t i = 0;
  for (SourcePair source; reader.next(source); ++i) {
    // This must stop the test, because the lines below index the expected list and one source too
    // many would read past its end.
    ASSERT_LT(i, expected.size());
    EXPECT_EQ(utf8FromGbk(source.name), expected[i].name) << i;
    EXPECT_EQ(utf8FromGbk(source.address), expected[i].address) << i;
    EXPECT_EQ(utf8FromGbk(source.group), expected[i].group) << i;
  }
  // Catches the opposite case, a reader that stops too early.
  EXPECT_EQ(i, expected.size());
}

TEST(PlaylistReaderTest, RecognisedByExtensionAndHeader) {
  for (const char* path : {"a.m3u", "/d/b.M3U8", "c.m3U", "x.y/list.m3u8"}) EXPECT_TRUE(hasPlaylistExtension(path)) << path;
  // The extension must match whole, after the last dot of the name: "m3u88" is too long, "m3u" has
  // no dot, and a folder called "d.m3u" does not count.
  for (const char* path : {"a.m3", "a.m3u9", "a.m3u88", "m3u", "/d.m3u/list", "a.txt"})
    EXPECT_FALSE(hasPlaylistExtension(path)) << path;
  EXPECT_TRUE(isPlaylistText("\xEF\xBB\xBF#EXTM3U"));
  // Blank lines and blanks before the header are allowed, and so are attributes after it.
  EXPECT_TRUE(isPlaylistText("\r\n #EXTM3U tvg-shift=8\n"));
  EXPECT_FALSE(isPlaylistText("CCTV1,http://h/1\n"));
  // An #EXTINF line is not enough without the header.
  EXPECT_FALSE(isPlaylistText("#EXTINF:-1,a\nhttp://h/1\n"));
  EXPECT_FALSE(isPlaylistText(""));
}

}  // namespace
}  // namespace tivora

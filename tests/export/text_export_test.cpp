// The text export's file, byte for byte, and what it does when the file
// cannot be written.
#include <gtest/gtest.h>

#include "export/text_export.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "tests/export/export_test_util.h"
#include "tests/settings/temp_dir.h"

namespace tivora {
namespace {

using namespace exporttest;
using test::TempDir;

// Checks the bytes that the text and playlist exports build, the file names they choose, and what
// is left on disk after a run that succeeds or fails. The builder tests hand rows to
// buildTextExport or buildPlaylistExport and compare bytes and count; the run tests go through
// runTextExport, which adds the suffix itself and reports to a status sink. The round-trip tests
// feed the built bytes back through the import's own decoding and line parsing. Rows and expected
// bodies are UTF-8, while status texts are compared in GBK, hence g() and utf8FromGbk. This
// constant is the UTF-8 byte order mark that opens a text export but not a playlist.
const std::string kMark = "\xEF\xBB\xBF";

// The five rows differ so that a selection can be told by its result: two verdicts begin with 有效,
// one of them with measurements after it, one name holds both a comma and a line break, and the
// third and fourth rows are ticked.
std::vector<Row> sampleRows() {
  return {
      {"频道1", "rtmp://x/y", "2024-01-01", "有效", false},
      {"新闻,台\r\n二", "http://a/b", "", "失效", false},
      {"体育", "rtsp://c/d", "", "超时", true},
      {"电影", "mms://e/f", "", "有效 120MS 宽:720 高:576", true},
      {"未检", "rtmp://g/h", "", "", false},
  };
}

struct Case {
  const char* label;
  ExportSelection selection;
  const char* word;
  const char* separator;
  const char* body;  // UTF-8 after the mark
  long long count;
};

// Selecting 有效 takes the first and the fourth row, so the word need not be the whole verdict. The
// comma and line break inside 新闻,台 are written as they are, which makes that one row span two
// lines of the file.
TEST(TextExport, WritesTakenRowsInOrder) {
  const Case cases[] = {
      {"valid", ExportSelection::ByVerdict, "有效", ",", "频道1,rtmp://x/y\r\n电影,mms://e/f\r\n", 2},
      {"invalid, name kept unchanged", ExportSelection::ByVerdict, "失效", ",", "新闻,台\r\n二,http://a/b\r\n", 1},
      {"all, timed out included", ExportSelection::AllRows, "", ",",
       "频道1,rtmp://x/y\r\n新闻,台\r\n二,http://a/b\r\n体育,rtsp://c/d\r\n电影,mms://e/f\r\n未检,rtmp://g/h\r\n", 5},
      {"ticked, several-byte separator", ExportSelection::CheckedRows, "", " | ",
       "体育 | rtsp://c/d\r\n电影 | mms://e/f\r\n", 2},
      {"empty separator", ExportSelection::CheckedRows, "", "", "体育rtsp://c/d\r\n电影mms://e/f\r\n", 2},
      {"nothing taken", ExportSelection::ByVerdict, "无此", ",", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ListRows rows(sampleRows());
    std::string bytes;
    // Starts at -1 so that the case expecting 0 proves the count was written and not just left
    // alone.
    long long count = -1;
    ASSERT_TRUE(buildTextExport(rows, {c.selection, g(c.word)}, g(c.separator), &bytes, &count));
    EXPECT_EQ(bytes, kMark + c.body);
    EXPECT_EQ(count, c.count);
  }
}

// With the standard names chosen, each line carries the channel its name gives.
TEST(TextExport, StandardNamesReplaceTheStoredOnes) {
  ListRows inner({{"CCTV1高清", "http://a/1", "", ""}, {"翡翠臺 (1080p)", "http://b", "", ""}, {"某台", "http://c", "", ""}});
  // Stands between the list and the export and changes names only: CCTV1高清 comes out as CCTV-1,
  // 翡翠臺 (1080p) loses its note and its traditional character, and 某台 passes through unchanged.
  ChannelNameRowSource rows(inner);
  std::string bytes;
  long long count = -1;
  ASSERT_TRUE(buildTextExport(rows, {ExportSelection::AllRows, ""}, ",", &bytes, &count));
  EXPECT_EQ(bytes, kMark + "CCTV-1,http://a/1\r\n翡翠台,http://b\r\n某台,http://c\r\n");
}

// This function appends without looking at the name, so /d/a.txt with txt gives /d/a.txt.txt.
// Leaving out a second suffix is the job of dialogExportFileName, tested next.
TEST(TextExport, FileNameJoinsPathDotAndSuffix) {
  EXPECT_EQ(textExportFileName("/d/a.txt", "txt"), "/d/a.txt.txt");
  EXPECT_EQ(textExportFileName("/d/a", "tv"), "/d/a.tv");
}

// The suffix counts as present when the last path part ends in a dot and the suffix, in either
// letter case, with something before the dot. So ALL.TXT stays as typed, while alltxt, a folder
// called d.txt and a file called just .txt all get one added.
TEST(TextExport, ADialogNameThatHasTheSuffixGetsNoSecondOne) {
  const struct {
    const char* chosen;
    const char* suffix;
    const char* file;
  } cases[] = {
      {"/d/all.txt", "txt", "/d/all.txt"},     {"/d/ALL.TXT", "txt", "/d/ALL.TXT"},
      {"/d/all", "txt", "/d/all.txt"},         {"/d/all.tv", "txt", "/d/all.tv.txt"},
      {"/d/all.tv", "tv", "/d/all.tv"},        {"/d/.txt", "txt", "/d/.txt.txt"},
      {"/d.txt/all", "txt", "/d.txt/all.txt"}, {"/d/alltxt", "txt", "/d/alltxt.txt"},
      {"/d/x.kvb", "KVB", "/d/x.kvb"},         {"/d/x", "KVB", "/d/x.KVB"},
      {"/d/list.m3u", "m3u", "/d/list.m3u"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogExportFileName(c.chosen, c.suffix), c.file) << c.chosen;
}

TEST(TextExport, RunWritesFileAndReplacesItOnTheNextRun) {
  TempDir dir;
  std::vector<std::string> texts;
  auto sink = [&](const std::string& t) { texts.push_back(t); };
  ListRows first(sampleRows());
  ExportOutcome o = runTextExport(first, {ExportSelection::ByVerdict, g("有效")}, dir.file("list"), ",", "tv", sink);
  ASSERT_TRUE(o.status) << o.status.text();
  EXPECT_EQ(o.rows, 2);
  EXPECT_EQ(o.file, dir.file("list.tv"));
  EXPECT_EQ(slurp(dir.file("list.tv")), kMark + "频道1,rtmp://x/y\r\n电影,mms://e/f\r\n");
  // Exactly two texts are expected, the start text and then the result with its row count and the
  // full file name.
  EXPECT_EQ(texts, (std::vector<std::string>{g("正在导出节目源请耐心等待....."),
                                             g("已导出 2 条节目源到“") + dir.file("list.tv") + g("”")}));

  // One row makes a shorter file than the first run did, so bytes left over from the earlier
  // content would show in the comparison.
  ListRows second({{"甲", "http://p/q", "", "", false}});
  ASSERT_TRUE(runTextExport(second, {}, dir.file("list"), ",", "tv", sink).status);
  EXPECT_EQ(slurp(dir.file("list.tv")), kMark + "甲,http://p/q\r\n");
  // The folder must hold the exported file alone, so a helper file left behind by the replacing
  // would fail here.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"list.tv"});
}

TEST(TextExport, FailedWriteIsReportedAndEarlierFileStays) {
  struct Fault {
    const char* label;
    const char* path;      // relative to the folder
    const char* guard;     // made unwritable, relative to the folder ("" = none), before the suffix
  };
  const Fault faults[] = {
      {"missing folder", "no-such-folder/list", ""},
      {"folder that cannot be written", "locked/list", "locked"},
      {"file that cannot be replaced", "held/list", "held/list"},
  };
  // Both suffixes run through the same faults, since the playlist and the text file must fail in
  // the same way and leave the same things alone.
  for (const std::string suffix : {"txt", "m3u"}) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(f.label) + " " + suffix);
      TempDir dir;
      // Both folders and both earlier files are made for each fault, because the checks at the end
      // read all of them whichever path was the target.
      std::filesystem::create_directory(dir.file("locked"));
      std::filesystem::create_directory(dir.file("held"));
      const std::string earlier = kMark + "旧,http://old/1\r\n";
      writeFile(dir.file("locked/list." + suffix), earlier);
      writeFile(dir.file("held/list." + suffix), earlier);
      // A guard that names a file needs the suffix too: held/list becomes held/list.txt, while
      // locked is a folder and is used as it stands.
      const std::string guard =
          *f.guard ? dir.file(f.guard) + (std::string(f.guard) == "held/list" ? "." + suffix : "") : std::string();
      // The skip leaves the whole test, not just this fault. The missing folder comes first in the
      // table because it needs no guard, so it has been checked by then.
      if (!guard.empty() && !forbidWrites(guard)) GTEST_SKIP() << "cannot make a path unwritable here";

      std::vector<std::string> texts;
      ListRows rows(sampleRows());
      const ExportOutcome o = runTextExport(rows, {}, dir.file(f.path), ",", suffix,
                                            [&](const std::string& t) { texts.push_back(t); });
      // Writing is allowed again before the checks, since the ASSERT below can leave the function
      // early and would otherwise leave the path locked.
      if (!guard.empty()) allowWrites(guard);

      EXPECT_FALSE(o.status);
      EXPECT_FALSE(o.status.text().empty());
      ASSERT_EQ(texts.size(), 2u);
      EXPECT_EQ(texts[1].rfind(g("节目源导出失败！错误信息:"), 0), 0u) << utf8FromGbk(texts[1]);
      EXPECT_EQ(slurp(dir.file("locked/list." + suffix)), earlier);
      EXPECT_EQ(slurp(dir.file("held/list." + suffix)), earlier);
      // A failed replacement must not leave a second file next to the one it could not replace.
      EXPECT_EQ(namesIn(dir.file("held")), std::vector<std::string>{"list." + suffix});
    }
  }
}

// What the text import takes from `text` (working text): the rows' names
// and addresses, in order.
void expectImportGivesBack(const std::string& text, const std::vector<Row>& rows) {
  std::vector<Row> back;
  // Lines that do not parse are passed over silently here, so a lost row shows up as a wrong size
  // below.
  splitSourceLines(text, [&](std::string_view line) {
    const std::optional<SourcePair> p = parseSourceLine(line);
    if (p) back.push_back({utf8FromGbk(p->name), utf8FromGbk(p->address), "", "", false});
  });
  ASSERT_EQ(back.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back[i].name, rows[i].name);
    EXPECT_EQ(back[i].address, rows[i].address);
  }
}

TEST(TextExport, ImportReadsBackNamesAndAddresses) {
  std::vector<Row> rows;
  const char* schemes[] = {"rtmp", "http", "rtsp", "mmsh"};
  for (int i = 0; i < 40; ++i) {
    rows.push_back({"台" + std::to_string(i) + " 高清", std::string(schemes[i % 4]) + "://h" + std::to_string(i) + "/live?a=1&b=中",
                    "", i % 3 ? "有效" : "超时", false});
  }
  ListRows source(rows);
  std::string bytes;
  // The default selection takes all 40 rows whatever their verdict, and a null count pointer is
  // accepted.
  ASSERT_TRUE(buildTextExport(source, {}, ",", &bytes, nullptr));
  // The bytes still begin with the mark; if decoding left it in the text, the first name would not
  // match.
  expectImportGivesBack(decodeImportText(bytes, TextEncodingChoice::Utf8), rows);
}

// A playlist has no mark, ends its lines with a bare \n and keeps its #EXTM3U header even when no
// row is taken. A name must stay on its #EXTINF line, so the \r\n in 新闻,台 turns into one space;
// the comma may stay.
TEST(PlaylistExport, WritesTakenRowsAsEntries) {
  struct PlaylistCase {
    const char* label;
    ExportSelection selection;
    const char* word;
    const char* body;
    long long count;
  };
  const PlaylistCase cases[] = {
      {"valid", ExportSelection::ByVerdict, "有效",
       "#EXTM3U\n#EXTINF:-1,频道1\nrtmp://x/y\n#EXTINF:-1,电影\nmms://e/f\n", 2},
      {"line break in a name becomes a space", ExportSelection::ByVerdict, "失效",
       "#EXTM3U\n#EXTINF:-1,新闻,台 二\nhttp://a/b\n", 1},
      {"nothing taken", ExportSelection::ByVerdict, "无此", "#EXTM3U\n", 0},
  };
  for (const PlaylistCase& c : cases) {
    SCOPED_TRACE(c.label);
    ListRows rows(sampleRows());
    std::string bytes;
    long long count = -1;
    ASSERT_TRUE(buildPlaylistExport(rows, {c.selection, g(c.word)}, &bytes, &count));
    EXPECT_EQ(bytes, c.body);
    EXPECT_EQ(count, c.count);
  }

  TempDir dir;
  // A lone \r and a lone \n count as line breaks too, each giving one space. The playlist suffix
  // alone makes runTextExport write this format, and it runs without a status sink.
  ListRows rows({{"甲\r乙\n丙", "http://p/q", "", "", false}});
  const ExportOutcome o = runTextExport(rows, {}, dir.file("list"), ",", kPlaylistSuffix, {});
  ASSERT_TRUE(o.status) << o.status.text();
  EXPECT_EQ(o.file, dir.file("list.m3u"));
  EXPECT_EQ(slurp(dir.file("list.m3u")), "#EXTM3U\n#EXTINF:-1,甲 乙 丙\nhttp://p/q\n");
}

TEST(PlaylistExport, ImportReadsBackNamesAndAddresses) {
  std::vector<Row> rows;
  const char* schemes[] = {"rtmp", "http", "udp", "https", "p2p"};
  for (int i = 0; i < 40; ++i) {
    rows.push_back({"台" + std::to_string(i) + " 高清 \"" + std::to_string(i) + "\"",
                    std::string(schemes[i % 5]) + "://h" + std::to_string(i) + "/live?a=1&b=中,x", "", "", false});
  }
  ListRows source(rows);
  std::string bytes;
  ASSERT_TRUE(buildPlaylistExport(source, {}, &bytes, nullptr));
  ASSERT_TRUE(isPlaylistText(bytes));
  // playlistEntryLines first turns the entries into lines that the ordinary text import can parse,
  // so both formats share one check.
  expectImportGivesBack(decodeImportText(playlistEntryLines(bytes), TextEncodingChoice::Utf8), rows);
}

}  // namespace
}  // namespace tivora

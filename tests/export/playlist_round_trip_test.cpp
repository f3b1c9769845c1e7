// A playlist imported and exported with nothing changed is the same
// playlist to an independent M3U reader (iptv-playlist-parser, run by
// tests/node/m3u.mjs): the same entries, names, addresses, attributes,
// durations and option lines, and the header's guide address. Each case is
// one small playlist, imported the way the companion does it.
#include <gtest/gtest.h>

#include <fstream>

#include "common/gbk.h"
#include "export/text_export.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"
#include "export/kavo_export.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

class QuietSink final : public ImportSink {
 public:
  void status(const std::string&) override {}
  void message(const std::string&) override {}
};

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What the independent reader makes of a file (one JSON line), or its error.
std::string readerView(const std::string& path, bool gbk) {
  std::vector<std::string> argv{"node", std::string(TIVORA_NODE_DIR) + "/m3u.mjs", path};
  if (gbk) argv.push_back("--gbk");
  const testsupport::CommandResult r = testsupport::runCommand(argv);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.out;
}

struct Case {
  const char* what;
  std::string playlist;     // the file's bytes
  bool gbk = false;         // the file is GBK
  std::string sameAs = {};  // UTF-8: the playlist the export must read as, when not the input itself
};

class PlaylistRoundTrip : public ::testing::Test {
 protected:
  // Imports the playlist bytes into a fresh store and exports it again as a
  // playlist; the store stays at `store`.
  std::string roundTrip(const std::string& name, const std::string& raw) {
    const std::string path = dir_.file(name + ".mdb");
    EXPECT_TRUE(writeStoreTemplate(path));
    DbConnection store;
    EXPECT_TRUE(openSourceStore(store, path));
    QuietSink sink;
    PlaylistKeep keep = playlistKeepOf(raw);
    const ImportOutcome outcome =
        runTextImport(store, decodeImportText(playlistEntryLines(raw), TextEncodingChoice::Utf8), sink, &keep);
    EXPECT_TRUE(outcome.status);
    EXPECT_TRUE(outcome.extras) << utf8FromGbk(outcome.extras.text());
    StoreRowSource rows(store);
    std::string bytes;
    long long count = 0;
    EXPECT_TRUE(buildPlaylistExport(rows, {ExportSelection::AllRows, {}}, &bytes, &count));
    EXPECT_TRUE(rows.groupsStatus());
    store.Close();
    return bytes;
  }

  test::TempDir dir_;
};

TEST_F(PlaylistRoundTrip, AnIndependentReaderSeesTheSamePlaylistAfterImportAndExport) {
  if (!testsupport::haveProgram("node")) GTEST_SKIP() << "node is not installed";
  const Case cases[] = {
      {"attributes with spaces, commas and = inside quotes, and unknown ones",
       "#EXTM3U x-tvg-url=\"http://guide.example/epg.xml.gz\"\n"
       "#EXTINF:-1 tvg-id=\"cctv1.cn\" tvg-name=\"CCTV 1, 综合\" tvg-logo=\"http://l.example/a=b,c.png\" "
       "tvg-chno=\"1\" x-made-up=\"a = b\" group-title=\"央视, 高清\",CCTV-1 综合\n"
       "http://h.example/1.m3u8\n"
       "#EXTINF:0 my-own=\"📺 x\" lang=\"zh\",第二台\n"
       "http://h.example/2.ts\n"},
      {"catch-up attributes and a timeshift",
       "#EXTM3U url-tvg=\"http://g.example/e.xml\" x-tvg-url=\"http://g.example/e.xml\"\n"
       "#EXTINF:-1 tvg-id=\"b\" catchup=\"append\" catchup-days=\"7\" "
       "catchup-source=\"?utc={utc}&lutc={lutc}\" timeshift=\"2\",回看台\n"
       "http://h.example/c.m3u8\n"},
      {"several #EXTVLCOPT lines, a #KODIPROP and an #EXTHTTP line",
       "#EXTM3U\n"
       "#EXTINF:-1 tvg-id=\"v\",选项台\n"
       "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux)\n"
       "#EXTVLCOPT:http-referrer=http://ref.example/page\n"
       "#EXTVLCOPT:network-caching=1000\n"
       "#KODIPROP:inputstream=inputstream.adaptive\n"
       "#EXTHTTP:{\"Cookie\":\"a=b\",\"User-Agent\":\"Other/1\"}\n"
       "http://h.example/o.m3u8\n"},
      {"a header suffix on the address",
       "#EXTM3U\n"
       "#EXTINF:-1 tvg-id=\"k\",后缀台\n"
       "http://h.example/k.m3u8|User-Agent=Kodi%2F20&Referer=http://r.example/\n"},
      {"#EXTGRP in front of #EXTINF",
       "#EXTM3U\n"
       "#EXTGRP:新闻\n"
       "#EXTINF:-1 tvg-id=\"n\",新闻台\n"
       "http://h.example/n.ts\n",
       false,
       "#EXTM3U\n#EXTINF:-1 tvg-id=\"n\" group-title=\"新闻\",新闻台\nhttp://h.example/n.ts\n"},
      {"CR LF line ends and a byte-order mark",
       "\xEF\xBB\xBF#EXTM3U x-tvg-url=\"http://g.example/a.xml\"\r\n"
       "#EXTINF:-1 tvg-id=\"c\" tvg-logo=\"http://l.example/c.png\" group-title=\"地方\",地方台\r\n"
       "#EXTVLCOPT:http-user-agent=UA/1\r\n"
       "http://h.example/crlf.ts\r\n"
       "#EXTINF:-1,第二\r\n"
       "http://h.example/crlf2.ts\r\n"},
      {"a GBK playlist", gbkFromUtf8("#EXTM3U\n"
                                     "#EXTINF:-1 tvg-id=\"g\" tvg-name=\"广东卫视\" group-title=\"卫视\",广东卫视\n"
                                     "#EXTVLCOPT:http-referrer=http://gd.example/\n"
                                     "http://h.example/gd.m3u8\n"),
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "case" + std::to_string(++n);
    const std::string in = dir_.file(name + "-in.m3u");
    writeFile(in, c.playlist);
    const std::string out = dir_.file(name + "-out.m3u");
    const std::string exported = roundTrip(name, c.playlist);
    writeFile(out, exported);
    std::string expected = readerView(in, c.gbk);
    if (!c.sameAs.empty()) {
      const std::string same = dir_.file(name + "-same.m3u");
      writeFile(same, c.sameAs);
      expected = readerView(same, false);
    }
    EXPECT_EQ(readerView(out, false), expected) << exported;
    EXPECT_NE(expected.find("\"items\":[{"), std::string::npos) << expected;
  }
}

TEST_F(PlaylistRoundTrip, TheStoredAddressHasNoSuffixAndTheHeadersAreKept) {
  const std::string raw =
      "#EXTM3U\n"
      "#EXTINF:-1,甲\nhttp://h.example/a.ts|User-Agent=Kodi%2F20&Referer=http://r.example/\n"
      "#EXTINF:-1,乙\n#EXTHTTP:{\"user-agent\":\"J/1\",\"Referer\":\"http://j.example/\"}\nhttp://h.example/b.ts\n"
      "#EXTINF:-1,丙\nhttp://h.example/c.ts\n";
  roundTrip("stored", raw);
  DbConnection store;
  ASSERT_TRUE(openSourceStore(store, dir_.file("stored.mdb")));
  std::vector<SourceRecord> records;
  ASSERT_TRUE(SourceRepository(store).loadAll(&records));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].address, "http://h.example/a.ts");
  const std::pair<std::string, std::string> headers[] = {
      {"Kodi/20", "http://r.example/"}, {"J/1", "http://j.example/"}, {"", ""}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    PlaylistExtras extras;
    ASSERT_TRUE(sidecarPlaylistExtrasOf(store, records[i].id, records[i].address, &extras));
    EXPECT_EQ(extras.userAgent, headers[i].first) << i;
    EXPECT_EQ(extras.referrer, headers[i].second) << i;
    // Another address under the same ID is a stranger: nothing for it.
    ASSERT_TRUE(sidecarPlaylistExtrasOf(store, records[i].id, "http://other.example/", &extras));
    EXPECT_TRUE(extras.empty());
  }
  store.Close();
}

// The companion's import and export keep the same: what goes in as a
// playlist file comes out of `tivora-cli export --format m3u` the same to
// the independent reader.
TEST_F(PlaylistRoundTrip, TheCompanionsImportAndExportKeepThePlaylist) {
  if (!testsupport::haveProgram("node")) GTEST_SKIP() << "node is not installed";
  const std::string in = dir_.file("cli-in.m3u");
  writeFile(in,
            "#EXTM3U x-tvg-url=\"http://g.example/e.xml\"\n"
            "#EXTINF:-1 tvg-id=\"a.cn\" tvg-logo=\"http://l.example/a.png\" catchup=\"default\" "
            "catchup-source=\"http://c.example/a?s={utc}\" group-title=\"组\",甲台\n"
            "#EXTVLCOPT:http-user-agent=UA/1\n#KODIPROP:inputstream=inputstream.adaptive\n"
            "http://h.example/a.m3u8\n"
            "#EXTINF:-1 tvg-id=\"b.cn\",乙台\nhttp://h.example/b.ts|Referer=http://r.example/\n");
  const std::string store = dir_.file("cli.mdb");
  int status = -1;
  testsupport::runCli("db create " + store, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(testsupport::runCli("import " + store + " " + in, &status), "imported 2\n");
  ASSERT_EQ(status, 0);
  testsupport::runCli("export " + store + " " + dir_.file("cli-out") + " --format m3u", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(readerView(dir_.file("cli-out.m3u"), false), readerView(in, false));
}

// What a playlist said follows its source through the store's life: an
// address edit, the delete of another source, a compaction (IDs kept) and a
// .KVB export and import (which carries none, and says so); a sidecar entry
// of another address under a source's ID is never given to it.
TEST_F(PlaylistRoundTrip, TheAttributesFollowTheSourceThroughTheStoresLife) {
  const std::string raw =
      "#EXTM3U x-tvg-url=\"http://g.example/e.xml\"\n"
      "#EXTINF:-1 tvg-id=\"a\" tvg-logo=\"http://l.example/a.png\",甲\n#EXTVLCOPT:http-user-agent=UA/a\nhttp://h.example/a\n"
      "#EXTINF:-1 tvg-id=\"b\",乙\nhttp://h.example/b\n"
      "#EXTINF:-1 tvg-id=\"c\",丙\nhttp://h.example/c\n";
  roundTrip("life", raw);
  const std::string path = dir_.file("life.mdb");
  const auto exportedNow = [&] {
    DbConnection store;
    EXPECT_TRUE(openSourceStore(store, path));
    StoreRowSource rows(store);
    std::string bytes;
    long long count = 0;
    EXPECT_TRUE(buildPlaylistExport(rows, {ExportSelection::AllRows, {}}, &bytes, &count));
    store.Close();
    return bytes;
  };
  std::vector<SourceRecord> records;
  {
    DbConnection store;
    ASSERT_TRUE(openSourceStore(store, path));
    ASSERT_TRUE(SourceRepository(store).loadAll(&records));
    ASSERT_EQ(records.size(), 3u);
    // The first source's address is edited; the second one is deleted.
    ASSERT_TRUE(SourceRepository(store).updateEditableFields(records[0].id, records[0].name, "http://h.example/a2",
                                                             records[0].time));
    ASSERT_TRUE(sidecarMovePlaylistExtras(store, records[0].id, records[0].address, "http://h.example/a2"));
    std::vector<long long> deleted;
    ASSERT_TRUE(SourceRepository(store).deleteIds({records[1].id}, &deleted));
    ASSERT_TRUE(sidecarForgetIds(store, deleted));
    // A stale entry: another address under the third source's ID.
    PlaylistExtras stranger;
    stranger.info = "-1 tvg-id=\"stranger\"";
    ASSERT_TRUE(sidecarReplacePlaylistExtras(store, records[2].id, "http://elsewhere.example/", stranger));
    store.Close();
  }
  const std::string expected =
      "#EXTM3U x-tvg-url=\"http://g.example/e.xml\"\n"
      "#EXTINF:-1 tvg-id=\"a\" tvg-logo=\"http://l.example/a.png\",甲\n#EXTVLCOPT:http-user-agent=UA/a\nhttp://h.example/a2\n"
      "#EXTINF:-1,丙\nhttp://h.example/c\n";
  EXPECT_EQ(exportedNow(), expected);

  int status = -1;
  testsupport::runCli("db compact " + path, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(exportedNow(), expected);

  // Out to a .KVB file and back in: the copies are new sources without them.
  std::vector<std::string> texts;
  {
    DbConnection store, exchange;
    ASSERT_TRUE(openSourceStore(store, path));
    StoreRowSource rows(store);
    const ExportOutcome out = runKavoExport(rows, {ExportSelection::AllRows, {}}, dir_.file("life"), exchange,
                                            [&](const std::string& t) { texts.push_back(utf8FromGbk(t)); });
    ASSERT_TRUE(out.status);
    QuietSink sink;
    ASSERT_TRUE(runKavoImport(store, exchange, dir_.file("life.KVB"), sink).status);
    store.Close();
  }
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Kavo格式 已导出 2 条节目源到“" + dir_.file("life.KVB") + "” 其中1条节目源的播放列表属性(台标、编号、请求头等)不在.KVB文件中，导出为m3u可保留。");
  EXPECT_EQ(exportedNow(), expected + "#EXTINF:-1,甲\nhttp://h.example/a2\n#EXTINF:-1,丙\nhttp://h.example/c\n");
}

}  // namespace
}  // namespace tivora

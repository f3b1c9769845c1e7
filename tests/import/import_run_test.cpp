// The import runs against the real store file, and against a store that
// refuses writes part-way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "common/file_places.h"
#include "common/gbk.h"
#include "import/import_run.h"
#include "import/playlist_reader.h"
#include "import/source_text.h"
#include "store/connection_core.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"
#include "store/sql/memory_source.h"
#include "tests/import/exchange_file.h"
#include "tests/import/refusing_source.h"

namespace tivora {
namespace {

// The literals in this file are UTF-8, while the import and its messages work in GBK.
std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// Keeps what a run reports, in the order it comes. A reload is also written among the statuses as
// "<reload>", so a test can check its place between the texts. Rows from text and from exchange
// files go to separate lists, because the run reports them through different calls.
class RecordingSink : public ImportSink {
 public:
  void status(const std::string& text) override { statuses.push_back(text); }
  void message(const std::string& text) override { messages.push_back(text); }
  void textRowsStored(std::vector<SourceRecord> records) override {
    ++reloads;
    statuses.push_back("<reload>");
    for (SourceRecord& r : records) textStored.push_back(std::move(r));
  }
  void recordsStored(std::vector<SourceRecord> records) override {
    // Adds to the list instead of replacing it, so rows that come in several calls are kept in
    // order.
    for (SourceRecord& r : records) stored.push_back(std::move(r));
  }
  void exchangeRunEnded() override { ++ends; }
  void notStored(std::string lines) override { unstored.push_back(std::move(lines)); }

  std::vector<std::string> statuses, messages, unstored;
  std::vector<SourceRecord> stored, textStored;
  int reloads = 0, ends = 0;
};

// Gives each test its own folder with an empty store file, so IDs start afresh and tests running
// at the same time do not share a file.
class ImportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tivora-import-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    storePath_ = (dir_ / "store.mdb").string();
    ASSERT_TRUE(writeStoreTemplate(storePath_));
    ASSERT_TRUE(store_.OpenAccessFile(storePath_));
  }
  void TearDown() override {
    // The store is closed before its folder is removed, so the file is no longer in use when it
    // goes.
    store_.Close();
    std::filesystem::remove_all(dir_);
  }
  // A sample file of its own: opening one takes its lock, and other tests
  // running at the same time open the shared samples too.
  std::string sampleCopy(const std::string& name) {
    const std::filesystem::path copy = dir_ / name;
    std::filesystem::copy_file(std::string(TIVORA_TEST_DATA) + "/jet4-samples/" + name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy.string();
  }
  std::vector<SourceRecord> rows(DbConnection& c) {
    std::vector<SourceRecord> r;
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_TRUE(SourceRepository(c).loadAll(&r));
    return r;
  }
  // An exchange file holding `records`.
  std::string makeExchangeFile(const std::string& name, const std::vector<NewSource>& records) {
    return writeExchangeFile((dir_ / name).string(), records);
  }

  std::filesystem::path dir_;
  std::string storePath_;
  DbConnection store_;
};

TEST(AddedTimeTest, TimePartByWhatIsNotZero) {
  struct Case {
    int h, m, s;
    const char* text;
  };
  // Parts are left out only from the end: 9:00:00 becomes 9时, but 0:05:00 keeps its zero hour as
  // 0时5分, and 0:00:07 keeps both zeros. Midnight exactly gives the date alone.
  const Case cases[] = {
      {9, 12, 5, "2015年11月6日9时12分5秒"}, {9, 12, 0, "2015年11月6日9时12分"}, {9, 0, 0, "2015年11月6日9时"},
      {0, 0, 0, "2015年11月6日"},           {0, 5, 0, "2015年11月6日0时5分"},   {0, 0, 7, "2015年11月6日0时0分7秒"},
  };
  // Compared in UTF-8 so that a failure prints readable text.
  for (const Case& c : cases) EXPECT_EQ(utf8FromGbk(formatAddedTime(2015, 11, 6, c.h, c.m, c.s)), c.text);
}

TEST_F(ImportRunTest, TenLinesSevenSourcesThroughTheHandOverFile) {
  // The heading, the empty line and the comment give no source; the other seven lines do. Among
  // them are both kinds of line end, a comma, a space or nothing before the address, and a last
  // line without an end.
  const std::string text = g(
      "央视频道,#genre#\n"
      "CCTV1,http://a/1\r\n"
      "CCTV2 rtmp://a/2\n"
      "\n"
      "CCTV3,udp://@239.0.0.1:1\n"
      "just a comment\n"
      "凤凰,p2p://x\n"
      "CCTV5http://a/5\n"
      "湖南,https://a/h\n"
      "广东,rtsp://a/g");
  std::string path, error;
  ASSERT_TRUE(writeHandOverFile(text, &path, &error)) << error;
  EXPECT_NE(path.find("JMLS"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file, which lies in a temporary folder and holds the
  // user's text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const time_t before = time(nullptr);
  RecordingSink sink;
  const ImportOutcome outcome = runTextImportFile(store_, path, sink);
  ASSERT_TRUE(outcome.status) << utf8FromGbk(outcome.status.text());
  EXPECT_EQ(outcome.imported, 7);
  // The run removes the file it was given, so the caller need not clean up after it.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Comparing the whole list also fixes the order: the reload comes after the text that announces
  // it.
  EXPECT_EQ(sink.statuses, (std::vector<std::string>{g("当前正在导入节目源数据中 请勿操作其他功能！"),
                                                     g("节目源导入完毕！ 共导入:7条 正在刷新列表..."), "<reload>"}));
  const std::vector<SourceRecord> stored = rows(store_);
  ASSERT_EQ(stored.size(), 7u);
  // The sink hears of exactly the stored records, with their IDs.
  ASSERT_EQ(sink.textStored.size(), 7u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(sink.textStored[i].id, stored[i].id);
    EXPECT_EQ(sink.textStored[i].address, stored[i].address);
  }
  EXPECT_EQ(stored[0].name, "CCTV1");
  EXPECT_EQ(stored[1].name, "CCTV2 ");
  // Nothing separates name and address in this line, so the name ends where the address begins.
  EXPECT_EQ(stored[4].name, "CCTV5");
  EXPECT_EQ(stored[4].address, "http://a/5");
  EXPECT_EQ(stored[6].address, "rtsp://a/g");
  for (const SourceRecord& r : stored) {
    EXPECT_TRUE(r.verdict.empty());
    // Made from the local time of the run (the second may have turned).
    bool matches = false;
    // Tries each second from just before the run until now, since the clock may have moved on
    // between taking `before` and storing the rows.
    for (time_t t = before; t <= time(nullptr) && !matches; ++t) {
      std::tm local{};
      localtime_r(&t, &local);
      matches = r.time == formatAddedTime(local);
    }
    EXPECT_TRUE(matches) << utf8FromGbk(r.time);
  }

  // The same text again stores every source again.
  RecordingSink again;
  // Text imports do not look for duplicates: 7 + 7 rows make 14.
  EXPECT_EQ(runTextImport(store_, text, again).imported, 7);
  EXPECT_EQ(rows(store_).size(), 14u);
}

TEST_F(ImportRunTest, UnreadableHandOverFileIsReported) {
  RecordingSink sink;
  const ImportOutcome outcome = runTextImportFile(store_, (dir_ / "missing").string(), sink);
  EXPECT_FALSE(outcome.status);
  // A single status means that the text announcing an import is not shown when the file cannot be
  // read.
  ASSERT_EQ(sink.statuses.size(), 1u);
  EXPECT_EQ(sink.statuses[0].rfind(g("节目源导入失败！"), 0), 0u);
  EXPECT_TRUE(rows(store_).empty());
}

TEST_F(ImportRunTest, StoreFailingPartWayKeepsEarlierRowsAndSaysSo) {
  DbConnection refusing;
  // The fourth record is the first one refused, so three go in out of five.
  ASSERT_TRUE(refusing.OpenDataSource(std::make_unique<RefusingSource>(4)));
  RecordingSink sink;
  const ImportOutcome outcome = runTextImport(refusing, "a,http://1\nb,http://2\nc,http://3\nd,http://4\ne,http://5\n", sink);
  EXPECT_FALSE(outcome.status);
  EXPECT_EQ(outcome.status.code(), StoreErrorCode::DiskFull);
  EXPECT_EQ(outcome.imported, 3);
  EXPECT_EQ(outcome.offered, 5);
  ASSERT_FALSE(sink.statuses.empty());
  // The rows that did go in are still reported, once, although the run failed.
  EXPECT_EQ(sink.reloads, 1);
  EXPECT_EQ(sink.statuses.back(), g("节目源导入失败！ 已导入:3条 共5条 错误信息:磁盘已满。"));
  // The text for a completed import must not appear anywhere, not even before the failure text.
  for (const std::string& s : sink.statuses) EXPECT_EQ(s.find(g("导入完毕")), std::string::npos);
  const std::vector<SourceRecord> kept = rows(refusing);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].name, "c");
  // The lines not stored are handed back, in their order.
  EXPECT_EQ(sink.unstored, std::vector<std::string>{"d,http://4\ne,http://5\n"});
}

TEST_F(ImportRunTest, TypedLinesAStoreRefusesAreHandedBackBeforeTheHandOverFileGoes) {
  DbConnection refusing;
  ASSERT_TRUE(refusing.OpenDataSource(std::make_unique<RefusingSource>(1)));
  std::string path, error;
  // Two sources around a line without an address. With the argument 1 above, the store refuses
  // even the first.
  ASSERT_TRUE(writeHandOverFile(g("甲,http://1\r\n说明\r\n乙 rtmp://2"), &path, &error)) << error;
  // Looks at the moment of handing back whether the file is still there. Until the sink has the
  // lines, the file is the only place that holds them, so it must not be removed earlier.
  struct Sink : RecordingSink {
    void notStored(std::string lines) override {
      fileThere = std::filesystem::exists(file);
      RecordingSink::notStored(std::move(lines));
    }
    std::string file;
    bool fileThere = false;
  } sink;
  sink.file = path;
  const ImportOutcome outcome = runTextImportFile(refusing, path, sink);
  EXPECT_FALSE(outcome.status);
  EXPECT_EQ(outcome.imported, 0);
  // Handed back as sources, a "name,address" line each.
  EXPECT_EQ(sink.unstored, std::vector<std::string>{g("甲,http://1\n乙 ,rtmp://2\n")});
  EXPECT_TRUE(sink.fileThere);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A run the store takes whole hands nothing back.
  RecordingSink fine;
  ASSERT_TRUE(writeHandOverFile("a,http://1\n", &path, &error));
  EXPECT_TRUE(runTextImportFile(store_, path, fine).status);
  EXPECT_TRUE(fine.unstored.empty());
}

// A playlist's groups and extras go to the sidecar for exactly the rows the
// table took: a store that refuses a record part way keeps nothing of that
// entry or those after it beside the rows.
TEST_F(ImportRunTest, APlaylistsGroupsAndExtrasStandForExactlyTheRowsStored) {
  DbConnection refusing;
  ASSERT_TRUE(refusing.OpenDataSource(std::make_unique<RefusingSource>(401)));
  // As if over a file, so that the run has a sidecar.
  const std::string place = (dir_ / "refusing.mdb").string();
  {
    // The path is part of the connection's shared core, so it is changed under the core's mutex.
    std::lock_guard<std::mutex> lock(refusing.core()->mutex);
    refusing.core()->filePath = place;
  }
  std::string raw = "#EXTM3U x-tvg-url=\"http://epg/e.xml\"\n";
  // Entry i belongs to group i % 3, and every seventh one has an option line. Entry 7, for
  // instance, is in 组1 with UA7, so a shift by one row would show up in the checks below.
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i);
    raw += "#EXTINF:-1 tvg-id=\"ch" + n + "\" group-title=\"组" + std::to_string(i % 3) + "\",频道" + n + "\n";
    if (i % 7 == 0) raw += "#EXTVLCOPT:http-user-agent=UA" + n + "\n";
    raw += "http://h/" + n + "\n";
  }
  PlaylistKeep keep;
  // Two things come out of the playlist: the plain lines, and in `keep` what those lines cannot
  // hold. The run needs both from the same call, so that each extra finds its line again.
  const std::string lines = playlistEntryLines(raw, &keep);
  RecordingSink sink;
  const ImportOutcome outcome = runTextImport(refusing, decodeImportText(lines, TextEncodingChoice::Utf8), sink, &keep);
  EXPECT_FALSE(outcome.status);
  // The outcome of the extras is reported apart from that of the rows: the rows stopped at a
  // refusal, yet the extras of the 400 stored ones were written without error.
  EXPECT_TRUE(outcome.extras) << utf8FromGbk(outcome.extras.text());
  const std::vector<SourceRecord> kept = rows(refusing);
  ASSERT_EQ(kept.size(), 400u);
  ASSERT_EQ(outcome.imported, 400);

  SourceGroups groups;
  ASSERT_TRUE(sidecarLoadGroups(refusing, &groups));
  PlaylistExtrasTable extras;
  ASSERT_TRUE(sidecarLoadPlaylistExtras(refusing, &extras));
  // One group for each stored row and no more, so the 200 entries after the refusal left nothing
  // behind.
  EXPECT_EQ(groups.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(kept[i].address, "http://h/" + n);
    EXPECT_EQ(utf8FromGbk(std::string(groups.groupOf(kept[i].id, kept[i].address))), "组" + std::to_string(i % 3));
    const PlaylistExtras* e = extras.find(kept[i].id, kept[i].address);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->info, "-1 tvg-id=\"ch" + n + "\" group-title=\"组" + std::to_string(i % 3) + "\"");
    EXPECT_EQ(e->options, i % 7 == 0 ? "#EXTVLCOPT:http-user-agent=UA" + n + "\n" : "");
    // An entry holds only a number for the playlist's header; the table turns it into the text,
    // which all 600 entries have in common.
    EXPECT_EQ(extras.header(e->header), "x-tvg-url=\"http://epg/e.xml\"");
  }
  // The refused record had a number handed out: nothing stands under it,
  // nor under any number after it.
  for (long long id = kept.back().id + 1; id <= kept.back().id + 300; ++id) {
    EXPECT_TRUE(groups.groupOf(id, "http://h/400").empty());
    EXPECT_EQ(extras.find(id, "http://h/400"), nullptr);
    EXPECT_EQ(extras.find(id, "http://h/401"), nullptr);
  }
}

// What the sidecar held for the IDs the new rows get goes, whether or not
// the rows bring groups or extras of their own.
TEST_F(ImportRunTest, AnImportClearsWhatTheSidecarHeldUnderTheIdsItsRowsGet) {
  {
    // The inner block ends the repository's life before the import starts, so the old entries are
    // written and it is closed by then.
    std::unique_ptr<SidecarRepository> repo;
    ASSERT_TRUE(SidecarRepository::open(sidecarPathFor(storePath_), SidecarRepository::OpenMode::CreateIfMissing, &repo));
    // The old entries carry the same addresses as the new rows. An entry left in place would
    // therefore match the new row, and the empty answers below can come only from clearing.
    ASSERT_TRUE(repo->setGroups({{1, "http://a", g("旧组")}, {2, "http://b", g("旧组")}, {3, "http://c", g("旧组")}}));
    PlaylistExtras old;
    old.info = "-1 tvg-id=\"old\"";
    ASSERT_TRUE(repo->setPlaylistExtras({{1, "http://a", old}, {2, "http://b", old}, {3, "http://c", old}}));
  }
  RecordingSink sink;
  const ImportOutcome outcome = runTextImport(store_, "a,http://a\nb,http://b\n", sink);
  ASSERT_TRUE(outcome.status);
  EXPECT_TRUE(outcome.extras);
  const std::vector<SourceRecord> kept = rows(store_);
  ASSERT_EQ(kept.size(), 2u);
  // Fatal, because the rest of the test rests on the new rows getting exactly the IDs 1 and 2 and
  // leaving 3 free.
  ASSERT_EQ(kept[0].id, 1);
  ASSERT_EQ(kept[1].id, 2);
  SourceGroups groups;
  ASSERT_TRUE(sidecarLoadGroups(store_, &groups));
  PlaylistExtrasTable extras;
  ASSERT_TRUE(sidecarLoadPlaylistExtras(store_, &extras));
  EXPECT_TRUE(groups.groupOf(1, "http://a").empty());
  EXPECT_TRUE(groups.groupOf(2, "http://b").empty());
  EXPECT_EQ(extras.find(1, "http://a"), nullptr);
  EXPECT_EQ(extras.find(2, "http://b"), nullptr);
  // An ID no new row took keeps its entry.
  EXPECT_EQ(groups.groupOf(3, "http://c"), g("旧组"));
  EXPECT_NE(extras.find(3, "http://c"), nullptr);
}

// A playlist that says nothing beyond its lines makes no sidecar.
TEST_F(ImportRunTest, APlaylistOfBareEntriesMakesNoSidecar) {
  // The header has an attribute, but no entry has a group, an option or anything beyond its length
  // and name. The header alone is not enough to create a sidecar.
  const std::string raw = "#EXTM3U x-tvg-url=\"http://epg/e.xml\"\n#EXTINF:-1,一\nhttp://1\n#EXTINF:-1,二\nhttp://2\n";
  PlaylistKeep keep;
  const std::string lines = playlistEntryLines(raw, &keep);
  RecordingSink sink;
  const ImportOutcome outcome = runTextImport(store_, decodeImportText(lines, TextEncodingChoice::Utf8), sink, &keep);
  ASSERT_TRUE(outcome.status);
  EXPECT_TRUE(outcome.extras);
  EXPECT_EQ(outcome.imported, 2);
  EXPECT_FALSE(std::filesystem::exists(sidecarPathFor(storePath_)));
}

TEST_F(ImportRunTest, ExchangeFileCopiedUnchangedInIdOrder) {
  // The values include an empty time and verdict, and 昨天, which is no date. Each must arrive as it
  // stands, so the import may neither check nor rewrite them.
  const std::vector<NewSource> source = {
      {g("一"), "http://1", g("2015年11月6日9时"), g("有效 120MS")},
      {g("二"), "rtmp://2", g("2016年1月1日"), g("失效")},
      {g("三"), "udp://3", "", ""},
      {g("四"), "http://4", g("昨天"), g("超时")},
  };
  const std::string path = makeExchangeFile("x.KVB", source);
  SourceRepository(store_).appendBatch({{"old", "http://old", "", ""}});  // the new rows get IDs of their own

  DbConnection exchange;
  RecordingSink sink;
  const ImportOutcome outcome = runKavoImport(store_, exchange, path, sink);
  ASSERT_TRUE(outcome.status) << utf8FromGbk(outcome.status.text());
  EXPECT_EQ(outcome.imported, 4);
  // The run is given a closed connection, opens the file with it and closes it again, so the
  // caller can use it for another file.
  EXPECT_FALSE(exchange.IsOpen());
  ASSERT_EQ(sink.statuses.size(), 2u);
  EXPECT_EQ(sink.statuses[0], g("检测到 4 条数据正在载入中请耐心等待...."));
  EXPECT_EQ(sink.statuses[1].rfind(g("数据载入完毕！ 共载入节目源:4条  耗时:"), 0), 0u);
  EXPECT_EQ(sink.ends, 1);

  const std::vector<SourceRecord> stored = rows(store_);
  ASSERT_EQ(stored.size(), 5u);
  ASSERT_EQ(sink.stored.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // stored[0] is the old row, so the copies start at index 1 there. The sink hears of the new
    // rows only and starts at 0.
    EXPECT_EQ(stored[i + 1].name, source[i].name);
    EXPECT_EQ(stored[i + 1].address, source[i].address);
    EXPECT_EQ(stored[i + 1].time, source[i].time);
    EXPECT_EQ(stored[i + 1].verdict, source[i].verdict);
    EXPECT_EQ(sink.stored[i].id, stored[i + 1].id);
    EXPECT_EQ(sink.stored[i].verdict, source[i].verdict);
  }
}

TEST_F(ImportRunTest, EmptyExchangeFileShowsZeroTwice) {
  const std::string path = makeExchangeFile("empty.KVB", {});
  DbConnection exchange;
  RecordingSink sink;
  const ImportOutcome outcome = runKavoImport(store_, exchange, path, sink);
  EXPECT_TRUE(outcome.status);
  EXPECT_EQ(outcome.imported, 0);
  // An empty file is a success and goes through the same two texts as a full one, with the count
  // 0.
  ASSERT_EQ(sink.statuses.size(), 2u);
  EXPECT_EQ(sink.statuses[0], g("检测到 0 条数据正在载入中请耐心等待...."));
  EXPECT_EQ(sink.statuses[1].rfind(g("数据载入完毕！ 共载入节目源:0条  耗时:"), 0), 0u);
  EXPECT_TRUE(rows(store_).empty());
}

TEST_F(ImportRunTest, UnusableExchangeFilesGiveTheirMessageAndAddNothing) {
  const std::string damaged = (dir_ / "damaged.KVB").string();
  std::ofstream(damaged) << "this is not a database at all";
  struct Case {
    std::string path;
    const char* messageStart;
  };
  // The first two files cannot be opened as a database. The third is a real one without the
  // expected table, so it opens and gets another message.
  const Case cases[] = {
      {damaged, "数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:"},
      {(dir_ / "absent.KVB").string(), "数据库连接失败 请重新打开软件重试！(数据库失败程序是无法使用的。) 错误信息:"},
      {sampleCopy("jackcess_delTestV2000.mdb"), "无法导入该文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DbConnection exchange;
    RecordingSink sink;
    const ImportOutcome outcome = runKavoImport(store_, exchange, c.path, sink);
    EXPECT_FALSE(outcome.status);
    ASSERT_EQ(sink.messages.size(), 1u);
    // Only the start is compared, because an error text or a detail that differs from case to case
    // follows it.
    EXPECT_EQ(sink.messages[0].rfind(g(c.messageStart), 0), 0u) << utf8FromGbk(sink.messages[0]);
    EXPECT_TRUE(sink.statuses.empty());
    // The connection must be closed after a failure as well, including the case where opening
    // worked and the table was missing.
    EXPECT_FALSE(exchange.IsOpen());
  }
  EXPECT_TRUE(rows(store_).empty());
}

TEST_F(ImportRunTest, MissingTableIsNamed) {
  DbConnection exchange;
  RecordingSink sink;
  runKavoImport(store_, exchange, sampleCopy("jackcess_delTestV2000.mdb"), sink);
  ASSERT_EQ(sink.messages.size(), 1u);
  // The name may stand anywhere in the message, so this searches the whole text and not just its
  // start.
  EXPECT_NE(sink.messages[0].find(g("电视直播源")), std::string::npos) << utf8FromGbk(sink.messages[0]);
}

TEST_F(ImportRunTest, ExchangeImportFailingPartWayReportsTheRowsKept) {
  const std::vector<NewSource> source = {{"a", "http://1", "t", g("有效")}, {"b", "http://2", "t", ""},
                                         {"c", "http://3", "t", ""}};
  const std::string path = makeExchangeFile("x.KVB", source);
  DbConnection refusing;
  // The third record is refused, so two of the three are kept.
  ASSERT_TRUE(refusing.OpenDataSource(std::make_unique<RefusingSource>(3)));
  DbConnection exchange;
  RecordingSink sink;
  const ImportOutcome outcome = runKavoImport(refusing, exchange, path, sink);
  EXPECT_FALSE(outcome.status);
  EXPECT_EQ(outcome.imported, 2);
  // The sink hears only of rows that are really in the store, so the list shown to the user agrees
  // with it even after a failure.
  ASSERT_EQ(sink.stored.size(), 2u);
  EXPECT_EQ(sink.stored[1].name, "b");
  EXPECT_EQ(sink.statuses.back(), g("数据载入失败！ 已载入节目源:2条 共3条 错误信息:磁盘已满。"));
  EXPECT_EQ(rows(refusing).size(), 2u);
}

}  // namespace
}  // namespace tivora

// Subscriptions against servers on 127.0.0.1: an update adds only the
// sources whose address the store does not hold yet, and a failing
// subscription does not stop the others.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "common/file_places.h"
#include "common/gbk.h"
#include "import/subscriptions.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/first_layout_sidecar.h"
#include "tests/support/local_http_server.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using testsupport::LocalHttpServer;

// Gives a test its own store file, made from the template and open on store_. Members are
// destroyed in reverse order of declaration, so store_ goes before dir_, the folder its file lies
// in; keep dir_ declared first.
class SubscriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("节目源.mdb");
    ASSERT_TRUE(writeStoreTemplate(path_));
    ASSERT_TRUE(store_.OpenAccessFile(path_));
  }
  // An ASSERT needs a function that returns void, so a failed load is recorded with EXPECT and the
  // test goes on with whatever was read. The tests index the result by the order in which rows
  // were added.
  std::vector<SourceRecord> rows() {
    std::vector<SourceRecord> r;
    EXPECT_TRUE(SourceRepository(store_).loadAll(&r));
    return r;
  }
  // Runs an update with default options, no progress callback and a token on which no stop is
  // requested. The result has one entry per subscription in the order they were added, which is
  // why the tests can index it directly.
  std::vector<SubscriptionUpdate> update() {
    std::vector<SubscriptionUpdate> updates;
    EXPECT_TRUE(updateAllSubscriptions(store_, {}, {}, StopToken(), &updates));
    return updates;
  }
  test::TempDir dir_;
  std::string path_;
  DbConnection store_;
};

TEST_F(SubscriptionsTest, ASecondUpdateAddsOnlyTheNewSources) {
  LocalHttpServer server;
  server.reply("/a.txt", 200, "央视,#genre#\nCCTV-1,http://a/1#http://a/2\nCCTV-2,http://a/3\n");
  server.reply("/b.m3u", 200, "#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",湖南\nhttp://b/1\n#EXTINF:-1,同址\nhttp://a/3\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/a.txt"), &added));
  EXPECT_TRUE(added);
  ASSERT_TRUE(addSubscription(store_, server.url("/b.m3u"), &added));
  // Adding an address that is already followed is a success, not an error; `added` alone tells the
  // two apart.
  ASSERT_TRUE(addSubscription(store_, server.url("/a.txt"), &added));
  EXPECT_FALSE(added);
  std::vector<std::string> urls;
  ASSERT_TRUE(listSubscriptions(store_, &urls));
  EXPECT_EQ(urls, (std::vector<std::string>{server.url("/a.txt"), server.url("/b.m3u")}));

  std::vector<SubscriptionUpdate> first = update();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].added, 3);
  EXPECT_EQ(first[0].present, 0);
  EXPECT_EQ(first[1].added, 1);
  EXPECT_EQ(first[1].present, 1);  // http://a/3 came with the first list
  EXPECT_EQ(rows().size(), 4u);

  // The authors add sources; the second update takes only those.
  server.reply("/a.txt", 200, "央视,#genre#\nCCTV-1,http://a/1#http://a/2\nCCTV-2,http://a/3\nCCTV-5,http://a/5\n");
  server.reply("/b.m3u", 200, "#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",湖南\nhttp://b/1\n#EXTINF:-1 group-title=\"卫视\",浙江\nhttp://b/2\n");
  const std::vector<SubscriptionUpdate> second = update();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].added, 1);
  // Of the four addresses now in the list, a/1, a/2 and a/3 are held from the first update and a/5
  // is new.
  EXPECT_EQ(second[0].present, 3);
  EXPECT_EQ(second[1].added, 1);
  EXPECT_EQ(second[1].present, 1);
  EXPECT_EQ(second[1].failed, 0);
  const std::vector<SourceRecord> all = rows();
  ASSERT_EQ(all.size(), 6u);
  // The first update left four rows at indexes 0 to 3. The second appends in subscription order,
  // so a/5 from the first list lands at 4 and b/2 from the second at 5.
  EXPECT_EQ(all[4].address, "http://a/5");
  EXPECT_EQ(all[5].address, "http://b/2");
  EXPECT_EQ(all[5].name, gbkFromUtf8("浙江"));
  SourceGroups groups;
  ASSERT_TRUE(sidecarLoadGroups(store_, &groups));
  // A group is looked up by id and address together. The checks show that rows added by a later
  // update get their groups in the sidecar as well, from the attribute in the one list and the
  // "#genre#" line in the other.
  EXPECT_EQ(groups.groupOf(all[5].id, all[5].address), gbkFromUtf8("卫视"));
  EXPECT_EQ(groups.groupOf(all[4].id, all[4].address), gbkFromUtf8("央视"));
  EXPECT_EQ(utf8FromGbk(subscriptionUpdateText(second[0])),
            "订阅 " + server.url("/a.txt") + "：新增 1 条，已有 3 条，失败 0 条");

  bool removed = false;
  ASSERT_TRUE(removeSubscription(store_, server.url("/a.txt"), &removed));
  EXPECT_TRUE(removed);
  // Removing what is no longer followed succeeds as well and reports it through `removed`, the
  // same way a repeated add does.
  ASSERT_TRUE(removeSubscription(store_, server.url("/a.txt"), &removed));
  EXPECT_FALSE(removed);
  ASSERT_TRUE(listSubscriptions(store_, &urls));
  EXPECT_EQ(urls, (std::vector<std::string>{server.url("/b.m3u")}));
}

// A subscription's playlist keeps what it says of each new source (its
// attributes, option lines and the header's guide address) as an import
// does; a source already held keeps what it had.
TEST_F(SubscriptionsTest, AnUpdateKeepsThePlaylistsAttributesOfTheNewSources) {
  LocalHttpServer server;
  server.reply("/p.m3u", 200,
               "#EXTM3U x-tvg-url=\"http://g/1.xml\"\n#EXTINF:-1 tvg-id=\"one\",一\n#EXTVLCOPT:http-referrer=http://r/1\n"
               "http://p/1\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/p.m3u"), &added));
  update();
  server.reply("/p.m3u", 200,
               "#EXTM3U x-tvg-url=\"http://g/2.xml\"\n#EXTINF:-1 tvg-id=\"changed\",一\nhttp://p/1\n"
               "#EXTINF:-1 tvg-id=\"two\" catchup=\"shift\",二\nhttp://p/2|User-Agent=S/2\n");
  update();
  const std::vector<SourceRecord> all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].address, "http://p/2");
  PlaylistExtrasTable table;
  ASSERT_TRUE(sidecarLoadPlaylistExtras(store_, &table));
  const PlaylistExtras* one = table.find(all[0].id, all[0].address);
  const PlaylistExtras* two = table.find(all[1].id, all[1].address);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->info, "-1 tvg-id=\"one\"");
  EXPECT_EQ(one->referrer, "http://r/1");
  EXPECT_EQ(two->info, "-1 tvg-id=\"two\" catchup=\"shift\"");
  EXPECT_EQ(two->userAgent, "S/2");
  // The extras hold a reference to their header, and the table resolves it to the text. Two rows
  // from one subscription can therefore point to different headers, here the g/1 one and the g/2
  // one, depending on which update brought them.
  EXPECT_EQ(table.header(one->header), "x-tvg-url=\"http://g/1.xml\"");
  EXPECT_EQ(table.header(two->header), "x-tvg-url=\"http://g/2.xml\"");
}

TEST_F(SubscriptionsTest, AFailingSubscriptionDoesNotStopTheOthers) {
  LocalHttpServer server;
  server.reply("/ok1.txt", 200, "A,http://x/1\n");
  server.reply("/ok2.txt", 200, "B,http://x/2\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/ok1.txt"), &added));
  ASSERT_TRUE(addSubscription(store_, server.url("/gone.txt"), &added));
  // Port 1 on loopback is expected to have no listener, so the connection itself fails. That gives
  // a different error from /gone.txt, where a server does answer, but with status 404.
  ASSERT_TRUE(addSubscription(store_, "http://127.0.0.1:1/refused.txt", &added));
  ASSERT_TRUE(addSubscription(store_, server.url("/ok2.txt"), &added));
  // An address with another scheme is turned down when it is added and not at the next update. It
  // is not kept, so the update below reports four subscriptions, not five.
  const StoreStatus refused = addSubscription(store_, "ftp://x/list.txt", &added);
  EXPECT_FALSE(refused);
  EXPECT_NE(utf8FromGbk(refused.text()).find("http://"), std::string::npos);

  std::vector<std::string> texts;
  std::vector<SubscriptionUpdate> updates;
  ASSERT_TRUE(updateAllSubscriptions(store_, {}, [&](const std::string& t) { texts.push_back(t); }, StopToken(), &updates));
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0].added, 1);
  EXPECT_EQ(updates[1].fetchError, FetchError::HttpStatus);
  // The call as a whole succeeded above although two lists could not be fetched. A failure of one
  // subscription shows in its own entry, so callers have to look at the entries and not just at
  // the returned status.
  EXPECT_FALSE(updates[1].status);
  EXPECT_EQ(updates[2].fetchError, FetchError::Connect);
  EXPECT_EQ(updates[3].added, 1);
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_NE(utf8FromGbk(subscriptionUpdateText(updates[1])).find("HTTP 404"), std::string::npos);
  EXPECT_FALSE(texts.empty());

  // The companion prints the same, one line each, and says that one failed.
  ASSERT_TRUE(store_.Close());
  server.reply("/ok2.txt", 200, "B,http://x/2\nC,http://x/3\n");
  const auto r = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", path_});
  // Exit code 2 comes back although two of the four lists were updated, so a script can tell a
  // partly failed run from a full success, which gives 0.
  EXPECT_EQ(r.exitCode, 2);
  // The third text has no closing line break because the message may go on after these words. The
  // others are complete lines.
  const std::string lines[] = {
      server.url("/ok1.txt") + "\tnew 0\tpresent 1\tfailed 0\tdeleted 0\trenamed 0\n",
      server.url("/gone.txt") + "\terror\t无法从网址获取节目源（" + server.url("/gone.txt") + "）：服务器返回错误 HTTP 404。\n",
      "http://127.0.0.1:1/refused.txt\terror\t无法从网址获取节目源（http://127.0.0.1:1/refused.txt）：无法连接到服务器",
      server.url("/ok2.txt") + "\tnew 1\tpresent 1\tfailed 0\tdeleted 0\trenamed 0\n",
  };
  std::size_t at = 0;
  // Each expected line must start exactly where the one before it ended, so `found` has to equal
  // `at`. The position then moves past the next line break, which also skips the unchecked rest of
  // the third line. Ending at the size of the output proves that nothing else was printed.
  for (const std::string& line : lines) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_EQ(found, at) << r.out;
    at = r.out.find('\n', found) + 1;
  }
  EXPECT_EQ(at, r.out.size());
  const auto list = testsupport::runCommand({TIVORA_CLI, "subscribe", "list", path_});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out, server.url("/ok1.txt") + "\n" + server.url("/gone.txt") + "\nhttp://127.0.0.1:1/refused.txt\n" +
                          server.url("/ok2.txt") + "\n");
  EXPECT_EQ(testsupport::runCommand({TIVORA_CLI, "subscribe", "remove", path_, server.url("/gone.txt")}).exitCode, 0);
  // The companion is stricter than removeSubscription: taking away a list that is no longer
  // followed ends with 2, where the function succeeds and sets `removed` to false.
  EXPECT_EQ(testsupport::runCommand({TIVORA_CLI, "subscribe", "remove", path_, server.url("/gone.txt")}).exitCode, 2);
  EXPECT_EQ(testsupport::runCommand({TIVORA_CLI, "subscribe", "add", path_, "rtmp://x/y"}).exitCode, 2);
}

// Two spellings count as one stream when they differ in the "$" label after the path or in the
// letter case of scheme and host. A "$" inside a query belongs to the address, so cutting labels
// off there would merge different streams.
TEST_F(SubscriptionsTest, ARelabelledOrRecasedLineIsTheSameStream) {
  LocalHttpServer server;
  server.reply("/a.txt", 200, gbkFromUtf8("C,http://x/c$线路1\nD,HTTP://X/d\n"));
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/a.txt"), &added));
  ASSERT_EQ(update()[0].added, 2);

  // Upstream relabels C, spells D in lower case and names C a second time.
  server.reply("/a.txt", 200, gbkFromUtf8("C,http://x/c$线路2\nD,http://x/d\nC2,Http://X/c$线路3\nE,http://x/c?y=1$2\n"));
  const std::vector<SubscriptionUpdate> second = update();
  ASSERT_EQ(second.size(), 1u);
  // Of the 4 lines, C has a new label, D another letter case and C2 is C's stream again under
  // another name, so 3 are present and 1 of those counts as renamed. E carries a query and is the
  // 1 added.
  EXPECT_EQ(second[0].read, 4);
  EXPECT_EQ(second[0].added, 1);  // only the query with its "$2" is new
  EXPECT_EQ(second[0].present, 3);
  EXPECT_EQ(second[0].renamed, 1);
  EXPECT_EQ(utf8FromGbk(subscriptionUpdateText(second[0])),
            "订阅 " + server.url("/a.txt") + "：新增 1 条，已有 3 条（其中 1 条只是换了名称，未再添加），失败 0 条");
  const std::vector<SourceRecord> all = rows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].address, "http://x/c?y=1$2");

  // The same list in another letter case or with a fragment is followed already.
  const std::string upper = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a.txt";
  // The host is all digits, so the letter case differs in the scheme alone. The fragment is
  // ignored as well, and the last spelling combines both.
  for (const std::string& same : {upper, server.url("/a.txt#top"), upper + "#x"}) {
    ASSERT_TRUE(addSubscription(store_, same, &added));
    EXPECT_FALSE(added) << same;
  }
  ASSERT_TRUE(addSubscription(store_, server.url("/A.txt"), &added));
  EXPECT_TRUE(added);  // the path keeps its letter case
  bool removed = false;
  // Removal matches addresses by the same rule as adding: this spelling takes away /a.txt and
  // leaves /A.txt, whose path differs in letter case.
  ASSERT_TRUE(removeSubscription(store_, upper + "#x", &removed));
  EXPECT_TRUE(removed);
  std::vector<std::string> urls;
  ASSERT_TRUE(listSubscriptions(store_, &urls));
  EXPECT_EQ(urls, (std::vector<std::string>{server.url("/A.txt")}));
}

TEST_F(SubscriptionsTest, ASourceTheUserDeletedStaysDeletedUntilAskedBack) {
  LocalHttpServer server;
  server.reply("/l.txt", 200, "A,http://x/a\nB,http://x/b\nC,http://x/c\nD,http://x/d\nE,http://x/e\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/l.txt"), &added));
  ASSERT_EQ(update()[0].added, 5);
  // These records are kept for their ids; after the deletes below the rows can no longer be asked
  // for them.
  std::vector<SourceRecord> first = rows();
  ASSERT_EQ(first.size(), 5u);
  SourceRepository repository(store_);

  // Four delete paths: a row delete, a bulk filter, a statement of the
  // companion, and a delete the sidecar never hears of (another program).
  std::vector<long long> deleted;
  ASSERT_TRUE(repository.deleteIds({first[0].id}, &deleted));
  ASSERT_TRUE(sidecarForgetIds(store_, deleted));
  // The verdict is set so that deleteInvalid picks this row. That call hands back no ids, so the
  // sidecar is brought in line with the rows still in the table instead of being told which ones
  // went.
  ASSERT_TRUE(repository.updateVerdict(first[1].id, gbkFromUtf8("失效")));
  ASSERT_TRUE(repository.deleteInvalid());
  ASSERT_TRUE(sidecarKeepTableRows(store_));
  ASSERT_TRUE(store_.Close());
  const auto exec = testsupport::runCommand(
      {TIVORA_CLI, "db", "exec", path_, "delete from 电视直播源 where ID=?", std::to_string(first[2].id)});
  ASSERT_EQ(exec.exitCode, 0) << exec.err;
  ASSERT_TRUE(store_.OpenAccessFile(path_));
  // Deliberately not followed by sidecarForgetIds. The next update has to find out by itself that
  // a row it once brought is gone.
  ASSERT_TRUE(SourceRepository(store_).deleteIds({first[3].id}, &deleted));

  std::vector<SubscriptionUpdate> again = update();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].added, 0);
  // A, B, C and D were deleted by the four paths and E is untouched, which gives 4 deleted and 1
  // present.
  EXPECT_EQ(again[0].deleted, 4);
  EXPECT_EQ(again[0].present, 1);
  EXPECT_NE(utf8FromGbk(subscriptionUpdateText(again[0])).find("已删除的 4 条未加回"), std::string::npos);
  ASSERT_EQ(rows().size(), 1u);
  std::vector<SubscriptionEntry> entries;
  ASSERT_TRUE(listSubscriptions(store_, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].deleted, 4);

  // The companion says the same, and brings them back when asked.
  ASSERT_TRUE(store_.Close());
  const auto plain = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", path_});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, server.url("/l.txt") + "\tnew 0\tpresent 1\tfailed 0\tdeleted 4\trenamed 0\n");
  const auto back = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", path_, "--readd-deleted"});
  EXPECT_EQ(back.exitCode, 0) << back.err;
  EXPECT_EQ(back.out, server.url("/l.txt") + "\tnew 4\tpresent 1\tfailed 0\tdeleted 0\trenamed 0\n");
  // A plain update after the re-add shows that the four sources count as held again: 5 present and
  // 0 deleted. The option is not needed a second time.
  const auto after = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", path_});
  EXPECT_EQ(after.out, server.url("/l.txt") + "\tnew 0\tpresent 5\tfailed 0\tdeleted 0\trenamed 0\n");
  ASSERT_TRUE(store_.OpenAccessFile(path_));
  EXPECT_EQ(rows().size(), 5u);

  // Emptying the table is deleting every source too; asking for one list
  // back leaves the others' deletions alone.
  server.reply("/m.txt", 200, "M,http://x/m\n");
  ASSERT_TRUE(addSubscription(store_, server.url("/m.txt"), &added));
  // Index 1 is /m.txt, since it was added after /l.txt.
  ASSERT_EQ(update()[1].added, 1);
  ASSERT_TRUE(SourceRepository(store_).clearAll());
  ASSERT_TRUE(sidecarForgetAll(store_));
  std::vector<SubscriptionUpdate> cleared = update();
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0].deleted, 5);
  EXPECT_EQ(cleared[1].deleted, 1);
  EXPECT_TRUE(rows().empty());
  SubscriptionUpdateChoice only;
  only.readdDeleted = true;
  // With onlyUrl set, the run covers that list alone, so the result has one entry and its index
  // does not follow the list of subscriptions.
  only.onlyUrl = server.url("/m.txt");
  std::vector<SubscriptionUpdate> one;
  ASSERT_TRUE(updateAllSubscriptions(store_, {}, {}, StopToken(), &one, only));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].added, 1);
  ASSERT_EQ(rows().size(), 1u);
  // /l.txt was not part of the run that asked for deletions back, so its five sources still count
  // as deleted.
  EXPECT_EQ(update()[0].deleted, 5);
}

// A deletion is judged by the stream and not by the row that first brought it. While another row
// holds the same address, the subscription's source counts as present.
TEST_F(SubscriptionsTest, AStreamStillHeldAfterTheDuplicateFilterIsNotDeleted) {
  LocalHttpServer server;
  server.reply("/l.txt", 200, "A,http://x/a\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/l.txt"), &added));
  ASSERT_EQ(update()[0].added, 1);
  SourceRepository repository(store_);
  ASSERT_TRUE(repository.appendBatch({{"A2", "http://x/a", "", ""}}));
  ASSERT_TRUE(repository.deleteDuplicateAddresses());  // the subscription's row goes, the later one stays
  ASSERT_TRUE(sidecarKeepTableRows(store_));
  const std::vector<SourceRecord> left = rows();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(left[0].name, "A2");
  std::vector<SubscriptionUpdate> updates = update();
  EXPECT_EQ(updates[0].present, 1);
  // The remaining row is called A2 while the list says A, so the source is present under another
  // name and counts in both fields.
  EXPECT_EQ(updates[0].renamed, 1);
  EXPECT_EQ(updates[0].deleted, 0);
  // The row that holds the stream now is the one whose delete counts.
  std::vector<long long> deleted;
  ASSERT_TRUE(repository.deleteIds({left[0].id}, &deleted));
  ASSERT_TRUE(sidecarForgetIds(store_, deleted));
  updates = update();
  EXPECT_EQ(updates[0].deleted, 1);
  EXPECT_EQ(updates[0].added, 0);
  EXPECT_TRUE(rows().empty());
}

TEST_F(SubscriptionsTest, AListThatGivesNothingSaysSoAndAUtf16OneIsRead) {
  LocalHttpServer server;
  std::string wide;
  // Puts a zero byte after each ASCII character, which is UTF-16 in little-endian order. No byte
  // order mark is written, so the reader has to recognise the encoding from the content.
  for (char c : std::string("A,http://x/a\r\n")) {
    wide += c;
    wide += '\0';
  }
  server.reply("/wide.txt", 200, wide);
  server.reply("/page.html", 200, "<html>moved</html>");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/wide.txt"), &added));
  ASSERT_TRUE(addSubscription(store_, server.url("/page.html"), &added));
  const std::vector<SubscriptionUpdate> updates = update();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].added, 1);
  // The page is fetched with status 200, yet no line of it is a source. The count of lines read is
  // what tells this from a list whose sources are all held.
  EXPECT_EQ(updates[1].read, 0);
  EXPECT_NE(utf8FromGbk(subscriptionUpdateText(updates[1])).find("列表中没有读到任何节目源"), std::string::npos);
  ASSERT_TRUE(store_.Close());
  const auto r = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", path_});
  EXPECT_NE(r.err.find("no sources read from " + server.url("/page.html")), std::string::npos) << r.err;
}

TEST_F(SubscriptionsTest, ASidecarOfTheFirstLayoutKeepsItsGroupsAndGainsSubscriptions) {
  const std::string sidecar = sidecarPathFor(path_);
  // Has to come before the first sidecar call, so that storing the group meets a file in the old
  // layout.
  ASSERT_TRUE(testsupport::writeFirstLayoutSidecar(sidecar));
  ASSERT_TRUE(sidecarStoreGroups(store_, {{7, "http://x/7", gbkFromUtf8("旧组")}}));
  bool added = false;
  // Adding does not depend on the address being reachable: it succeeds although this one is
  // expected to refuse connections.
  ASSERT_TRUE(addSubscription(store_, "http://127.0.0.1:1/a.txt", &added));
  EXPECT_TRUE(added);
  SourceGroups groups;
  ASSERT_TRUE(sidecarLoadGroups(store_, &groups));
  EXPECT_EQ(groups.groupOf(7, "http://x/7"), gbkFromUtf8("旧组"));
}

TEST_F(SubscriptionsTest, ASidecarOfTheFourthLayoutKeepsItsSubscriptionsAndLearnsWhatTheyBring) {
  LocalHttpServer server;
  server.reply("/l.txt", 200, "A,http://x/a\n");
  bool added = false;
  ASSERT_TRUE(addSubscription(store_, server.url("/l.txt"), &added));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(sidecarPathFor(path_).c_str(), &db), SQLITE_OK);
  // Turns the current sidecar back into one of layout 4 by dropping the table and lowering
  // user_version, through a connection of its own. The subscription added before stays in the
  // file.
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE subscription_sources; PRAGMA user_version=4", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::vector<SubscriptionUpdate> updates = update();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].added, 1);
  std::vector<long long> deleted;
  ASSERT_TRUE(SourceRepository(store_).deleteIds({rows()[0].id}, &deleted));
  ASSERT_TRUE(sidecarForgetIds(store_, deleted));
  // The source counts as deleted and is not added again, which needs a record of what the update
  // above brought. So the dropped table must have been made anew and filled by then.
  EXPECT_EQ(update()[0].deleted, 1);
}

}  // namespace
}  // namespace tivora

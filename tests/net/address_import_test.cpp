// Import from an address against servers on 127.0.0.1: each list imports
// exactly what the same bytes give as a file, and each failure gives its
// one message and leaves the store as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/gbk.h"
#include "import/address_import.h"
#include "import/playlist_reader.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "tests/net/gzipped.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using testsupport::LocalHttpServer;
using testsupport::sendAll;

// Both channels append to one vector in order of arrival, so a test can check the last text shown
// without knowing which channel carried it.
class RecordingSink final : public ImportSink {
 public:
  void status(const std::string& text) override { texts.push_back(text); }
  void message(const std::string& text) override { texts.push_back(text); }
  std::vector<std::string> texts;
};

// One source as the tests compare it. Name and group hold GBK bytes, so expected values must go
// through gbkFromUtf8 unless they are plain ASCII.
struct Row {
  std::string name, address, group;
  bool operator==(const Row&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails. Name and group are
// converted so that the failure text is readable.
void PrintTo(const Row& r, std::ostream* os) { *os << utf8FromGbk(r.name) << "|" << r.address << "|" << utf8FromGbk(r.group); }

// Gives four sources: the CCTV-1 line splits at the second '#' address into two, the next line
// uses a space instead of a comma, and the last one falls under a second group heading.
const std::string kUtf8List =
    "\xEF\xBB\xBF央视频道,#genre#\nCCTV-1,http://a/1.m3u8$线路1#https://b/1\n凤凰 rtmp://c/2\n地方,#genre#\n湖南,http://d/3\n";
const std::string kPlaylist =
    "#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",东方卫视\nhttp://e/4\n#EXTINF:-1,无分组\nudp://f/5\n";

class AddressImportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(openStore(store_, dir_.file("节目源.mdb"))); }
  // The template must be written before the file is opened; the && skips the open if writing
  // fails.
  static bool openStore(DbConnection& c, const std::string& path) {
    return writeStoreTemplate(path) && c.OpenAccessFile(path);
  }
  // Joins two places: the records come from the store and the group of each from the sidecar,
  // looked up by ID and address. EXPECT is used because ASSERT can't be used in a function that
  // returns a value.
  static std::vector<Row> rows(DbConnection& c) {
    std::vector<SourceRecord> records;
    EXPECT_TRUE(SourceRepository(c).loadAll(&records));
    SourceGroups groups;
    EXPECT_TRUE(sidecarLoadGroups(c, &groups));
    std::vector<Row> out;
    for (const SourceRecord& r : records) out.push_back({r.name, r.address, std::string(groups.groupOf(r.id, r.address))});
    return out;
  }
  // What the same bytes give when imported as a file read that way.
  std::vector<Row> asFile(const std::string& workingText) {
    // A store of its own in the same directory, so these rows never mix with those in store_. A
    // caller that runs this more than once has to delete file.mdb and its sidecar in between.
    DbConnection other;
    EXPECT_TRUE(openStore(other, dir_.file("file.mdb")));
    RecordingSink sink;
    EXPECT_TRUE(runTextImport(other, workingText, sink).status);
    return rows(other);
  }
  // Nobody else holds this new StopToken, so a fetch made through here ends only by finishing,
  // failing or reaching one of the limits in options.
  AddressImportOutcome fetchInto(const std::string& url, const FetchOptions& options = {}) {
    return runAddressImport(store_, url, options, std::nullopt, sink_, StopToken());
  }
  // Declared before store_, so it is destroyed after it: the connection goes first, then the
  // directory its file lies in.
  test::TempDir dir_;
  DbConnection store_;
  RecordingSink sink_;
};

TEST_F(AddressImportTest, ListsImportAsTheSameFileWould) {
  LocalHttpServer server;
  const std::string gbkList = gbkFromUtf8("体育,#genre#\n五星体育,http://g/6\n广东体育 http://h/7#http://h/8\n");
  server.reply("/utf8.txt", 200, kUtf8List, "Content-Type: text/plain\r\n");
  server.reply("/gbk.txt", 200, gbkList);
  server.reply("/list.m3u", 200, nettest::gzipped(kPlaylist), "Content-Encoding: gzip\r\n");
  // The chain mixes relative and absolute Location values and three status codes, and ends at
  // /utf8.txt. /r1 must therefore import the same rows as the first case.
  server.reply("/r1", 302, "", "Location: /r2\r\n");
  server.reply("/r2", 301, "", "Location: " + server.url("/r3") + "\r\n");
  server.reply("/r3", 307, "", "Location: /utf8.txt\r\n");

  struct Case {
    const char* path;
    std::string fileText;  // the working text the file import takes
    bool playlist;
  };
  const Case cases[] = {
      {"/utf8.txt", decodeImportText(kUtf8List, TextEncodingChoice::Utf8), false},
      {"/gbk.txt", decodeImportText(gbkList, TextEncodingChoice::Ansi), false},
      {"/list.m3u", decodeImportText(playlistEntryLines(kPlaylist), TextEncodingChoice::Utf8), true},
      {"/r1", decodeImportText(kUtf8List, TextEncodingChoice::Utf8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Each pass needs an empty store. The connection is closed first, then both the store file and
    // its sidecar go, for the fetched store and for the file import; rows left over would spoil
    // the comparison.
    ASSERT_TRUE(store_.Close());
    std::filesystem::remove(dir_.file("节目源.mdb"));
    std::filesystem::remove(dir_.file("节目源.tivora.sqlite"));
    std::filesystem::remove(dir_.file("file.mdb"));
    std::filesystem::remove(dir_.file("file.tivora.sqlite"));
    ASSERT_TRUE(openStore(store_, dir_.file("节目源.mdb")));
    const AddressImportOutcome out = fetchInto(server.url(c.path));
    ASSERT_EQ(out.fetchError, FetchError::None) << utf8FromGbk(out.import.status.text());
    ASSERT_TRUE(out.import.status) << utf8FromGbk(out.import.status.text());
    EXPECT_EQ(out.kind.playlist, c.playlist);
    const std::vector<Row> got = rows(store_);
    EXPECT_EQ(got, asFile(c.fileText));
    // Two empty results would also compare equal, so this makes sure something was imported. The
    // playlist, the shortest list, has just two entries.
    EXPECT_GE(got.size(), 2u);
  }
  // The groups and the split made it through (spot check of the first list).
  ASSERT_TRUE(store_.Close());
  // The loop ended with /r1, so the store holds the UTF-8 list as reached through the redirects.
  // Reopening reads the rows back from the file.
  ASSERT_TRUE(store_.OpenAccessFile(dir_.file("节目源.mdb")));
  const std::vector<Row> last = rows(store_);
  ASSERT_EQ(last.size(), 4u);
  // Only '#' splits addresses; the "$" label stays part of the address it follows.
  EXPECT_EQ(last[0], (Row{"CCTV-1", "http://a/1.m3u8$" + gbkFromUtf8("线路1"), gbkFromUtf8("央视频道")}));
  EXPECT_EQ(last[1].address, "https://b/1");
  EXPECT_EQ(last[3].group, gbkFromUtf8("地方"));
}

TEST_F(AddressImportTest, EachFailureGivesItsMessageAndAddsNothing) {
  LocalHttpServer server;
  server.reply("/missing", 404, "not here");
  // Headers and a little of the body, then nothing until the server ends.
  server.on("/stall", [](int s, const std::atomic<bool>& stopping) {
    // 13 of the 500 announced bytes are sent. The loop below then keeps the connection open, since
    // closing it early would be a cut-off transfer and not a stall.
    sendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nA,http://x/1\n");
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // No length announced: the cap is found while receiving.
  server.on("/endless", [](int s, const std::atomic<bool>& stopping) {
    sendAll(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string line = "A,http://x/1\n";
    // sendAll failing ends the loop once the client has hung up. With a cap of 1000 bytes and 13
    // bytes a line, the 77th line crosses it at 1001.
    while (!stopping && sendAll(s, line)) {
    }
  });
  server.reply("/announced", 200, std::string(5000, 'a'));
  server.reply("/loop", 302, "", "Location: /loop\r\n");
  // A redirect must not lead from the network to a local file. It counts as a redirect failure,
  // while the same scheme given directly in the cases below is a bad address.
  server.reply("/to-file", 302, "", "Location: file:///etc/passwd\r\n");

  // Small limits keep the stall and size cases quick. The deadline keeps its default of 600
  // seconds, so it can't be what ends /stall.
  FetchOptions shortOptions;
  shortOptions.stallSeconds = 1;
  shortOptions.maxBytes = 1000;
  struct Case {
    std::string url;
    FetchError error;
    const char* words;  // in the message (UTF-8)
  };
  const Case cases[] = {
      {server.url("/missing"), FetchError::HttpStatus, "HTTP 404"},
      {server.url("/stall"), FetchError::Stalled, "没有发送数据"},
      {server.url("/endless"), FetchError::TooLarge, "上限"},
      {server.url("/announced"), FetchError::TooLarge, "上限"},
      {server.url("/loop"), FetchError::Redirects, "重定向"},
      {server.url("/to-file"), FetchError::Redirects, "不支持"},
      {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/list.txt", FetchError::BadAddress, "http://"},
      {"file:///etc/passwd", FetchError::BadAddress, "http://"},
      {"rtmp://127.0.0.1/live", FetchError::BadAddress, "http://"},
      {"http://", FetchError::BadAddress, "http://"},
      {"http://no-such-host.invalid/list.txt", FetchError::Resolve, "主机名"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The sink is shared by the whole fixture. Without clearing it, a text from the previous case
    // could satisfy the non-empty check below.
    sink_.texts.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const AddressImportOutcome out = fetchInto(c.url, shortOptions);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(out.fetchError, c.error);
    EXPECT_FALSE(out.import.status);
    const std::string message = utf8FromGbk(out.import.status.text());
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_NE(message.find("无法从网址获取节目源"), std::string::npos) << message;
    ASSERT_FALSE(sink_.texts.empty());
    EXPECT_EQ(sink_.texts.back(), out.import.status.text());
    EXPECT_EQ(out.import.imported, 0);
    // The stall is found after the one second set, not libcurl's averaging.
    EXPECT_LT(seconds, 4.0);
    // /stall and /endless deliver complete, valid lines before they fail, so importing a partial
    // download would show up here as a row.
    EXPECT_TRUE(rows(store_).empty());
  }
}

TEST_F(AddressImportTest, AListThatTricklesInEndsAtItsDeadline) {
  LocalHttpServer server;
  // Ten bytes a second: never a stall, never done within the deadline.
  server.serve("/trickle", {200, "text/plain", "A,http://x/1\n" + std::string(900, '#'), 10});
  FetchOptions options;
  // The body is 913 bytes, about 91 seconds at ten a second, so the deadline strikes long before
  // the end. Its first line is a valid source, yet none may be added.
  options.deadlineSeconds = 2;
  const AddressImportOutcome out = fetchInto(server.url("/trickle"), options);
  EXPECT_EQ(out.fetchError, FetchError::Deadline);
  EXPECT_EQ(utf8FromGbk(out.import.status.text()),
            "无法从网址获取节目源（" + server.url("/trickle") + "）：下载超过 2 秒仍未完成，已放弃。");
  EXPECT_EQ(out.import.imported, 0);
  EXPECT_TRUE(rows(store_).empty());
  // 600 seconds make whole minutes and are worded as such; 90 don't, and stay in seconds.
  EXPECT_EQ(fetchLimitText(600), "10 分钟");
  EXPECT_EQ(fetchLimitText(90), "90 秒");
}

TEST_F(AddressImportTest, TheDefaultsAreTheProductLimits) {
  // Fetches in these tests that pass {} as their options run under these values, so a change here
  // also alters what those tests exercise.
  const FetchOptions defaults;
  EXPECT_EQ(defaults.maxRedirects, 5);
  EXPECT_EQ(defaults.stallSeconds, 30);
  EXPECT_EQ(defaults.deadlineSeconds, 600);
  EXPECT_EQ(defaults.maxBytes, 64u * 1024 * 1024);
}

TEST_F(AddressImportTest, FiveRedirectsAreFollowedAndASixthIsNot) {
  LocalHttpServer server;
  // /hop0 to /hop5 each redirect to the next. Starting at /hop1 takes five redirects to reach
  // /hop6, which is the limit; starting at /hop0 takes six and fails with no bytes returned.
  for (int i = 0; i < 6; ++i) {
    server.reply("/hop" + std::to_string(i), 302, "", "Location: /hop" + std::to_string(i + 1) + "\r\n");
  }
  server.reply("/hop6", 200, "A,http://x/1\n");
  EXPECT_EQ(fetchUrl(server.url("/hop1"), {}, {}, StopToken()).error, FetchError::None);
  const FetchResult tooMany = fetchUrl(server.url("/hop0"), {}, {}, StopToken());
  EXPECT_EQ(tooMany.error, FetchError::Redirects);
  EXPECT_TRUE(tooMany.bytes.empty());
}

TEST_F(AddressImportTest, AStopRequestEndsAStalledFetchAtOnce) {
  LocalHttpServer server;
  server.on("/stall", [](int s, const std::atomic<bool>& stopping) {
    sendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nA");
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  StopToken stop;
  // The token is captured by value, so the test relies on copies sharing one state: the request
  // made on this copy has to reach the fetch that holds the other.
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.requestStop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  const FetchResult r = fetchUrl(server.url("/stall"), {}, {}, stop);
  // Must be joined before the function ends, because destroying a joinable std::thread terminates
  // the program.
  stopper.join();
  EXPECT_EQ(r.error, FetchError::Stopped);
  // The default stall limit is 30 seconds, so an end within five can only come from the stop
  // request made after 300 ms.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST_F(AddressImportTest, TheMenuFetchHandsTheWindowWhatADroppedFileWouldGive) {
  LocalHttpServer server;
  server.reply("/list.m3u", 200, kPlaylist);
  server.reply("/gbk.txt", 200, gbkFromUtf8("甲,http://a/1\n"));
  std::vector<std::string> texts;
  const auto status = [&texts](const std::string& t) { texts.push_back(t); };
  const AddressFetch playlist = fetchListForImport(server.url("/list.m3u"), {}, status, StopToken());
  ASSERT_TRUE(playlist.fetch.ok());
  EXPECT_TRUE(playlist.kind.playlist);
  // For a playlist the window gets the converted entry lines, not the playlist itself, together
  // with the reading that fits them.
  EXPECT_EQ(playlist.windowBytes, playlistEntryLines(kPlaylist));
  EXPECT_EQ(playlist.windowReading, TextEncodingChoice::Utf8);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(utf8FromGbk(texts.front()).find("正在从网址下载节目源"), std::string::npos);

  const AddressFetch text = fetchListForImport(server.url("/gbk.txt"), {}, status, StopToken());
  ASSERT_TRUE(text.fetch.ok());
  // A plain list is handed over undecoded: the bytes are still GBK, and the Ansi reading tells how
  // to decode them.
  EXPECT_EQ(text.windowBytes, gbkFromUtf8("甲,http://a/1\n"));
  EXPECT_EQ(text.windowReading, TextEncodingChoice::Ansi);

  const AddressFetch gone = fetchListForImport(server.url("/gone"), {}, status, StopToken());
  EXPECT_EQ(gone.fetch.error, FetchError::HttpStatus);
  EXPECT_TRUE(gone.windowBytes.empty());
  // The failure's message is also the last status text, so the user sees it without a separate
  // call.
  EXPECT_EQ(texts.back(), gone.fetch.message);
}

TEST(FetchedListReading, UsesUtf8FirstThenTheMarksThenGbk) {
  struct Case {
    std::string bytes;
    bool playlist;
    TextEncodingChoice reading;
  };
  // Texts with zero bytes need an explicit length, as a std::string built from a bare literal
  // stops at the first zero. Some literals are split so that an escape doesn't swallow the next
  // character: "\0" followed by "3" would otherwise become the single byte \03.
  const Case cases[] = {
      {"A,http://x/1\n", false, TextEncodingChoice::Utf8},
      {"甲,http://x/1\n", false, TextEncodingChoice::Utf8},
      {"\xEF\xBB\xBF" "甲,http://x/1\n", false, TextEncodingChoice::Utf8},
      {gbkFromUtf8("甲,http://x/1\n"), false, TextEncodingChoice::Ansi},
      {std::string("\xFF\xFE" "A\0,\0", 6), false, TextEncodingChoice::Unicode},
      // Without a mark UTF-16 shows by its zero bytes (which UTF-8 would take).
      {std::string("A\0,\0h\0t\0t\0p\0:\0/\0/\0x\0", 20), false, TextEncodingChoice::Unicode},
      {std::string("\0A\0,\0h\0t\0t\0p\0:\0/\0/\0x", 20), false, TextEncodingChoice::Unicode},
      {std::string("#\0E\0X\0T\0M\0" "3\0U\0\n\0", 16), true, TextEncodingChoice::Unicode},
      {"\xEF\xBB\xBF#EXTM3U\n", true, TextEncodingChoice::Utf8},
      {"  #extm3u\n", true, TextEncodingChoice::Utf8},
  };
  for (const Case& c : cases) {
    const FetchedListReading r = readingOfFetchedList(c.bytes);
    EXPECT_EQ(r.playlist, c.playlist) << c.bytes;
    // The reading is compared for plain lists only, so in playlist rows the third column has no
    // effect.
    if (!c.playlist) {
      EXPECT_EQ(r.reading, c.reading) << c.bytes;
    }
  }
}

// Writes each code unit byte by byte, so the result doesn't depend on the host's byte order. For
// 央, U+592E, little gives 2E 59 and big gives 59 2E. No mark is added; a test that wants one puts
// it in front.
std::string utf16(const std::string& utf8, bool little) {
  std::string out;
  for (char16_t u : utf16FromUtf8(utf8)) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += little ? low : high;
    out += little ? high : low;
  }
  return out;
}

TEST(FetchedListReading, AUtf16BodyWithoutItsMarkGivesItsSources) {
  const std::string list = "央视,#genre#\r\nCCTV-1,http://a/1\r\n一台,http://a/2\r\n";
  const std::string playlist = "#EXTM3U\n#EXTINF:-1 group-title=\"卫视\",湖南\nhttp://b/1\n";
  EXPECT_EQ(importTextOfFetchedList(utf16(list, true)), gbkFromUtf8(list));
  EXPECT_EQ(importTextOfFetchedList(utf16(list, false)), gbkFromUtf8(list));
  // The big-endian mark must be consumed: the result equals that of the unmarked body, with
  // nothing extra at its start.
  EXPECT_EQ(importTextOfFetchedList("\xFE\xFF" + utf16(list, false)), gbkFromUtf8(list));
  EXPECT_EQ(importTextOfFetchedList(utf16(playlist, true)), gbkFromUtf8(playlistEntryLines(playlist)));
  // GBK and UTF-8 have no zero bytes: never taken for UTF-16.
  EXPECT_EQ(utf16Layout(gbkFromUtf8(list)), Utf16Layout::None);
  EXPECT_EQ(utf16Layout(list), Utf16Layout::None);
}

TEST(CompanionImport, AnAddressIsFetchedAndAFailureIsAMessage) {
  test::TempDir dir;
  const std::string store = dir.file("s.mdb");
  ASSERT_EQ(testsupport::runCommand({TIVORA_CLI, "db", "create", store}).exitCode, 0);
  LocalHttpServer server;
  server.reply("/list.txt", 200, kUtf8List);
  const auto ok = testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/list.txt")});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "imported 4\n");
  const auto missing = testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/none.txt")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("HTTP 404"), std::string::npos) << missing.err;
  const auto ftp = testsupport::runCommand({TIVORA_CLI, "import", store, "ftp://127.0.0.1/list.txt"});
  EXPECT_EQ(ftp.exitCode, 2);
  EXPECT_NE(ftp.err.find("http://"), std::string::npos) << ftp.err;
  // Opened only after the commands have exited, and closed again before the next one uses the same
  // store. Four records show that the two failed imports added nothing.
  DbConnection c;
  ASSERT_TRUE(c.OpenAccessFile(store));
  std::vector<SourceRecord> records;
  ASSERT_TRUE(SourceRepository(c).loadAll(&records));
  EXPECT_EQ(records.size(), 4u);
  ASSERT_TRUE(c.Close());

  // UTF-16 without its mark is read; a list that gives nothing says so.
  server.reply("/utf16.txt", 200, utf16("A,http://x/16\r\n", true));
  server.reply("/nothing.txt", 200, "<html>no list here</html>");
  const auto wide = testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/utf16.txt")});
  EXPECT_EQ(wide.exitCode, 0) << wide.err;
  EXPECT_EQ(wide.out, "imported 1\n");
  const auto nothing = testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/nothing.txt")});
  // A list without sources still reports its count on standard output, while the explanation goes
  // to standard error.
  EXPECT_EQ(nothing.out, "imported 0\n");
  EXPECT_NE(nothing.err.find("no sources read from " + server.url("/nothing.txt")), std::string::npos) << nothing.err;
}

TEST(CompanionImport, AListThatTricklesInEndsAtTheDeadlineGiven) {
  test::TempDir dir;
  const std::string store = dir.file("s.mdb");
  ASSERT_EQ(testsupport::runCommand({TIVORA_CLI, "db", "create", store}).exitCode, 0);
  LocalHttpServer server;
  // 413 bytes at one a second can't arrive within the two seconds allowed below.
  server.serve("/trickle.txt", {200, "text/plain", "A,http://x/1\n" + std::string(400, '#'), 1});
  const auto slow = testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/trickle.txt"), "--fetch-deadline", "2"});
  EXPECT_EQ(slow.exitCode, 2);
  EXPECT_NE(slow.err.find("下载超过 2 秒仍未完成"), std::string::npos) << slow.err;
  EXPECT_EQ(slow.out, "");

  ASSERT_EQ(testsupport::runCommand({TIVORA_CLI, "subscribe", "add", store, server.url("/trickle.txt")}).exitCode, 0);
  const auto update = testsupport::runCommand({TIVORA_CLI, "subscribe", "update", store, "--fetch-deadline", "2"});
  EXPECT_EQ(update.exitCode, 2);
  // The update reports a failure on standard output, as a tab-separated line starting with the
  // address, whereas import writes it to standard error.
  EXPECT_NE(update.out.find(server.url("/trickle.txt") + "\terror\t"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("下载超过 2 秒仍未完成"), std::string::npos) << update.out;

  // The option is for addresses; a bad value is a usage error.
  std::ofstream(dir.file("l.txt")) << "A,http://x/1\n";
  // l.txt holds a valid list, so exit code 2 comes from combining the option with a file path.
  EXPECT_EQ(testsupport::runCommand({TIVORA_CLI, "import", store, dir.file("l.txt"), "--fetch-deadline", "2"}).exitCode, 2);
  EXPECT_EQ(testsupport::runCommand({TIVORA_CLI, "import", store, server.url("/x"), "--fetch-deadline", "0"}).exitCode, 2);
  DbConnection c;
  ASSERT_TRUE(c.OpenAccessFile(store));
  std::vector<SourceRecord> records;
  ASSERT_TRUE(SourceRepository(c).loadAll(&records));
  // Covers the failed import, the failed update and both usage errors at once: none of them may
  // leave a row.
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace tivora

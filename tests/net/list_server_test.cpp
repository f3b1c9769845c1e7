// The served list: what it answers, what it refuses, and that every answer
// is a whole list while the store is being written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "common/gbk.h"
#include "export/list_server.h"
#include "export/text_export.h"
#include "import/url_fetch.h"
#include "store/db_connection.h"
#include "store/source_repository.h"
#include "common/file_places.h"
#include "export/best_first.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"
#include <tuple>
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/past_checks.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

using nettest::rawExchange;

// Three of the five verdicts begin with 有效, so the tests expect 3 entries by default and 5 with
// ?all=1. The rows also cover a verdict with details after the word, an empty group and an address
// with a $ suffix.
const std::vector<nettest::StoredRow> kRows = {
    {"CCTV-1", "http://a/1", "有效 120MS", "央视"},
    {"CCTV-2", "http://a/2", "失效", "央视"},
    {"凤凰", "rtmp://b/3", "有效", ""},
    {"湖南", "http://c/4$线路1", "超时", "卫视"},
    {"东方", "http://c/5", "有效 宽:640 高:360", "卫视"},
};

// A failed fetch is recorded without ending the test, and whatever bytes came are still returned,
// so the caller's own comparison runs and adds its context.
std::string get(const ListServer& server, const std::string& path) {
  const FetchResult r = fetchUrl("http://127.0.0.1:" + std::to_string(server.port()) + path, {}, {}, StopToken());
  EXPECT_TRUE(r.ok()) << utf8FromGbk(r.message);
  return r.bytes;
}

// Whether `body` is a whole playlist: the header, then entries of an
// #EXTINF line and an address line; returns the number of entries or -1.
int playlistEntries(const std::string& body) {
  std::istringstream in(body);
  std::string line;
  // An empty body leaves here with -1, which also keeps back() below from being called on an empty
  // string.
  if (!std::getline(in, line) || line != "#EXTM3U") return -1;
  int entries = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#EXTINF:-1", 0) != 0) return -1;
    std::string address;
    // An #EXTINF line with nothing after it, or with something that is no address, marks a list
    // cut off between the two lines of an entry.
    if (!std::getline(in, address) || address.find("://") == std::string::npos) return -1;
    ++entries;
  }
  // A list cut inside its last address can still pass the pair checks, but it lacks the closing
  // newline and gives -1. A header alone, "#EXTM3U\n", is whole and gives 0.
  return body.back() == '\n' ? entries : -1;
}

class ListServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("节目源.mdb");
    ASSERT_TRUE(nettest::makeServedStore(path_, kRows));
  }
  ListServerOptions options() const {
    ListServerOptions o;
    // Port 0 lets the system pick a free port, so tests do not collide. The number in use is read
    // from server.port() after start().
    o.port = 0;
    return o;
  }
  // What the exports write for these rows, read through the record layer.
  std::string exported(bool playlist, bool all) {
    // The expected bytes come from the export functions over a separate connection, so the tests
    // compare the server with the exports and not with text copied by hand.
    DbConnection c;
    EXPECT_TRUE(c.OpenAccessFile(path_));
    StoreRowSource rows(c);
    ExportFilter filter;
    // With `all` the filter stays as constructed, and the tests expect every row from it.
    if (!all) filter = {ExportSelection::ByVerdict, gbkFromUtf8("有效")};
    std::string bytes;
    long long n = 0;
    EXPECT_TRUE(playlist ? buildPlaylistExport(rows, filter, &bytes, &n) : buildTextExport(rows, filter, ",", &bytes, &n));
    c.Close();
    return bytes;
  }
  test::TempDir dir_;
  std::string path_;
};

TEST_F(ListServerTest, ServesTheValidSourcesWithTheirGroupsAsTheExportsWriteThem) {
  ListServer server;
  ASSERT_TRUE(server.start(options(), rowsOfStoreFile(path_)));
  EXPECT_EQ(server.playlistUrl(), "http://127.0.0.1:" + std::to_string(server.port()) + "/live.m3u");
  const std::string m3u = get(server, "/live.m3u");
  EXPECT_EQ(m3u, exported(true, false));
  EXPECT_EQ(playlistEntries(m3u), 3);
  // This row's verdict carries a width and height after 有效, so finding it shows that the details
  // do not keep a source out of the default list.
  EXPECT_NE(m3u.find("group-title=\"卫视\",东方\nhttp://c/5\n"), std::string::npos) << m3u;
  EXPECT_EQ(get(server, "/live.txt"), exported(false, false));
  EXPECT_EQ(get(server, "/live.m3u?all=1"), exported(true, true));
  EXPECT_EQ(playlistEntries(get(server, "/live.m3u?all=1")), 5);
  EXPECT_EQ(get(server, "/live.txt?all=1"), exported(false, true));
  // The value of `all` counts, not just its presence: all=0 gives the same list as no query.
  EXPECT_EQ(get(server, "/live.m3u?all=0"), exported(true, false));

  const std::string head = rawExchange(server.port(), "HEAD /live.m3u HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  // Adding 4 steps over the blank line, and nothing may follow it. If a status line came without a
  // blank line, npos + 4 would wrap to 3 and the leftover text would fail the comparison.
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(ListServerTest, RefusesOtherMethodsPathsAndOversizedRequests) {
  ListServer server;
  ASSERT_TRUE(server.start(options(), rowsOfStoreFile(path_)));
  const int port = server.port();
  struct Case {
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"POST /live.m3u HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405"},
      {"PUT /live.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
      {"DELETE /live.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
      {"GET /../live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /x/../live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /live.m3u.bak HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET /live.m3u%00.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /live.txt%00 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET /live.m3u?all=1%00 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"GET http://x/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
      {"GET ftp://x/live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
  };
  for (const Case& c : cases) {
    const std::string answer = rawExchange(port, c.request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request << "\n" << answer;
    EXPECT_EQ(answer.find("#EXTM3U"), std::string::npos);
  }
  EXPECT_NE(rawExchange(port, cases[0].request).find("Allow: GET, HEAD"), std::string::npos);

  // A 20 KB header is more than a connection may hold: no list comes back.
  const std::string big = "GET /live.m3u HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20 * 1024, 'a') + "\r\n\r\n";
  const std::string refused = rawExchange(port, big);
  EXPECT_EQ(refused.find("HTTP/1.1 200"), std::string::npos) << refused.substr(0, 200);
  EXPECT_EQ(refused.find("#EXTM3U"), std::string::npos);
  // And the server still answers.
  EXPECT_EQ(playlistEntries(get(server, "/live.m3u")), 3);
}

// A request line in absolute form names the same list as its path.
TEST_F(ListServerTest, AnAbsoluteFormTargetIsServedAsItsPath) {
  ListServer server;
  ASSERT_TRUE(server.start(options(), rowsOfStoreFile(path_)));
  const std::string origin = "127.0.0.1:" + std::to_string(server.port());
  const auto body = [](const std::string& answer) {
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
  };
  EXPECT_EQ(body(rawExchange(server.port(), "GET http://" + origin + "/live.m3u HTTP/1.1\r\nHost: " + origin +
                                                "\r\nConnection: close\r\n\r\n")),
            exported(true, false));
  EXPECT_EQ(body(rawExchange(server.port(),
                             "GET HTTP://" + origin + "/live.txt?all=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
            exported(false, true));
}

// Sockets held open with a request that never ends.
class SlowClients {
 public:
  ~SlowClients() {
    for (int s : sockets_) ::close(s);
  }
  // `count` connections from `from`, each with a request line and one
  // header line sent; returns how many connected.
  int open(const std::string& from, int port, int count) {
    int made = 0;
    for (int i = 0; i < count; ++i) {
      const int s = nettest::connectFrom(from, port);
      if (s < 0) continue;
      sockets_.push_back(s);
      testsupport::sendAll(s, "GET /live.m3u HTTP/1.1\r\nHost: x\r\n");
      ++made;
    }
    return made;
  }
  // How many the server has not closed.
  int stillOpen() const {
    int open = 0;
    for (int s : sockets_) {
      pollfd p{s, POLLIN, 0};
      char c = 0;
      if (::poll(&p, 1, 0) == 0 || ::recv(s, &c, 1, MSG_DONTWAIT) > 0) ++open;
    }
    return open;
  }

 private:
  std::vector<int> sockets_;
};

std::string closedRequest() { return "GET /live.m3u HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }

// 120 connections from one address that never finish their header leave
// the server free for a client from another address; only the first few
// of them are held at all.
TEST_F(ListServerTest, SlowClientsFromOneAddressLeaveOthersAnswered) {
  ListServerOptions o = options();
  o.headerDeadlineMs = 120000;  // so that only the limits can make room here
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path_)));
  SlowClients slow;
  ASSERT_EQ(slow.open("127.0.0.1", server.port(), 120), 120);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string answer = nettest::rawExchangeFrom("127.0.0.2", server.port(), closedRequest());
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  EXPECT_EQ(playlistEntries(answer.substr(answer.find("\r\n\r\n") + 4)), 3);
  EXPECT_EQ(slow.stillOpen(), static_cast<int>(o.perClientLimit));
}

// Slow clients from many addresses fill the slots their share allows; the
// one that has waited longest makes way for a newcomer.
TEST_F(ListServerTest, ShareOfTheSlotsStaysFreeForNewClients) {
  ListServerOptions o = options();
  o.connectionLimit = 16;
  o.perClientLimit = 4;
  o.keptForNewClients = 4;
  o.headerDeadlineMs = 120000;
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path_)));
  SlowClients slow;
  for (int host = 3; host <= 8; ++host) slow.open("127.0.0." + std::to_string(host), server.port(), 4);
  // The server takes them in, and cuts the oldest beyond twelve.
  const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (slow.stillOpen() > 12 && std::chrono::steady_clock::now() < waitUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(slow.stillOpen(), 12);
  // A loaded machine may not have let the cut ones go yet: a few tries.
  std::string answer;
  for (int attempt = 0; attempt < 3 && answer.rfind("HTTP/1.1 200", 0) != 0; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    answer = nettest::rawExchangeFrom("127.0.0.2", server.port(), closedRequest());
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
  EXPECT_EQ(playlistEntries(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4))), 3);
}

// A client that sends a header line now and then is never idle, yet its
// header has a deadline as a whole.
TEST_F(ListServerTest, AHeaderThatNeverEndsIsCutAtItsDeadline) {
  ListServerOptions o = options();
  o.headerDeadlineMs = 1000;
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path_)));
  const int s = nettest::connectFrom("127.0.0.1", server.port());
  ASSERT_GE(s, 0);
  ASSERT_TRUE(testsupport::sendAll(s, "GET /live.m3u HTTP/1.1\r\n"));
  const auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  // One line every 200 ms, for at most 15 seconds (the idle timeout).
  for (int i = 0; i < 75 && !closed; ++i) {
    if (::send(s, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) <= 0) closed = true;
    pollfd p{s, POLLIN, 0};
    char c = 0;
    if (!closed && ::poll(&p, 1, 200) == 1 && ::recv(s, &c, 1, 0) <= 0) closed = true;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(s);
  EXPECT_TRUE(closed);
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 10.0);
  // A whole request is not held to it while answered, nor are later ones
  // on the same connection.
  EXPECT_EQ(playlistEntries(get(server, "/live.m3u")), 3);
}

TEST_F(ListServerTest, ASlowClientIsTimedOutWhileOthersAreAnswered) {
  ListServerOptions o = options();
  o.idleTimeoutSeconds = 1;
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path_)));
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.port());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(testsupport::sendAll(slow, "GET /live.m3u HTTP/1.1\r\nHost: x\r\n"));  // and never the end
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(playlistEntries(get(server, "/live.m3u")), 3);
  // The server closes the held connection once it has been idle too long.
  pollfd p{slow, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char c = 0;
  EXPECT_LE(::recv(slow, &c, 1, 0), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 4.0);
  ::close(slow);
}

TEST_F(ListServerTest, ConnectionsBeyondTheLimitAreTurnedAwayNotQueued) {
  ListServerOptions o = options();
  o.connectionLimit = 2;
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path_)));
  // These two connections send nothing, yet each takes one of the two places until its socket is
  // closed.
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.port());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    held.push_back(s);
  }
  // connect() can return before the server has accepted the connection, so the pause gives it time
  // to count both.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // An empty string means that not one byte came back within the two seconds given.
  EXPECT_EQ(rawExchange(server.port(), "GET /live.m3u HTTP/1.1\r\nHost: x\r\n\r\n", 2.0), "");
  for (int s : held) ::close(s);
  // The server needs a moment to notice the closed sockets and give their places back before the
  // next fetch.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(playlistEntries(get(server, "/live.m3u")), 3);
}

// Verdicts change while the list is fetched again and again: every answer
// is a whole playlist with every source.
TEST_F(ListServerTest, EveryAnswerIsAWholeListWhileVerdictsAreWritten) {
  // The first pass serves the store file while another connection writes it. The second serves
  // from the very connection that the writer thread is using, so reads and writes meet on one
  // DbConnection.
  for (const bool ownConnection : {false, true}) {
    SCOPED_TRACE(ownConnection ? "the program's connection" : "the file, written by another connection");
    DbConnection writer;
    ASSERT_TRUE(writer.OpenAccessFile(path_));
    std::vector<SourceRecord> records;
    ASSERT_TRUE(SourceRepository(writer).loadAll(&records));
    ListServer server;
    ASSERT_TRUE(server.start(options(), ownConnection ? rowsOfConnection(writer) : rowsOfStoreFile(path_)));
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread verdicts([&] {
      // Four words against five rows: since 4 and 5 share no factor, 20 writes put each word on
      // each row once, and the number of valid sources keeps changing.
      const std::string words[] = {gbkFromUtf8("有效 80MS"), gbkFromUtf8("失效"), gbkFromUtf8("超时"), gbkFromUtf8("有效")};
      for (int i = 0; !done; ++i) {
        const SourceRecord& r = records[static_cast<std::size_t>(i) % records.size()];
        EXPECT_TRUE(SourceRepository(writer).updateVerdict(r.id, words[i % 4]));
        ++writes;
      }
    });
    for (int i = 0; i < 40; ++i) {
      const std::string all = get(server, "/live.m3u?all=1");
      // Only verdicts are written, so the unfiltered list must have 5 entries at whatever moment
      // it is read.
      EXPECT_EQ(playlistEntries(all), 5) << all;
      // The filtered count depends on the verdicts at that moment, so only wholeness is checked. 0
      // is allowed because all five rows can be invalid at once.
      EXPECT_GE(playlistEntries(get(server, "/live.m3u")), 0);
    }
    // The order matters: the thread uses `writer`, `records` and `done`, so it is joined first.
    // The server may be reading through `writer`, so it is stopped before that connection closes.
    done = true;
    verdicts.join();
    // Guards against a pass in which hardly anything was written, which would prove nothing about
    // reading during writes.
    EXPECT_GT(writes.load(), 10);
    server.stop();
    writer.Close();
  }
}

TEST_F(ListServerTest, ListenAddressesAndTheCompanion) {
  ListServerOptions o;
  // An empty string means that the address was accepted; otherwise the text is not empty. The
  // parts are written into `o`.
  EXPECT_EQ(parseListenAddress("0.0.0.0:9000", &o), "");
  EXPECT_EQ(o.listenAddress, "0.0.0.0");
  EXPECT_EQ(o.port, 9000);
  // An IPv6 address needs brackets to set its colons apart from the one before the port, and they
  // are removed from the stored address.
  EXPECT_EQ(parseListenAddress("[::1]:80", &o), "");
  EXPECT_EQ(o.listenAddress, "::1");
  EXPECT_EQ(parseListenAddress(":81", &o), "");
  EXPECT_EQ(o.port, 81);
  // In turn: a host name, no port, a port above 65535, IPv6 without brackets, a port that is no
  // number, and a bracket with no colon after it.
  for (const char* bad : {"localhost:80", "1.2.3.4", "1.2.3.4:99999", "::1:80", "1.2.3.4:x", "[::1]80"}) {
    EXPECT_NE(parseListenAddress(bad, &o), "") << bad;
  }
  ListServer taken;
  ASSERT_TRUE(taken.start(options(), rowsOfStoreFile(path_)));
  ListServerOptions same = options();
  // Asking for the port that `taken` is listening on makes the second start fail at a known point.
  same.port = taken.port();
  ListServer second;
  const StoreStatus s = second.start(same, rowsOfStoreFile(path_));
  EXPECT_FALSE(s);
  EXPECT_NE(utf8FromGbk(s.text()).find("共享列表无法在"), std::string::npos) << utf8FromGbk(s.text());

  // none.mdb is never created. A missing store and an unusable --listen value both end the
  // companion with exit code 2.
  const auto missing = testsupport::runCommand({TIVORA_CLI, "serve", dir_.file("none.mdb")});
  EXPECT_EQ(missing.exitCode, 2);
  const auto badListen = testsupport::runCommand({TIVORA_CLI, "serve", path_, "--listen", "nowhere"});
  EXPECT_EQ(badListen.exitCode, 2);
  EXPECT_NE(badListen.err.find("--listen"), std::string::npos);
}

TEST_F(ListServerTest, AnOrderingHookDecidesTheServedOrder) {
  ListServerOptions o = options();
  // The hook gets the rows and may rearrange them in place. Reversing the valid rows 1, 3, 5 gives
  // 5, 3, 1, which the position checks below follow.
  o.order = [](std::vector<ServedRow>& rows) { std::reverse(rows.begin(), rows.end()); };
  std::string body, type;
  // buildServedList is called directly, so order and content type are checked without a socket.
  ASSERT_TRUE(buildServedList("/live.m3u", false, o, rowsOfStoreFile(path_), &body, &type));
  EXPECT_LT(body.find("http://c/5"), body.find("rtmp://b/3"));
  EXPECT_LT(body.find("rtmp://b/3"), body.find("http://a/1"));
  EXPECT_EQ(type, "audio/x-mpegurl; charset=utf-8");
}

TEST_F(ListServerTest, TheBestFirstOrderServesEachNamesBestSourcesFirst) {
  const std::string path = dir_.file("best.mdb");
  ASSERT_TRUE(nettest::makeServedStore(path, {{"A", "http://a/1", "有效", "g"},
                                              {"B", "http://b/1", "有效", "g"},
                                              {"A", "http://a/2", "有效", "g"}}));
  CheckHistoryLog log(sidecarPathFor(path));
  // ID 1 failed twice, ID 3 played twice, ID 2 was never checked.
  ASSERT_TRUE(testsupport::appendPastChecks(log, {{1, "http://a/1", CheckOutcome::Invalid},
                                              {3, "http://a/2", CheckOutcome::Valid}}));
  ListServerOptions o = options();
  o.order = bestFirstServedOrder(sidecarPathFor(path), 0);
  std::string body, type;
  ASSERT_TRUE(buildServedList("/live.txt", false, o, rowsOfStoreFile(path), &body, &type));
  const std::string head = "\xEF\xBB\xBFg,#genre#\r\n";  // the mark and the group's line
  EXPECT_EQ(body, head + "A,http://a/2\r\nA,http://a/1\r\nB,http://b/1\r\n");
  o.order = bestFirstServedOrder(sidecarPathFor(path), 1);
  ASSERT_TRUE(buildServedList("/live.txt", false, o, rowsOfStoreFile(path), &body, &type));
  EXPECT_EQ(body, head + "A,http://a/2\r\nB,http://b/1\r\n");
}

// With one per name, a name's dead source is not served ahead of one never
// checked, and a name with sources in two groups is served once.
TEST_F(ListServerTest, OnePerNameServesTheUncheckedBeforeTheDeadAndCountsAcrossGroups) {
  const std::string path = dir_.file("per-name.mdb");
  ASSERT_TRUE(nettest::makeServedStore(path, {{"A", "http://a/1", "有效", "g"},
                                              {"A", "http://a/2", "有效", "g"},
                                              {"B", "http://b/1", "有效", "g1"},
                                              {"B", "http://b/2", "有效", "g2"}}));
  CheckHistoryLog log(sidecarPathFor(path));
  // ID 1 failed twice, ID 3 played twice; IDs 2 and 4 were never checked.
  ASSERT_TRUE(testsupport::appendPastChecks(log, {{1, "http://a/1", CheckOutcome::Invalid},
                                              {3, "http://b/1", CheckOutcome::Valid}}));
  ListServerOptions o = options();
  o.order = bestFirstServedOrder(sidecarPathFor(path), 1);
  ListServer server;
  ASSERT_TRUE(server.start(o, rowsOfStoreFile(path)));
  EXPECT_EQ(get(server, "/live.txt"), "\xEF\xBB\xBFg,#genre#\r\nA,http://a/2\r\ng1,#genre#\r\nB,http://b/1\r\n");
  const std::string m3u = get(server, "/live.m3u");
  EXPECT_EQ(playlistEntries(m3u), 2) << m3u;
  EXPECT_NE(m3u.find("http://a/2\n"), std::string::npos) << m3u;
  EXPECT_NE(m3u.find("http://b/1\n"), std::string::npos) << m3u;
}

}  // namespace
}  // namespace tivora

namespace tivora {
namespace {

// Appends `count` checks of `outcome` for one source to the history
// beside `store`, a millisecond apart from `atMs` on.
void addChecks(const std::string& store, long long id, const std::string& address, CheckOutcome outcome,
               long long atMs, int count) {
  CheckHistoryLog log(sidecarPathFor(store));
  for (int i = 0; i < count; ++i) {
    CheckRecord r;
    r.id = id;
    r.addressKey = addressKey(address);
    r.atMs = atMs + i;
    r.outcome = outcome;
    ASSERT_TRUE(log.append(r, 30));
  }
}

// An answer is read once while the store is at rest, whoever asks and how
// many at once; each kind of change shows in the very next answer.
TEST_F(ListServerTest, AnswersAreKeptWhileTheStoreRestsAndEveryChangeShowsInTheNextOne) {
  struct Case {
    const char* what;
    bool ownConnection;
    const char* path;
    std::function<void(const std::string& store, DbConnection& own)> change;
    std::string shows;  // in the answer after the change, not before
    int reads;          // readings of the store in all
  };
  const std::string flipped = "A,http://a/2\r\nA,http://a/1\r\n";
  const auto reorder = [](const std::string& store, DbConnection&) {
    addChecks(store, 2, "http://a/2", CheckOutcome::Valid, 5000, 4);
    addChecks(store, 1, "http://a/1", CheckOutcome::Invalid, 5000, 4);
  };
  const auto cli = [](std::vector<std::string> args) {
    args.insert(args.begin(), TIVORA_CLI);
    const auto r = testsupport::runCommand(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  };
  // A written file is not trusted to show a further write for two seconds,
  // so those readers read again until then; the connection counts exactly.
  const std::vector<Case> cases = {
      {"a verdict changed by another process", false, "/live.txt",
       [&](const std::string& store, DbConnection&) {
         cli({"db", "exec", store, "UPDATE 电视直播源 SET 检测信息=? WHERE ID=3", "有效"});
       },
       "B,http://b/1\r\n", 3},
      {"a row added by another process", false, "/live.txt?all=1",
       [&](const std::string& store, DbConnection&) {
         const std::string list = store + ".txt";
         std::ofstream(list) << "C,http://c/1\n";
         cli({"import", store, list});
       },
       "C,http://c/1\r\n", 3},
      {"a check history that puts another source first", false, "/live.txt", reorder, flipped, 3},
      {"a write whose modification time is put back", false, "/live.txt",
       [](const std::string& store, DbConnection&) {
         struct stat before {};
         ASSERT_EQ(::stat(store.c_str(), &before), 0);
         DbConnection w;
         ASSERT_TRUE(w.OpenAccessFile(store));
         ASSERT_TRUE(SourceRepository(w).updateVerdict(3, gbkFromUtf8("有效")));
         ASSERT_TRUE(w.Close());
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, store.c_str(), times, 0), 0);
       },
       "B,http://b/1\r\n", 3},
      {"a verdict written through the connection", true, "/live.txt",
       [](const std::string&, DbConnection& own) {
         ASSERT_TRUE(SourceRepository(own).updateVerdict(3, gbkFromUtf8("有效")));
       },
       "B,http://b/1\r\n", 2},
      {"a row added through the connection", true, "/live.txt?all=1",
       [](const std::string&, DbConnection& own) {
         std::vector<long long> ids;
         ASSERT_TRUE(SourceRepository(own).appendBatch({{"C", "http://c/1", "", ""}}, &ids));
       },
       "C,http://c/1\r\n", 2},
      {"a check history read through the connection's sidecar", true, "/live.txt", reorder, flipped, 3},
  };

  struct Served {
    std::string store;
    DbConnection own;
    std::atomic<int> reads{0};
    ListServer server;
  };
  std::vector<std::unique_ptr<Served>> served;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto s = std::make_unique<Served>();
    s->store = dir_.file("rest" + std::to_string(i) + ".mdb");
    ASSERT_TRUE(nettest::makeServedStore(s->store, {{"A", "http://a/1", "有效", "g"},
                                                    {"A", "http://a/2", "有效", "g"},
                                                    {"B", "http://b/1", "失效", "g"}}));
    addChecks(s->store, 1, "http://a/1", CheckOutcome::Valid, 1000, 2);
    addChecks(s->store, 2, "http://a/2", CheckOutcome::Invalid, 1000, 2);
    StoreRowsReader inner = rowsOfStoreFile(s->store);
    if (cases[i].ownConnection) {
      ASSERT_TRUE(s->own.OpenAccessFile(s->store));
      inner = rowsOfConnection(s->own);
    }
    std::atomic<int>& reads = s->reads;
    const StoreRowsReader counted(
        [inner, &reads](const StoreRowsUse& use) {
          ++reads;
          return inner(use);
        },
        [inner] { return inner.state(); });
    ListServerOptions o = options();
    o.order = bestFirstServedOrder(sidecarPathFor(s->store), 0);
    o.perClientLimit = 0;  // all fifty clients below come from one address
    ASSERT_TRUE(s->server.start(o, counted));
    served.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Served& s = *served[i];
    SCOPED_TRACE(c.what);
    // Fifty at once, then one more: one reading, the same bytes for all.
    std::vector<std::string> answers(50);
    std::vector<std::thread> clients;
    for (std::string& answer : answers) clients.emplace_back([&] { answer = get(s.server, c.path); });
    for (std::thread& t : clients) t.join();
    const std::string before = get(s.server, c.path);
    for (const std::string& answer : answers) ASSERT_EQ(answer, before);
    EXPECT_EQ(s.reads.load(), 1);
    EXPECT_EQ(before.find(c.shows), std::string::npos) << before;

    c.change(s.store, s.own);
    const std::string after = get(s.server, c.path);
    EXPECT_NE(after.find(c.shows), std::string::npos) << after;
    EXPECT_EQ(get(s.server, c.path), after);
    EXPECT_EQ(s.reads.load(), c.reads);
    s.server.stop();
    if (s.own.IsOpen()) s.own.Close();
  }
}

}  // namespace
}  // namespace tivora

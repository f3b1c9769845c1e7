// The guide served beside the list: /epg.xml and /epg.xml.gz hold the
// served sources' channels only and read as XMLTV, and /live.m3u points
// at them with the matched channels' ids.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/channels/guide_reader.h"
#include "common/channels/channel_name.h"
#include "common/file_places.h"
#include "export/list_server.h"
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/run_cli.h"
#include "tests/support/run_command.h"

namespace tivora {
namespace {

// A guide of five channels, each with programmes two days back, two hours
// back, three days ahead and nine days ahead; `title` starts every title.
std::string makeGuide(const std::string& title) {
  // Programme times are set relative to the moment of the call, so the guide suits the server's
  // window whenever the test runs.
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  struct Channel {
    const char* id;
    const char* name;
  };
  // Each name but the last is spelt differently from, or matched by id to, a source in SetUp: 湖南衛視
  // against 湖南卫视 HD, CCTV-2 against full-width letters. Channel X has no source at all, so it must
  // stay out even of the full guide.
  const Channel channels[] = {{"CCTV1.cn", "CCTV-1 综合"}, {"CCTV2.cn", "CCTV-2"}, {"HunanTV.cn", "湖南衛視"},
                              {"Jade.hk", "翡翠台"},      {"Other.tv", "Channel X"}};
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv generator-info-name=\"test\">\n";
  for (const Channel& c : channels) {
    xml += std::string("  <channel id=\"") + c.id + "\"><display-name lang=\"zh\">" + c.name +
           "</display-name></channel>\n";
  }
  for (const Channel& c : channels) {
    // The offsets lie hours or days from the served window's edges (a day back, a week ahead), so
    // seconds passing between two requests cannot move a programme in or out. Each title ends in
    // its offset, which lets a test name one programme: 3 * 86400 gives "259200".
    for (long long offset : {-2 * 86400LL, -2 * 3600LL, 3 * 86400LL, 9 * 86400LL}) {
      xml += "  <programme start=\"" + xmltvTimeOf(now + offset) + "\" stop=\"" + xmltvTimeOf(now + offset + 1800) +
             "\" channel=\"" + c.id + "\"><title lang=\"zh\">" + title + " " + std::to_string(offset) +
             "</title></programme>\n";
    }
  }
  return xml + "</tv>\n";
}

// Steps on by one byte after a match, so overlapping matches count too.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Unpacks a whole gzip stream. Input that is not gzip, or is cut short, gives the text "not gzip"
// rather than the part unpacked so far, so a broken answer cannot pass for a shorter one.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  // 15 is zlib's largest window; adding 16 makes it accept a gzip wrapper and refuse a bare zlib
  // stream.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int r = Z_OK;
  // A truncated stream ends the loop as well: once no input is left and nothing more can be
  // written, inflate returns Z_BUF_ERROR instead of Z_OK.
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    // Appended before the result is looked at, since the call that returns Z_STREAM_END may also
    // have written the last bytes.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return r == Z_STREAM_END ? out : std::string("not gzip");
}

// One HTTP answer cut in three; `head` includes the status line.
struct Answer {
  std::string status, head, body;
};

// `host` goes into the Host header only; the connection is made to `port` regardless. That lets a
// test see which addresses the server derives from the header.
Answer ask(int port, const std::string& target, const std::string& host = "127.0.0.1") {
  const std::string raw =
      nettest::rawExchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  Answer a;
  // The first blank line parts head from body. Without one, `head` takes the whole answer and
  // `body` stays empty.
  const std::size_t end = raw.find("\r\n\r\n");
  a.status = raw.substr(0, raw.find("\r\n"));
  a.head = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

// SetUp makes a store of five sources, and each test then calls keepGuide and start in the order
// it needs: a guide may be put in place before the server starts or while it runs.
class ServedGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setChannelRulesPath(dir_.file("频道别名.txt"));
    store_ = dir_.file("节目源.mdb");
    int status = -1;
    testsupport::runCli("db create " + store_, &status);
    ASSERT_EQ(status, 0);
    const std::string list = dir_.file("in.m3u");
    std::ofstream(list, std::ios::binary)
        << "#EXTM3U x-tvg-url=\"http://guide.example/epg.xml\"\n"
           "#EXTINF:-1 group-title=\"央视\",CCTV1高清\nhttp://s/1\n"
           "#EXTINF:-1,湖南卫视 HD\nhttp://s/2\n"
           "#EXTINF:-1,ＣＣＴＶ－２\nhttp://s/3\n"
           "#EXTINF:-1 tvg-id=\"jade.hk\",翡翠\nhttp://s/4\n"
           "#EXTINF:-1,凤凰\nhttp://s/5\n";
    // The IDs used below and in the tests count on the sources being numbered 1 to 5 in list
    // order.
    ASSERT_EQ(testsupport::runCli("import " + store_ + " " + list, &status), "imported 5\n");
    // Source 3 (CCTV-2) is left unmarked, so it shows only with ?all=1. Source 5 (凤凰) is marked
    // valid but has no channel in the guide, so it is listed without an id.
    for (const char* id : {"1", "2", "4", "5"}) {
      const auto r = testsupport::runCommand(
          {TIVORA_CLI, "db", "exec", store_, std::string("UPDATE 电视直播源 SET 检测信息=? WHERE ID=") + id, "有效"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
  }
  // The rules path set in SetUp lies in this test's own folder and must not carry over to later
  // tests.
  void TearDown() override { setChannelRulesPath({}); }
  // Puts a guide in place, or replaces the one there, in one step: it is written under another
  // name and renamed, so a running server cannot read it half written. The temporary stream is
  // closed before the rename.
  void keepGuide(const std::string& title) {
    const std::string fresh = guidePathFor(store_) + ".new";
    std::ofstream(fresh, std::ios::binary) << makeGuide(title);
    ASSERT_EQ(std::rename(fresh.c_str(), guidePathFor(store_).c_str()), 0);
  }
  void start(const std::string& token = {}) {
    ListServerOptions o;
    // Port 0 lets the system pick a free port, so port_ is read after the start and changes with
    // each start.
    o.port = 0;
    o.token = token;
    o.guidePath = guidePathFor(store_);
    ASSERT_TRUE(server_.start(o, rowsOfStoreFile(store_)));
    port_ = server_.port();
  }
  // Checks the guide against the XMLTV DTD; needs tv_validate_file and the DTD at this path. The
  // EXPECT records a failure even when the caller ignores the result.
  bool validates(const std::string& xml) {
    const std::string file = dir_.file("served.xml");
    std::ofstream(file, std::ios::binary) << xml;
    const auto r = testsupport::runCommand({"tv_validate_file", "--dtd-file", "/usr/share/xmltv/xmltv.dtd", file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.exitCode == 0;
  }
  // Declared before server_, so destroyed after it: the folder outlasts the server that reads the
  // store and guide in it.
  test::TempDir dir_;
  std::string store_;
  ListServer server_;
  int port_ = 0;
};

TEST_F(ServedGuideTest, TheGuideHoldsTheServedChannelsFromADayBackToAWeekAhead) {
  keepGuide("节目");
  start();
  const Answer guide = ask(port_, "/epg.xml");
  ASSERT_EQ(guide.status, "HTTP/1.1 200 OK") << guide.body;
  EXPECT_NE(guide.head.find("application/xml"), std::string::npos);
  for (const char* id : {"CCTV1.cn", "HunanTV.cn", "Jade.hk"}) {
    EXPECT_EQ(count(guide.body, std::string("<channel id=\"") + id + "\""), 1) << id;
    // Two of the four programmes are left: two hours back and three days ahead.
    EXPECT_EQ(count(guide.body, std::string("channel=\"") + id + "\""), 2) << id;
  }
  // The space after the name keeps closing tags and channel= attributes out of the count. Three in
  // all, so 凤凰 brought no channel of its own.
  EXPECT_EQ(count(guide.body, "<channel "), 3) << guide.body;
  EXPECT_EQ(count(guide.body, "<programme "), 6);
  EXPECT_EQ(guide.body.find("CCTV2.cn"), std::string::npos);
  EXPECT_EQ(guide.body.find("Other.tv"), std::string::npos);
  // -172800 is two days back and 777600 nine days ahead, each outside the window.
  EXPECT_EQ(guide.body.find("节目 -172800"), std::string::npos);
  EXPECT_NE(guide.body.find("节目 -7200"), std::string::npos);
  EXPECT_NE(guide.body.find("节目 259200"), std::string::npos);
  EXPECT_EQ(guide.body.find("节目 777600"), std::string::npos);
  validates(guide.body);

  const Answer packed = ask(port_, "/epg.xml.gz");
  ASSERT_EQ(packed.status, "HTTP/1.1 200 OK");
  EXPECT_NE(packed.head.find("application/gzip"), std::string::npos);
  EXPECT_EQ(gunzip(packed.body), guide.body);

  // The unmarked source 3 joins in and brings CCTV2.cn, so three channels become four; Other.tv
  // still has no source.
  const Answer every = ask(port_, "/epg.xml?all=1");
  EXPECT_EQ(count(every.body, "<channel "), 4);
  EXPECT_NE(every.body.find("<channel id=\"CCTV2.cn\""), std::string::npos);
  EXPECT_EQ(gunzip(ask(port_, "/epg.xml.gz?all=1").body), every.body);
  validates(every.body);
}

TEST_F(ServedGuideTest, ThePlaylistPointsAtTheServedGuideWithTheMatchedIds) {
  keepGuide("节目");
  start();
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const Answer m3u = ask(port_, "/live.m3u", "127.0.0.1:" + std::to_string(port_));
  ASSERT_EQ(m3u.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(m3u.body.substr(0, m3u.body.find('\n')), "#EXTM3U x-tvg-url=\"" + base + "/epg.xml\"") << m3u.body;
  EXPECT_NE(m3u.body.find("#EXTINF:-1 group-title=\"央视\" tvg-id=\"CCTV1.cn\",CCTV1高清\n"), std::string::npos)
      << m3u.body;
  EXPECT_NE(m3u.body.find("#EXTINF:-1 tvg-id=\"HunanTV.cn\",湖南卫视 HD\n"), std::string::npos);
  // An imported id stays as the playlist gave it, and comes once.
  EXPECT_NE(m3u.body.find("#EXTINF:-1 tvg-id=\"jade.hk\",翡翠\n"), std::string::npos);
  // CCTV1.cn, HunanTV.cn and the imported jade.hk; 凤凰 matches no channel and gets no id.
  EXPECT_EQ(count(m3u.body, "tvg-id="), 3);
  // The guide address from the imported playlist gives way to the server's own.
  EXPECT_EQ(m3u.body.find("guide.example"), std::string::npos);
  // The Host the request came to.
  EXPECT_EQ(ask(port_, "/live.m3u?all=1", "tv.local:9").body.rfind("#EXTM3U x-tvg-url=\"http://tv.local:9/epg.xml\"\n", 0),
            0u);
  server_.stop();

  // The space in the token shows that it is decoded from the query and encoded again in the guide
  // address.
  start("s3cret word");
  EXPECT_EQ(ask(port_, "/live.m3u").status.rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(ask(port_, "/epg.xml").status.rfind("HTTP/1.1 401", 0), 0u);
  EXPECT_EQ(ask(port_, "/epg.xml.gz").status.rfind("HTTP/1.1 401", 0), 0u);
  // The guide address carries the token, or a player following it would get a 401. This Host has
  // no port, so the address has none either.
  const Answer withToken = ask(port_, "/live.m3u?token=s3cret%20word", "127.0.0.1");
  EXPECT_EQ(withToken.body.rfind("#EXTM3U x-tvg-url=\"http://127.0.0.1/epg.xml?token=s3cret%20word\"\n", 0), 0u)
      << withToken.body;
  EXPECT_EQ(ask(port_, "/epg.xml?token=s3cret%20word").status, "HTTP/1.1 200 OK");
}

TEST_F(ServedGuideTest, WithoutAGuideTheGuideIsNotFoundAndTheListIsAsImported) {
  start();
  for (const char* path : {"/epg.xml", "/epg.xml.gz", "/epg.xml?all=1"}) {
    const Answer a = ask(port_, path);
    EXPECT_EQ(a.status, "HTTP/1.1 404 Not Found") << path;
    EXPECT_NE(a.body.find("没有节目单"), std::string::npos) << a.body;
  }
  const Answer m3u = ask(port_, "/live.m3u");
  EXPECT_EQ(m3u.body.rfind("#EXTM3U x-tvg-url=\"http://guide.example/epg.xml\"\n", 0), 0u) << m3u.body;
  // The one id left is jade.hk, which came with the import.
  EXPECT_EQ(count(m3u.body, "tvg-id="), 1);
}

TEST_F(ServedGuideTest, ANewGuideShowsInTheNextAnswer) {
  start();
  EXPECT_EQ(ask(port_, "/epg.xml").status, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(count(ask(port_, "/live.m3u").body, "tvg-id="), 1);
  // The server is not restarted: the guide's coming, replacement and removal must each show in the
  // next answer.
  keepGuide("旧节目");
  EXPECT_NE(ask(port_, "/epg.xml").body.find("旧节目 -7200"), std::string::npos);
  EXPECT_EQ(count(ask(port_, "/live.m3u").body, "tvg-id="), 3);
  // Both guides have the same size in bytes, as 旧 and 新 take three bytes each in UTF-8, so a
  // change of size alone cannot reveal the new one.
  keepGuide("新节目");
  const Answer fresh = ask(port_, "/epg.xml");
  EXPECT_NE(fresh.body.find("新节目 -7200"), std::string::npos);
  EXPECT_EQ(fresh.body.find("旧节目"), std::string::npos);
  EXPECT_NE(gunzip(ask(port_, "/epg.xml.gz").body).find("新节目 -7200"), std::string::npos);
  ASSERT_EQ(std::remove(guidePathFor(store_).c_str()), 0);
  EXPECT_EQ(ask(port_, "/epg.xml").status, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(ask(port_, "/live.m3u").body.rfind("#EXTM3U x-tvg-url=\"http://guide.example/epg.xml\"\n", 0), 0u);
}

// The guide's answers are sent from files of the server's own private
// folder: the same bytes as the answer built in memory; a new guide's
// answers take the old ones' place, and the folder goes when the server
// stops.
TEST_F(ServedGuideTest, TheGuideIsSentFromTheServersOwnFilesWhichGoAtStop) {
  const std::string temp = dir_.file("tmp");
  std::filesystem::create_directory(temp);
  // The server's folder is made under TMPDIR; the tests after this one get
  // theirs back.
  const char* before = std::getenv("TMPDIR");
  // Copied, because setenv may make the pointer from getenv invalid.
  const std::string kept = before != nullptr ? before : "";
  // A destructor, so that a failed ASSERT, which returns early, restores the variable too. `was`
  // tells an unset variable from an empty one.
  struct PutBack {
    bool was;
    std::string value;
    ~PutBack() { was ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
  } putBack{before != nullptr, kept};
  ASSERT_EQ(::setenv("TMPDIR", temp.c_str(), 1), 0);
  keepGuide("旧节目");
  start();
  ListServerOptions o;
  o.guidePath = guidePathFor(store_);
  std::string built;
  std::string type;
  // The reference answer, built from the same store and guide without going through the server.
  ASSERT_TRUE(buildServedList("/epg.xml", false, o, rowsOfStoreFile(store_), &built, &type));
  // Several clients at once all get it whole.
  std::vector<Answer> answers(6);
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Even clients ask for the plain guide, odd ones for the packed. Each thread writes its own
    // element of a vector already at full size, so no lock is needed; `i` is captured by value
    // because the loop goes on changing it.
    clients.emplace_back([&, i] { answers[i] = ask(port_, i % 2 ? "/epg.xml.gz" : "/epg.xml"); });
  }
  // Joined before the first ASSERT below: returning with a joinable std::thread would terminate
  // the process.
  for (std::thread& t : clients) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].status, "HTTP/1.1 200 OK") << i;
    const std::string body = i % 2 ? gunzip(answers[i].body) : answers[i].body;
    EXPECT_EQ(body, built) << i;
    EXPECT_NE(answers[i].head.find("Content-Length: " + std::to_string(answers[i].body.size())), std::string::npos)
        << answers[i].head;
  }
  // HEAD must announce the length of the full guide yet send no body.
  const std::string head = nettest::rawExchange(
      port_, "HEAD /epg.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: " + std::to_string(built.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  // Reads the directory anew at each call, so it serves both before and after the stop.
  const auto folders = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(temp)) found.push_back(e.path());
    return found;
  };
  const auto filesIn = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) found.push_back(e.path());
    return found;
  };
  ASSERT_EQ(folders().size(), 1u);
  const std::filesystem::path folder = folders().front();
  EXPECT_EQ(folder.filename().string().rfind("tivora-served-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // At least the plain answer and the packed one (more while the store is
  // too fresh for an answer to be kept and each request builds its own).
  ASSERT_GE(filesIn(folder).size(), 2u);
  for (const auto& f : filesIn(folder)) {
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  keepGuide("新节目");
  EXPECT_NE(ask(port_, "/epg.xml").body.find("新节目 -7200"), std::string::npos);
  EXPECT_NE(gunzip(ask(port_, "/epg.xml.gz").body).find("新节目 -7200"), std::string::npos);
  for (const auto& f : filesIn(folder)) {
    std::ifstream in(f, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("旧节目"), std::string::npos) << f;
    // The old title in a packed file shows only once unpacked. For a plain file gunzip gives "not
    // gzip", so the check above is the one that counts there.
    EXPECT_EQ(gunzip(content).find("旧节目"), std::string::npos) << f;
  }
  server_.stop();
  // Checked while `temp` still exists, so it is stop() that must have removed the folder, not the
  // test's own clean-up.
  EXPECT_TRUE(folders().empty());
}

}  // namespace
}  // namespace tivora

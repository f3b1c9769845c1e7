// A fetch written to a file as it arrives, against a server on 127.0.0.1:
// a body that comes whole is the file, byte for byte, under the name asked
// for; any failure leaves no file of its own behind and the file that was
// there as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/gbk.h"
#include "import/url_fetch.h"
#include "tests/net/gzipped.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/local_http_server.h"
#include "tests/support/loopback_socket.h"

namespace tivora {
namespace {

using testsupport::LocalHttpServer;
using testsupport::sendAll;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in `dir`, to see that no part file stayed.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FetchToFile, AWholeBodyIsTheFileAndAFailureLeavesWhatWasThere) {
  LocalHttpServer server;
  std::string guide = "<?xml version=\"1.0\"?>\n<tv>\n";
  for (int i = 0; i < 20000; ++i) guide += "  <programme channel=\"c" + std::to_string(i % 7) + "\"/>\n";
  guide += "</tv>\n";
  server.reply("/guide.xml", 200, guide, "Content-Type: application/xml\r\n");
  server.reply("/packed.xml", 200, nettest::gzipped(guide), "Content-Encoding: gzip\r\n");
  server.reply("/moved", 302, "", "Location: /guide.xml\r\n");
  server.reply("/missing", 404, "not here");
  server.reply("/announced", 200, std::string(5000, 'a'));
  // No length announced: the cap is found while writing.
  server.on("/endless", [](int s, const std::atomic<bool>& stopping) {
    sendAll(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    const std::string piece(512, 'x');
    while (!stopping && sendAll(s, piece)) {
    }
  });
  server.on("/stall", [](int s, const std::atomic<bool>& stopping) {
    sendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<tv>");
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });

  test::TempDir dir;
  const std::string kept = dir.file("节目源.guide.xml");
  FetchOptions options;
  options.stallSeconds = 1;
  options.maxBytes = 4000;
  FetchOptions roomy = options;
  roomy.maxBytes = 4 * 1024 * 1024;
  StopToken stopped;
  stopped.requestStop();

  struct Case {
    std::string url;
    const FetchOptions& options;
    const StopToken& stop;
    FetchError error;
    const char* words;  // in the message (UTF-8); none on success
  };
  const StopToken go;
  const Case cases[] = {
      {server.url("/guide.xml"), roomy, go, FetchError::None, ""},
      {server.url("/packed.xml"), roomy, go, FetchError::None, ""},
      {server.url("/moved"), roomy, go, FetchError::None, ""},
      {server.url("/missing"), roomy, go, FetchError::HttpStatus, "HTTP 404"},
      {server.url("/announced"), options, go, FetchError::TooLarge, "上限"},
      {server.url("/endless"), options, go, FetchError::TooLarge, "上限"},
      {server.url("/stall"), options, go, FetchError::Stalled, "没有发送数据"},
      {server.url("/guide.xml"), roomy, stopped, FetchError::Stopped, "已取消"},
      {"ftp://127.0.0.1/guide.xml", roomy, go, FetchError::BadAddress, "http://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    { std::ofstream(kept, std::ios::binary) << "the guide kept before"; }
    const FetchResult r = fetchUrlToFile(c.url, kept, c.options, {}, c.stop);
    EXPECT_EQ(r.error, c.error) << utf8FromGbk(r.message);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"节目源.guide.xml"});
    if (c.error == FetchError::None) {
      EXPECT_EQ(r.path, kept);
      EXPECT_EQ(r.size, guide.size());
      EXPECT_EQ(contentOf(kept), guide);
      EXPECT_TRUE(r.message.empty());
    } else {
      EXPECT_TRUE(r.path.empty());
      EXPECT_EQ(contentOf(kept), "the guide kept before");
      const std::string message = utf8FromGbk(r.message);
      EXPECT_NE(message.find("无法从网址获取节目源"), std::string::npos) << message;
      EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
  }
  // The kept file has the mode any new file gets, not the part file's 0600.
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(FetchToFile, AStopWhileWritingRemovesThePartFile) {
  LocalHttpServer server;
  // Some of the body, then nothing: the part file has bytes when the stop comes.
  server.on("/stall", [](int s, const std::atomic<bool>& stopping) {
    sendAll(s, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x'));
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  test::TempDir dir;
  StopToken stop;
  std::atomic<bool> sawBytes{false};
  const FetchProgress progress = [&](std::uint64_t received, std::uint64_t) {
    if (received > 0 && !sawBytes.exchange(true)) {
      // The body is being written under its part name now.
      EXPECT_EQ(namesIn(dir.path()).size(), 1u);
      stop.requestStop();
    }
  };
  const FetchResult r = fetchUrlToFile(server.url("/stall"), dir.file("guide.xml"), {}, progress, stop);
  EXPECT_TRUE(sawBytes);
  EXPECT_EQ(r.error, FetchError::Stopped);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(FetchToFile, AFolderThatCannotBeWrittenIsAWriteFailure) {
  LocalHttpServer server;
  server.reply("/guide.xml", 200, "<tv/>\n");
  test::TempDir dir;
  const std::string missing = dir.file("no-such-folder/guide.xml");
  const FetchResult r = fetchUrlToFile(server.url("/guide.xml"), missing, {}, {}, StopToken());
  EXPECT_EQ(r.error, FetchError::Write);
  const std::string message = utf8FromGbk(r.message);
  EXPECT_NE(message.find("no-such-folder"), std::string::npos) << message;
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace
}  // namespace tivora

// `tivora-cli serve` with its schedule, run as the user service runs it:
// the subscriptions grow, verdicts land, /status moves, runs never overlap,
// the list stays whole while a check writes, the token and the allow list
// hold, the schedule survives a restart, and SIGTERM ends a run quickly
// with every stored verdict kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/gbk.h"
#include "export/store_snapshot.h"
#include "store/db_connection.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/source_repository.h"
#include "store/source_store.h"
#include "common/file_places.h"
#include "store_on_server.h"
#include "stream_fixtures.h"
#include "tests/net/served_store.h"
#include "tests/settings/temp_dir.h"
#include "tests/support/json_lite.h"

namespace tivora::testing {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Json;
using testsupport::LocalHttpServer;

// Goes to the server by --token and into the tests' own requests. Two tests also search the
// server's output for this exact text, so it must be a string no ordinary log line would contain.
constexpr const char* kToken = "s3cret-Tok";

// A file that cannot be opened reads as empty text, so port() can poll the output file before the
// child has created it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The companion started with `args`, its output into files of the folder.
class Companion {
 public:
  // The counter gives each process its own pair, out1.txt and err1.txt, then out2.txt and
  // err2.txt. It is raised while out_ is built and merely read for err_, so out_ must stay
  // declared first.
  Companion(const std::string& dir, const std::vector<std::string>& args)
      : out_(dir + "/out" + std::to_string(++started_) + ".txt"), err_(dir + "/err" + std::to_string(started_) + ".txt") {
    pid_ = ::fork();
    // The child does not return from this constructor: execv replaces it, or _exit(127) ends it
    // without running the test program's destructors and exit handlers a second time.
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // execv wants a null-terminated array of non-const pointers. The pointers borrow the strings
      // in `args`, which live until the call.
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(TIVORA_CLI));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(TIVORA_CLI, argv.data());
      ::_exit(127);
    }
  }
  ~Companion() {
    // terminate() sets pid_ to -1 once it has reaped the child, so a reused process ID is not
    // killed here. A failed fork leaves -1 too, and kill(-1) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The port from "serving http://127.0.0.1:PORT/live.m3u"; 0 after 20 s.
  int port() {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      const std::string out = readFile(out_);
      const std::size_t at = out.find("serving http://127.0.0.1:");
      // Waiting for the path after the port keeps a half-written line from giving a cut port, such
      // as 80 out of 8080.
      if (at != std::string::npos && out.find("/live.m3u", at) != std::string::npos) {
        // 25 is the length of the searched prefix; stoi then stops at the slash after the digits.
        return std::stoi(out.substr(at + 25));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Sends SIGTERM and waits up to `limit`; the exit status, -1 when it did
  // not end in time or ended by a signal.
  int terminate(std::chrono::milliseconds limit, std::chrono::milliseconds* took) {
    const auto begin = Clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (Clock::now() - begin < limit) {
      // With WNOHANG the call returns 0 while the child still runs, so the loop can keep its time
      // limit.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
        // A child that SIGTERM kills outright gives -1, so the callers' expectation of 0 proves
        // that the server caught the signal and exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *took = limit;
    // pid_ stays set here, so the destructor still kills and reaps the process that overran the
    // limit.
    return -1;
  }
  // Standard output first, then standard error: the two are joined, not interleaved in time.
  std::string output() const { return readFile(out_) + readFile(err_); }

 private:
  static inline int started_ = 0;
  std::string out_, err_;
  pid_t pid_ = -1;
};

// The status and body of a GET, sent from `from`.
struct Answer {
  // Stays 0 when the reply has no HTTP/1.1 status line, which equals none of the statuses the
  // tests expect.
  int status = 0;
  std::string body;
};
Answer get(int port, const std::string& target, const std::string& headers = {}, const std::string& from = "127.0.0.1") {
  const std::string raw = nettest::rawExchangeFrom(
      from, port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n", 10.0);
  Answer a;
  // Skips the 9 characters of "HTTP/1.1 "; atoi reads the code and stops at the space behind it.
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(raw.c_str() + 9);
  const std::size_t split = raw.find("\r\n\r\n");
  if (split != std::string::npos) a.body = raw.substr(split + 4);
  return a;
}

// Any failure gives a default Json instead of a test failure, so the polling loops can just ask
// again.
Json statusOf(int port) {
  Json json;
  std::string error;
  const Answer a = get(port, std::string("/status?token=") + kToken);
  if (a.status != 200 || !parseJson(a.body, &json, &error)) return Json();
  return json;
}

// -1 stands for a missing kind, a missing field or a value that is not a number. Reading the
// number's text as long long keeps millisecond times exact.
long long number(const Json& json, const char* kind, const char* field) {
  const Json* k = json.find(kind);
  const Json* f = k != nullptr ? k->find(field) : nullptr;
  return f != nullptr && f->kind == Json::Kind::Number ? std::stoll(f->text) : -1;
}

// Whether `body` is a whole playlist: the header, each entry's line followed
// by its address, and nothing cut off; `entries` gets their count.
bool wholePlaylist(const std::string& body, int* entries) {
  *entries = 0;
  // The closing newline matters: without it the last address could have been cut short and still
  // look like an address.
  if (body.rfind("#EXTM3U", 0) != 0 || body.empty() || body.back() != '\n') return false;
  std::istringstream in(body);
  std::string line;
  // True between an #EXTINF line and its address. Two #EXTINF lines in a row, or an address with
  // none before it, break the pairing; other lines starting with # are skipped.
  bool wantAddress = false;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.rfind("#EXTINF:", 0) == 0) {
      if (wantAddress) return false;
      wantAddress = true;
    } else if (line[0] != '#') {
      if (!wantAddress || line.rfind("http://", 0) != 0) return false;
      wantAddress = false;
      ++*entries;
    }
  }
  // Still waiting here means that the body ended after an #EXTINF line, before its address.
  return !wantAddress;
}

// Builds on a fresh store at path_ and the fixture streams on server_. The tests start the server
// process on that store and then compare what /status says with what the store holds.
class ServeSchedule : public StoreOnServer {
 protected:
  // Reads the store from the test's process while the server may be writing it. A failed read
  // gives no rows, which the loops take as "not there yet".
  std::vector<SourceRecord> storedRows() {
    StoreSnapshot snapshot;
    if (!readStoreSnapshot(path_, &snapshot)) return {};
    return snapshot.records;
  }
  // Port 0 lets the system pick a free port, which is why port() has to read it from the output.
  // Options in `more` follow the common ones.
  std::vector<std::string> serveArgs(std::vector<std::string> more) {
    std::vector<std::string> args = {"serve", path_, "--listen", "127.0.0.1:0", "--token", kToken};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(ServeSchedule, UpdatesChecksAndReportsOnItsScheduleWithoutOverlappingRuns) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  // A subscription that gains a source after the first update.
  std::mutex listMutex;
  // /live.ts plays, while nothing is served at /missing.ts, so the first check has one source of
  // each outcome.
  std::string list = "#EXTM3U\n#EXTINF:-1,One\n" + server_.url("/live.ts") + "\n#EXTINF:-1,Two\n" +
                     server_.url("/missing.ts") + "\n";
  server_.on("/sub.m3u", [&](int socket, const std::atomic<bool>& stopping) {
    std::string body;
    {
      // The lock covers just the copy, so a slow client does not hold up the test when it extends
      // the list.
      std::lock_guard<std::mutex> lock(listMutex);
      body = list;
    }
    testsupport::HttpReply reply;
    reply.contentType = "audio/x-mpegurl";
    reply.body = body;
    testsupport::replyHandler(reply)(socket, stopping);
  });
  {
    // The store and its sidecar are closed at the end of this block, before the server process
    // opens them.
    DbConnection connection;
    ASSERT_TRUE(openSourceStore(connection, path_));
    std::unique_ptr<SidecarRepository> sidecar;
    ASSERT_TRUE(SidecarRepository::open(sidecarPathFor(path_), SidecarRepository::OpenMode::CreateIfMissing, &sidecar));
    bool added = false;
    ASSERT_TRUE(sidecar->addSubscription(server_.url("/sub.m3u"), &added));
    connection.Close();
  }
  // Intervals of 2 and 3 seconds fit several runs of both kinds into the loop's 25 seconds and
  // make them compete for the same moments.
  Companion serve(dir_.path(),
                  serveArgs({"--update-every", "2s", "--check-every", "3s", "--wait-ms", "8000", "--jobs", "2"}));
  const int port = serve.port();
  ASSERT_GT(port, 0) << serve.output();

  // One run as /status reported it. Equality over all three fields lets std::find drop the repeats
  // that come from polling faster than the runs change.
  struct Seen {
    std::string kind;
    long long start, end;
    bool operator==(const Seen& o) const { return kind == o.kind && start == o.start && end == o.end; }
  };
  std::vector<Seen> seen;
  bool grew = false;
  long long firstCheckEnd = -1;
  Json last;
  const auto end = Clock::now() + std::chrono::seconds(25);
  while (Clock::now() < end) {
    last = statusOf(port);
    for (const char* kind : {"update", "check"}) {
      const long long s = number(last, kind, "last_start_ms");
      const long long e = number(last, kind, "last_end_ms");
      // A start that is not above 0 means no run of this kind has been reported, so there is
      // nothing to record.
      if (s > 0 && std::find(seen.begin(), seen.end(), Seen{kind, s, e}) == seen.end()) seen.push_back({kind, s, e});
    }
    // The list grows after the first update has been reported, so the third source can enter the
    // store only through a later scheduled update.
    if (!grew && number(last, "update", "runs") >= 1 && number(last, "update", "added") >= 0) {
      std::lock_guard<std::mutex> lock(listMutex);
      list += "#EXTINF:-1,Three\n" + server_.url("/audio.ts") + "\n";
      grew = true;
    }
    if (firstCheckEnd < 0) firstCheckEnd = number(last, "check", "last_end_ms");
    const bool checkedLater = number(last, "check", "last_end_ms") > firstCheckEnd && firstCheckEnd > 0;
    // Leaves early once a check has covered all three rows and three updates have run. Otherwise
    // the time limit ends the loop, and the assertions below show which part is missing.
    if (grew && checkedLater && storedRows().size() == 3 && number(last, "check", "sources") == 3 &&
        number(last, "update", "runs") >= 3) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(storedRows().size(), 3u) << serve.output();
  EXPECT_EQ(number(last, "check", "sources"), 3) << serve.output();
  // Valid are /live.ts and the later /audio.ts; /missing.ts is the one failure.
  EXPECT_EQ(number(last, "check", "valid"), 2);
  EXPECT_EQ(number(last, "check", "failed"), 1);
  EXPECT_EQ(number(last, "check", "timed_out"), 0);
  EXPECT_GT(number(last, "check", "last_end_ms"), firstCheckEnd);
  EXPECT_GE(number(last, "update", "runs"), 3);
  // The interval counts from the end of a run, not its start: a check that ended at 10000 is next
  // due at 13000 or later.
  EXPECT_GE(number(last, "check", "next_ms"), number(last, "check", "last_end_ms") + 3000);
  EXPECT_GE(number(last, "update", "next_ms"), number(last, "update", "last_end_ms") + 2000);
  // The verdicts are stored and served.
  for (const SourceRecord& r : storedRows()) {
    // Position 0 means the verdict begins with the word; details may follow it. The store holds
    // GBK, so the expected word is converted before comparing.
    EXPECT_EQ(r.verdict.find(gbkFromUtf8(r.address.find("missing") != std::string::npos ? "失效" : "有效")), 0u)
        << r.address << " " << utf8FromGbk(r.verdict);
  }
  const Answer playlist = get(port, "/live.m3u", "Authorization: Bearer " + std::string(kToken) + "\r\n");
  EXPECT_EQ(playlist.status, 200);
  EXPECT_NE(playlist.body.find(server_.url("/audio.ts")), std::string::npos);
  // Without all=1 the playlist leaves out the source whose check failed.
  EXPECT_EQ(playlist.body.find(server_.url("/missing.ts")), std::string::npos);

  // No two runs ever overlapped, and each began no sooner than its
  // interval after the one before it ended.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Every pair is compared, because updates and checks are mixed in `seen` and an overlap may be
    // between two different kinds.
    for (std::size_t j = i + 1; j < seen.size(); ++j) {
      // One run may begin in the very millisecond the other ended; that is not an overlap.
      EXPECT_TRUE(seen[i].end <= seen[j].start || seen[j].end <= seen[i].start)
          << seen[i].kind << " " << seen[i].start << "-" << seen[i].end << " and " << seen[j].kind << " "
          << seen[j].start << "-" << seen[j].end;
      if (seen[i].kind == seen[j].kind && seen[i].start < seen[j].start) {
        // A check seen as 5000-6000 allows the next check from 9000 on. Runs further apart meet
        // the bound all the more.
        EXPECT_GE(seen[j].start, seen[i].end + (seen[i].kind == "update" ? 2000 : 3000));
      }
    }
  }
  std::chrono::milliseconds took{};
  EXPECT_EQ(serve.terminate(std::chrono::seconds(10), &took), 0);
  EXPECT_EQ(serve.output().find(kToken), std::string::npos) << "the token was logged";
}

TEST_F(ServeSchedule, TokenAndAllowListGuardEveryAnswer) {
  addRows({{"One", server_.url("/live.ts"), "2027", gbkFromUtf8("有效")}});
  Companion serve(dir_.path(), serveArgs({"--allow", "127.0.0.1,::1"}));
  const int port = serve.port();
  ASSERT_GT(port, 0) << serve.output();
  const std::string t = kToken;
  struct Case {
    std::string target, headers, from;
    int status;
  };
  // The rows also fix the order of the tests: an unlisted address gets 403 with or without the
  // token, a listed one without the right token gets 401, and 404 needs both to pass. A prefix of
  // the token, or the right text under the Basic scheme, counts as wrong.
  const std::vector<Case> cases = {
      {"/live.m3u", "", "127.0.0.1", 401},
      {"/live.m3u?token=wrong", "", "127.0.0.1", 401},
      {"/live.m3u?token=" + t.substr(0, 5), "", "127.0.0.1", 401},
      {"/live.m3u", "Authorization: Bearer wrong\r\n", "127.0.0.1", 401},
      {"/live.m3u", "Authorization: Basic " + t + "\r\n", "127.0.0.1", 401},
      {"/live.m3u?token=" + t, "", "127.0.0.1", 200},
      {"/live.txt?all=1&token=" + t, "", "127.0.0.1", 200},
      {"/live.m3u", "Authorization: Bearer " + t + "\r\n", "127.0.0.1", 200},
      {"/status", "", "127.0.0.1", 401},
      {"/status?token=" + t, "", "127.0.0.1", 200},
      {"/", "", "127.0.0.1", 401},
      {"/?token=" + t, "", "127.0.0.1", 200},
      {"/nothing?token=" + t, "", "127.0.0.1", 404},
      {"/live.m3u?token=" + t, "", "127.0.0.2", 403},
      {"/status", "Authorization: Bearer " + t + "\r\n", "127.0.0.2", 403},
      {"/live.m3u", "", "127.0.0.2", 403},
  };
  for (const Case& c : cases) {
    const Answer a = get(port, c.target, c.headers, c.from);
    EXPECT_EQ(a.status, c.status) << c.target << " from " << c.from << " " << c.headers;
    // Refusals must not repeat the token. Answers with 200 are left out because the page shows it
    // on purpose.
    if (c.status != 200) {
      EXPECT_EQ(a.body.find(t), std::string::npos);
    }
  }
  // The page holds the addresses to copy, and parses as a page of its own.
  const Answer page = get(port, "/?token=" + t);
  const std::string playlist = "http://127.0.0.1/live.m3u?token=" + t;
  EXPECT_NE(page.body.find(playlist), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("http://127.0.0.1/live.txt?token=" + t), std::string::npos);
  // The token shown is the one the client presented, by header as well.
  const Answer byHeader = get(port, "/", "Authorization: Bearer " + t + "\r\n");
  EXPECT_NE(byHeader.body.find(playlist), std::string::npos) << byHeader.body;
  EXPECT_EQ(page.body.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.body.find("</html>"), std::string::npos);
  // Neither scripts nor src attributes: the page must not pull in anything through them.
  EXPECT_EQ(page.body.find("<script"), std::string::npos);
  EXPECT_EQ(page.body.find("src="), std::string::npos);
  std::chrono::milliseconds took{};
  EXPECT_EQ(serve.terminate(std::chrono::seconds(10), &took), 0);
  EXPECT_EQ(serve.output().find(t), std::string::npos) << "the token was logged";
}

TEST_F(ServeSchedule, TheListStaysWholeWhileACheckWritesIt) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  std::vector<NewSource> rows;
  // Every fifth row plays, 0, 5 up to 195, which makes 40 of 200. The other 160 lead to
  // /missing.ts, each with its own query.
  for (int i = 0; i < 200; ++i) {
    // Rows may share an address; each is checked and stored by its ID.
    const std::string address = i % 5 == 0 ? server_.url("/live.ts")
                                            : server_.url("/missing.ts?n=" + std::to_string(i));
    rows.push_back({"S" + std::to_string(i), address, "2027", gbkFromUtf8("有效")});
  }
  addRows(rows);
  // All rows are on one host, so --per-host has to match --jobs for 16 checks to run at once. The
  // hour keeps a second check out of the test.
  Companion serve(dir_.path(), serveArgs({"--check-every", "1h", "--jobs", "16", "--per-host", "16",
                                                   "--wait-ms", "8000"}));
  const int port = serve.port();
  ASSERT_GT(port, 0) << serve.output();

  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::atomic<int> bad{0};
  std::mutex badMutex;
  std::string firstBad;
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      const std::string from = "127.0.0." + std::to_string(10 + c);
      while (!done.load()) {
        const Answer a = get(port, std::string("/live.m3u?all=1&token=") + kToken, {}, from);
        int entries = 0;
        // all=1 lists rows whatever their verdict, so the count must be 200 in every answer,
        // before, during and after the check.
        if (a.status != 200 || !wholePlaylist(a.body, &entries) || entries != 200) {
          // fetch_add returns 0 to a single thread, so just the first bad answer is kept for the
          // failure message.
          if (bad.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(badMutex);
            firstBad = std::to_string(a.status) + " " + std::to_string(entries) + " " + a.body.substr(0, 300);
          }
        }
        answers.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Until the check has ended (bounded).
  const auto end = Clock::now() + std::chrono::seconds(25);
  // Without a poll that saw the check running, whole lists would prove nothing about reading while
  // it writes.
  bool sawRunning = false;
  while (Clock::now() < end) {
    const Json s = statusOf(port);
    const Json* running = s.find("running");
    if (running != nullptr && running->boolean) sawRunning = true;
    if (number(s, "check", "last_end_ms") > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Must come before the joins, as the clients loop until it is set. No ASSERT may stand between
  // their start and here: its early return would destroy joinable threads and abort the program.
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(sawRunning);
  EXPECT_EQ(number(statusOf(port), "check", "sources"), 200) << serve.output();
  EXPECT_GT(answers.load(), 100);
  EXPECT_EQ(bad.load(), 0) << firstBad;
  // After the check, the list shows its verdicts.
  int entries = 0;
  const Answer after = get(port, std::string("/live.m3u?token=") + kToken);
  EXPECT_TRUE(wholePlaylist(after.body, &entries));
  // All rows began as valid, so a drop from 200 to the 40 that play shows that the new verdicts
  // reached the list.
  EXPECT_EQ(entries, 40) << serve.output();
}

TEST_F(ServeSchedule, SigtermEndsARunQuicklyAndTheScheduleSurvivesARestart) {
  // Accepts connections and sends nothing, so a check of it lasts until its wait runs out.
  SilentPort silent;
  std::vector<NewSource> rows;
  for (int i = 0; i < 4; ++i) rows.push_back({"Dead" + std::to_string(i), server_.url("/missing.ts?n=" + std::to_string(i)), "2027", ""});
  for (int i = 0; i < 4; ++i) {
    rows.push_back({"Silent" + std::to_string(i),
                    "http://127.0.0.1:" + std::to_string(silent.port()) + "/s" + std::to_string(i), "2027", ""});
  }
  addRows(rows);
  {
    // One job with a 20-second wait: the four silent rows alone would take 80 seconds, so an exit
    // within 5 must come from breaking off the run.
    Companion serve(dir_.path(), serveArgs({"--check-every", "1h", "--jobs", "1", "--wait-ms", "20000"}));
    const int port = serve.port();
    ASSERT_GT(port, 0) << serve.output();
    // Until the four quick verdicts are stored and the run hangs on a silent one.
    const auto end = Clock::now() + std::chrono::seconds(20);
    int stored = 0;
    while (Clock::now() < end && stored < 4) {
      // Counted afresh on each pass, since each pass reads all rows again.
      stored = 0;
      for (const SourceRecord& r : storedRows()) stored += r.verdict == gbkFromUtf8("失效") ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(stored, 4) << serve.output();
    const Json status = statusOf(port);
    const Json* running = status.find("running");
    ASSERT_TRUE(running != nullptr && running->boolean);
    std::chrono::milliseconds took{};
    EXPECT_EQ(serve.terminate(std::chrono::seconds(5), &took), 0) << serve.output();
    // terminate() reports the full limit when it gives up, so a timeout fails here as well.
    EXPECT_LT(took.count(), 5000);
  }
  // Read again after the process has gone, so this counts what is really in the file.
  int kept = 0;
  for (const SourceRecord& r : storedRows()) kept += r.verdict == gbkFromUtf8("失效") ? 1 : 0;
  EXPECT_EQ(kept, 4);

  // A whole run, then a restart: the next check is an hour after its end,
  // not at once.
  {
    DbConnection connection;
    ASSERT_TRUE(openSourceStore(connection, path_));
    std::vector<SourceRecord> all;
    ASSERT_TRUE(SourceRepository(connection).loadAll(&all));
    // Without the silent rows the next run meets just the four quick failures and can end well
    // within the loop's time.
    std::vector<long long> silentIds;
    for (const SourceRecord& r : all) {
      if (r.name.rfind("Silent", 0) == 0) silentIds.push_back(r.id);
    }
    std::vector<long long> deleted;
    ASSERT_TRUE(SourceRepository(connection).deleteIds(silentIds, &deleted));
    connection.Close();
  }
  long long endedAt = 0;
  {
    Companion serve(dir_.path(), serveArgs({"--check-every", "1h", "--wait-ms", "8000"}));
    const int port = serve.port();
    ASSERT_GT(port, 0);
    const auto end = Clock::now() + std::chrono::seconds(20);
    // Both -1 and 0 mean that no end has been reported yet.
    while (Clock::now() < end && endedAt <= 0) {
      endedAt = number(statusOf(port), "check", "last_end_ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(endedAt, 0) << serve.output();
    std::chrono::milliseconds took{};
    EXPECT_EQ(serve.terminate(std::chrono::seconds(5), &took), 0);
  }
  Companion again(dir_.path(), serveArgs({"--check-every", "1h", "--wait-ms", "8000"}));
  const int port = again.port();
  ASSERT_GT(port, 0);
  // Gives a run wrongly begun at the start time to show up in /status.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Json s = statusOf(port);
  // No run in this process, yet the end time and the source count come from the one before it, so
  // they were read back from disk.
  EXPECT_EQ(number(s, "check", "runs"), 0);
  EXPECT_EQ(number(s, "check", "last_end_ms"), endedAt);
  // One hour in milliseconds, exactly from the stored end: the time the server was down does not
  // move the schedule.
  EXPECT_EQ(number(s, "check", "next_ms"), endedAt + 3600 * 1000);
  EXPECT_EQ(number(s, "check", "sources"), 4);
}

}  // namespace
}  // namespace tivora::testing

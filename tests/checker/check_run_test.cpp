// The check run over real streams served on 127.0.0.1: the verdict each kind
// of address earns, the delay and size suffixes, the watchdog's window, the
// rows each mode picks, and stopping.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

#include "check_rows_memory.h"
#include "checker/failure_diagnosis.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "settings/settings.h"
#include "stream_fixtures.h"
#include "uikit/bridge/status_line.h"

namespace tivora::testing {
namespace {

using testsupport::LocalHttpServer;

// Drives runCheck on a JobRunner job over MemoryCheckRows and then compares what those rows
// recorded (texts shown, verdicts stored, history, outcome) with what each address should earn.
// Settings are published before check() starts, since the run reads its waits, its parallelism and
// its rechecks from them; `during` acts on the run from the test thread while the job works. Local
// servers and ports stand in for the stream hosts, so answers and their timing are under the
// test's control. Verdicts and status texts are GBK, which is why UTF-8 literals pass through g()
// before a comparison. A few tests call the failure diagnosis and the address parser directly,
// without a run.
std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

// Holds what the tests of a run share: the probe engine for the whole suite, the captured status
// texts, and check(), which carries one run from beginCheckRun to an idle runner.
class CheckRunTest : public ::testing::Test {
 protected:
  // The engine must be open before the first test, because check() passes probePlayer().instance
  // to the run; it stays open between tests and closes after the last.
  static void SetUpTestSuite() { ASSERT_TRUE(openHeadlessProbeEngine()); }
  static void TearDownTestSuite() { closeProbeEngine(); }

  void SetUp() override {
    // The callback keeps this fixture's address, so TearDown replaces it with an empty function
    // before the fixture is destroyed. Texts can arrive while the test thread reads the list,
    // hence the lock.
    StatusLine::attach([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(statusMutex_);
      statusTexts_.push_back(text);
    });
  }
  void TearDown() override { StatusLine::attach({}); }

  // Starts from defaultSettings() and not from the current ones, so nothing a previous test
  // published leaks in. For the same reason it undoes earlier changes: useParallel and changes to
  // recheckCount have to come after it.
  void useSettings(long long waitMs, int delay = 0, int size = 0) {
    Settings s = defaultSettings();
    s.checkWaitMs = waitMs;
    s.checkDelay = delay;
    s.checkSize = size;
    s.sizeWaitMs = 3000;
    s.recheckCount = 0;  // one look each, unless a test asks for more
    settingsStore().publish(s);
  }

  // Changes parallelChecks alone and keeps the wait and recheck values already published, so call
  // it after useSettings.
  void useParallel(int jobs) {
    Settings s = *currentSettings();
    s.parallelChecks = jobs;
    settingsStore().publish(s);
  }

  // Runs a whole check on `rows`; `during` runs on the test thread meanwhile.
  CheckRunOutcome check(MemoryCheckRows& rows, CheckMode mode, const std::function<void()>& during = {},
                        const CheckRunLimits& limits = {}) {
    // The job writes this through a reference and it is read after waitIdle. It is declared before
    // the runner so that it outlives the runner and the job's lambda.
    CheckRunOutcome outcome;
    JobRunner runner;
    EXPECT_TRUE(beginCheckRun(mode));
    EXPECT_TRUE(runner.start("check run", [&](const StopToken& stop) {
      outcome = runCheck(rows, mode, probePlayer().instance, 0, runner, stop, limits);
    }));
    // Runs between the job's start and the wait for its end, so a `during` that polls must have a
    // condition the run is sure to meet; the 120 s limit starts only once it has returned.
    if (during) during();
    EXPECT_TRUE(runner.waitIdle(std::chrono::seconds(120)));
    return outcome;
  }

  // Returns a copy made under the lock, so the caller can go through the texts while more arrive.
  std::vector<std::string> statusTexts() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return statusTexts_;
  }

  std::mutex statusMutex_;
  std::vector<std::string> statusTexts_;
};

TEST_F(CheckRunTest, EachKindOfAddressGetsTheVerdictItsStreamEarns) {
  ASSERT_FALSE(mediaFiles().liveTs.empty()) << "ffmpeg could not make the media";
  LocalHttpServer server;
  serveFixtures(server);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts";
  struct Case {
    std::string address;
    const char* verdict;  // UTF-8
  };
  const std::vector<Case> cases = {
      {server.url("/live.ts"), "有效"},          {server.url("/hls/index.m3u8"), "有效"},
      {server.url("/audio.ts"), "有效"},         {server.url("/dead/index.m3u8"), "失效"},
      {server.url("/page.html"), "失效"},        {server.url("/missing.ts"), "失效"},
      {refused, "失效"},                         {"P2P://x", "P2P协议不支持"},
      {"foo://bar", "协议不支持"},
  };
  // IDs are the case index plus one, so the results below are looked up with the same i + 1.
  MemoryCheckRows rows;
  for (std::size_t i = 0; i < cases.size(); ++i) rows.add(static_cast<long long>(i) + 1, cases[i].address);
  // Long enough for a loaded machine to decode a first frame.
  useSettings(10000);
  const CheckRunOutcome outcome = check(rows, CheckMode::AllRows);
  // Addresses of an unsupported protocol count as checked too, although no verdict of theirs is
  // stored: nine cases give a count of nine.
  EXPECT_EQ(outcome.count, static_cast<int>(cases.size()));
  EXPECT_FALSE(outcome.stopped);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const MemoryRow r = rows.get(static_cast<long long>(i) + 1);
    SCOPED_TRACE(cases[i].address);
    EXPECT_EQ(r.shown, g(cases[i].verdict));
    EXPECT_EQ(r.finished, g(cases[i].verdict));
    // The search text is the common ending of both unsupported verdicts, with and without the P2P
    // prefix. Both sides are UTF-8 here, so g() is not needed.
    if (std::string(cases[i].verdict).find("协议不支持") != std::string::npos) {
      EXPECT_TRUE(r.stored.empty());  // never stored
    } else {
      // One verdict per probe: later notifications change nothing.
      EXPECT_EQ(r.stored.size(), 1u);
    }
  }
  const std::vector<std::string> texts = statusTexts();
  ASSERT_FALSE(texts.empty());
  // "n1" is the name MemoryCheckRows::add builds from the ID, and 9 is the number of cases: the
  // total is already known when the first row is announced. Adding a case means changing the 9
  // here and in the closing text.
  EXPECT_EQ(texts.front(), g("正在检测节目: n1   当前已检测: 0/9   已用 0:00"));
  EXPECT_EQ(texts.back(), g("节目源检测完毕！  共检测:9条"));
  EXPECT_FALSE(hasProbe());
  EXPECT_TRUE(isCheckRunIdle());
}

TEST_F(CheckRunTest, ASourceThatFailsItsFirstLookAndPlaysOnALaterOneEndsValid) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  // The same server behaviour is run without and with a recheck, so the difference in the result
  // comes from recheckCount alone.
  for (const int rechecks : {0, 1}) {
    SCOPED_TRACE(rechecks);
    LocalHttpServer server;
    serveFixtures(server);
    // 404 for a while after the first request (libvlc asks more than once
    // on its own), then the stream.
    std::mutex mutex;
    // Zero means no request has come yet. The window of refusals starts with the first request and
    // not with the server, so a slow start of the run does not use it up.
    std::uint64_t firstMs = 0;
    server.on("/flaky.ts", [&](int socket, const std::atomic<bool>& stopping) {
      bool refuse;
      {
        // The lock covers the decision alone. The reply is written after it is released, so a
        // stream being sent does not hold up another request.
        std::lock_guard<std::mutex> lock(mutex);
        if (firstMs == 0) firstMs = uptimeMs();
        // A request 799 ms after the first still gets the 404, one at 800 ms gets the stream. The
        // silent row's 1000 ms wait outlasts this.
        refuse = uptimeMs() - firstMs < 800;
      }
      replyHandler(refuse ? testsupport::HttpReply{404, "text/plain", "no"}
                          : testsupport::HttpReply{200, "video/mp2t", mediaFiles().liveTs})(socket, stopping);
    });
    SilentPort silent;
    MemoryCheckRows rows;
    rows.add(1, server.url("/flaky.ts"));
    // Its wait keeps the run going past the fixture's refusals.
    rows.add(2, "http://127.0.0.1:" + std::to_string(silent.port()) + "/live.ts");
    useSettings(1000);
    // Must follow useSettings, which sets recheckCount to 0.
    Settings s = *currentSettings();
    s.recheckCount = rechecks;
    settingsStore().publish(s);
    const CheckRunOutcome outcome = check(rows, CheckMode::AllRows);
    EXPECT_EQ(outcome.count, 2);
    const MemoryRow flaky = rows.get(1);
    if (rechecks == 0) {
      EXPECT_EQ(flaky.stored, std::vector<std::string>{g("失效")});
      ASSERT_EQ(flaky.history.size(), 1u);
      // The server's answer to the small request after the failure.
      EXPECT_EQ(flaky.outcome.reason.httpStatus, 404);
    } else {
      // An ordinary failure is stored at once and the later look then stores its own verdict over
      // it, so both appear in order.
      EXPECT_EQ(flaky.stored, (std::vector<std::string>{g("失效"), g("有效")}));
      EXPECT_EQ(flaky.finished, g("有效"));
      ASSERT_EQ(flaky.history.size(), 2u);
      EXPECT_EQ(flaky.history[0].outcome, CheckOutcome::Invalid);
      EXPECT_EQ(flaky.history[1].outcome, CheckOutcome::Valid);
      // Attempts count from 1: the first look is 1, the recheck is 2.
      EXPECT_EQ(flaky.outcome.attempt, 2);
    }
    const MemoryRow quiet = rows.get(2);
    EXPECT_EQ(quiet.finished, g("超时"));
    // A row that never answers uses up its looks: one history record for the first look and one
    // for each recheck.
    EXPECT_EQ(quiet.history.size(), static_cast<std::size_t>(rechecks) + 1);
    // The wait doubles with each look: 1000 << 0 is 1000 ms without a recheck, and 1000 << 1 is
    // 2000 ms on the second look.
    EXPECT_EQ(quiet.outcome.waitMs, 1000 << rechecks);
  }
}

TEST_F(CheckRunTest, AHostThatAnswers429IsLeftAloneForItsRetryAfterAndItsSourcesPlayLater) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  std::mutex mutex;
  std::uint64_t firstMs = 0;
  // Both paths use this one handler and so share firstMs: the refusal belongs to the host as a
  // whole, and a first request for either path starts it.
  const auto busy = [&](int socket, const std::atomic<bool>& stopping) {
    bool refuse;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (firstMs == 0) firstMs = uptimeMs();
      // The refusals end at 700 ms, before the announced second is over. A look that honours
      // Retry-After finds the stream; one made at 300 ms would be refused again and leave an extra
      // history record.
      refuse = uptimeMs() - firstMs < 700;
    }
    replyHandler(refuse ? testsupport::HttpReply{429, "text/plain", "slow down", 0, "Retry-After: 1\r\n"}
                        : testsupport::HttpReply{200, "video/mp2t", mediaFiles().liveTs})(socket, stopping);
  };
  server.on("/a.ts", busy);
  server.on("/b.ts", busy);
  MemoryCheckRows rows;
  rows.add(1, server.url("/a.ts"));
  rows.add(2, server.url("/b.ts"));
  useSettings(10000);
  Settings s = *currentSettings();
  s.recheckCount = 1;
  settingsStore().publish(s);
  check(rows, CheckMode::AllRows);
  const MemoryRow refused = rows.get(1);
  // Never stored as failed: the later look played.
  EXPECT_EQ(refused.stored, std::vector<std::string>{g("有效")});
  // The refused look is still recorded in the history, although its verdict was not stored.
  ASSERT_EQ(refused.history.size(), 2u);
  EXPECT_EQ(refused.history[0].outcome, CheckOutcome::Invalid);
  EXPECT_EQ(refused.history[1].outcome, CheckOutcome::Valid);
  // The host's next source waited for the pause and played at its first look.
  const MemoryRow next = rows.get(2);
  EXPECT_EQ(next.stored, std::vector<std::string>{g("有效")});
  EXPECT_EQ(next.history.size(), 1u);
  // pickedAtMs is set when the row is given the checking text, so this shows that the row was not
  // even started before the host's second had passed.
  EXPECT_GE(next.pickedAtMs, firstMs + 1000);
}

// An HTTP date, as a server writes it in Date and Retry-After.
std::string httpDate(std::time_t t) {
  std::tm parts{};
  // The format ends in a literal GMT, so the time must be broken down as UTC and not as local
  // time.
  gmtime_r(&t, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST_F(CheckRunTest, TheSmallRequestAfterAFailureReadsTheStatusAndRetryAfter) {
  LocalHttpServer server;
  // The server's clock is a day behind: a date counts from its own Date.
  const std::time_t serverNow = std::time(nullptr) - 86400;
  server.reply("/busy", 429, "slow down", "Retry-After: 7\r\n");
  // The date is 12 s after the server's own Date, giving 12000. Measured against this machine's
  // clock it would lie almost a day in the past and give 0.
  server.reply("/later", 503, "", "Date: " + httpDate(serverNow) + "\r\nRetry-After: " + httpDate(serverNow + 12) + "\r\n");
  // Here Retry-After stands before Date, so the reader cannot depend on having seen Date first.
  // The difference is 3 s, giving 3000.
  server.reply("/dated-after", 503, "", "Retry-After: " + httpDate(serverNow + 3) + "\r\nDate: " + httpDate(serverNow) + "\r\n");
  server.reply("/gone", 503, "", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n");
  // Without a Date, from this machine's clock.
  server.reply("/undated", 429, "", "Retry-After: " + httpDate(std::time(nullptr) + 20) + "\r\n");
  // The older HTTP date form, with the full weekday and a two-digit year. The expected 0 and not
  // -1 shows that it was understood, and taken as a time in the past.
  server.reply("/old-form", 503, "", "Retry-After: Sunday, 06-Nov-94 08:49:37 GMT\r\n");
  server.reply("/nonsense", 503, "", "Retry-After: soon\r\n");
  server.reply("/missing", 404, "no");
  // Status 0 stands for no HTTP answer at all: a refused connection, or an address that is not
  // HTTP. A Retry-After of -1 means none could be read, as distinct from 0, which is a time
  // already past. The undated case has a range because whole seconds may go by between writing the
  // date and reading it.
  const struct {
    std::string address;
    int status;
    long long fewestMs;  // the Retry-After read, within these
    long long mostMs;
  } cases[] = {
      {server.url("/busy"), 429, 7000, 7000},
      {server.url("/later"), 503, 12000, 12000},
      {server.url("/dated-after"), 503, 3000, 3000},
      {server.url("/gone"), 503, 0, 0},  // past: no wait beyond the run's least
      {server.url("/undated"), 429, 15000, 20000},
      {server.url("/old-form"), 503, 0, 0},
      {server.url("/nonsense"), 503, -1, -1},
      {server.url("/missing"), 404, -1, -1},
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", 0, -1, -1},
      {"rtmp://127.0.0.1/live", 0, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::atomic<bool> cancel{false};
    const FailureDiagnosis a = diagnoseFailure(c.address, {}, 3000, cancel);
    EXPECT_EQ(a.httpStatus, c.status);
    EXPECT_GE(a.retryAfterMs, c.fewestMs);
    EXPECT_LE(a.retryAfterMs, c.mostMs);
  }
  // A refusal for load is treated differently from a failure: in the 429 test above the refused
  // look is not stored, while the 404 of the flaky source is.
  EXPECT_TRUE(refusedForLoad(429));
  EXPECT_TRUE(refusedForLoad(503));
  EXPECT_FALSE(refusedForLoad(404));
}

TEST_F(CheckRunTest, ALiveRtmpStreamIsValid) {
  RtmpRelay relay;
  // An empty address means the relay is not available, which skips the test and does not fail it.
  if (relay.url().empty()) GTEST_SKIP() << relay.whyNot();
  MemoryCheckRows rows;
  rows.add(1, relay.url());
  rows.add(2, relay.url() + "-nobody");  // a key nobody publishes: no answer
  // libvlc needs some four seconds to play RTMP.
  useSettings(12000);
  Settings s = *currentSettings();
  // The loop also ends when the second row finishes first, so a first row without a verdict cannot
  // keep it going for good. The shorter wait only saves time: the unpublished key ends in a
  // timeout either way.
  check(rows, CheckMode::AllRows, [&] {
    // The unpublished key would wait the whole time; a short wait once the
    // first row is done.
    while (rows.get(1).stored.empty() && !rows.get(2).wasFinished) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.checkWaitMs = 1000;
    settingsStore().publish(s);
  });
  EXPECT_EQ(rows.get(1).shown, g("有效"));
  EXPECT_EQ(rows.get(2).shown, g("超时"));
}

TEST_F(CheckRunTest, DelayAndSizeBelongToEachRowsOwnStream) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  MemoryCheckRows rows;
  rows.add(1, server.url("/live.ts"));
  rows.add(2, server.url("/audio.ts"));  // no picture: its size query fails at once
  rows.add(3, server.url("/live.ts"));
  // The two ones turn on the delay and the size suffix, which useSettings leaves off by default.
  useSettings(10000, 1, 1);
  check(rows, CheckMode::AllRows);
  const std::regex video(g("有效 ([0-9]+)MS 宽:640 高:360"));
  // A stream without a picture still gets its size suffix, with zeros, and is still valid.
  const std::regex audio(g("有效 ([0-9]+)MS 宽:0 高:0"));
  std::smatch m;
  // The match results refer into the text that was matched, so the row has to stay in a local
  // while m[1] is read.
  const MemoryRow first = rows.get(1);
  ASSERT_TRUE(std::regex_match(first.shown, m, video)) << utf8FromGbk(first.shown);
  // Milliseconds from play to Playing, within the wait: from a local server
  // Playing may come in under five of them.
  EXPECT_LT(std::stoll(m[1]), 10000);
  const MemoryRow second = rows.get(2);
  EXPECT_TRUE(std::regex_match(second.shown, audio)) << utf8FromGbk(second.shown);
  EXPECT_TRUE(std::regex_match(rows.get(3).shown, video)) << utf8FromGbk(rows.get(3).shown);
  // The valid verdict, then the same with its size suffix.
  ASSERT_EQ(first.stored.size(), 2u);
  // rfind from position 0 tests for a prefix: "有效 12MS" would be followed by "有效 12MS 宽:640
  // 高:360". The delay must therefore not be measured anew for the second text.
  EXPECT_EQ(first.stored[1].rfind(first.stored[0], 0), 0u);
  // One check in the history each, with what was measured of its own stream.
  ASSERT_EQ(first.history.size(), 1u);
  EXPECT_EQ(first.history[0].outcome, CheckOutcome::Valid);
  EXPECT_EQ(first.history[0].width, 640);
  EXPECT_EQ(first.history[0].height, 360);
  EXPECT_GT(first.history[0].delayMs, 0);
  EXPECT_GT(first.history[0].bitrate, 0);
  ASSERT_EQ(second.history.size(), 1u);
  EXPECT_EQ(second.history[0].width, 0);
  EXPECT_GT(second.history[0].bitrate, 0);
}

TEST_F(CheckRunTest, ASilentAddressTimesOutWithinTheWatchdogsWindow) {
  SilentPort silent;
  MemoryCheckRows rows;
  rows.add(1, "http://127.0.0.1:" + std::to_string(silent.port()) + "/live.ts");
  const long long waitMs = 1000;
  useSettings(waitMs);
  check(rows, CheckMode::AllRows);
  const MemoryRow r = rows.get(1);
  EXPECT_EQ(r.shown, g("超时"));
  ASSERT_EQ(r.stored.size(), 1u);
  // Both times come from uptimeMs() in MemoryCheckRows: the showing of the checking text and the
  // first stored verdict. With a 1000 ms wait the difference must lie above 1000 and below 1700.
  const long long after = static_cast<long long>(r.firstVerdictAtMs - r.pickedAtMs);
  EXPECT_GT(after, waitMs);
  // 200 ms samples; the rest is slack for a loaded machine.
  EXPECT_LT(after, waitMs + 400 + 300);
}

TEST_F(CheckRunTest, EachModePicksItsRows) {
  // P2P addresses keep libvlc out of it: only the picking is under test.
  struct Case {
    CheckMode mode;
    std::vector<long long> picked;
  };
  const std::vector<Case> cases = {
      {CheckMode::AllRows, {1, 2, 3, 4}},
      {CheckMode::CheckedRows, {2, 4}},
      {CheckMode::InvalidRows, {1}},
      {CheckMode::ValidRows, {3, 4}},
  };
  useSettings(1000);
  for (const Case& c : cases) {
    MemoryCheckRows rows;
    rows.add(1, "p2p://a", g("失效"));
    // A timeout belongs to neither the invalid nor the valid rows, so this row is picked by the
    // all-rows mode and by its tick.
    rows.add(2, "p2p://b", g("超时"), true);
    // The delay suffix must not keep a row out of the valid ones, so the mode cannot compare the
    // whole verdict text.
    rows.add(3, "p2p://c", g("有效 12MS"));
    rows.add(4, "P2p://d", g("有效"), true);
    const CheckRunOutcome outcome = check(rows, c.mode);
    EXPECT_EQ(outcome.count, static_cast<int>(c.picked.size())) << static_cast<int>(c.mode);
    for (long long id = 1; id <= 4; ++id) {
      const bool picked = std::find(c.picked.begin(), c.picked.end(), id) != c.picked.end();
      // add() sets the row's verdict but leaves `shown` empty, so a row that was not picked cannot
      // match by accident.
      EXPECT_EQ(rows.get(id).shown == g("P2P协议不支持"), picked) << static_cast<int>(c.mode) << " " << id;
    }
  }
}

TEST_F(CheckRunTest, NoRowToCheckEndsAtOnceWithCountZero) {
  useSettings(1000);
  MemoryCheckRows empty;
  const std::uint64_t start = uptimeMs();
  EXPECT_EQ(check(empty, CheckMode::AllRows).count, 0);
  MemoryCheckRows unticked;
  // The row is not ticked, so nothing is ever opened at this address and its verdict text stays
  // empty.
  unticked.add(1, "http://127.0.0.1:1/x");
  EXPECT_EQ(check(unticked, CheckMode::CheckedRows).count, 0);
  EXPECT_LT(uptimeMs() - start, 1000u);
  EXPECT_EQ(statusTexts().back(), g("节目源检测完毕！  共检测:0条"));
  EXPECT_EQ(unticked.get(1).shown, "");
}

TEST_F(CheckRunTest, AStopLeavesTheProbedRowCheckingAndUnstored) {
  SilentPort silent;
  MemoryCheckRows rows;
  rows.add(1, "http://127.0.0.1:" + std::to_string(silent.port()) + "/a");
  rows.add(2, "http://127.0.0.1:" + std::to_string(silent.port()) + "/b");
  // Far longer than the test needs, so the probe cannot time out before the stop reaches it.
  useSettings(30000);
  const CheckRunOutcome outcome = check(rows, CheckMode::AllRows, [&] {
    while (rows.get(1).shown != checkingText() || !hasProbe()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(isCheckRunIdle());
    checkState().stopRequested.store(1);
    // Idle again only once the probe has ended.
    while (!isCheckRunIdle()) {
      // The rule the polling checks: once runActive is no longer 1, no probe may exist. While it
      // is 1, hasProbe() is not asked.
      EXPECT_TRUE(checkState().runActive.load() == 1 || !hasProbe());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(hasProbe());
  });
  EXPECT_TRUE(outcome.stopped);
  // The row being probed at the stop counts as taken, although it ends without a verdict.
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(rows.get(1).shown, checkingText());
  EXPECT_TRUE(rows.get(1).stored.empty());
  EXPECT_EQ(rows.get(2).shown, "");
}

// Covers the parts that have to be cut off: user and password, an empty user before the @, port,
// path, query. IPv6 brackets stay, and a plain file path has no host. It needs no engine, so it
// does not use the fixture.
TEST(CheckRunHost, TheHostOfAnAddressIsItsLowerCaseNameWithoutUserOrPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/live.ts", "127.0.0.1"},
      {"HTTP://User:Pw@TV.Example.COM:81/a?b#c", "tv.example.com"},
      {"rtmp://tv.example.com/live/x", "tv.example.com"},
      {"http://[::1]:8080/x", "[::1]"},
      {"udp://@239.0.0.1:1234", "239.0.0.1"},
      {"http://tv.example.com", "tv.example.com"},
      {"/srv/tv/a.ts", ""},
      {"", ""},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(hostOfAddress(address), host) << address;
}

// Reads the process's thread count from Linux's /proc. The label "Threads:" is 8 characters long,
// and std::stol skips the blank space after it.
long threadsNow() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

TEST_F(CheckRunTest, OneSixteenAndSixtyFourProbesAtOnceGiveEveryRowTheSameVerdict) {
  ASSERT_FALSE(mediaFiles().liveTs.empty());
  LocalHttpServer server;
  serveFixtures(server);
  SilentPort silent;
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/live.ts";
  const std::vector<std::string> kinds = {server.url("/live.ts"),   server.url("/missing.ts"),
                                          server.url("/hls/index.m3u8"), server.url("/page.html"),
                                          server.url("/audio.ts"),  server.url("/dead/index.m3u8"),
                                          refused};
  constexpr int kRows = 18;
  const auto fill = [&](MemoryCheckRows& rows) {
    for (int i = 1; i <= kRows; ++i) {
      // The remainder of i by 7 chooses the kind: row 7 gets index 0 (live.ts), row 8 index 1
      // (missing.ts). Rows 9 and 13 are then overwritten, so the order of `kinds` and the check at
      // the end belong together.
      std::string address = kinds[static_cast<std::size_t>(i) % kinds.size()];
      if (i == 9) address = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";  // never answers
      if (i == 13) address = "p2p://x";
      rows.add(i, address);
    }
  };
  // Long enough for all the streams decoding at once on a loaded machine.
  useSettings(8000);
  // Keeps the rows of the run with one probe at a time, the yardstick for the runs with 16 and 64.
  std::vector<MemoryRow> first;
  for (const int jobs : {1, 16, 64}) {
    SCOPED_TRACE(jobs);
    MemoryCheckRows rows;
    fill(rows);
    useParallel(jobs);
    // All fixtures share one host: the limit must not hide the parallelism.
    const CheckRunOutcome outcome = check(rows, CheckMode::AllRows, {}, CheckRunLimits{jobs});
    EXPECT_EQ(outcome.count, kRows);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(statusTexts().back(), g("节目源检测完毕！  共检测:18条"));
    EXPECT_FALSE(hasProbe());
    EXPECT_TRUE(isCheckRunIdle());
    for (int id = 1; id <= kRows; ++id) {
      const MemoryRow r = rows.get(id);
      SCOPED_TRACE(r.row.address);
      EXPECT_TRUE(r.wasFinished);
      // Fills up during the first pass, until it holds 18 rows. From the second pass on, the
      // condition is false and each row is compared.
      if (first.size() < kRows) {
        first.push_back(r);
        continue;
      }
      const MemoryRow& a = first[static_cast<std::size_t>(id - 1)];
      EXPECT_EQ(utf8FromGbk(r.shown), utf8FromGbk(a.shown));
      EXPECT_EQ(r.stored, a.stored);
      // One check per probed row, with its verdict.
      ASSERT_EQ(r.history.size(), a.history.size());
      // The p2p row is never probed and has no history, so there is no first record to compare.
      if (!a.history.empty()) {
        EXPECT_EQ(r.history[0].outcome, a.history[0].outcome);
      }
    }
  }
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(first[8].shown, g("超时"));
  EXPECT_EQ(first[12].shown, g("P2P协议不支持"));
  for (int id = 1; id <= kRows; ++id) {
    if (id == 9 || id == 13) continue;
    // Remainders 0, 2 and 4 are live.ts, the HLS list and audio.ts, the kinds that play. Row 9 has
    // remainder 2 but was given the silent address, which is why it is left out above.
    const bool plays = id % 7 == 0 || id % 7 == 2 || id % 7 == 4;
    EXPECT_EQ(first[static_cast<std::size_t>(id - 1)].shown, g(plays ? "有效" : "失效")) << id;
    EXPECT_EQ(first[static_cast<std::size_t>(id - 1)].history.size(), 1u) << id;
  }
}

TEST_F(CheckRunTest, NoHostSeesMoreProbesThanItsLimit) {
  CountingPort counting;
  LocalHttpServer other;
  serveFixtures(other);
  MemoryCheckRows rows;
  // Two hosts, interleaved: the other host's rows go on while the first
  // host is full.
  for (int i = 1; i <= 16; ++i) {
    rows.add(i, i % 4 == 0 ? other.url("/missing.ts")
                           : "http://127.0.0.1:" + std::to_string(counting.port()) + "/" + std::to_string(i));
  }
  // Eight jobs exceed both limits, so it is the host limit and not the number of jobs that holds
  // the run back.
  for (const auto& [jobs, limit] : {std::pair{8, 3}, std::pair{8, 1}}) {
    SCOPED_TRACE(limit);
    // A fresh port for each pass, so that its counters start at zero and the maximum of one pass
    // does not carry over to the next.
    CountingPort port;
    MemoryCheckRows limited;
    for (int i = 1; i <= 12; ++i) limited.add(i, "http://127.0.0.1:" + std::to_string(port.port()) + "/" + std::to_string(i));
    useSettings(700);
    useParallel(jobs);
    check(limited, CheckMode::AllRows, {}, CheckRunLimits{limit});
    // libvlc may open more than one connection for an address, one after the other.
    EXPECT_GE(port.accepted(), 12);
    // Equality and not "at most": the run must also fill the limit, otherwise a run that probes
    // one row at a time would pass with a limit of 3.
    EXPECT_EQ(port.mostAtOnce(), limit);
  }
  useSettings(700);
  useParallel(8);
  check(rows, CheckMode::AllRows, {}, CheckRunLimits{3});
  EXPECT_LE(counting.mostAtOnce(), 3);
  for (int i = 4; i <= 16; i += 4) EXPECT_EQ(rows.get(i).shown, g("失效")) << i;
}

TEST_F(CheckRunTest, StopWithEightProbesPlayingEndsThemAllAndWritesNothingAfter) {
  SilentPort silent;
  MemoryCheckRows rows;
  for (int i = 1; i <= 12; ++i) rows.add(i, "http://127.0.0.1:" + std::to_string(silent.port()) + "/" + std::to_string(i));
  useSettings(30000);
  useParallel(8);
  // Taken before check() makes its JobRunner, so the count at the end covers the runner's threads
  // as well as the players'.
  const long threadsBefore = threadsNow();
  std::vector<MemoryRow> atIdle;
  const CheckRunOutcome outcome = check(
      rows, CheckMode::AllRows,
      [&] {
        while (probePlayer().probesPlaying.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Set once eight probes are playing, so the stop has to end several players at once. With
        // 30 s waits none of them ends by itself first.
        checkState().stopRequested.store(1);
        // What the menu waits for before it offers the start items again.
        while (!isCheckRunIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(probePlayer().probesPlaying.load(), 0);
        // A snapshot at the moment the run reports idle. The comparison after a further 300 ms
        // would show any text written later than that.
        for (long long id = 1; id <= 12; ++id) atIdle.push_back(rows.get(id));
      },
      CheckRunLimits{8});
  EXPECT_TRUE(outcome.stopped);
  // Eight of the twelve rows were taken, one for each job. Rows 9 to 12 were never started, so
  // their shown text is still empty.
  EXPECT_EQ(outcome.count, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (long long id = 1; id <= 12; ++id) {
    const MemoryRow r = rows.get(id);
    EXPECT_EQ(r.shown, id <= 8 ? checkingText() : "") << id;
    EXPECT_TRUE(r.stored.empty()) << id;
    EXPECT_EQ(r.shown, atIdle[static_cast<std::size_t>(id - 1)].shown) << id;
  }
  // libvlc's own threads end with the players; give them a moment.
  for (int i = 0; i < 200 && threadsNow() != threadsBefore; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Compared after at most about 2 s of polling (200 rounds of 10 ms); a thread left running by a
  // stopped probe would keep the count higher.
  EXPECT_EQ(threadsNow(), threadsBefore);
}

}  // namespace
}  // namespace tivora::testing

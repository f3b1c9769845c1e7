// The check run over real streams served on 127.0.0.1: the verdict each kind
// of address earns, the delay and size suffixes, the watchdog's window, the
// rows each mode picks, and stopping.
#include <gtest/gtest.h>

#include <regex>

#include "check_rows_memory.h"
#include "checker/probe_engine.h"
#include "common/gbk.h"
#include "settings/settings.h"
#include "stream_fixtures.h"
#include "uikit/bridge/status_line.h"

namespace tivora::testing {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

class CheckRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(openHeadlessProbeEngine()); }
  static void TearDownTestSuite() { closeProbeEngine(); }

  void SetUp() override {
    StatusLine::attach([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(statusMutex_);
      statusTexts_.push_back(text);
    });
  }
  void TearDown() override { StatusLine::attach({}); }

  void useSettings(long long waitMs, int delay = 0, int size = 0) {
    Settings s = defaultSettings();
    s.checkWaitMs = waitMs;
    s.checkDelay = delay;
    s.checkSize = size;
    s.sizeWaitMs = 3000;
    settingsStore().publish(s);
  }

  // Runs a whole check on `rows`; `during` runs on the test thread meanwhile.
  CheckRunOutcome check(MemoryCheckRows& rows, CheckMode mode, const std::function<void()>& during = {}) {
    CheckRunOutcome outcome;
    JobRunner runner;
    EXPECT_TRUE(beginCheckRun(mode));
    EXPECT_TRUE(runner.start("check run", [&](const StopToken& stop) {
      outcome = runCheck(rows, mode, probePlayer().instance, 0, runner, stop);
    }));
    if (during) during();
    EXPECT_TRUE(runner.waitIdle(std::chrono::seconds(120)));
    return outcome;
  }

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
      {"foo://bar", "失效"},
  };
  MemoryCheckRows rows;
  for (std::size_t i = 0; i < cases.size(); ++i) rows.add(static_cast<long long>(i) + 1, cases[i].address);
  // Long enough for a loaded machine to decode a first frame.
  useSettings(10000);
  const CheckRunOutcome outcome = check(rows, CheckMode::AllRows);
  EXPECT_EQ(outcome.count, static_cast<int>(cases.size()));
  EXPECT_FALSE(outcome.stopped);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const MemoryRow r = rows.get(static_cast<long long>(i) + 1);
    SCOPED_TRACE(cases[i].address);
    EXPECT_EQ(r.shown, g(cases[i].verdict));
    EXPECT_EQ(r.finished, g(cases[i].verdict));
    if (std::string(cases[i].verdict) == "P2P协议不支持") {
      EXPECT_TRUE(r.stored.empty());  // never stored
    } else {
      // One verdict per probe: later notifications change nothing.
      EXPECT_EQ(r.stored.size(), 1u);
    }
  }
  const std::vector<std::string> texts = statusTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), g("正在检测节目: n1       当前已检测:0条"));
  EXPECT_EQ(texts.back(), g("节目源检测完毕！  共检测:9条"));
  EXPECT_FALSE(hasProbe());
  EXPECT_TRUE(isCheckRunIdle());
}

TEST_F(CheckRunTest, ALiveRtmpStreamIsValid) {
  RtmpRelay relay;
  if (relay.url().empty()) GTEST_SKIP() << relay.whyNot();
  MemoryCheckRows rows;
  rows.add(1, relay.url());
  rows.add(2, relay.url() + "-nobody");  // a key nobody publishes: no answer
  // libvlc needs some four seconds to play RTMP.
  useSettings(12000);
  Settings s = *currentSettings();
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
  useSettings(10000, 1, 1);
  check(rows, CheckMode::AllRows);
  const std::regex video(g("有效 ([0-9]+)MS 宽:640 高:360"));
  const std::regex audio(g("有效 ([0-9]+)MS 宽:0 高:0"));
  std::smatch m;
  const MemoryRow first = rows.get(1);
  ASSERT_TRUE(std::regex_match(first.shown, m, video)) << utf8FromGbk(first.shown);
  // Milliseconds from play to Playing: libvlc needs tens of them at least.
  EXPECT_GT(std::stoll(m[1]), 5);
  EXPECT_LT(std::stoll(m[1]), 10000);
  const MemoryRow second = rows.get(2);
  EXPECT_TRUE(std::regex_match(second.shown, audio)) << utf8FromGbk(second.shown);
  EXPECT_TRUE(std::regex_match(rows.get(3).shown, video)) << utf8FromGbk(rows.get(3).shown);
  // The valid verdict, then the same with its size suffix.
  ASSERT_EQ(first.stored.size(), 2u);
  EXPECT_EQ(first.stored[1].rfind(first.stored[0], 0), 0u);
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
    rows.add(2, "p2p://b", g("超时"), true);
    rows.add(3, "p2p://c", g("有效 12MS"));
    rows.add(4, "P2p://d", g("有效"), true);
    const CheckRunOutcome outcome = check(rows, c.mode);
    EXPECT_EQ(outcome.count, static_cast<int>(c.picked.size())) << static_cast<int>(c.mode);
    for (long long id = 1; id <= 4; ++id) {
      const bool picked = std::find(c.picked.begin(), c.picked.end(), id) != c.picked.end();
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
  useSettings(30000);
  const CheckRunOutcome outcome = check(rows, CheckMode::AllRows, [&] {
    while (rows.get(1).shown != checkingText() || !hasProbe()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(isCheckRunIdle());
    checkState().stopRequested.store(1);
    // Idle again only once the probe has ended.
    while (!isCheckRunIdle()) {
      EXPECT_TRUE(checkState().runActive.load() == 1 || !hasProbe());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(hasProbe());
  });
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.count, 1);
  EXPECT_EQ(rows.get(1).shown, checkingText());
  EXPECT_TRUE(rows.get(1).stored.empty());
  EXPECT_EQ(rows.get(2).shown, "");
}

}  // namespace
}  // namespace tivora::testing

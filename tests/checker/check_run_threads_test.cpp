// The check run's threads without libvlc: probes whose notifications come
// from threads of their own, as libvlc's do, several playing at once, a row
// deleted while its probe plays and a stop in the middle. Plain C++, so the
// ThreadSanitizer pass runs it too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "check_rows_memory.h"
#include "checker/probe.h"
#include "common/gbk.h"
#include "common/uptime.h"
#include "settings/settings.h"
#include "store/sidecar/sidecar_repository.h"
#include "uikit/bridge/status_line.h"

namespace tivora::testing {
namespace {

std::string g(const char* utf8) { return gbkFromUtf8(utf8); }

enum class Stream { Plays, Fails, Silent };

// A stream address says what its stand-in does: "http://h2/plays/40" starts
// playing after 40 ms, ".../fails/30" fails after 30 ms, ".../silent/0"
// never says anything.
Stream streamOf(const std::string& address) {
  if (address.find("/plays/") != std::string::npos) return Stream::Plays;
  if (address.find("/fails/") != std::string::npos) return Stream::Fails;
  return Stream::Silent;
}

int delayOf(const std::string& address) { return std::stoi(address.substr(address.rfind('/') + 1)); }

// Plays its script on a thread of its own, which only sets flags, and
// counts frames while it plays; ending the probe waits for that thread, as
// releasing a libvlc player waits for libvlc's.
class ScriptedProbe final : public Probe {
 public:
  explicit ScriptedProbe(const std::string& address) {
    startMs_ = uptimeMs();
    engine_ = std::thread([this, stream = streamOf(address), delay = delayOf(address)] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
      while (!ended_.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (ended_.load() || stream == Stream::Silent) return;
      if (stream == Stream::Fails) {
        failed_.store(true);
        tellListener();
        return;
      }
      playingAtMs_.store(uptimeMs());
      playing_.store(true);
      tellListener();
      while (!ended_.load()) {
        frames_.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~ScriptedProbe() override { endProbe(); }

  ProbeObservation observe() const override {
    ProbeObservation seen;
    seen.failed = failed_.load();
    seen.playing = playing_.load();
    if (seen.playing) seen.playingDelayMs = static_cast<long long>(playingAtMs_.load() - startMs_);
    seen.decodedFrames = frames_.load();
    return seen;
  }
  int readProbeSize(unsigned* width, unsigned* height) const override {
    if (!playing_.load()) return -1;
    *width = 640;
    *height = 360;
    return 0;
  }
  void muteProbe() override {}
  ProbeMeasure measure() const override {
    ProbeMeasure m;
    if (frames_.load() == 0) return m;
    m.delayMs = static_cast<long long>(playingAtMs_.load() - startMs_);
    m.width = 640;
    m.height = 360;
    m.bitrate = 1000000;
    return m;
  }
  void endProbe() override {
    ended_.store(true);
    if (engine_.joinable()) engine_.join();
  }

 private:
  std::thread engine_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> playingAtMs_{0};
  std::atomic<long long> frames_{0};
};

// The run promises never to call its rows from two threads at once (the
// grid's and the store's rows rely on it); the memory rows' own lock would
// hide a breach from the sanitizer, so each call notes whether another was
// still inside.
class OneAtATimeRows : public MemoryCheckRows {
 public:
  std::optional<CheckRow> nextRow(long long afterId, CheckMode mode) override {
    const Inside in(*this);
    return MemoryCheckRows::nextRow(afterId, mode);
  }
  void showMark(long long id, const std::string& text, std::uint32_t colour) override {
    const Inside in(*this);
    MemoryCheckRows::showMark(id, text, colour);
  }
  StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t colour) override {
    const Inside in(*this);
    return MemoryCheckRows::writeVerdict(id, text, colour);
  }
  StoreStatus recordCheck(const CheckRecord& record, int keep) override {
    const Inside in(*this);
    return MemoryCheckRows::recordCheck(record, keep);
  }
  void rowFinished(const CheckRow& row, const RowOutcome& outcome) override {
    const Inside in(*this);
    MemoryCheckRows::rowFinished(row, outcome);
  }
  int overlaps() const { return overlaps_.load(); }

 private:
  struct Inside {
    explicit Inside(OneAtATimeRows& r) : rows(r) {
      if (rows.inside_.fetch_add(1) != 0) rows.overlaps_.fetch_add(1);
      // A breach needs the calls to meet: each stays inside a moment.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Inside() { rows.inside_.fetch_sub(1); }
    OneAtATimeRows& rows;
  };
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
};

// Waits up to ten seconds for `done`.
bool waitFor(const std::function<bool()>& done) {
  const std::uint64_t until = uptimeMs() + 10000;
  while (!done()) {
    if (uptimeMs() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class CheckRunThreads : public ::testing::TestWithParam<int> {};

TEST_P(CheckRunThreads, VerdictsFromOtherThreadsADeleteAndAStopLeaveEachRowItsOwnVerdict) {
  Settings s = defaultSettings();
  s.parallelChecks = GetParam();
  s.checkWaitMs = 400;
  s.checkDelay = 1;
  s.checkSize = 1;
  s.sizeWaitMs = 300;
  settingsStore().publish(s);

  // Three kinds over six hosts; row 3 is silent, so it still plays when it
  // is deleted.
  const char* kinds[] = {"plays/30", "fails/20", "silent/0", "plays/60", "fails/40", "silent/0"};
  constexpr long long kRows = 20;
  constexpr long long kDeleted = 3;
  OneAtATimeRows rows;
  for (long long id = 1; id <= kRows; ++id) {
    rows.add(id, "http://h" + std::to_string(id % 6) + "/" + kinds[(id - 1) % 6]);
  }

  CheckRunOutcome outcome;
  {
    JobRunner runner;
    ASSERT_TRUE(beginCheckRun(CheckMode::AllRows));
    ASSERT_TRUE(runner.start("check run", [&](const StopToken& stop) {
      outcome = runCheck(rows, CheckMode::AllRows, nullptr, 0, runner, stop, {},
                         [](const std::string& address, bool) { return std::make_unique<ScriptedProbe>(address); });
    }));
    EXPECT_TRUE(waitFor([&] { return rows.get(kDeleted).shown == g("检测中..."); }));
    rows.remove(kDeleted);
    EXPECT_TRUE(waitFor([&] { return rows.get(7).wasFinished; }));
    checkState().stopRequested.store(1);
    ASSERT_TRUE(runner.waitIdle(std::chrono::seconds(30)));
  }

  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(rows.overlaps(), 0);
  EXPECT_EQ(outcome.unsaved, 0);
  // With fewer slots than rows, the stop came before the last row.
  if (GetParam() < kRows) {
    EXPECT_FALSE(rows.get(kRows).wasFinished);
  }
  int picked = 0;
  for (long long id = 1; id <= kRows; ++id) {
    const MemoryRow r = rows.get(id);
    SCOPED_TRACE(id);
    if (r.pickedAtMs != 0) ++picked;
    if (id == kDeleted) {
      EXPECT_TRUE(r.stored.empty());
      EXPECT_TRUE(r.history.empty());
      continue;
    }
    // Every row the run took it gave back, and nothing more.
    EXPECT_EQ(r.wasFinished, r.pickedAtMs != 0);
    if (r.stored.empty()) {
      // Only a stop leaves a taken row without a verdict, and then nothing
      // is kept of it.
      EXPECT_TRUE(r.history.empty());
      continue;
    }
    const Stream stream = streamOf(r.row.address);
    const std::string first = r.stored.front();
    const CheckOutcome expected = stream == Stream::Plays   ? CheckOutcome::Valid
                                  : stream == Stream::Fails ? CheckOutcome::Invalid
                                                            : CheckOutcome::TimedOut;
    EXPECT_EQ(outcomeOfVerdict(first), expected) << utf8FromGbk(first);
    // The first verdict stands; only a valid one gains its size, once.
    ASSERT_LE(r.stored.size(), 2u);
    if (r.stored.size() == 2) {
      EXPECT_EQ(expected, CheckOutcome::Valid);
      EXPECT_EQ(r.stored[1], first + g(" 宽:640 高:360"));
    }
    EXPECT_EQ(r.finished, r.stored.back());
    ASSERT_EQ(r.history.size(), 1u);
    EXPECT_EQ(r.history[0].outcome, expected);
    EXPECT_EQ(r.history[0].addressKey, addressKey(r.row.address));
  }
  EXPECT_EQ(outcome.count, picked);
}

INSTANTIATE_TEST_SUITE_P(OneAndSeveralAtOnce, CheckRunThreads, ::testing::Values(1, 4, 64));

// A whole run over `rows` with scripted probes; the status texts it set.
struct ScriptedRun {
  CheckRunOutcome outcome;
  std::vector<std::string> texts;
  double seconds = 0;
};

ScriptedRun runScripted(MemoryCheckRows& rows, int jobs, long long waitMs,
                        const std::function<void()>& during = {}) {
  Settings s = defaultSettings();
  s.parallelChecks = jobs;
  s.checkWaitMs = waitMs;
  settingsStore().publish(s);
  ScriptedRun run;
  std::mutex textsMutex;
  StatusLine::attach([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(textsMutex);
    run.texts.push_back(text);
  });
  const std::uint64_t start = uptimeMs();
  {
    JobRunner runner;
    EXPECT_TRUE(beginCheckRun(CheckMode::AllRows));
    EXPECT_TRUE(runner.start("check run", [&](const StopToken& stop) {
      run.outcome = runCheck(rows, CheckMode::AllRows, nullptr, 0, runner, stop, CheckRunLimits{jobs},
                             [](const std::string& address, bool) { return std::make_unique<ScriptedProbe>(address); });
    }));
    if (during) during();
    EXPECT_TRUE(runner.waitIdle(std::chrono::seconds(120)));
  }
  run.seconds = static_cast<double>(uptimeMs() - start) / 1000.0;
  StatusLine::attach({});
  return run;
}

TEST(CheckRunPace, RowsThatFailAtOnceAreNotHeldForAStepEach) {
  // Once, each row was held for half a second: 200 rows took 100 s.
  constexpr long long kRows = 200;
  MemoryCheckRows rows;
  for (long long id = 1; id <= kRows; ++id) rows.add(id, "http://h" + std::to_string(id % 7) + "/fails/0");
  const ScriptedRun run = runScripted(rows, 1, 5000);
  EXPECT_EQ(run.outcome.count, kRows);
  for (long long id = 1; id <= kRows; ++id) EXPECT_EQ(rows.get(id).finished, g("失效")) << id;
  EXPECT_LT(run.seconds, 30.0);
}

TEST(CheckRunPace, TheStatusLineCountsTheRowsDoneOfAllWithTheTimeUsedAndLeft) {
  constexpr long long kRows = 30;
  MemoryCheckRows rows;
  for (long long id = 1; id <= kRows; ++id) rows.add(id, "http://h/fails/60");
  const ScriptedRun run = runScripted(rows, 1, 5000);
  ASSERT_GE(run.texts.size(), 3u);
  // The first row, before any verdict.
  EXPECT_EQ(run.texts.front(), g("正在检测节目: n1   当前已检测: 0/30   已用 0:00"));
  // Later, with 20 rows done, the estimate of the time left follows.
  const std::regex early(g("正在检测节目: n([0-9]+)   当前已检测: ([0-9]+)/30   已用 0:0[0-9]"));
  const std::regex late(g("正在检测节目: n([0-9]+)   当前已检测: ([0-9]+)/30   已用 0:[0-9]{2}   预计剩余 0:[0-9]{2}"));
  int lateSeen = 0;
  for (const std::string& text : std::vector<std::string>(run.texts.begin() + 1, run.texts.end() - 1)) {
    std::smatch m;
    if (std::regex_match(text, m, late)) {
      EXPECT_GE(std::stoi(m[2]), 20) << utf8FromGbk(text);
      // A row is shown as it starts, after the rows before it are done.
      EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2]) + 1) << utf8FromGbk(text);
      ++lateSeen;
    } else {
      ASSERT_TRUE(std::regex_match(text, m, early)) << utf8FromGbk(text);
      EXPECT_LT(std::stoi(m[2]), 20) << utf8FromGbk(text);
    }
  }
  EXPECT_GE(lateSeen, 1);
  EXPECT_EQ(run.texts.back(), g("节目源检测完毕！  共检测:30条"));
}

TEST(CheckRunPace, AStoppedRunSaysSoWithTheRowsDoneOfAll) {
  MemoryCheckRows rows;
  for (long long id = 1; id <= 3; ++id) rows.add(id, "http://h/fails/0");
  for (long long id = 4; id <= 6; ++id) rows.add(id, "http://h/silent/0");
  const ScriptedRun run = runScripted(rows, 1, 30000, [&] {
    EXPECT_TRUE(waitFor([&] { return rows.get(4).shown == g("检测中..."); }));
    checkState().stopRequested.store(1);
  });
  EXPECT_TRUE(run.outcome.stopped);
  ASSERT_FALSE(run.texts.empty());
  EXPECT_EQ(run.texts.back(), g("检测已停止  已检测:3/6条"));
}

}  // namespace
}  // namespace tivora::testing

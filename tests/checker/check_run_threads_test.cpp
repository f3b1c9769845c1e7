// The check run's threads without libvlc: probes whose notifications come
// from threads of their own, as libvlc's do, several playing at once, a row
// deleted while its probe plays and a stop in the middle. Plain C++, so the
// ThreadSanitizer pass runs it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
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

// How often each address was opened, for the stand-ins whose stream
// changes from one look to the next.
std::mutex gOpensMutex;
std::map<std::string, int> gOpens;

int openOf(const std::string& address) {
  std::lock_guard<std::mutex> lock(gOpensMutex);
  return ++gOpens[address];
}

// Uptime from which the stand-in host "busy" serves again; 0: it has not
// refused yet, and its first probe fails.
std::atomic<std::uint64_t> gBusyServesFromMs{0};

// A stream address says what its stand-in does: "http://h2/plays/40" starts
// playing after 40 ms, ".../fails/30" fails after 30 ms, ".../silent/0"
// never says anything; ".../flaky/20" fails on its first look and plays on
// later ones, ".../quietfails/0" is silent on its first look and fails on
// later ones; "http://busy/busy/0" fails until the host's refusal has run out.
Stream streamOf(const std::string& address) {
  if (address.find("/plays/") != std::string::npos) return Stream::Plays;
  if (address.find("/fails/") != std::string::npos) return Stream::Fails;
  return Stream::Silent;
}

Stream streamOfLook(const std::string& address, int look) {
  if (address.find("/flaky/") != std::string::npos) return look == 1 ? Stream::Fails : Stream::Plays;
  if (address.find("/quietfails/") != std::string::npos) return look == 1 ? Stream::Silent : Stream::Fails;
  if (address.find("/busy/") != std::string::npos) {
    const std::uint64_t from = gBusyServesFromMs.load();
    return from == 0 || uptimeMs() < from ? Stream::Fails : Stream::Plays;
  }
  return streamOf(address);
}

int delayOf(const std::string& address) { return std::stoi(address.substr(address.rfind('/') + 1)); }

// Plays its script on a thread of its own, which only sets flags, and
// counts frames while it plays; ending the probe waits for that thread, as
// releasing a libvlc player waits for libvlc's.
class ScriptedProbe final : public Probe {
 public:
  explicit ScriptedProbe(const std::string& address) {
    startMs_ = uptimeMs();
    engine_ = std::thread([this, stream = streamOfLook(address, openOf(address)), delay = delayOf(address)] {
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
  s.recheckCount = 0;  // one look each; the later looks have tests of their own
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
                        const std::function<void()>& during = {}, int rechecks = 0,
                        CheckRunLimits limits = CheckRunLimits{0}) {
  Settings s = defaultSettings();
  s.parallelChecks = jobs;
  s.checkWaitMs = waitMs;
  s.recheckCount = rechecks;
  settingsStore().publish(s);
  if (limits.perHost == 0) limits.perHost = jobs;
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
      run.outcome = runCheck(rows, CheckMode::AllRows, nullptr, 0, runner, stop, limits,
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

// Records the order rows are picked in, and deletes the rows of
// `deleteAfterVerdict` right after their first verdict is stored.
class PickOrderRows : public MemoryCheckRows {
 public:
  std::set<long long> deleteAfterVerdict;
  void showMark(long long id, const std::string& text, std::uint32_t colour) override {
    MemoryCheckRows::showMark(id, text, colour);
    if (text != checkingText()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    picks_.push_back(id);
  }
  StoreStatus writeVerdict(long long id, const std::string& text, std::uint32_t colour) override {
    const StoreStatus s = MemoryCheckRows::writeVerdict(id, text, colour);
    if (deleteAfterVerdict.count(id) != 0) remove(id);
    return s;
  }
  std::vector<long long> picks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return picks_;
  }

 private:
  std::mutex mutex_;
  std::vector<long long> picks_;
};

TEST_P(CheckRunThreads, FailedRowsAreLookedAtAgainAfterEveryFirstLookWithTwiceTheWait) {
  const std::string at = "http://r" + std::to_string(GetParam());
  for (const int rechecks : {0, 1, 2}) {
    SCOPED_TRACE(rechecks);
    const std::string tag = at + "x" + std::to_string(rechecks);
    PickOrderRows rows;
    rows.add(1, tag + "a/plays/10");
    rows.add(2, tag + "b/flaky/10");
    rows.add(3, tag + "c/silent/0");
    rows.add(4, tag + "d/fails/10");
    rows.add(5, tag + "e/quietfails/0");
    rows.add(6, tag + "f/fails/10");  // deleted once it has its first verdict
    rows.add(7, tag + "g/plays/10");
    rows.deleteAfterVerdict = {6};
    const long long waitMs = 300;
    const ScriptedRun run = runScripted(rows, GetParam(), waitMs, {}, rechecks);
    EXPECT_FALSE(run.outcome.stopped);
    EXPECT_EQ(run.outcome.count, 7);
    ASSERT_FALSE(run.texts.empty());
    EXPECT_EQ(run.texts.back(), g("节目源检测完毕！  共检测:7条"));

    const std::size_t looks = static_cast<std::size_t>(rechecks) + 1;
    const struct {
      long long id;
      std::vector<const char*> stored;  // UTF-8
      std::vector<CheckOutcome> history;
    } expected[] = {
        {1, {"有效"}, {CheckOutcome::Valid}},
        {2, rechecks == 0 ? std::vector<const char*>{"失效"} : std::vector<const char*>{"失效", "有效"},
         rechecks == 0 ? std::vector<CheckOutcome>{CheckOutcome::Invalid}
                       : std::vector<CheckOutcome>{CheckOutcome::Invalid, CheckOutcome::Valid}},
        {3, std::vector<const char*>(looks, "超时"), std::vector<CheckOutcome>(looks, CheckOutcome::TimedOut)},
        {4, std::vector<const char*>(looks, "失效"), std::vector<CheckOutcome>(looks, CheckOutcome::Invalid)},
        // Silent, then failing: it keeps 超时, and each look is in the history.
        {5, std::vector<const char*>(looks, "超时"), {}},
        {7, {"有效"}, {CheckOutcome::Valid}},
    };
    for (const auto& e : expected) {
      SCOPED_TRACE(e.id);
      const MemoryRow r = rows.get(e.id);
      std::vector<std::string> stored;
      for (const char* t : e.stored) stored.push_back(g(t));
      EXPECT_EQ(r.stored, stored);
      EXPECT_EQ(r.finished, stored.back());
      EXPECT_EQ(r.shown, stored.back());
      if (!e.history.empty()) {
        ASSERT_EQ(r.history.size(), e.history.size());
        for (std::size_t i = 0; i < e.history.size(); ++i) EXPECT_EQ(r.history[i].outcome, e.history[i]) << i;
      }
    }
    const MemoryRow quiet = rows.get(5);
    ASSERT_EQ(quiet.history.size(), looks);
    EXPECT_EQ(quiet.history[0].outcome, CheckOutcome::TimedOut);
    for (std::size_t i = 1; i < looks; ++i) EXPECT_EQ(quiet.history[i].outcome, CheckOutcome::Invalid);
    // The silent row's last look waited twice as long as the one before.
    const MemoryRow silent = rows.get(3);
    EXPECT_EQ(silent.outcome.attempt, rechecks + 1);
    EXPECT_EQ(silent.outcome.waitMs, waitMs << rechecks);
    EXPECT_GT(silent.outcome.msToVerdict(), waitMs << rechecks);
    // The deleted row had one look only.
    const std::vector<long long> picked = rows.picks();
    EXPECT_EQ(std::count(picked.begin(), picked.end(), 6), 1);

    // Every first look was started before any later one.
    const std::vector<long long> picks = rows.picks();
    std::set<long long> seen;
    std::size_t firstRepeat = picks.size();
    for (std::size_t i = 0; i < picks.size(); ++i) {
      if (!seen.insert(picks[i]).second) {
        firstRepeat = std::min(firstRepeat, i);
      } else {
        EXPECT_LT(i, firstRepeat) << "row " << picks[i] << " had its first look after a later look began";
      }
    }
    EXPECT_EQ(seen.size(), 7u);
    // 2, 3, 4, 5 once more each look (2 only until it plays); 6 never.
    const std::size_t again = rechecks == 0 ? 0 : 1 + 3 * static_cast<std::size_t>(rechecks);
    EXPECT_EQ(picks.size(), 7 + again);
  }
}

// The order of a run: the rows whose latest check waited the whole wait
// first, then those the history knows nothing of, then those that played,
// then those that failed at once, HLS playlists first within a class and
// list order within that; the later looks after every first one, the ones
// that timed out first. A check of the same ID under another address does
// not count.
TEST(CheckRunPace, RowsExpectedToTakeLongestStartFirst) {
  struct Past {
    CheckOutcome outcome;
    CheckReason reason;
    bool otherAddress;
  };
  const struct {
    long long id;
    const char* stream;
    std::vector<Past> past;  // oldest first
  } table[] = {
      {1, "plays/10", {}},
      {2, "fails/10", {{CheckOutcome::Invalid, CheckReason::NotFound, false}}},
      {3, "silent/0", {{CheckOutcome::TimedOut, CheckReason::NoAnswer, false}}},
      {4, "plays/10", {{CheckOutcome::Valid, CheckReason::Played, false}}},
      // Readdressed since its check timed out: nothing is known of it.
      {5, "plays/10", {{CheckOutcome::TimedOut, CheckReason::NoAnswer, true}}},
      // Timed out once, played the last time: it may wait again.
      {6, "plays/10", {{CheckOutcome::TimedOut, CheckReason::Stalled, false}, {CheckOutcome::Valid, CheckReason::Played, false}}},
      // No picture within the wait: it took the whole wait.
      {7, "fails/10", {{CheckOutcome::Invalid, CheckReason::NoPicture, false}}},
      {8, "silent/0", {}},
      // Deleted before the run: never taken, whatever it kept.
      {9, "plays/10", {{CheckOutcome::TimedOut, CheckReason::NoAnswer, false}}},
      // An HLS playlist goes first in its class.
      {10, "live.m3u8/plays/10", {}},
  };
  // Several slots, one probe at a time from the one host: the rows start
  // one after the other in the run's order. A run of one slot keeps list
  // order, as it takes as long in any.
  for (const int jobs : {4, 1}) {
    SCOPED_TRACE(jobs);
    const std::string at = "http://order/" + std::to_string(jobs);
    PickOrderRows rows;
    for (const auto& row : table) {
      const std::string address = at + "/h" + std::to_string(row.id) + "/" + row.stream;
      rows.add(row.id, address);
      long long atMs = 1000;
      for (const Past& past : row.past) {
        CheckRecord r;
        r.id = row.id;
        r.addressKey = addressKey(past.otherAddress ? address + "/old" : address);
        r.atMs = atMs++;
        r.outcome = past.outcome;
        r.reason = past.reason;
        rows.remember(r);
      }
    }
    rows.remove(9);
    // The server says nothing more at once: a real follow-up request to
    // these made-up hosts would wait on the name lookup, and a row joins
    // the later looks only once its request is answered.
    CheckRunLimits limits(1);
    limits.askAnswer = [](const CheckRow&) { return HttpAnswer{}; };
    const ScriptedRun run = runScripted(rows, jobs, 300, {}, 1, limits);
    EXPECT_FALSE(run.outcome.stopped);
    EXPECT_EQ(run.outcome.count, 9);

    const std::vector<long long> picks = rows.picks();
    ASSERT_EQ(picks.size(), 13u);
    const std::vector<long long> firstLooks(picks.begin(), picks.begin() + 9);
    const std::vector<long long> laterLooks(picks.begin() + 9, picks.end());
    if (jobs > 1) {
      EXPECT_EQ(firstLooks, (std::vector<long long>{3, 7, 10, 1, 5, 6, 8, 4, 2}));
      // The later looks: 3 and 8 timed out, 7 failed; 2 failed after
      // those were queued (it was still playing), so it comes last.
      EXPECT_EQ(laterLooks, (std::vector<long long>{3, 8, 7, 2}));
    } else {
      EXPECT_EQ(firstLooks, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
      EXPECT_EQ(laterLooks, (std::vector<long long>{2, 3, 7, 8}));
    }
    // The order changes no verdict.
    for (const auto& row : table) {
      if (row.id == 9) continue;
      SCOPED_TRACE(row.id);
      const std::string stream = row.stream;
      const char* expected = stream.find("plays") != std::string::npos   ? "有效"
                             : stream.find("fails") != std::string::npos ? "失效"
                                                                         : "超时";
      EXPECT_EQ(rows.get(row.id).finished, g(expected));
    }
    EXPECT_TRUE(rows.get(9).stored.empty());
  }
}

TEST(CheckRunPace, AStopStartsNoLaterLookAndTheRowKeepsItsVerdict) {
  MemoryCheckRows rows;
  rows.add(1, "http://stop1/fails/0");
  rows.add(2, "http://stop2/silent/0");
  const ScriptedRun run = runScripted(
      rows, 1, 30000,
      [&] {
        EXPECT_TRUE(waitFor([&] { return rows.get(2).shown == g("检测中..."); }));
        checkState().stopRequested.store(1);
      },
      3);
  EXPECT_TRUE(run.outcome.stopped);
  const MemoryRow first = rows.get(1);
  EXPECT_EQ(first.stored, std::vector<std::string>{g("失效")});
  EXPECT_EQ(first.shown, g("失效"));
  EXPECT_TRUE(first.wasFinished);
  EXPECT_EQ(first.finished, g("失效"));
  EXPECT_EQ(first.history.size(), 1u);
  EXPECT_EQ(run.texts.back(), g("检测已停止  已检测:1/2条"));
}

TEST(CheckRunPace, TheProgressTextCountsTheLaterLooksApart) {
  MemoryCheckRows rows;
  // Long enough for the progress text, which changes at most four times a second.
  rows.add(1, "http://count1/fails/300");
  rows.add(2, "http://count2/plays/300");
  const ScriptedRun run = runScripted(rows, 1, 5000, {}, 1);
  EXPECT_EQ(run.outcome.count, 2);
  bool seen = false;
  for (const std::string& text : run.texts) {
    seen = seen || text == g("正在检测节目: n1   当前已检测: 2/2   复检 0/1   已用 0:00");
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(run.texts.back(), g("节目源检测完毕！  共检测:2条"));
}

TEST(CheckRunPace, AHostThatAnswers429GetsItsSourcesLaterAndTheRefusedOneALaterLook) {
  gBusyServesFromMs.store(0);
  MemoryCheckRows rows;
  rows.add(1, "http://busy/busy/0");
  rows.add(2, "http://busy/busy/1");
  rows.add(3, "http://busy/busy/2");
  for (long long id = 4; id <= 7; ++id) rows.add(id, "http://calm" + std::to_string(id) + "/plays/100");
  constexpr long long kPauseMs = 600;
  std::atomic<int> asked{0};
  std::atomic<std::uint64_t> refusedAtMs{0};
  CheckRunLimits limits(4);
  limits.askAnswer = [&](const CheckRow& row) {
    ++asked;
    HttpAnswer answer;
    if (row.address.find("busy") == std::string::npos) return answer;
    // Refuses the first time, asking for a pause; serves after it.
    if (gBusyServesFromMs.load() == 0) {
      refusedAtMs.store(uptimeMs());
      gBusyServesFromMs.store(uptimeMs() + kPauseMs);
      answer.status = 429;
      answer.retryAfterMs = kPauseMs;
    } else {
      answer.status = 404;
    }
    return answer;
  };
  const ScriptedRun run = runScripted(rows, 1, 5000, {}, 1, limits);
  EXPECT_FALSE(run.outcome.stopped);
  EXPECT_EQ(asked.load(), 1);
  // The refused row was never stored as failed: its later look played.
  const MemoryRow refused = rows.get(1);
  EXPECT_EQ(refused.stored, std::vector<std::string>{g("有效")});
  ASSERT_EQ(refused.history.size(), 2u);
  EXPECT_EQ(refused.history[0].outcome, CheckOutcome::Invalid);
  EXPECT_EQ(refused.history[1].outcome, CheckOutcome::Valid);
  EXPECT_EQ(refused.finished, g("有效"));
  // The host's other rows waited for its pause, while other hosts went first.
  for (long long id = 2; id <= 3; ++id) {
    SCOPED_TRACE(id);
    const MemoryRow r = rows.get(id);
    EXPECT_EQ(r.stored, std::vector<std::string>{g("有效")});
    EXPECT_EQ(r.history.size(), 1u);
    EXPECT_GE(r.pickedAtMs, refusedAtMs.load() + kPauseMs);
    EXPECT_GT(r.pickedAtMs, rows.get(4).pickedAtMs);
  }
  for (long long id = 4; id <= 7; ++id) EXPECT_EQ(rows.get(id).finished, g("有效")) << id;
}

}  // namespace
}  // namespace tivora::testing

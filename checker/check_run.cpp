#include "checker/check_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "checker/failure_diagnosis.h"
#include "checker/ipv6_reach.h"
#include "checker/probe.h"
#include "checker/probe_address.h"
#include "checker/probe_engine.h"
#include "checker/verdict_path.h"
#include "common/gbk.h"
#include "common/source_address.h"
#include "common/text_rules.h"
#include "common/uptime.h"
#include "settings/settings.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

// How often a probe still without a verdict is looked at: libvlc counts
// decoded frames without telling, so a playing probe has to be asked.
constexpr std::uint64_t kObserveMs = 20;
constexpr std::uint64_t kSizePollMs = 1000;
// The longest the engine sleeps without looking at a stop request.
constexpr std::uint64_t kLongestSleepMs = 50;
// The progress text is replaced at most this often, and at least this
// often for its clock.
constexpr std::uint64_t kProgressEveryMs = 250;
constexpr std::uint64_t kClockEveryMs = 1000;
// With the picture check, how long a decoding probe is watched for a
// picture that moves before it is judged on what it showed.
constexpr std::uint64_t kPictureWatchMs = 2000;
// With the picture check, the player's cache for network sources, in ms.
constexpr long long kPictureCacheMs = 300;
// Pictures a still or one-colour source must have decoded after its first
// one was shown before it is judged.
constexpr long long kPicturesWatched = 50;
// The longest the server is asked why a stream failed.
constexpr long kDiagnosisMs = 4000;
// Verdicts before the time left is estimated.
constexpr int kRowsBeforeEstimate = 20;
// A host that refused for load is left alone this long, or as long as its
// Retry-After says within these bounds.
constexpr std::uint64_t kRefusalPauseMs = 5000;
constexpr long long kShortestRefusalPauseMs = 1000;
constexpr long long kLongestRefusalPauseMs = 30000;

#define TIVORA_GBK_TEXT(fn, utf8)                    \
  const std::string& fn() {                          \
    static const std::string k = gbkFromUtf8(utf8);  \
    return k;                                        \
  }

TIVORA_GBK_TEXT(progressHead, "正在检测节目: ")
TIVORA_GBK_TEXT(progressCount, "   当前已检测: ")
TIVORA_GBK_TEXT(progressElapsed, "   已用 ")
TIVORA_GBK_TEXT(progressLeft, "   预计剩余 ")
TIVORA_GBK_TEXT(finalHead, "节目源检测完毕！  共检测:")
TIVORA_GBK_TEXT(stoppedHead, "检测已停止  已检测:")
TIVORA_GBK_TEXT(countUnit, "条")
TIVORA_GBK_TEXT(widthLabel, " 宽:")
TIVORA_GBK_TEXT(heightLabel, " 高:")
TIVORA_GBK_TEXT(storeFailedHead, "检测信息未能保存: ")
TIVORA_GBK_TEXT(unsavedTail, " 条检测结果未能保存")
TIVORA_GBK_TEXT(historyFailedHead, "检测历史未能保存: ")
TIVORA_GBK_TEXT(historyNotKept, "检测历史未完整保存")
TIVORA_GBK_TEXT(recheckHead, "   复检 ")

std::uint32_t colourOf(long long value) { return static_cast<std::uint32_t>(value); }

// The text a row shows instead of a probe, empty for a row that is probed.
// P2P addresses keep their own text; any other address that names no
// network protocol is never handed to libvlc.
std::string skipTextFor(const std::string& address) {
  if (containsIgnoreCase(address, "p2p://")) return p2pText();
  if (!isNetworkAddress(address)) return unsupportedText();
  return {};
}

std::unique_ptr<Probe> openProbe(const ProbeOpener& opener, libvlc_instance_t* engine, const CheckRow& row,
                                 std::uintptr_t surface, bool oneDecoderThread, bool watchPictures) {
  if (opener) return opener(row.address, oneDecoderThread);
  if (!watchPictures) return Probe::startProbe(engine, row.address, surface, oneDecoderThread, row.mediaOptions);
  // The picture check waits for a second picture, which the player shows
  // only once its cache is full (a live source, coming no faster than it
  // plays, fills libvlc's default second of it in about that long) and the
  // stream's clock has reached it: an MPEG-TS clock runs some 0.7 s behind
  // the pictures' times, so a player that trusts it shows the first picture
  // at once and the next ones that much later. A short cache, and the
  // clock taken from the pictures themselves, show the pictures moving
  // sooner; a probe never needs smooth playback. The source's own options
  // come after and win.
  std::vector<std::string> options = {":network-caching=" + std::to_string(kPictureCacheMs), ":no-ts-trust-pcr"};
  options.insert(options.end(), row.mediaOptions.begin(), row.mediaOptions.end());
  return Probe::startProbe(engine, row.address, surface, oneDecoderThread, options);
}

// Which of two verdicts a row keeps: 有效 over 超时 over 失效. A source
// that once stayed silent may be slow rather than dead, so 失效 is kept only
// when every look failed outright.
int rankOf(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Valid: return 3;
    case VerdictKind::TimedOut: return 2;
    case VerdictKind::Invalid: return 1;
    default: return 0;
  }
}

// One turn of a row in the run: its first look, or a later one with a
// longer wait.
struct WorkItem {
  CheckRow row;
  int attempt = 1;
  long long waitFactor = 1;  // the wait is checkWaitMs times this
  RowOutcome best;           // the best verdict of the earlier looks (None before any)
  long long order = 0;       // its place in the run's order
};

// A row of the run's order that waits for its first look.
struct PlanEntry {
  long long id = 0;
  ExpectedTurn turn = ExpectedTurn::Unknown;
  // An HLS playlist: its first picture needs the playlist and then a
  // segment, and libvlc takes longer to let its player go.
  bool playlist = false;
};

// The answer to the small request after a failed probe, once it is in.
struct AskBox {
  bool done = false;
  FailureDiagnosis answer;
};

// A place for one probe and the row it plays.
struct Slot {
  enum class Phase { Waiting, Asking, Sizing };
  bool busy = false;
  WorkItem item;
  std::string host;  // empty: counted against no host
  std::shared_ptr<const Settings> settings;
  std::unique_ptr<Probe> probe;
  RowVerdict claimed;
  RowOutcome outcome;
  Phase phase = Phase::Waiting;
  std::uint64_t nextLookMs = 0;
  // The size step.
  int sizeStatus = -1;
  std::uint64_t sizeStartMs = 0;
  bool sizePaused = false;
  unsigned width = 0;
  unsigned height = 0;
  std::shared_ptr<AskBox> ask;  // while Asking; written under the engine's mutex
  // The picture check's watch, from the first decoded frame.
  std::uint64_t watchUntilMs = 0;
  bool pictureSeen = false;
  long long decodedAtFirstPicture = 0;
};

// The one engine of a check run: `jobs` slots filled from a queue of work
// items in the run's order. Only the run thread touches the slots, the probes
// it plays and the rows; the release jobs only take probes handed over to
// them. `mutex_` guards what they share: the probes to release, the host
// counts and the news flag the probes' listeners raise.
class CheckEngine {
 public:
  CheckEngine(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface,
              const StopToken& stop, int jobs, int perHost, const ProbeOpener& opener,
              std::function<HttpAnswer(const CheckRow&)> asker, bool realAsk)
      : rows_(rows), path_(rows), mode_(mode), engine_(engine), surface_(surface), stop_(stop), opener_(opener),
        jobs_(std::max(1, jobs)), perHost_(std::max(1, perHost)), slots_(static_cast<std::size_t>(jobs_)),
        asker_(std::move(asker)), realAsk_(realAsk) {}

  CheckRunOutcome go(JobRunner& runner) {
    CheckState& state = checkState();
    state.watchdogActive.store(1);
    startMs_ = uptimeMs();
    plan();
    total_ = static_cast<int>(plan_.size());
    recheckCount_ = clampRecheckCount(currentSettings()->recheckCount);
    runner_ = &runner;
    ipv6_ = ipv6Reach();
    bool stopped = false;
    bool news = true;
    for (;;) {
      if (stopAsked()) {
        stopped = true;
        break;
      }
      const std::uint64_t now = uptimeMs();
      waitNow_ = currentSettings()->checkWaitMs;
      for (Slot& slot : slots_) {
        const bool due = now >= slot.nextLookMs || (news && slot.phase != Slot::Phase::Sizing);
        if (slot.busy && due) look(slot);
      }
      endPauses(uptimeMs());
      if (!startRows()) {
        stopped = true;
        break;
      }
      if (exhausted_ && queue_.empty() && held_.empty() && retries_.empty() && busySlots() == 0) break;
      if (lastProgressMs_ != 0 && uptimeMs() - lastProgressMs_ >= kClockEveryMs) showProgress(lastName_, true);
      news = sleep();
    }
    if (stopped) abandonSlots();
    closeAsks();
    if (stopped) abandonLaterLooks();
    closeReleasers();
    state.watchdogActive.store(0);
    finish(stopped);
    return outcome_;
  }

 private:
  struct Release {
    std::unique_ptr<Probe> probe;
    std::string host;
  };

  bool stopAsked() const { return stop_.stopRequested() || checkState().stopRequested.load() == 1; }

  int busySlots() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; }));
  }

  // Releasing a player waits for libvlc's threads to end it (a tenth of a
  // second or more for one that plays): jobs of their own do it while the
  // run goes on, one more whenever all of them are busy, at most one per
  // slot. Without any, the run releases its players itself.
  void addReleaser() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idleReleasers_ > 0 || releasers_ >= jobs_ || releasersClosing_) return;
      ++releasers_;
      ++idleReleasers_;
    }
    const auto job = runner_->start("check release", [this](const StopToken&) { releaseLoop(); });
    if (!job) {
      std::lock_guard<std::mutex> lock(mutex_);
      --releasers_;
      --idleReleasers_;
    }
  }

  // Ends the probes handed over until the run closes and none is left; a
  // stop request does not end it early, since every player must go.
  void releaseLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      releaseWake_.wait(lock, [this] { return !releases_.empty() || releasersClosing_; });
      if (releases_.empty()) break;
      Release r = std::move(releases_.front());
      releases_.pop_front();
      --idleReleasers_;
      lock.unlock();
      r.probe->endProbe();
      r.probe.reset();
      probePlayer().probesPlaying.fetch_sub(1);
      lock.lock();
      ++idleReleasers_;
      releaseHostLocked(r.host);
      news_ = true;
      runWake_.notify_one();
    }
    --idleReleasers_;
    --releasers_;
    runWake_.notify_all();
  }

  void closeReleasers() {
    std::unique_lock<std::mutex> lock(mutex_);
    releasersClosing_ = true;
    releaseWake_.notify_all();
    runWake_.wait(lock, [this] { return releasers_ == 0; });
  }

  void releaseHostLocked(const std::string& host) {
    if (host.empty()) return;
    const auto it = hosts_.find(host);
    if (it != hosts_.end() && --it->second <= 0) hosts_.erase(it);
  }

  // The probe goes to the release jobs; its host stays counted until it is gone.
  void handOver(std::unique_ptr<Probe> probe, const std::string& host) {
    if (!probe) {
      std::lock_guard<std::mutex> lock(mutex_);
      releaseHostLocked(host);
      return;
    }
    addReleaser();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (releasers_ > 0) {
        releases_.push_back(Release{std::move(probe), host});
        releaseWake_.notify_one();
        return;
      }
    }
    probe->endProbe();
    probe.reset();
    probePlayer().probesPlaying.fetch_sub(1);
    std::lock_guard<std::mutex> lock(mutex_);
    releaseHostLocked(host);
  }

  // Waits for news from a probe or a release, or until a slot is due.
  // True when news came.
  bool sleep() {
    const std::uint64_t now = uptimeMs();
    std::uint64_t until = now + kLongestSleepMs;
    for (const Slot& slot : slots_) {
      if (slot.busy) until = std::min(until, slot.nextLookMs);
    }
    if (lastProgressMs_ != 0) until = std::min(until, lastProgressMs_ + kClockEveryMs);
    for (const auto& [host, end] : pauses_) until = std::min(until, end);
    std::unique_lock<std::mutex> lock(mutex_);
    if (until > now) {
      runWake_.wait_for(lock, std::chrono::milliseconds(until - now), [this] { return news_; });
    }
    const bool news = news_;
    news_ = false;
    return news;
  }

  // The run's order of first looks: the rows as they are now, longest
  // expected first (check_order.h), HLS playlists first within a class,
  // list order within that. One probe at a time takes as long in any
  // order, so it keeps list order.
  void plan() {
    std::vector<PlannedRow> planned = rows_.planRows(mode_);
    plan_.reserve(planned.size());
    for (const PlannedRow& row : planned) {
      plan_.push_back(PlanEntry{row.id, expectedTurnOf(row.recent, row.latestReason),
                                containsIgnoreCase(row.address, ".m3u8")});
      lastId_ = std::max(lastId_, row.id);
    }
    if (jobs_ == 1) return;
    std::stable_sort(plan_.begin(), plan_.end(), [](const PlanEntry& a, const PlanEntry& b) {
      return a.turn != b.turn ? a.turn < b.turn : a.playlist > b.playlist;
    });
  }

  // The next row for a first look: the planned ones read afresh, then
  // the rows added since the plan, by ID.
  std::optional<CheckRow> nextFirstLook() {
    while (planNext_ < plan_.size()) {
      const long long id = plan_[planNext_++].id;
      std::optional<CheckRow> row = rows_.rowById(id);
      // Deleted meanwhile, or no longer one the run covers: passed.
      if (row && checkModeCovers(mode_, *row)) return row;
    }
    std::optional<CheckRow> next = rows_.nextRow(lastId_, mode_);
    if (next) lastId_ = next->id;
    return next;
  }

  void fillQueue() {
    while (!exhausted_ && static_cast<int>(queue_.size()) < jobs_) {
      std::optional<CheckRow> next = nextFirstLook();
      if (!next) {
        exhausted_ = true;
        break;
      }
      queue_.push_back(WorkItem{std::move(*next), 1, 1, {}, nextOrder_++});
    }
    // Every first look has started: the later looks follow, those that
    // timed out first (they wait longest; one slot keeps list order), list
    // order within each.
    if (exhausted_ && queue_.empty() && !retries_.empty()) {
      const bool ordered = jobs_ > 1;
      std::stable_sort(retries_.begin(), retries_.end(), [ordered](const WorkItem& a, const WorkItem& b) {
        const bool longA = ordered && a.best.verdict == VerdictKind::TimedOut;
        const bool longB = ordered && b.best.verdict == VerdictKind::TimedOut;
        return longA != longB ? longA : a.row.id < b.row.id;
      });
      for (WorkItem& item : retries_) {
        item.order = nextOrder_++;
        queue_.push_back(std::move(item));
      }
      retries_.clear();
    }
  }

  // Rows of a host whose pause is over go back in the queue, in their order.
  void endPauses(std::uint64_t now) {
    bool ended = false;
    for (auto it = pauses_.begin(); it != pauses_.end();) {
      if (it->second <= now) {
        it = pauses_.erase(it);
        ended = true;
      } else {
        ++it;
      }
    }
    if (!ended) return;
    for (auto it = held_.begin(); it != held_.end();) {
      if (pauses_.count(hostOfAddress(it->row.address)) == 0) {
        queue_.push_back(std::move(*it));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    std::stable_sort(queue_.begin(), queue_.end(),
                     [](const WorkItem& a, const WorkItem& b) { return a.order < b.order; });
  }

  // Starts queued rows while slots are free: the first in the run's order
  // whose host has room. False when a stop came.
  bool startRows() {
    for (;;) {
      const auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.busy; });
      if (free == slots_.end()) return true;
      {
        // Players still being released count as playing.
        std::lock_guard<std::mutex> lock(mutex_);
        if (static_cast<int>(releases_.size()) >= jobs_) return true;
      }
      fillQueue();
      bool moved = false;
      // A host found full stays full for the rest of this pass: a player
      // let go meanwhile must not let a later row of it pass an earlier one.
      std::unordered_set<std::string> full;
      for (auto it = queue_.begin(); it != queue_.end();) {
        if (stopAsked()) return false;
        const std::string skipped = skipTextFor(it->row.address);
        if (!skipped.empty()) {
          notProbed(*it, skipped, CheckReason::Unsupported);
          it = queue_.erase(it);
          moved = true;
          continue;
        }
        std::string host = hostOfAddress(it->row.address);
        if (ipv6LiteralUnreachable(host, ipv6_)) {
          // It would fail however healthy it is: left as it was, like an
          // address of a protocol the probe cannot play.
          notProbed(*it, noIpv6Text(), CheckReason::NoIpv6);
          it = queue_.erase(it);
          moved = true;
          continue;
        }
        if (!host.empty() && pauses_.count(host) != 0) {
          // Its host asked to be left alone: other rows go first.
          held_.push_back(std::move(*it));
          it = queue_.erase(it);
          moved = true;
          continue;
        }
        if (it->attempt > 1 && !stillThere(*it)) {
          // Deleted (or given another address) since its last look.
          ++rechecked_;
          rows_.rowFinished(it->row, it->best);
          it = queue_.erase(it);
          moved = true;
          continue;
        }
        if (full.count(host) == 0 && takeHost(host)) {
          WorkItem item = std::move(*it);
          queue_.erase(it);
          startRow(*free, std::move(item), std::move(host));
          moved = true;
          break;
        }
        full.insert(std::move(host));
        ++it;
      }
      if (!moved) return true;  // every queued row waits for its host, or none is left
    }
  }

  bool takeHost(const std::string& host) {
    if (host.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = hosts_[host];
    if (count >= perHost_) return false;
    ++count;
    return true;
  }

  bool stillThere(WorkItem& item) {
    std::optional<CheckRow> now = rows_.rowById(item.row.id);
    if (!now || now->address != item.row.address) return false;
    item.row = std::move(*now);
    return true;
  }

  // A row that is picked: marked, counted (its first look only) and shown.
  std::shared_ptr<const Settings> pick(const CheckRow& row, int attempt) {
    std::shared_ptr<const Settings> settings = currentSettings();
    CheckState& state = checkState();
    state.currentRow.store(row.position);
    state.probeDone.store(0);
    rows_.showMark(row.id, checkingText(), colourOf(settings->checkingColor));
    if (attempt == 1) ++outcome_.count;
    showProgress(row.name, false);
    return settings;
  }

  // One more look done, of the first ones or of the later ones.
  void lookDone(int attempt) {
    if (attempt == 1) {
      ++done_;
    } else {
      ++rechecked_;
    }
  }

  void notProbed(const WorkItem& item, const std::string& text, CheckReason reason) {
    const std::shared_ptr<const Settings> settings = pick(item.row, item.attempt);
    // Never handed to libvlc, and nothing stored.
    rows_.showMark(item.row.id, text, colourOf(settings->checkingColor));
    checkState().probeDone.store(1);
    RowOutcome outcome;
    outcome.verdict = VerdictKind::NotProbed;
    outcome.text = text;
    outcome.attempt = item.attempt;
    outcome.pickMs = outcome.verdictMs = uptimeMs();
    setReason(outcome, reason);
    lookDone(item.attempt);
    rows_.rowFinished(item.row, outcome);
  }

  void startRow(Slot& slot, WorkItem item, std::string host) {
    slot.settings = pick(item.row, item.attempt);
    rows_.nowChecking(item.row.id);
    slot.busy = true;
    slot.host = std::move(host);
    slot.claimed = VerdictPath::begin(item.row);
    slot.outcome = RowOutcome{};
    slot.outcome.attempt = item.attempt;
    slot.outcome.pickMs = uptimeMs();
    slot.phase = Slot::Phase::Waiting;
    slot.sizePaused = false;
    slot.width = slot.height = 0;
    slot.item = std::move(item);
    probePlayer().probesPlaying.fetch_add(1);
    slot.probe = openProbe(opener_, engine_, slot.item.row, surface_, jobs_ > 1, slot.settings->checkPicture == 1);
    if (!slot.probe) {
      probePlayer().probesPlaying.fetch_sub(1);
      // libvlc gave no player: the address cannot be played.
      claim(slot, VerdictKind::Invalid, invalidText(), slot.settings->invalidColor);
      setReason(slot.outcome, CheckReason::Unsupported);
      finishSlot(slot);
      return;
    }
    checkState().probeStartMs.store(static_cast<long long>(slot.probe->startMs()));
    slot.probe->setListener([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      news_ = true;
      runWake_.notify_one();
    });
    slot.nextLookMs = 0;  // at once: it may have told already
  }

  void claim(Slot& slot, VerdictKind kind, const std::string& text, long long colour) {
    if (slot.claimed.written) return;
    const RowOutcome& best = slot.item.best;
    if (rankOf(best.verdict) > rankOf(kind)) {
      // An earlier look did better: the row keeps that verdict, stored again
      // so the store and the row say the same; this look goes to the history.
      const Settings& s = *slot.settings;
      path_.claim(slot.claimed, best.text,
                  colourOf(best.verdict == VerdictKind::TimedOut ? s.timeoutColor : s.invalidColor));
      slot.claimed.lookText = text;
      slot.outcome.verdict = best.verdict;
    } else {
      path_.claim(slot.claimed, text, colourOf(colour));
      slot.outcome.verdict = kind;
    }
    slot.outcome.verdictMs = uptimeMs();
    checkState().probeDone.store(1);
    lookDone(slot.item.attempt);
  }

  bool mayLookAgain(const WorkItem& item) const { return item.attempt <= recheckCount_; }

  void queueLaterLook(const Slot& slot, RowOutcome best) {
    WorkItem again{slot.item.row, slot.item.attempt + 1, slot.item.waitFactor * 2, std::move(best)};
    ++rechecks_;
    retries_.push_back(std::move(again));
  }

  // The small request after a failed probe, on a job of its own so the
  // other slots go on; without an asker, or when no job can start, the
  // failure stands as it is.
  bool startAsk(Slot& slot) {
    const std::string address = utf8FromGbk(std::string(addressForPlaying(slot.item.row.address)));
    if ((!asker_ && !realAsk_) || !diagnosable(address)) return false;
    auto box = std::make_shared<AskBox>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++asking_;
    }
    const long deadline = std::min<long>(kDiagnosisMs, static_cast<long>(std::max<long long>(500, waitNow_)));
    const bool noIpv6 = !ipv6_.global;
    const auto job = runner_->start("check ask", [this, box, address, deadline, noIpv6,
                                                  row = slot.item.row](const StopToken&) {
      FailureDiagnosis answer;
      if (realAsk_) {
        answer = diagnoseFailure(address, row.mediaOptions, deadline, cancelAsks_, noIpv6);
      } else {
        // A test's scripted answer stands for what the server would say.
        const HttpAnswer scripted = asker_(row);
        answer.httpStatus = scripted.status;
        answer.retryAfterMs = scripted.retryAfterMs;
        if (scripted.status >= 400) answer.reason = reasonOfHttpStatus(scripted.status);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      box->answer = answer;
      box->done = true;
      --asking_;
      news_ = true;
      runWake_.notify_all();
    });
    if (!job) {
      std::lock_guard<std::mutex> lock(mutex_);
      --asking_;
      return false;
    }
    slot.ask = std::move(box);
    slot.phase = Slot::Phase::Asking;
    slot.nextLookMs = uptimeMs() + static_cast<std::uint64_t>(deadline) + kLongestSleepMs;
    return true;
  }

  // The answer is in: a host that refuses for load is paused, and its row
  // waits for a later look when it may have one; otherwise it failed.
  void answered(Slot& slot) {
    FailureDiagnosis answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!slot.ask->done) {
        slot.nextLookMs = uptimeMs() + kObserveMs;
        return;
      }
      answer = slot.ask->answer;
    }
    slot.ask.reset();
    if (refusedForLoad(answer.httpStatus) && !slot.host.empty()) {
      const long long pause = answer.retryAfterMs < 0
                                  ? static_cast<long long>(kRefusalPauseMs)
                                  : std::clamp(answer.retryAfterMs, kShortestRefusalPauseMs, kLongestRefusalPauseMs);
      std::uint64_t& until = pauses_[slot.host];
      until = std::max(until, uptimeMs() + static_cast<std::uint64_t>(pause));
      if (mayLookAgain(slot.item) && !stopAsked()) {
        rows_.showMark(slot.item.row.id, refusedLaterText(), colourOf(slot.settings->checkingColor));
        path_.recordLook(slot.claimed, CheckOutcome::Invalid, slot.settings->historyKeep, answer.reason);
        lookDone(slot.item.attempt);
        queueLaterLook(slot, slot.item.best);
        releaseSlot(slot);
        return;
      }
    }
    claimInvalid(slot, answer.reason);
    setReason(slot.outcome, answer.reason, answer.httpStatus);
    finishSlot(slot);
  }

  static void setReason(RowOutcome& outcome, CheckReason code, int httpStatus = 0) {
    outcome.reason.code = code;
    outcome.reason.httpStatus = httpStatus;
    outcome.reason.text = reasonText(code);
  }

  void claimValid(Slot& slot, const ProbeObservation& seen, CheckReason why) {
    std::string text = validText();
    if (slot.settings->checkDelay == 1) text += " " + formatInteger(seen.playingDelayMs) + "MS";
    claim(slot, VerdictKind::Valid, text, slot.settings->validColor);
    setReason(slot.outcome, why);
  }

  void claimInvalid(Slot& slot, CheckReason why) {
    claim(slot, VerdictKind::Invalid, invalidText(), slot.settings->invalidColor);
    setReason(slot.outcome, why);
  }

  // With the picture check: a decoding probe is 有效 once two pictures
  // differ. The watch starts at the first picture shown (a live source's
  // first picture comes after libvlc's caching); after it (or at the end
  // of the stream) one colour throughout is 黑屏, pictures that never
  // changed 画面静止. No picture within the wait is 未解出画面, unless the
  // player found no video at all: sound alone is 仅音频. False while it is
  // still watched.
  bool judgePicture(Slot& slot, const ProbeObservation& seen, long long waitMs) {
    const std::uint64_t now = uptimeMs();
    const ProbePicture picture = slot.probe->picture();
    const bool waitOver = static_cast<long long>(now - slot.outcome.pickMs) > waitMs;
    if (picture.moved) {
      claimValid(slot, seen, CheckReason::Played);
      return true;
    }
    if (picture.frames == 0) {
      if (slot.watchUntilMs == 0) slot.watchUntilMs = now + kPictureWatchMs;  // for sound alone
      if (seen.videoTracks == 0 && seen.decodedVideo == 0 && (now >= slot.watchUntilMs || seen.failed)) {
        claimValid(slot, seen, CheckReason::AudioOnly);
        return true;
      }
      if (waitOver || seen.failed) {
        claimInvalid(slot, CheckReason::NoPicture);
        return true;
      }
      return false;
    }
    if (!slot.pictureSeen) {
      slot.pictureSeen = true;
      slot.watchUntilMs = now + kPictureWatchMs;
      slot.decodedAtFirstPicture = seen.decodedVideo;
      // From here on only the pictures decide: decoding the sound while
      // they are watched would be work for nothing.
      slot.probe->dropSound();
    }
    // The player shows its last picture again while it buffers, so a live
    // source may look still for a while: the watch also lasts until that
    // many more pictures were decoded (up to the wait).
    const bool watched = now >= slot.watchUntilMs && seen.decodedVideo >= slot.decodedAtFirstPicture + kPicturesWatched;
    if (watched || waitOver || seen.failed) {
      claimInvalid(slot, picture.varied ? CheckReason::FrozenPicture : CheckReason::BlackPicture);
      return true;
    }
    return false;
  }

  // Gives a probe its verdict once its notifications and counters tell,
  // or once its wait is over; runs its size step.
  void look(Slot& slot) {
    if (slot.phase == Slot::Phase::Sizing) {
      sizeStep(slot);
      return;
    }
    if (slot.phase == Slot::Phase::Asking) {
      answered(slot);
      return;
    }
    const Settings& settings = *slot.settings;
    const ProbeObservation seen = slot.probe->observe();
    const long long waitMs = waitNow_ * slot.item.waitFactor;
    slot.outcome.waitMs = waitMs;
    if (seen.playing) slot.outcome.playingDelayMs = seen.playingDelayMs;
    if (seen.playing && seen.decodedFrames > 0) {
      if (settings.checkPicture == 1) {
        if (!judgePicture(slot, seen, waitMs)) {
          slot.nextLookMs = uptimeMs() + kObserveMs;
          return;
        }
      } else {
        // Sound first is common; only a player that found no video track
        // at all plays sound alone (finishSlot looks again).
        const bool audioOnly = seen.videoTracks == 0 && seen.decodedVideo == 0;
        claimValid(slot, seen, audioOnly ? CheckReason::AudioOnly : CheckReason::Played);
      }
    } else if (seen.failed) {
      // libvlc does not say why; an http(s) server is asked once, which also
      // tells a host that refuses for load from a dead source.
      if (startAsk(slot)) return;
      claimInvalid(slot, CheckReason::PlayFailed);
      if (containsIgnoreCase(slot.item.row.address, "rtsp://")) setReason(slot.outcome, CheckReason::Unsupported);
    } else if (static_cast<long long>(uptimeMs() - slot.outcome.pickMs) > waitMs) {
      claim(slot, VerdictKind::TimedOut, timeoutText(), settings.timeoutColor);
      // Bytes came, or the player began: the stream stopped coming.
      setReason(slot.outcome, seen.playing || seen.readBytes > 0 ? CheckReason::Stalled : CheckReason::NoAnswer);
    } else {
      slot.nextLookMs = uptimeMs() + kObserveMs;
      return;
    }
    if (slot.outcome.verdict == VerdictKind::Valid && settings.checkSize == 1) {
      slot.phase = Slot::Phase::Sizing;
      slot.sizeStatus = slot.probe->readProbeSize(&slot.width, &slot.height);
      slot.sizeStartMs = uptimeMs();
      sizeStep(slot);
      return;
    }
    finishSlot(slot);
  }

  // One turn of the size step: the picture size is asked for every
  // kSizePollMs, the probe muted meanwhile, while the query succeeds
  // without a size and for at most sizeWaitMs.
  void sizeStep(Slot& slot) {
    if (slot.sizePaused) {
      slot.sizePaused = false;
      if (static_cast<long long>(uptimeMs() - slot.sizeStartMs) > slot.settings->sizeWaitMs) {
        endSize(slot);
        return;
      }
    }
    if (slot.sizeStatus != 0) {
      endSize(slot);
      return;
    }
    slot.probe->muteProbe();
    if (slot.width > 0 || slot.height > 0) {
      endSize(slot);
      return;
    }
    slot.sizeStatus = slot.probe->readProbeSize(&slot.width, &slot.height);
    slot.sizePaused = true;
    slot.nextLookMs = uptimeMs() + kSizePollMs;
  }

  void endSize(Slot& slot) {
    path_.extend(slot.claimed, widthLabel() + formatInteger(slot.width) + heightLabel() + formatInteger(slot.height),
                 colourOf(slot.settings->validColor));
    finishSlot(slot);
  }

  // The row is done: its check goes to the history, the probe to the
  // release jobs, and the slot is free.
  // A row that failed or timed out, still there, gets a later look while
  // its count allows; it is finished only after its last look.
  void finishSlot(Slot& slot) {
    if (slot.probe) {
      slot.outcome.measured = slot.probe->measure();
      // A video track found since the verdict: it was not sound alone.
      if (slot.outcome.reason.code == CheckReason::AudioOnly && slot.probe->observe().videoTracks > 0 &&
          slot.settings->checkPicture != 1) {
        setReason(slot.outcome, CheckReason::Played);
      }
    }
    if (slot.outcome.verdict != VerdictKind::None && slot.outcome.reason.code == CheckReason::None) {
      setReason(slot.outcome, CheckReason::PlayFailed);
    }
    path_.record(slot.claimed, slot.outcome.measured, slot.settings->historyKeep, slot.outcome.reason.code);
    slot.outcome.text = slot.claimed.written ? slot.claimed.text : std::string();
    const VerdictKind v = slot.outcome.verdict;
    const bool again = (v == VerdictKind::Invalid || v == VerdictKind::TimedOut) && slot.claimed.written &&
                       !slot.claimed.gone && mayLookAgain(slot.item) && !stopAsked();
    if (again) {
      queueLaterLook(slot, slot.outcome);
    } else if (!slot.claimed.written && slot.item.attempt > 1) {
      // A stop came during a later look: the row ends with what it kept.
      rows_.rowFinished(slot.item.row, slot.item.best);
    } else {
      rows_.rowFinished(slot.item.row, slot.outcome);
    }
    releaseSlot(slot);
  }

  void releaseSlot(Slot& slot) {
    handOver(std::move(slot.probe), slot.host);
    slot = Slot{};
  }

  // After a stop: every row under test keeps what it shows; a verdict
  // already written keeps its check, without the size it did not get.
  void abandonSlots() {
    for (Slot& slot : slots_) {
      if (slot.busy) finishSlot(slot);
    }
  }

  // After a stop, the rows that waited for a later look end with the best
  // verdict of their looks so far.
  void abandonLaterLooks() {
    const auto end = [this](const WorkItem& item) {
      if (item.attempt > 1) rows_.rowFinished(item.row, item.best);
    };
    for (const WorkItem& item : queue_) end(item);
    for (const WorkItem& item : held_) end(item);
    for (const WorkItem& item : retries_) end(item);
    queue_.clear();
    held_.clear();
    retries_.clear();
  }

  // The requests still out end within their time-out, or at once after a
  // stop; they write into the engine, so it waits for them.
  void closeAsks() {
    cancelAsks_.store(true);
    std::unique_lock<std::mutex> lock(mutex_);
    runWake_.wait(lock, [this] { return asking_ == 0; });
  }

  void showProgress(const std::string& name, bool force) {
    const std::uint64_t now = uptimeMs();
    lastName_ = name;
    if (!force && lastProgressMs_ != 0 && now - lastProgressMs_ < kProgressEveryMs) return;
    lastProgressMs_ = now;
    StatusLine::SetProgressText(
        checkProgressText(name, done_, std::max(total_, outcome_.count), now - startMs_, rechecked_, rechecks_) +
        path_.tail());
  }

  void finish(bool stopped) {
    CheckState& state = checkState();
    state.stopRequested.store(1);
    outcome_.stopped = stopped;
    path_.fill(outcome_);
    const std::string head = stopped ? checkStoppedText(done_, std::max(total_, outcome_.count))
                                     : finalHead() + formatInteger(outcome_.count) + countUnit();
    StatusLine::SetText(head + path_.tail());
    state.runActive.store(0);
  }

  CheckRows& rows_;
  VerdictPath path_;
  CheckMode mode_;
  libvlc_instance_t* engine_;
  std::uintptr_t surface_;
  const StopToken& stop_;
  const ProbeOpener& opener_;
  const int jobs_;
  const int perHost_;
  std::vector<Slot> slots_;
  std::deque<WorkItem> queue_;
  std::deque<WorkItem> held_;     // rows of paused hosts
  std::vector<WorkItem> retries_; // later looks, after every first one has started
  std::vector<PlanEntry> plan_;   // the first looks in the run's order
  std::size_t planNext_ = 0;      // the first of them not taken yet
  long long nextOrder_ = 0;
  std::map<std::string, std::uint64_t> pauses_;  // host: uptime its pause ends
  int recheckCount_ = 0;
  int rechecks_ = 0;   // later looks queued
  int rechecked_ = 0;  // later looks done
  std::function<HttpAnswer(const CheckRow&)> asker_;
  const bool realAsk_;
  std::atomic<bool> cancelAsks_{false};
  bool exhausted_ = false;
  long long lastId_ = 0;
  long long waitNow_ = 0;  // checkWaitMs as the settings say now
  std::uint64_t startMs_ = 0;
  int total_ = 0;
  int done_ = 0;  // rows with their verdict (or their text, when not probed)
  std::uint64_t lastProgressMs_ = 0;
  std::string lastName_;
  CheckRunOutcome outcome_;

  std::mutex mutex_;
  std::condition_variable runWake_;
  std::condition_variable releaseWake_;
  bool news_ = false;
  JobRunner* runner_ = nullptr;
  std::deque<Release> releases_;
  int releasers_ = 0;
  int idleReleasers_ = 0;
  bool releasersClosing_ = false;
  int asking_ = 0;
  Ipv6Reach ipv6_;     // asked once, as the run starts
  std::map<std::string, int> hosts_;
};

}  // namespace

TIVORA_GBK_TEXT(checkingText, "检测中...")
TIVORA_GBK_TEXT(p2pText, "P2P协议不支持")
TIVORA_GBK_TEXT(unsupportedText, "协议不支持")
TIVORA_GBK_TEXT(noIpv6Text, "无IPv6网络")
TIVORA_GBK_TEXT(validText, "有效")
TIVORA_GBK_TEXT(invalidText, "失效")
TIVORA_GBK_TEXT(timeoutText, "超时")
TIVORA_GBK_TEXT(refusedLaterText, "主机繁忙,稍后复检")

#undef TIVORA_GBK_TEXT

const std::string& checkStoreFailedText() { return storeFailedHead(); }

std::string unsavedVerdictsText(int count) { return formatInteger(count) + unsavedTail(); }

const std::string& checkHistoryFailedText() { return historyFailedHead(); }
const std::string& historyNotKeptText() { return historyNotKept(); }

std::string clockText(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  const auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  if (seconds < 3600) return std::to_string(seconds / 60) + ":" + two(seconds % 60);
  return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

std::string checkProgressText(const std::string& name, int done, int total, std::uint64_t elapsedMs,
                              int rechecked, int rechecks) {
  std::string text = progressHead() + name + progressCount() + formatInteger(done) + "/" + formatInteger(total);
  if (rechecks > 0) text += recheckHead() + formatInteger(rechecked) + "/" + formatInteger(rechecks);
  text += progressElapsed() + clockText(elapsedMs);
  if (done >= kRowsBeforeEstimate && total > done) {
    const std::uint64_t left = elapsedMs * static_cast<std::uint64_t>(total - done) / static_cast<std::uint64_t>(done);
    text += progressLeft() + clockText(left);
  }
  return text;
}

std::string checkStoppedText(int done, int total) {
  return stoppedHead() + formatInteger(done) + "/" + formatInteger(total) + countUnit();
}

std::optional<CheckRow> CheckRows::rowById(long long id) {
  std::optional<CheckRow> row = nextRow(id - 1, CheckMode::AllRows);
  if (row && row->id == id) return row;
  return std::nullopt;
}

int CheckRows::countRows(CheckMode mode) {
  int count = 0;
  for (std::optional<CheckRow> row = nextRow(0, mode); row; row = nextRow(row->id, mode)) ++count;
  return count;
}

std::vector<PlannedRow> CheckRows::planRows(CheckMode mode) {
  std::vector<PlannedRow> plan;
  for (std::optional<CheckRow> row = nextRow(0, mode); row; row = nextRow(row->id, mode)) {
    PlannedRow p;
    p.id = row->id;
    p.address = std::move(row->address);
    plan.push_back(std::move(p));
  }
  return plan;
}

bool checkModeCovers(CheckMode mode, const CheckRow& row) {
  switch (mode) {
    case CheckMode::AllRows: return true;
    case CheckMode::CheckedRows: return row.checked;
    case CheckMode::InvalidRows: return containsIgnoreCase(row.verdict, invalidText());
    case CheckMode::ValidRows: return containsIgnoreCase(row.verdict, validText());
  }
  return false;
}

bool beginCheckRun(CheckMode mode) {
  CheckState& state = checkState();
  int idle = 0;
  if (!state.runActive.compare_exchange_strong(idle, 1)) return false;
  state.currentRow.store(0);
  state.mode.store(static_cast<int>(mode));
  state.probeDone.store(1);
  state.stopRequested.store(0);
  return true;
}

std::string hostOfAddress(const std::string& address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  const std::size_t start = scheme + 3;
  std::string authority = address.substr(start, address.find_first_of("/?#", start) - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

CheckRunOutcome runCheck(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface,
                         JobRunner& runner, const StopToken& stop, const CheckRunLimits& limits,
                         const ProbeOpener& opener) {
  const int jobs = clampParallelChecks(currentSettings()->parallelChecks);
  CheckEngine run(rows, mode, engine, surface, stop, jobs, limits.perHost, opener, limits.askAnswer,
                  !limits.askAnswer && !opener);
  const CheckRunOutcome outcome = run.go(runner);
#ifdef __GLIBC__
  // libvlc's threads leave their freed memory in the allocator's arenas;
  // after a run of many probes that is tens of megabytes nobody uses.
  malloc_trim(0);
#endif
  return outcome;
}

}  // namespace tivora

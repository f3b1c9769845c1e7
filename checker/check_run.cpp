#include "checker/check_run.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "checker/probe.h"
#include "checker/probe_address.h"
#include "checker/probe_engine.h"
#include "checker/verdict_path.h"
#include "common/gbk.h"
#include "common/text_rules.h"
#include "common/uptime.h"
#include "settings/settings.h"
#include "uikit/bridge/status_line.h"

namespace tivora {

namespace {

constexpr std::uint64_t kStepMs = 500;
constexpr std::uint64_t kWatchdogSampleMs = 200;
constexpr std::uint64_t kSizePollMs = 1000;
// How often a waiting run looks at its probe's notifications and counters.
constexpr std::uint64_t kObserveMs = 50;

#define TIVORA_GBK_TEXT(fn, utf8)                    \
  const std::string& fn() {                          \
    static const std::string k = gbkFromUtf8(utf8);  \
    return k;                                        \
  }

TIVORA_GBK_TEXT(progressHead, "正在检测节目: ")
TIVORA_GBK_TEXT(progressCount, "       当前已检测:")
TIVORA_GBK_TEXT(finalHead, "节目源检测完毕！  共检测:")
TIVORA_GBK_TEXT(countUnit, "条")
TIVORA_GBK_TEXT(widthLabel, " 宽:")
TIVORA_GBK_TEXT(heightLabel, " 高:")
TIVORA_GBK_TEXT(storeFailedHead, "检测信息未能保存: ")
TIVORA_GBK_TEXT(unsavedTail, " 条检测结果未能保存")
TIVORA_GBK_TEXT(historyFailedHead, "检测历史未能保存: ")
TIVORA_GBK_TEXT(historyNotKept, "检测历史未完整保存")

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
                                 std::uintptr_t surface, bool oneDecoderThread) {
  if (opener) return opener(row.address, oneDecoderThread);
  return Probe::startProbe(engine, row.address, surface, oneDecoderThread, row.mediaOptions);
}

// What the run thread and the watchdog share about the row under test.
struct RunShared {
  explicit RunShared(CheckRows& r) : rows(r), path(r) {}
  CheckRows& rows;
  VerdictPath path;
  std::mutex mutex;
  std::condition_variable wake;
  // The probed row; verdicts only land while `active`.
  bool active = false;
  std::uint64_t pickMs = 0;
  RowVerdict row;
  std::shared_ptr<const Settings> settings;
  bool ending = false;
  bool watchdogEnded = false;
};

// Writes the probe's first verdict; later ones are dropped. The caller
// holds the lock, so grid and store get each verdict as one unit.
bool claimLocked(RunShared& s, const std::string& text, std::uint32_t colour) {
  if (!s.active || !s.path.claim(s.row, text, colour)) return false;
  checkState().probeDone.store(1);
  return true;
}

void watchdogLoop(RunShared& s, const StopToken& stop) {
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.ending && !stop.stopRequested()) {
    if (s.active && !s.row.written && s.settings) {
      const long long waited = static_cast<long long>(uptimeMs() - s.pickMs);
      if (waited > s.settings->checkWaitMs) claimLocked(s, timeoutText(), colourOf(s.settings->timeoutColor));
    }
    s.wake.wait_for(lock, std::chrono::milliseconds(kWatchdogSampleMs));
  }
  s.watchdogEnded = true;
  s.wake.notify_all();
}

// The size step's polling: the picture size is asked for every
// kSizePollMs, the probe muted meanwhile, while the query succeeds without
// a size and for at most `sizeWaitMs`. False when `stopped` ended it early
// (the sizes are then what the last query gave).
bool pollPictureSize(Probe& probe, long long sizeWaitMs, const std::function<bool()>& stopped,
                     const std::function<void(std::uint64_t ms)>& pause, unsigned* width, unsigned* height) {
  int status = probe.readProbeSize(width, height);
  const std::uint64_t t0 = uptimeMs();
  while (status == 0) {
    if (stopped()) return false;
    probe.muteProbe();
    if (*width > 0 || *height > 0) break;
    status = probe.readProbeSize(width, height);
    pause(kSizePollMs);
    if (static_cast<long long>(uptimeMs() - t0) > sizeWaitMs) break;
  }
  return true;
}

class Run {
 public:
  Run(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface, const StopToken& stop,
      const ProbeOpener& opener)
      : shared_(rows), mode_(mode), engine_(engine), surface_(surface), stop_(stop), opener_(opener) {}

  CheckRunOutcome go(JobRunner& runner) {
    CheckState& state = checkState();
    state.watchdogActive.store(1);
    const auto watchdog =
        runner.start("check watchdog", [this](const StopToken& token) { watchdogLoop(shared_, token); });
    if (!watchdog) {
      outcome_.refused = true;
      state.watchdogActive.store(0);
      finish();
      return outcome_;
    }
    for (;;) {
      if (stopAsked()) {
        outcome_.stopped = true;
        break;
      }
      if (!probe_ || verdictWritten()) {
        finishRow();
        if (stopAsked()) {
          outcome_.stopped = true;
          break;
        }
        if (!pickNext()) break;
      }
      waitStep();
    }
    {
      std::unique_lock<std::mutex> lock(shared_.mutex);
      shared_.active = false;
      shared_.ending = true;
      shared_.wake.notify_all();
      shared_.wake.wait(lock, [this] { return shared_.watchdogEnded; });
    }
    state.watchdogActive.store(0);
    finishRow();
    finish();
    return outcome_;
  }

 private:
  bool stopAsked() const { return stop_.stopRequested() || checkState().stopRequested.load() == 1; }

  bool verdictWritten() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return shared_.row.written;
  }

  // Picks the next covered row and starts its probe; false at the end.
  bool pickNext() {
    const std::optional<CheckRow> next = shared_.rows.nextRow(lastId_, mode_);
    if (!next) return false;
    row_ = *next;
    haveRow_ = true;
    lastId_ = row_.id;
    CheckState& state = checkState();
    state.currentRow.store(row_.position);
    state.probeDone.store(0);
    const std::shared_ptr<const Settings> settings = currentSettings();
    shared_.rows.showMark(row_.id, checkingText(), colourOf(settings->checkingColor));
    std::string unsavedTail;
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      unsavedTail = shared_.path.tail();
    }
    StatusLine::SetText(progressHead() + row_.name + progressCount() + formatInteger(outcome_.count) +
                        countUnit() + unsavedTail);
    ++outcome_.count;
    pickMs_ = uptimeMs();
    skipped_ = skipTextFor(row_.address);
    if (!skipped_.empty()) {
      // Never handed to libvlc, and nothing stored.
      shared_.rows.showMark(row_.id, skipped_, colourOf(settings->checkingColor));
      state.probeDone.store(1);
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.active = true;
      shared_.pickMs = pickMs_;
      shared_.row = VerdictPath::begin(row_);
      shared_.settings = settings;
    }
    probePlayer().probeActive.store(true);
    probe_ = openProbe(opener_, engine_, row_, surface_, false);
    if (!probe_) {
      // libvlc gave no player: the address cannot be played.
      probePlayer().probeActive.store(false);
      std::lock_guard<std::mutex> lock(shared_.mutex);
      claimLocked(shared_, invalidText(), colourOf(settings->invalidColor));
      return true;
    }
    state.probeStartMs.store(static_cast<long long>(probe_->startMs()));
    return true;
  }

  // Gives the probe its verdict once its notifications and counters tell.
  void judge() {
    if (!probe_) return;
    const ProbeObservation seen = probe_->observe();
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.row.written || !shared_.active) return;
    const Settings& settings = *shared_.settings;
    if (seen.playing && seen.decodedFrames > 0) {
      std::string text = validText();
      if (settings.checkDelay == 1) text += " " + formatInteger(seen.playingDelayMs) + "MS";
      claimLocked(shared_, text, colourOf(settings.validColor));
    } else if (seen.failed) {
      claimLocked(shared_, invalidText(), colourOf(settings.invalidColor));
    }
  }

  // One step of the loop: up to half a second, ended early once the row
  // has its verdict and half a second has passed since it was picked.
  void waitStep() {
    const std::uint64_t stepStart = uptimeMs();
    for (;;) {
      if (stopAsked()) return;
      judge();
      const std::uint64_t now = uptimeMs();
      const bool done = !probe_ || verdictWritten();
      if (done && now - pickMs_ >= kStepMs) return;
      if (now - stepStart >= kStepMs) return;
      std::unique_lock<std::mutex> lock(shared_.mutex);
      shared_.wake.wait_for(lock, std::chrono::milliseconds(kObserveMs));
    }
  }

  void pause(std::uint64_t ms) {
    const std::uint64_t until = uptimeMs() + ms;
    while (!stopAsked()) {
      const std::uint64_t now = uptimeMs();
      if (now >= until) return;
      std::unique_lock<std::mutex> lock(shared_.mutex);
      shared_.wake.wait_for(lock, std::chrono::milliseconds(std::min<std::uint64_t>(kObserveMs, until - now)));
    }
  }

  // Appends the picture size to a valid verdict while its probe plays.
  void sizeStep() {
    unsigned width = 0;
    unsigned height = 0;
    pollPictureSize(
        *probe_, shared_.settings->sizeWaitMs, [this] { return stopAsked(); },
        [this](std::uint64_t ms) { pause(ms); }, &width, &height);
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.path.extend(shared_.row, widthLabel() + formatInteger(width) + heightLabel() + formatInteger(height),
                        colourOf(shared_.settings->validColor));
  }

  // Size step when due, then the probe ended; the row is done.
  void finishRow() {
    if (!haveRow_) return;
    std::string verdict;
    if (probe_) {
      bool measure = false;
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        measure = shared_.row.written && shared_.settings->checkSize == 1 &&
                  shared_.row.text.rfind(validText(), 0) == 0 && !stopAsked();
      }
      if (measure) sizeStep();
      const ProbeMeasure measured = probe_->measure();
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.active = false;
        verdict = shared_.row.text;
        shared_.path.record(shared_.row, measured, shared_.settings->historyKeep);
      }
      probe_->endProbe();
      probe_.reset();
      probePlayer().probeActive.store(false);
    } else if (!skipped_.empty()) {
      verdict = skipped_;
    } else {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.active = false;
      verdict = shared_.row.text;
      if (shared_.settings) shared_.path.record(shared_.row, ProbeMeasure{}, shared_.settings->historyKeep);
    }
    haveRow_ = false;
    shared_.rows.rowFinished(row_, verdict);
  }

  void finish() {
    CheckState& state = checkState();
    state.stopRequested.store(1);
    std::string unsavedTail;
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.path.fill(outcome_);
      unsavedTail = shared_.path.tail();
    }
    StatusLine::SetText(finalHead() + formatInteger(outcome_.count) + countUnit() + unsavedTail);
    state.runActive.store(0);
  }

  RunShared shared_;
  CheckMode mode_;
  libvlc_instance_t* engine_;
  std::uintptr_t surface_;
  const StopToken& stop_;
  const ProbeOpener& opener_;
  std::unique_ptr<Probe> probe_;
  CheckRow row_;
  bool haveRow_ = false;
  std::string skipped_;  // the text of a row that is not probed
  long long lastId_ = 0;
  std::uint64_t pickMs_ = 0;
  CheckRunOutcome outcome_;
};


// A run that keeps up to `jobs` probes playing at once. Every probing job
// takes the next row in list order, plays it until its verdict, measures it
// when due and ends its probe; one lock serialises the rows, the host
// counts and every call into CheckRows.
class ParallelRun {
 public:
  ParallelRun(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface,
              const StopToken& stop, int jobs, int perHost, const ProbeOpener& opener)
      : rows_(rows), path_(rows), mode_(mode), engine_(engine), surface_(surface), stop_(stop), opener_(opener), jobs_(jobs),
        perHost_(std::max(1, perHost)) {}

  CheckRunOutcome go(JobRunner& runner) {
    CheckState& state = checkState();
    state.watchdogActive.store(1);
    for (int i = 1; i < jobs_; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++workers_;
      }
      const auto job = runner.start("check probe", [this](const StopToken& token) {
        work(token);
        std::lock_guard<std::mutex> lock(mutex_);
        --workers_;
        wake_.notify_all();
      });
      if (!job) {
        // Fewer jobs than asked for: the run goes on with those it has.
        std::lock_guard<std::mutex> lock(mutex_);
        --workers_;
        break;
      }
    }
    work(stop_);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return workers_ == 0; });
    }
    state.watchdogActive.store(0);
    state.stopRequested.store(1);
    std::string unsavedTail;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      path_.fill(outcome_);
      unsavedTail = path_.tail();
    }
    StatusLine::SetText(finalHead() + formatInteger(outcome_.count) + countUnit() + unsavedTail);
    state.runActive.store(0);
    return outcome_;
  }

 private:
  struct Pick {
    CheckRow row;
    std::string host;  // empty: counted against no host
    std::string skipped;  // the text of a row that is not probed
    std::shared_ptr<const Settings> settings;
    std::uint64_t pickMs = 0;
  };

  bool stopAsked(const StopToken& own) const {
    return own.stopRequested() || stop_.stopRequested() || checkState().stopRequested.load() == 1;
  }

  void work(const StopToken& own) {
    while (std::optional<Pick> pick = take(own)) probeRow(*pick, own);
  }

  // The next row in list order, once its host has a free place; nothing
  // at the end of the rows or on a stop.
  std::optional<Pick> take(const StopToken& own) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopAsked(own)) {
        outcome_.stopped = true;
        return std::nullopt;
      }
      if (!pending_) {
        if (exhausted_) return std::nullopt;
        pending_ = rows_.nextRow(lastId_, mode_);
        if (!pending_) {
          exhausted_ = true;
          return std::nullopt;
        }
        lastId_ = pending_->id;
      }
      Pick pick;
      pick.skipped = skipTextFor(pending_->address);
      if (pick.skipped.empty()) pick.host = hostOfAddress(pending_->address);
      if (pick.host.empty() || hosts_[pick.host] < perHost_) {
        if (!pick.host.empty()) ++hosts_[pick.host];
        pick.row = std::move(*pending_);
        pending_.reset();
        pick.settings = currentSettings();
        checkState().currentRow.store(pick.row.position);
        rows_.showMark(pick.row.id, checkingText(), colourOf(pick.settings->checkingColor));
        StatusLine::SetText(progressHead() + pick.row.name + progressCount() + formatInteger(outcome_.count) +
                            countUnit() + path_.tail());
        ++outcome_.count;
        pick.pickMs = uptimeMs();
        return pick;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(kObserveMs));
    }
  }

  // One row from its probe's start to its end.
  void probeRow(const Pick& pick, const StopToken& own) {
    const Settings& settings = *pick.settings;
    if (!pick.skipped.empty()) {
      // Never handed to libvlc, and nothing stored.
      std::lock_guard<std::mutex> lock(mutex_);
      rows_.showMark(pick.row.id, pick.skipped, colourOf(settings.checkingColor));
      rows_.rowFinished(pick.row, pick.skipped);
      return;
    }
    RowVerdict verdict = VerdictPath::begin(pick.row);
    const auto claim = [&](const std::string& text, long long colour) {
      std::lock_guard<std::mutex> lock(mutex_);
      path_.claim(verdict, text, colourOf(colour));
    };
    ProbeMeasure measured;
    probePlayer().probesPlaying.fetch_add(1);
    std::unique_ptr<Probe> probe = openProbe(opener_, engine_, pick.row, surface_, true);
    if (!probe) {
      claim(invalidText(), settings.invalidColor);  // libvlc gave no player: it cannot be played
    } else {
      checkState().probeStartMs.store(static_cast<long long>(probe->startMs()));
      while (!stopAsked(own)) {
        const ProbeObservation seen = probe->observe();
        if (seen.playing && seen.decodedFrames > 0) {
          std::string text = validText();
          if (settings.checkDelay == 1) text += " " + formatInteger(seen.playingDelayMs) + "MS";
          claim(text, settings.validColor);
          break;
        }
        if (seen.failed) {
          claim(invalidText(), settings.invalidColor);
          break;
        }
        if (static_cast<long long>(uptimeMs() - pick.pickMs) > settings.checkWaitMs) {
          claim(timeoutText(), settings.timeoutColor);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kObserveMs));
      }
      if (settings.checkSize == 1 && verdict.text.rfind(validText(), 0) == 0 && !stopAsked(own)) {
        const std::string suffix = measure(*probe, settings, own);
        std::lock_guard<std::mutex> lock(mutex_);
        path_.extend(verdict, suffix, colourOf(settings.validColor));
      }
      measured = probe->measure();
      // Outside the lock: releasing a player may wait for its network reads.
      probe->endProbe();
      probe.reset();
    }
    probePlayer().probesPlaying.fetch_sub(1);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pick.host.empty()) --hosts_[pick.host];
    path_.record(verdict, measured, settings.historyKeep);
    rows_.rowFinished(pick.row, verdict.text);
    wake_.notify_all();
  }

  // The size step of one probe: its suffix, or nothing when a stop came.
  std::string measure(Probe& probe, const Settings& settings, const StopToken& own) {
    unsigned width = 0;
    unsigned height = 0;
    const auto stopped = [&] { return stopAsked(own); };
    const auto pause = [&](std::uint64_t ms) {
      for (const std::uint64_t until = uptimeMs() + ms; uptimeMs() < until && !stopped();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kObserveMs));
      }
    };
    if (!pollPictureSize(probe, settings.sizeWaitMs, stopped, pause, &width, &height)) return {};
    return widthLabel() + formatInteger(width) + heightLabel() + formatInteger(height);
  }

  CheckRows& rows_;
  VerdictPath path_;
  CheckMode mode_;
  libvlc_instance_t* engine_;
  std::uintptr_t surface_;
  const StopToken& stop_;
  const ProbeOpener& opener_;
  int jobs_;
  int perHost_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<CheckRow> pending_;
  bool exhausted_ = false;
  long long lastId_ = 0;
  std::map<std::string, int> hosts_;
  int workers_ = 0;
  CheckRunOutcome outcome_;
};

}  // namespace

TIVORA_GBK_TEXT(checkingText, "检测中...")
TIVORA_GBK_TEXT(p2pText, "P2P协议不支持")
TIVORA_GBK_TEXT(unsupportedText, "协议不支持")
TIVORA_GBK_TEXT(validText, "有效")
TIVORA_GBK_TEXT(invalidText, "失效")
TIVORA_GBK_TEXT(timeoutText, "超时")

#undef TIVORA_GBK_TEXT

const std::string& checkStoreFailedText() { return storeFailedHead(); }

std::string unsavedVerdictsText(int count) { return formatInteger(count) + unsavedTail(); }

const std::string& checkHistoryFailedText() { return historyFailedHead(); }
const std::string& historyNotKeptText() { return historyNotKept(); }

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
  CheckRunOutcome outcome;
  if (jobs > 1) {
    ParallelRun run(rows, mode, engine, surface, stop, jobs, limits.perHost, opener);
    outcome = run.go(runner);
  } else {
    Run run(rows, mode, engine, surface, stop, opener);
    outcome = run.go(runner);
  }
#ifdef __GLIBC__
  // libvlc's threads leave their freed memory in the allocator's arenas;
  // after a run of many probes that is tens of megabytes nobody uses.
  malloc_trim(0);
#endif
  return outcome;
}

}  // namespace tivora

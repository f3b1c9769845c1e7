#include "checker/check_run.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "checker/probe.h"
#include "checker/probe_engine.h"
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

std::uint32_t colourOf(long long value) { return static_cast<std::uint32_t>(value); }

// What the run thread and the watchdog share about the row under test.
struct RunShared {
  explicit RunShared(CheckRows& r) : rows(r) {}
  CheckRows& rows;
  std::mutex mutex;
  std::condition_variable wake;
  // The probed row; verdicts only land while `active`.
  bool active = false;
  long long id = 0;
  std::uint64_t pickMs = 0;
  bool written = false;
  std::string verdict;
  std::shared_ptr<const Settings> settings;
  bool ending = false;
  bool watchdogEnded = false;
};

// Writes the probe's first verdict; later ones are dropped. The caller
// holds the lock, so grid and store get each verdict as one unit.
bool claimLocked(RunShared& s, const std::string& text, std::uint32_t colour) {
  if (!s.active || s.written) return false;
  s.written = true;
  s.verdict = text;
  s.rows.writeVerdict(s.id, text, colour);
  checkState().probeDone.store(1);
  return true;
}

void watchdogLoop(RunShared& s, const StopToken& stop) {
  std::unique_lock<std::mutex> lock(s.mutex);
  while (!s.ending && !stop.stopRequested()) {
    if (s.active && !s.written && s.settings) {
      const long long waited = static_cast<long long>(uptimeMs() - s.pickMs);
      if (waited > s.settings->checkWaitMs) claimLocked(s, timeoutText(), colourOf(s.settings->timeoutColor));
    }
    s.wake.wait_for(lock, std::chrono::milliseconds(kWatchdogSampleMs));
  }
  s.watchdogEnded = true;
  s.wake.notify_all();
}

class Run {
 public:
  Run(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface, const StopToken& stop)
      : shared_(rows), mode_(mode), engine_(engine), surface_(surface), stop_(stop) {}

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
    return shared_.written;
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
    StatusLine::SetText(progressHead() + row_.name + progressCount() + formatInteger(outcome_.count) +
                        countUnit());
    ++outcome_.count;
    pickMs_ = uptimeMs();
    if (containsIgnoreCase(row_.address, "p2p://")) {
      // Never handed to libvlc, and nothing stored.
      shared_.rows.showMark(row_.id, p2pText(), colourOf(settings->checkingColor));
      state.probeDone.store(1);
      p2p_ = true;
      return true;
    }
    p2p_ = false;
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.active = true;
      shared_.id = row_.id;
      shared_.pickMs = pickMs_;
      shared_.written = false;
      shared_.verdict.clear();
      shared_.settings = settings;
    }
    probePlayer().probeActive.store(true);
    probe_ = Probe::startProbe(engine_, row_.address, surface_);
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
    if (shared_.written || !shared_.active) return;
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
    int status = probe_->readProbeSize(&width, &height);
    const std::uint64_t t0 = uptimeMs();
    const long long sizeWaitMs = shared_.settings->sizeWaitMs;
    while (status == 0) {
      if (stopAsked()) break;
      probe_->muteProbe();
      if (width > 0 || height > 0) break;
      status = probe_->readProbeSize(&width, &height);
      pause(kSizePollMs);
      if (static_cast<long long>(uptimeMs() - t0) > sizeWaitMs) break;
    }
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (!shared_.written || shared_.verdict.rfind(validText(), 0) != 0) return;
    shared_.verdict += widthLabel() + formatInteger(width) + heightLabel() + formatInteger(height);
    shared_.rows.writeVerdict(shared_.id, shared_.verdict, colourOf(shared_.settings->validColor));
  }

  // Size step when due, then the probe ended; the row is done.
  void finishRow() {
    if (!haveRow_) return;
    std::string verdict;
    if (probe_) {
      bool measure = false;
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        measure = shared_.written && shared_.settings->checkSize == 1 &&
                  shared_.verdict.rfind(validText(), 0) == 0 && !stopAsked();
      }
      if (measure) sizeStep();
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.active = false;
        verdict = shared_.verdict;
      }
      probe_->endProbe();
      probe_.reset();
      probePlayer().probeActive.store(false);
    } else if (p2p_) {
      verdict = p2pText();
    } else {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.active = false;
      verdict = shared_.verdict;
    }
    haveRow_ = false;
    shared_.rows.rowFinished(row_, verdict);
  }

  void finish() {
    CheckState& state = checkState();
    state.stopRequested.store(1);
    StatusLine::SetText(finalHead() + formatInteger(outcome_.count) + countUnit());
    state.runActive.store(0);
  }

  RunShared shared_;
  CheckMode mode_;
  libvlc_instance_t* engine_;
  std::uintptr_t surface_;
  const StopToken& stop_;
  std::unique_ptr<Probe> probe_;
  CheckRow row_;
  bool haveRow_ = false;
  bool p2p_ = false;
  long long lastId_ = 0;
  std::uint64_t pickMs_ = 0;
  CheckRunOutcome outcome_;
};

}  // namespace

TIVORA_GBK_TEXT(checkingText, "检测中...")
TIVORA_GBK_TEXT(p2pText, "P2P协议不支持")
TIVORA_GBK_TEXT(validText, "有效")
TIVORA_GBK_TEXT(invalidText, "失效")
TIVORA_GBK_TEXT(timeoutText, "超时")

#undef TIVORA_GBK_TEXT

const std::string& checkStoreFailedText() { return storeFailedHead(); }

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

CheckRunOutcome runCheck(CheckRows& rows, CheckMode mode, libvlc_instance_t* engine, std::uintptr_t surface,
                         JobRunner& runner, const StopToken& stop) {
  Run run(rows, mode, engine, surface, stop);
  return run.go(runner);
}

}  // namespace tivora

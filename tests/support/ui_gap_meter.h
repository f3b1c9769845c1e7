// How long the UI thread goes without serving its events: a timer that
// should fire every few milliseconds notes the longest pause between its
// shots, and input waits at most that long. Header only, for Qt programs.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace tivora::testsupport {

class UiGapMeter {
 public:
  explicit UiGapMeter(int intervalMs) {
    clock_.start();
    last_ = clock_.elapsed();
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    tick_.start(intervalMs);
  }
  UiGapMeter(const UiGapMeter&) = delete;
  UiGapMeter& operator=(const UiGapMeter&) = delete;

  // Measures afresh from now.
  void restart() {
    longest_ = 0;
    last_ = clock_.elapsed();
  }
  void stop() { tick_.stop(); }
  qint64 longest() const { return longest_; }

 private:
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0, longest_ = 0;
};

}  // namespace tivora::testsupport

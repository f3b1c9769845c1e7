// The checker's shared flags.
//
// Plain integers shared by the UI thread and the check run's threads; each
// field has one writer except the two hand-off flags, so relaxed atomics are
// enough for what the readers need (the last value written).
#pragma once

#include <atomic>

namespace tivora {

enum class CheckMode { AllRows = 0, CheckedRows = 1, InvalidRows = 2, ValidRows = 3 };

struct CheckState {
  std::atomic<int> mode{0};
  std::atomic<int> stopRequested{0};
  std::atomic<int> currentRow{0};
  std::atomic<int> probeDone{0};
  std::atomic<long long> probeStartMs{0};
  std::atomic<int> watchdogActive{0};
  // 1 from the start of a run until its probe has ended and its final text
  // is shown; a new run cannot start before.
  std::atomic<int> runActive{0};
};

// The process-wide record, zero-filled at start-up; the application object
// owns it and binds it here.
CheckState& checkState();
void bindCheckState(CheckState* state);

// Idle when no run is active (stopRequested is 1, and the last run has
// finished) and no probe exists.
bool isCheckRunIdle();

}  // namespace tivora

/*
 * Reaches the shared flag record through a process slot and judges idleness from it.
 */
#include "checker/check_state.h"

#include "checker/probe_engine.h"
#include "common/process_slot.h"

namespace tivora {

CheckState& checkState() { return processSlot<CheckState>().get(); }
void bindCheckState(CheckState* state) { processSlot<CheckState>().bind(state); }

// A zero-filled record is not idle: stopRequested must be 1.
bool isCheckRunIdle() {
  const CheckState& s = checkState();
  return s.stopRequested.load() == 1 && s.runActive.load() == 0 && !hasProbe();
}

}  // namespace tivora

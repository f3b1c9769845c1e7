#include "checker/check_state.h"

#include "checker/probe_engine.h"
#include "common/process_slot.h"

namespace tivora {

namespace {
ProcessSlot<CheckState>& stateSlot() {
  static ProcessSlot<CheckState> slot;
  return slot;
}
}  // namespace

CheckState& checkState() { return stateSlot().get(); }
void bindCheckState(CheckState* state) { stateSlot().bind(state); }

bool isCheckRunIdle() {
  const CheckState& s = checkState();
  return s.stopRequested.load() == 1 && s.runActive.load() == 0 && !hasProbe();
}

}  // namespace tivora

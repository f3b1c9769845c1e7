#include "checker/check_state.h"

#include "checker/probe_engine.h"

namespace tivora {

CheckState& checkState() {
  static CheckState s;
  return s;
}

bool isCheckRunIdle() { return checkState().stopRequested.load() == 1 && !hasProbe(); }

}  // namespace tivora

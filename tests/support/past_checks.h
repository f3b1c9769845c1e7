// Check history for a test's sources, as earlier runs would have left it.
#pragma once

#include <string>
#include <vector>

#include "store/sidecar/check_history.h"
#include "store/sidecar/check_history_log.h"
#include "store/sidecar/sidecar_repository.h"

namespace tivora::testsupport {

struct PastCheck {
  long long id;
  std::string address;
  CheckOutcome outcome;
};

// Each source checked once at each of `atMs` with its outcome; false at the
// first check the sidecar refused.
inline bool appendPastChecks(CheckHistoryLog& log, const std::vector<PastCheck>& checks,
                             const std::vector<long long>& atMs = {1000, 2000}) {
  for (const PastCheck& c : checks) {
    for (long long at : atMs) {
      CheckRecord r;
      r.id = c.id;
      r.addressKey = addressKey(c.address);
      r.atMs = at;
      r.outcome = c.outcome;
      if (!log.append(r, 30)) return false;
    }
  }
  return true;
}

// One source checked with each of `outcomes` in turn, a millisecond apart
// from 1000; false at the first check the sidecar refused.
inline bool appendCheckRun(CheckHistoryLog& log, long long id, const std::string& address,
                           const std::vector<CheckOutcome>& outcomes) {
  long long at = 1000;
  for (CheckOutcome o : outcomes) {
    CheckRecord r;
    r.id = id;
    r.addressKey = addressKey(address);
    r.atMs = at++;
    r.outcome = o;
    if (!log.append(r, 30)) return false;
  }
  return true;
}

}  // namespace tivora::testsupport

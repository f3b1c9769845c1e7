/*
 * Turns one record's loaded check history, at most a window's worth, into captioned GBK text, one
 * line per check.
 */
#include "listview/stability_tooltip.h"

#include <vector>

#include "common/gbk.h"
#include "store/sidecar/check_history.h"
#include "store/sidecar/sidecar_repository.h"
#include "store/sidecar/sidecar_upkeep.h"
#include "store/source_store.h"

namespace tivora {

std::string stabilityToolTip(long long id, const std::string& address) {
  std::vector<CheckRecord> records;
  if (!sidecarLoadHistoryOf(SourceStore(), id, address, kStabilityWindow, &records)) return {};
  std::string text;
  // Walks backwards to put the newest check on top, which relies on the load filling records
  // oldest first.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!text.empty()) text += "\n";
    text += historyLine(*it);
  }
  // Without this, a record with no checks would show the bare caption.
  if (text.empty()) return {};
  return gbkFromUtf8("最近的检测：\n") + text;
}

}  // namespace tivora

/*
 * Passes status texts to one process-wide sink under a mutex, so attach() returns only after any
 * sink call already running has ended.
 */
#include "uikit/bridge/status_line.h"

#include <mutex>

namespace tivora {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
StatusLine::Sink& sinkSlot() {
  static StatusLine::Sink s;
  return s;
}
}  // namespace

void StatusLine::SetText(std::string_view gbkText) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) sinkSlot()(std::string(gbkText));
}

void StatusLine::attach(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

}  // namespace tivora

/*
 * Passes each text to one process-wide sink while holding the lock on the caller's thread;
 * attaching takes the same lock, so once it returns the previous sink is no longer running.
 */
#include "uikit/bridge/status_line.h"

#include <mutex>

namespace tivora {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
StatusLine::FadingSink& sinkSlot() {
  static StatusLine::FadingSink s;
  return s;
}
}  // namespace

void StatusLine::SetText(std::string_view gbkText) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) sinkSlot()(std::string(gbkText), true);
}

void StatusLine::SetProgressText(std::string_view gbkText) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) sinkSlot()(std::string(gbkText), false);
}

void StatusLine::attach(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  // An empty sink must be stored as empty: wrapped in the lambda it would pass the test in SetText
  // and throw when called.
  if (sink) {
    sinkSlot() = [plain = std::move(sink)](const std::string& text, bool) { plain(text); };
  } else {
    sinkSlot() = {};
  }
}

void StatusLine::attachFading(FadingSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

}  // namespace tivora

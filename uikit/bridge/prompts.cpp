/*
 * Routes prompts to one process-wide set of handlers. Each prompt copies the set under a mutex and
 * calls the copy after unlocking, so a handler may itself prompt or install others without
 * deadlock.
 */
#include "uikit/bridge/prompts.h"

#include <mutex>

namespace tivora {

namespace {
std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}
PromptHandlers& handlerSlot() {
  static PromptHandlers h;
  return h;
}
// A copy, so a handler that runs for long (a modal box) holds no lock.
PromptHandlers currentHandlers() {
  std::lock_guard<std::mutex> lock(handlerMutex());
  return handlerSlot();
}
}  // namespace

PromptHandlers installPromptHandlers(PromptHandlers handlers) {
  std::lock_guard<std::mutex> lock(handlerMutex());
  // The swap happens under one lock, so no prompt sees a half-replaced set.
  PromptHandlers previous = std::move(handlerSlot());
  handlerSlot() = std::move(handlers);
  return previous;
}

void showMessage(std::string_view gbkText) {
  PromptHandlers h = currentHandlers();
  // Calling an empty std::function would throw, hence the test.
  if (h.message) h.message(std::string(gbkText), MessageButtons::Ok);
}

bool askOkCancel(std::string_view gbkText) {
  PromptHandlers h = currentHandlers();
  return h.message ? h.message(std::string(gbkText), MessageButtons::OkCancel) : false;
}

std::optional<std::string> askText(const TextInputRequest& request) {
  PromptHandlers h = currentHandlers();
  if (!h.textInput) return std::nullopt;
  return h.textInput(request);
}

}  // namespace tivora

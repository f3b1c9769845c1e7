/*
 * Holds one process-wide poster behind a mutex and the UI thread's id in an atomic. Posting copies
 * the poster under the lock and calls it after release.
 */
#include "common/ui_dispatch.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace tivora {

namespace {
std::mutex& posterMutex() {
  static std::mutex m;
  return m;
}
UiPoster& poster() {
  static UiPoster p;
  return p;
}
std::atomic<std::thread::id> gUiThread{};
}  // namespace

UiPoster installUiPoster(UiPoster next) {
  std::lock_guard<std::mutex> lock(posterMutex());
  UiPoster previous = std::move(poster());
  poster() = std::move(next);
  return previous;
}

void postToUi(std::function<void()> task) {
  UiPoster p;
  {
    // The lock ends before anything is called, so a poster or task may itself post or install a
    // poster without deadlocking on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(posterMutex());
    p = poster();
  }
  if (p) {
    p(std::move(task));
  } else {
    task();
  }
}

bool uiPosterInstalled() {
  std::lock_guard<std::mutex> lock(posterMutex());
  return static_cast<bool>(poster());
}

void markUiThread() { gUiThread.store(std::this_thread::get_id()); }
// Before markUiThread the stored id is the default one, which matches no running thread.
bool onUiThread() { return gUiThread.load() == std::this_thread::get_id(); }

}  // namespace tivora

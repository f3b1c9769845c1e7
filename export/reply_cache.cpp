#include "export/reply_cache.h"

#include <algorithm>

namespace tivora {

BuiltReply ReplyCache::get(int variant, const StoreStateProbe& probe, const std::function<BuiltReply()>& build) {
  Slot& slot = slots_[variant];
  // Taken before any reading this request may start, so a write after it
  // shows as a change next time.
  const StoreState arrived = probe();
  std::unique_lock<std::mutex> lock(slot.mutex);
  // The first build that begins from here on reads what this request must see.
  std::uint64_t needed = slot.started + 1;
  for (;;) {
    if (arrived.usable() && arrived.key == slot.keptKey) return slot.kept;
    // The newest build under way began on a store no different from this one.
    if (arrived.usable() && arrived.key == slot.newestKey) needed = std::min(needed, slot.newest);
    if (slot.finished >= needed) return slot.last;
    if (slot.started < needed && slot.running < kBuildsAtOnce) break;
    slot.done.wait(lock);
  }
  ++slot.running;
  const std::uint64_t number = ++slot.started;
  if (arrived.usable()) {
    slot.newest = number;
    slot.newestKey = arrived.key;
  }
  lock.unlock();
  slot.done.notify_all();

  BuiltReply reply = build();

  lock.lock();
  --slot.running;
  if (slot.newest == number) slot.newestKey.clear();
  // Two builds may end out of order: the later one's answer stands.
  if (number > slot.finished) {
    slot.finished = number;
    slot.last = reply;
    if (reply.status && arrived.usable()) {
      slot.keptKey = arrived.key;
      slot.kept = reply;
    } else {
      slot.keptKey.clear();
      slot.kept = {};
    }
  }
  lock.unlock();
  slot.done.notify_all();
  return reply;
}

void ReplyCache::clear() {
  for (Slot& slot : slots_) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.keptKey.clear();
    slot.kept = {};
    slot.last = {};
  }
}

}  // namespace tivora

#include "export/reply_cache.h"

#include <algorithm>

namespace tivora {

BuiltReply ReplyCache::get(int variant, const StoreStateProbe& probe, const std::function<BuiltReply()>& build) {
  Slot& slot = slots_[variant];
  const StoreState arrived = probe();
  std::unique_lock<std::mutex> lock(slot.mutex);
  const auto keptFits = [&] { return arrived.usable() && !slot.keptKey.empty() && arrived.key == slot.keptKey; };
  // The first build that begins from here on reads what this request must see.
  std::uint64_t needed = slot.started + 1;
  for (;;) {
    if (keptFits()) return slot.kept;
    if (slot.finished >= needed) return slot.last;
    if (!slot.building) break;
    // The build under way began on a store no different from this one.
    if (arrived.usable() && arrived.key == slot.buildingKey) needed = std::min(needed, slot.started);
    slot.done.wait(lock);
  }
  slot.building = true;
  const std::uint64_t number = ++slot.started;
  lock.unlock();

  // Taken before the reading, so a write during it shows as a change next time.
  const StoreState before = probe();
  if (before.usable()) {
    lock.lock();
    slot.buildingKey = before.key;
    lock.unlock();
    slot.done.notify_all();
  }
  BuiltReply reply = build();

  lock.lock();
  slot.building = false;
  slot.buildingKey.clear();
  slot.finished = number;
  slot.last = reply;
  if (reply.status && before.usable()) {
    slot.keptKey = before.key;
    slot.kept = reply;
  } else {
    slot.keptKey.clear();
    slot.kept = {};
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

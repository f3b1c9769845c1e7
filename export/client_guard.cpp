/*
 * Shuts down connections that are slow to send a request header or that are too many waiting at
 * once. The server reports each connection's stages into a map, and a sweep thread sleeps until
 * the nearest deadline and cuts what is overdue. One mutex guards the map, limits and stop flag,
 * and wake_ tells the sweep of a new deadline or a stop.
 */
#include "export/client_guard.h"

#include <sys/socket.h>

#include <optional>

namespace tivora {

ClientGuard::~ClientGuard() { stop(); }

void ClientGuard::start(const Limits& limits) {
  // The old thread must be joined first: assigning to a joinable std::thread ends the program.
  stop();
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
  stopping_ = false;
  cuts_ = 0;
  sweeper_ = std::thread([this] { sweep(); });
}

void ClientGuard::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which the sweep needs to wake up and leave its loop.
  if (sweeper_.joinable()) sweeper_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.clear();
}

void ClientGuard::opened(const void* connection, int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  Entry& entry = connections_[connection];
  // The same pointer can return for a new connection, so nothing of an old entry may stay.
  entry = Entry();
  entry.fd = fd;
  entry.since = now;
  // The waiting ones beyond their share: the longest-waiting goes, never
  // the newcomer.
  std::size_t waiting = 0;
  Entry* oldest = nullptr;
  for (auto& [key, other] : connections_) {
    if (!other.waiting) continue;
    ++waiting;
    if (key != connection && (oldest == nullptr || other.since < oldest->since)) oldest = &other;
  }
  // With a limit of 48, the 49th waiting connection causes one cut, which brings the count back to
  // 48.
  if (waiting > limits_.waitingLimit && oldest != nullptr) cut(*oldest);
  wake_.notify_all();
}

void ClientGuard::headerComplete(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = connections_.find(connection);
  // No wake-up is needed: the sweep wakes at the old deadline, skips this entry and works out the
  // next one.
  if (it != connections_.end()) it->second.waiting = false;
}

void ClientGuard::answered(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = connections_.find(connection);
  // A cut connection must not wait again, or it would be cut and counted twice.
  if (it == connections_.end() || it->second.cut) return;
  it->second.waiting = true;
  it->second.since = Clock::now();
  wake_.notify_all();
}

void ClientGuard::closed(const void* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(connection);
}

std::size_t ClientGuard::cutCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cuts_;
}

void ClientGuard::cut(Entry& entry) {
  // The socket stays open until the server closes it (after closed()), so
  // the descriptor cannot belong to anyone else here.
  ::shutdown(entry.fd, SHUT_RDWR);
  entry.cut = true;
  entry.waiting = false;
  ++cuts_;
}

void ClientGuard::sweep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto& [key, entry] : connections_) {
      if (!entry.waiting) continue;
      const Clock::time_point due = entry.since + limits_.headerDeadline;
      if (due <= now) {
        cut(entry);
      } else if (!next || due < *next) {
        next = due;
      }
    }
    if (next) {
      // The wait gives up the mutex, so reports get in; an early wake-up only costs another pass.
      wake_.wait_until(lock, *next);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace tivora

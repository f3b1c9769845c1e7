// Keeps slow clients from holding the served list's connections.
//
// A connection is watched from the moment it opens until its request's
// header is complete, and again after each answer until the next header
// is. One that takes longer than the header deadline is cut, however
// steadily it sends (the idle timeout alone restarts with every byte).
// Connections waiting for their header may hold at most `waitingLimit`
// slots: beyond that the one that has waited longest is cut, so that the
// rest of the server's slots stay free for new clients. Cutting shuts the
// socket down; libmicrohttpd then sees the end and closes the connection
// itself, on its own thread.
//
// The limit per client address is libmicrohttpd's own; this does the two
// things it has no option for.
//
// Thread-safe: the server's threads report, a sweep thread of its own
// cuts at the deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace tivora {

class ClientGuard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t waitingLimit = 48;                      // connections waiting for their header at once
    std::chrono::milliseconds headerDeadline{10000};    // to send a request's whole header
  };

  ClientGuard() = default;
  ~ClientGuard();  // stops
  ClientGuard(const ClientGuard&) = delete;
  ClientGuard& operator=(const ClientGuard&) = delete;

  // Starts the sweep with these limits (stopping an earlier one first).
  void start(const Limits& limits);
  // Stops the sweep and waits for it; forgets every connection.
  void stop();

  // A connection opened on socket `fd` and waits for its header.
  void opened(const void* connection, int fd);
  // Its request's header is complete: no deadline while it is answered.
  void headerComplete(const void* connection);
  // Its answer is done: it waits for the next request's header.
  void answered(const void* connection);
  // It is closed (its socket is still open during this call).
  void closed(const void* connection);

  // How many connections were cut, for the tests.
  std::size_t cutCount() const;

 private:
  struct Entry {
    int fd = -1;
    Clock::time_point since;  // when it began waiting for a header
    bool waiting = true;
    bool cut = false;
  };
  void cut(Entry& entry);  // with mutex_ held
  void sweep();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Limits limits_;
  bool stopping_ = false;
  std::size_t cuts_ = 0;
  std::unordered_map<const void*, Entry> connections_;
  std::thread sweeper_;
};

}  // namespace tivora

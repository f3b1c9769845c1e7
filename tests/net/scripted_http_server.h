// A small HTTP server on 127.0.0.1 for the fetch tests: each path answers
// through a handler that writes the raw response itself (so a test can
// redirect, stall, send gzip or an endless body). Stops with the object.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tivora::nettest {

// Writes all of `bytes`; false when the peer went away.
bool sendAll(int socket, std::string_view bytes);

class ScriptedHttpServer {
 public:
  // Writes the answer on `socket`; `stopping` turns true when the server ends.
  using Handler = std::function<void(int socket, const std::atomic<bool>& stopping)>;

  ScriptedHttpServer();
  ~ScriptedHttpServer();
  void on(const std::string& path, Handler handler);
  // A whole answer with Content-Length and the extra header lines given.
  void reply(const std::string& path, int status, std::string body, std::string headers = {});
  std::string url(const std::string& path) const;
  int port() const { return port_; }

 private:
  void acceptLoop();
  void answer(int socket);
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// gzip bytes of `plain` (zlib).
std::string gzipped(std::string_view plain);

}  // namespace tivora::nettest

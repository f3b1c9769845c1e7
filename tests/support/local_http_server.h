// A small HTTP server on 127.0.0.1 the test starts and stops: each path
// answers through a handler that writes the raw response itself (so a test
// can redirect, stall or send an endless body), or with a whole reply, given
// at once or paced like a live source. 404 for the rest; 400 at once for
// what is no HTTP request (a TLS greeting). Stops with the object.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace tivora::testsupport {

struct HttpReply {
  int status = 200;
  std::string contentType;  // no Content-Type line when empty
  std::string body;
  long long bytesPerSecond = 0;  // 0: all at once; else the body paced at this rate
  std::string headers = {};      // extra header lines, each ending in \r\n
};

class LocalHttpServer {
 public:
  // Writes the answer on `socket`; `stopping` turns true when the server ends.
  using Handler = std::function<void(int socket, const std::atomic<bool>& stopping)>;

  LocalHttpServer();
  ~LocalHttpServer();
  void on(const std::string& path, Handler handler);
  // The same with the request's head (request line and headers) at hand.
  using RequestHandler = std::function<void(int socket, const std::string& request, const std::atomic<bool>& stopping)>;
  void onRequest(const std::string& path, RequestHandler handler);
  void serve(const std::string& path, HttpReply reply);
  // A whole answer at once with the extra header lines given.
  void reply(const std::string& path, int status, std::string body, std::string headers = {});
  std::string url(const std::string& path) const;
  int port() const { return listener_.port(); }

 private:
  void acceptLoop();
  void answer(int socket);
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, RequestHandler> requestHandlers_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The handler that writes `reply`: head and body with Content-Length, the
// body at its pace.
LocalHttpServer::Handler replyHandler(HttpReply reply);

// Whether the request's head has the header `name` (letter case ignored)
// with exactly `value`.
bool requestHasHeader(const std::string& request, const std::string& name, const std::string& value);

// The handler that writes `reply` when the request has the header `name`
// with `value`, and 403 Forbidden otherwise: a source that plays only for
// the right User-Agent or Referer.
LocalHttpServer::RequestHandler headerGate(const std::string& name, const std::string& value, HttpReply reply);

}  // namespace tivora::testsupport

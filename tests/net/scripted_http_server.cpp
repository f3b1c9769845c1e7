/*
 * Runs a loopback HTTP server whose answers are set per path. The constructor takes a free port
 * and starts an acceptor thread, which hands each connection to a worker thread of its own. The
 * worker reads the request head, looks up the handler for the exact target and lets it write to
 * the socket, or answers 404. One mutex guards the handlers and open sockets, but handlers run
 * outside it, so a stalled one does not block the rest.
 */
#include "tests/net/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tivora::nettest {

bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ScriptedHttpServer::ScriptedHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_, 64);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  // The address was bound with port 0, so the number the system chose is known only after
  // getsockname.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  stopping_ = true;
  // Once the acceptor has ended, no socket or worker can be added, so both lists are final for the
  // steps below.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes workers blocked in recv or send, which could otherwise hold up the joins for good.
    for (int s : open_) ::shutdown(s, SHUT_RDWR);
  }
  // Joined without the mutex, because each worker needs it to take its socket off the list.
  for (std::thread& t : workers_) t.join();
  ::close(listener_);
}

void ScriptedHttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

void ScriptedHttpServer::reply(const std::string& path, int status, std::string body, std::string headers) {
  // `headers` goes in right before the blank line, so each line in it must bring its own \r\n.
  on(path, [status, body = std::move(body), headers = std::move(headers)](int s, const std::atomic<bool>&) {
    sendAll(s, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n" + headers + "\r\n" + body);
  });
}

std::string ScriptedHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Listed before its worker starts, so the worker is sure to find the socket when it removes
    // it.
    open_.push_back(s);
    workers_.emplace_back([this, s] { answer(s); });
  }
}

void ScriptedHttpServer::answer(int s) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t start = request.find(' ');
  const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  // "GET /a.txt HTTP/1.1" has its spaces at 3 and 10, which gives "/a.txt". A query would stay
  // part of the path.
  const std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handlers_.find(path);
    // Copied under the lock and called after it, so a test can replace the handler while this one
    // is running.
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(s, stopping_);
  } else {
    sendAll(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Removed and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has already been reused.
  open_.erase(std::find(open_.begin(), open_.end(), s));
  ::close(s);
}

std::string gzipped(std::string_view plain) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tivora::nettest

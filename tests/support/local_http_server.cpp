/*
 * Answers plain HTTP on loopback for tests. One acceptor thread takes connections and starts a
 * worker per socket; the worker reads the request head, looks its path up in two handler maps and
 * lets the handler write the raw answer. The mutex guards the maps and the list of open sockets,
 * while an atomic flag tells the loops and handlers to end. Handlers can be added while the server
 * runs.
 */
#include "tests/support/local_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace tivora::testsupport {

namespace {

// Codes not listed get a filler phrase, so the 403 from headerGate goes out as "403 Status".
std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// The request line's target; empty when the request has none.
std::string requestPath(const std::string& request) {
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so substr(4, 2) gives "/a". A query string
  // stays in the result and so counts in the handler lookup.
  const std::size_t start = request.find(' ');
  const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  return end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
}

}  // namespace

LocalHttpServer::LocalHttpServer() : acceptor_([this] { acceptLoop(); }) {}

// The order matters. Joining the acceptor first means no socket or worker is added afterwards; the
// shutdown then wakes workers blocked on their sockets. The lock is released before the joins
// because each worker needs it to take its socket off the list.
LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s : open_) ::shutdown(s, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
}

void LocalHttpServer::on(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(handler);
}

void LocalHttpServer::serve(const std::string& path, HttpReply reply) { on(path, replyHandler(std::move(reply))); }

void LocalHttpServer::reply(const std::string& path, int status, std::string body, std::string headers) {
  serve(path, {status, {}, std::move(body), 0, std::move(headers)});
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void LocalHttpServer::acceptLoop() {
  while (!stopping_ && listener_.fd() >= 0) {
    // The short wait bounds how long a stop goes unnoticed.
    const int s = listener_.acceptWithin(50);
    if (s < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Listed before its worker starts, so the erase in answer() finds it.
    open_.push_back(s);
    workers_.emplace_back([this, s] { answer(s); });
  }
}

void LocalHttpServer::answer(int s) {
  std::string request;
  char buffer[4096];
  // Reading ends at the blank line, at 64 KiB, on a stop or when the peer closes. Whatever has
  // arrived by then is still looked up.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stopping_) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    // Like a real server, what cannot begin a request line (a TLS
    // greeting, say) is answered at once instead of waited on.
    if (!std::isupper(static_cast<unsigned char>(request[0]))) {
      sendAll(s, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      std::lock_guard<std::mutex> lock(mutex_);
      open_.erase(std::find(open_.begin(), open_.end(), s));
      ::close(s);
      return;
    }
  }
  // Copied under the lock but run outside it, so a slow or endless handler holds up neither other
  // connections nor the destructor. A request handler wins over a plain one on the same path.
  Handler handler;
  RequestHandler requestHandler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handlers_.find(requestPath(request));
    if (it != handlers_.end()) handler = it->second;
    const auto r = requestHandlers_.find(requestPath(request));
    if (r != requestHandlers_.end()) requestHandler = r->second;
  }
  if (requestHandler) {
    requestHandler(s, request, stopping_);
  } else if (handler) {
    handler(s, stopping_);
  } else {
    sendAll(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Erased and closed under one lock: otherwise the destructor could shut down a descriptor number
  // already reused for something else.
  open_.erase(std::find(open_.begin(), open_.end(), s));
  ::close(s);
}

void LocalHttpServer::onRequest(const std::string& path, RequestHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  requestHandlers_[path] = std::move(handler);
}

bool requestHasHeader(const std::string& request, const std::string& name, const std::string& value) {
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Starting at the first line end skips the request line. Spaces before the value are dropped,
  // the rest must match exactly, letter case included; with a repeated header, one matching line
  // is enough.
  std::size_t pos = request.find("\r\n");
  while (pos != std::string::npos && pos + 2 < request.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = request.find("\r\n", start);
    const std::string line = request.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) {
      std::size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      if (line.substr(v) == value) return true;
    }
    pos = end;
  }
  return false;
}

LocalHttpServer::RequestHandler headerGate(const std::string& name, const std::string& value, HttpReply reply) {
  LocalHttpServer::Handler pass = replyHandler(std::move(reply));
  LocalHttpServer::Handler refuse = replyHandler({403, "text/plain", "forbidden"});
  return [name, value, pass, refuse](int s, const std::string& request, const std::atomic<bool>& stopping) {
    (requestHasHeader(request, name, value) ? pass : refuse)(s, stopping);
  };
}

LocalHttpServer::Handler replyHandler(HttpReply reply) {
  // Shared, so that each request does not copy a whole stream's bytes.
  return [shared = std::make_shared<const HttpReply>(std::move(reply))](int s, const std::atomic<bool>& stopping) {
    const HttpReply& reply = *shared;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
    // The extra headers go in as they are, so each must bring its own line end; the last \r\n is
    // the blank line that ends the head.
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" + reply.headers + "\r\n";
    if (reply.bytesPerSecond <= 0) {
      sendAll(s, head + reply.body);
      return;
    }
    if (!sendAll(s, head)) return;
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < reply.body.size() && !stopping) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // The allowance is counted from the start, not per step, so late wake-ups do not add up. At
      // 1000 bytes per second, 0.25 s allows 250 bytes; with 240 sent, the next piece is 10.
      const std::size_t allowed =
          std::min(reply.body.size(), static_cast<std::size_t>(seconds * static_cast<double>(reply.bytesPerSecond)));
      if (allowed <= sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (!sendAll(s, std::string_view(reply.body).substr(sent, allowed - sent))) return;
      sent = allowed;
    }
  };
}

}  // namespace tivora::testsupport

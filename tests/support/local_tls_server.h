// An https server on 127.0.0.1 with a certificate it makes for itself
// (self-signed, for 127.0.0.1, nobody trusts it): every path gets the
// same whole reply. Counts the requests it read, so a test can tell that
// a client which refused the certificate never asked for anything. Stops
// with the object.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_http_server.h"
#include "tests/support/loopback_socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace tivora::testsupport {

class LocalTlsServer {
 public:
  explicit LocalTlsServer(HttpReply reply);
  ~LocalTlsServer();
  LocalTlsServer(const LocalTlsServer&) = delete;
  LocalTlsServer& operator=(const LocalTlsServer&) = delete;

  // False when the key or the certificate could not be made.
  bool ready() const { return ctx_ != nullptr; }
  std::string url(const std::string& path) const;
  int requestsRead() const { return requests_.load(); }

  // Asks for `path` as a client that trusts this server's certificate;
  // the status line of the answer, empty when none came. Shows that the
  // server itself serves, so a refusing client refused the certificate.
  std::string askTrusting(const std::string& path) const;

 private:
  void acceptLoop();
  void answer(int socket);
  HttpReply reply_;
  SSL_CTX* ctx_ = nullptr;
  X509* certificate_ = nullptr;
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tivora::testsupport

/*
 * Serves one fixed reply over TLS with a certificate made at construction, and can also act as a
 * client that trusts it. The constructor builds the TLS context before starting the acceptor, so
 * the threads only read it. Each connection gets a worker that does the handshake, reads the
 * request head, counts it and writes the reply. Sockets are listed under the mutex so that the
 * destructor can wake blocked workers.
 */
#include "tests/support/local_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace tivora::testsupport {

namespace {

constexpr const char* kHost = "127.0.0.1";

// A socket that hangs up mid-answer must not end the test program: the
// TLS library writes with write(), which raises SIGPIPE on this thread.
void ignorePipeOnThisThread() {
  // With the signal blocked, the failed write returns an error instead. The mask is per thread, so
  // each worker sets its own.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void bounded(int socket) {
  // Five seconds for each blocking receive or send, so a silent peer cannot hold a thread forever.
  timeval t{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Frees both on every way out; a member handed on must be set to null first, as the constructor
// does with the certificate.
struct Owned {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~Owned() {
    EVP_PKEY_free(key);
    X509_free(certificate);
  }
};

// A fresh P-256 key and a certificate for 127.0.0.1 signed with it.
bool makeCertificate(Owned& made) {
  made.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  made.certificate = X509_new();
  if (made.key == nullptr || made.certificate == nullptr) return false;
  X509* x = made.certificate;
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, made.key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0);
  X509_set_issuer_name(x, name);
  // The name matches the address: what is wrong is only that nobody trusts it.
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  // Clients check an IP address against this extension, and askTrusting does so too.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  if (san == nullptr) return false;
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  // Signed last, since the signature covers the fields set above. The call returns the signature's
  // length, or 0 on failure.
  return X509_sign(x, made.key, EVP_sha256()) > 0;
}

}  // namespace

// If any step fails, ctx_ stays null and ready() is false; the acceptor still runs, and answer()
// closes each connection without a handshake.
LocalTlsServer::LocalTlsServer(HttpReply reply) : reply_(std::move(reply)) {
  Owned made;
  if (makeCertificate(made)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx != nullptr && SSL_CTX_use_certificate(ctx, made.certificate) == 1 &&
        SSL_CTX_use_PrivateKey(ctx, made.key) == 1) {
      ctx_ = ctx;
      // The context holds its own references to key and certificate; this one is kept for
      // askTrusting and freed in the destructor.
      certificate_ = made.certificate;
      made.certificate = nullptr;
    } else {
      SSL_CTX_free(ctx);
    }
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalTlsServer::~LocalTlsServer() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int s : open_) ::shutdown(s, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
  // Only after the joins, because workers create their sessions from this context.
  SSL_CTX_free(ctx_);
  X509_free(certificate_);
}

std::string LocalTlsServer::url(const std::string& path) const {
  return "https://" + std::string(kHost) + ":" + std::to_string(listener_.port()) + path;
}

void LocalTlsServer::acceptLoop() {
  while (!stopping_ && listener_.fd() >= 0) {
    const int s = listener_.acceptWithin(50);
    if (s < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(s);
    workers_.emplace_back([this, s] { answer(s); });
  }
}

void LocalTlsServer::answer(int s) {
  ignorePipeOnThisThread();
  bounded(s);
  SSL* ssl = ctx_ == nullptr ? nullptr : SSL_new(ctx_);
  // A client that rejects the certificate and breaks off the handshake fails here, so it never
  // reaches the request count.
  if (ssl != nullptr && SSL_set_fd(ssl, s) == 1 && SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stopping_) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.find("\r\n\r\n") != std::string::npos) {
      ++requests_;
      std::string answer = "HTTP/1.1 " + std::to_string(reply_.status) + " OK\r\n";
      if (!reply_.contentType.empty()) answer += "Content-Type: " + reply_.contentType + "\r\n";
      answer += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\nConnection: close\r\n" +
                reply_.headers + "\r\n" + reply_.body;
      std::size_t sent = 0;
      while (sent < answer.size() && !stopping_) {
        // At most 64 KiB per call, so a stop is noticed between pieces: 150000 bytes go as 65536,
        // 65536 and 18928.
        const int n = SSL_write(ssl, answer.data() + sent,
                                static_cast<int>(std::min<std::size_t>(answer.size() - sent, 1 << 16)));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  // SSL_free leaves a descriptor given through SSL_set_fd open, hence the separate close below.
  SSL_free(ssl);
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(std::find(open_.begin(), open_.end(), s));
  ::close(s);
}

std::string LocalTlsServer::askTrusting(const std::string& path) const {
  if (certificate_ == nullptr) return {};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), certificate_) != 1) return {};
  // The store holds just this server's certificate, and peer verification makes SSL_connect fail
  // on any other. The expected address must be set before the handshake to be checked in it.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  bounded(s);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(listener_.port()));
  ::inet_pton(AF_INET, kHost, &to.sin_addr);
  std::string status;
  SSL* ssl = SSL_new(ctx.get());
  if (ssl != nullptr && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), kHost) == 1 && SSL_set_fd(ssl, s) == 1 &&
      SSL_connect(ssl) == 1) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + kHost + "\r\nConnection: close\r\n\r\n";
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
      char buffer[4096];
      std::string head;
      // Reads only until the status line is complete; a partial line gives an empty result.
      while (head.find("\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      if (head.find("\r\n") != std::string::npos) status = head.substr(0, head.find("\r\n"));
    }
  }
  SSL_free(ssl);
  ::close(s);
  return status;
}

}  // namespace tivora::testsupport

/*
 * Opens a listening TCP socket on loopback at a port the system picks, accepts with a time limit,
 * and sends whole buffers.
 */
#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tivora::testsupport {

LoopbackListener::LoopbackListener() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname reads it back below.
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Set only once listening works, so a negative descriptor marks failure.
  fd_ = s;
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::acceptWithin(int waitMs) const {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  // Timeout and error both give -1, so callers simply try again.
  if (::poll(&p, 1, waitMs) <= 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool sendAll(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part, so the rest loops. MSG_NOSIGNAL turns a closed peer into an error
    // instead of SIGPIPE.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tivora::testsupport

// Plain sockets on 127.0.0.1 for the test servers and fixtures.
#pragma once

#include <string_view>

namespace tivora::testsupport {

// A listening socket on 127.0.0.1 at a port the system picks; closed with
// the object. fd() is -1 when it could not be made.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  int fd() const { return fd_; }
  int port() const { return port_; }
  // Waits up to `waitMs` for a connection; -1 when none came.
  int acceptWithin(int waitMs) const;
  // The socket has one owner.
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Writes all of `bytes`; false when the peer went away.
bool sendAll(int socket, std::string_view bytes);

}  // namespace tivora::testsupport

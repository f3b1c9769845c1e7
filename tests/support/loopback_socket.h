// Plain sockets on 127.0.0.1 for the test servers and fixtures.
#pragma once

#include <string_view>

namespace tivora::testsupport {

// A listening socket on 127.0.0.1 at a port the system picks, written to
// `*port`; -1 when it could not be made.
int listenOnLoopback(int* port);

// Waits up to `waitMs` for a connection on `listener`; -1 when none came.
int acceptWithin(int listener, int waitMs);

// Writes all of `bytes`; false when the peer went away.
bool sendAll(int socket, std::string_view bytes);

}  // namespace tivora::testsupport

// What an HTTP server answered for a stream address that failed its probe
// (the one small request after the failure, checker/failure_diagnosis):
// the check run tells a host that refuses for load (429, 503) from a dead
// source by it.
#pragma once

#include <string>

namespace tivora {

// The status and Retry-After of such an answer, as a test's stand-in
// server gives them (CheckRunLimits::askAnswer).
struct HttpAnswer {
  int status = 0;              // the HTTP status; 0 when none came (no server, not http, cut off)
  long long retryAfterMs = -1; // Retry-After in seconds, as milliseconds; -1 when absent or a date
};

// Whether a status says the host refuses for load and may serve later.
inline bool refusedForLoad(int status) { return status == 429 || status == 503; }

// "Retry-After: 5" gives 5000; an HTTP date or anything else gives -1.
long long retryAfterFromHeader(const std::string& value);

}  // namespace tivora

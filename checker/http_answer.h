// What an HTTP server answered for a stream address that failed its probe
// (the one small request after the failure, checker/failure_diagnosis):
// the check run tells a host that refuses for load (429, 503) from a dead
// source by it.
#pragma once

#include <ctime>
#include <string>

namespace tivora {

// The status and Retry-After of such an answer, as a test's stand-in
// server gives them (CheckRunLimits::askAnswer).
struct HttpAnswer {
  int status = 0;              // the HTTP status; 0 when none came (no server, not http, cut off)
  long long retryAfterMs = -1; // how long Retry-After asks to wait, in milliseconds; -1 when absent
};

// Whether a status says the host refuses for load and may serve later.
inline bool refusedForLoad(int status) { return status == 429 || status == 503; }

// How long a Retry-After value asks to wait, in milliseconds: "5" gives
// 5000; an HTTP date gives the time from the answer's `date` (its Date
// header) or, without one, from `now` to it, 0 for a date already past;
// anything else gives -1. Not clamped: the caller bounds the wait.
long long retryAfterFromHeader(const std::string& value, const std::string& date, std::time_t now);

}  // namespace tivora

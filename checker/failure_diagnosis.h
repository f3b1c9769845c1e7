// Why an http(s) stream failed: libvlc says only that it did, so the
// server is asked once more with one small request, the source's own
// headers, and the first bytes of its answer read.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "store/sidecar/check_history.h"

namespace tivora {

struct FailureDiagnosis {
  CheckReason reason = CheckReason::PlayFailed;
  int httpStatus = 0;  // the last answer's status; 0 when none came
  long long retryAfterMs = -1;  // how long its Retry-After (seconds or a date) asks to wait; -1 when absent
};

// Whether `address` (as libvlc opens it) is asked about: http and https.
bool diagnosable(const std::string& address);

// Asks `address` (UTF-8) with the User-Agent and Referer of `mediaOptions`
// (":http-user-agent=…", ":http-referrer=…"), following redirects to http
// and https only, for at most `deadlineMs`; `cancel` ends it early (the
// reason is then PlayFailed). What came back gives the reason (and, for a
// host that refuses for load, how long it asks to be left alone): refused,
// not resolved, TLS, an HTTP status, a web page, a playlist (whose
// segments did not play), or something else that is no stream.
// With `noIpv6Route`, a host that could not be reached and resolves to
// IPv6 addresses only is NoIpv6.
FailureDiagnosis diagnoseFailure(const std::string& address, const std::vector<std::string>& mediaOptions,
                                 long deadlineMs, const std::atomic<bool>& cancel, bool noIpv6Route = false);

// The reason an HTTP status gives; None for one below 400.
CheckReason reasonOfHttpStatus(long status);

}  // namespace tivora

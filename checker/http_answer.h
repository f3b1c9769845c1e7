// What an HTTP server answers for a stream address that failed its probe:
// one small request after the failure, since libvlc does not tell the
// status. The check run asks it to tell a host that refuses for load (429,
// 503) from a dead source.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace tivora {

struct HttpAnswer {
  int status = 0;              // the HTTP status; 0 when none came (no server, not http, cut off)
  long long retryAfterMs = -1; // Retry-After in seconds, as milliseconds; -1 when absent or a date
};

// One GET of `address` (http or https only) that ends as soon as the
// status and headers are in, within `timeoutMs`; sends the User-Agent and
// Referer of `mediaOptions` (":http-user-agent=…", ":http-referrer=…").
// Gives up when `cancel` becomes true.
HttpAnswer askHttpAnswer(const std::string& address, const std::vector<std::string>& mediaOptions,
                         long long timeoutMs, const std::atomic<bool>* cancel = nullptr);

// Whether a status says the host refuses for load and may serve later.
inline bool refusedForLoad(int status) { return status == 429 || status == 503; }

// "Retry-After: 5" gives 5000; an HTTP date or anything else gives -1.
long long retryAfterFromHeader(const std::string& value);

}  // namespace tivora

// Fetching a list or a guide from an http or https address: whole into
// memory (fetchUrl), or written to a file as it comes (fetchUrlToFile).
//
// Only http and https are followed, on the first request and on every
// redirect; proxies come from the usual environment variables. A fetch
// either gives the whole body or fails with one message for the user
// (GBK) and no bytes.
//
// Thread safety: fetchUrl may run on several threads at once; the progress
// callback runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/job_runner.h"

namespace tivora {

struct FetchOptions {
  int maxRedirects = 5;
  // Give up when no byte came for this long (also the limit for connecting).
  long stallSeconds = 30;
  // Give up when the whole fetch takes longer than this, however steadily
  // its bytes trickle in (pz.ini 网络设置/下载时限).
  long deadlineSeconds = 600;
  // Bodies larger than this (after gzip is undone) are refused.
  std::uint64_t maxBytes = 64ull * 1024 * 1024;
};

enum class FetchError {
  None,
  BadAddress,   // not an http(s) address
  Resolve,      // the host name (or the proxy's) is unknown
  Connect,      // nobody answered on the port
  Tls,          // the secure connection failed (certificate, handshake)
  HttpStatus,   // the server answered 400 or above
  TooLarge,     // more than maxBytes
  Stalled,      // no data for stallSeconds
  Deadline,     // not done within deadlineSeconds
  Redirects,    // more redirects than allowed, or to another scheme
  Stopped,      // the job was asked to stop
  Write,        // the file could not be made or written (fetchUrlToFile)
  Other,
};

struct FetchResult {
  FetchError error = FetchError::None;
  std::string message;      // GBK, empty on success
  long httpStatus = 0;      // the last response's status, 0 when none came
  std::string bytes;        // the body (fetchUrl); empty on failure
  std::string path;         // where the body was kept (fetchUrlToFile); empty on failure
  std::uint64_t size = 0;   // the body's bytes (after gzip is undone)
  std::string finalUrl;     // the address after redirects
  std::string contentType;  // as the server gave it, may be empty
  bool ok() const { return error == FetchError::None; }
};

// Called now and then while the body comes in: bytes so far, and the size
// the server announced (0 when unknown).
using FetchProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// Whether `url` starts with http:// or https:// (letter case ignored) and
// names a host.
bool isWebAddress(std::string_view url);

// Fetches `url` whole. `progress` may be empty. A stop request on `stop`
// ends the transfer within about a second.
FetchResult fetchUrl(const std::string& url, const FetchOptions& options, const FetchProgress& progress,
                     const StopToken& stop);

// Fetches `url` into the file `path`, a piece at a time as it arrives, so
// a large guide never sits in memory. The same transfer, limits and
// messages as fetchUrl; maxBytes counts the bytes written. The body goes to
// a new file beside `path` (".NAME.part-XXXXXX", same folder, so the
// rename is atomic) that takes the place of `path` only when the body came
// whole and is on disk; on any failure that file is removed and whatever
// was at `path` is left as it was. On success `path` and `size` are set and
// `bytes` stays empty. A file that cannot be made or written is
// FetchError::Write, with the path and the system's reason in the message.
FetchResult fetchUrlToFile(const std::string& url, const std::string& path, const FetchOptions& options,
                           const FetchProgress& progress, const StopToken& stop);

// "N 秒", or "N 分钟" for whole minutes (UTF-8), as the messages name a limit.
std::string fetchLimitText(long seconds);

// The status-line text for a fetch in progress (GBK).
std::string fetchProgressText(std::uint64_t received, std::uint64_t expected);

}  // namespace tivora

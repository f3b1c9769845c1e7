/*
 * Asks an http(s) server once with libcurl and turns the answer into a CheckReason, an HTTP status
 * and, when the server names one, a retry delay. diagnoseFailure sets up the request and blocks
 * while it runs; the callbacks fill one Sniff on its stack with the first bytes of the body and
 * two headers, and watch the cancel flag. Afterwards the status, the curl result and the sniffed
 * body are weighed in a fixed order, where the first match decides. Only a missing IPv6 route can
 * replace that reason.
 */
#include "checker/failure_diagnosis.h"

#include "checker/http_answer.h"
#include "checker/ipv6_reach.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tivora {

namespace {

// Enough to tell a page or a playlist from a stream.
constexpr std::size_t kSniffBytes = 2048;

struct Sniff {
  std::string body;
  // Of the last answer (after redirects); a date in Retry-After is read
  // against the Date beside it.
  bool hasRetryAfter = false;
  std::string retryAfter;
  std::string date;
  // Borrowed from the caller of diagnoseFailure, and read during the transfer.
  const std::atomic<bool>* cancel = nullptr;
};

// The value of header `name` (lower case, with its colon) in `line`.
bool headerValue(const std::string& line, const std::string& name, std::string* value) {
  // Without a match the value stays untouched, so keepHeader can try each line against both names.
  // A match keeps the blank after the colon and the line end.
  if (line.size() <= name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  *value = line.substr(name.size());
  return true;
}

// libcurl hands over one complete header line per call, which is why a line can be matched without
// joining pieces.
std::size_t keepHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sniff = static_cast<Sniff*>(user);
  const std::string line(data, size * count);
  // With redirects followed, one request can bring several header blocks; without the reset, a
  // Retry-After from a 302 would be credited to the final answer.
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer's headers begin
    sniff->hasRetryAfter = false;
    sniff->retryAfter.clear();
    sniff->date.clear();
  }
  if (headerValue(line, "retry-after:", &sniff->retryAfter)) sniff->hasRetryAfter = true;
  headerValue(line, "date:", &sniff->date);
  return size * count;
}

size_t keepBody(char* data, size_t size, size_t count, void* user) {
  Sniff* sniff = static_cast<Sniff*>(user);
  const std::size_t n = size * count;
  // The inner min keeps the subtraction from wrapping below zero. With 1500 bytes held and 1000
  // arriving, 548 are appended, the body reaches 2048 and the transfer ends.
  sniff->body.append(data, std::min(n, kSniffBytes - std::min(kSniffBytes, sniff->body.size())));
  // Ending the transfer here is what the write error below stands for.
  return sniff->body.size() >= kSniffBytes ? 0 : n;
}

// A nonzero return makes libcurl abort the transfer, so a cancel need not wait for the deadline.
int stillWanted(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Sniff*>(user)->cancel->load() ? 1 : 0;
}

// Only the text is lowered, so the head must be given in lower case.
bool startsWithNoCase(const std::string& text, const std::string& head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  }
  return true;
}

std::string optionValue(const std::vector<std::string>& options, const std::string& name) {
  for (const std::string& o : options) {
    if (o.rfind(name, 0) == 0) return o.substr(name.size());
  }
  return {};
}

CheckReason reasonOfBody(const std::string& body, const char* contentType) {
  std::size_t start = 0;
  // A UTF-8 byte order mark and leading blanks would otherwise hide the first telling character: a
  // blank line before "<html" still gives WebPage.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) start = 3;
  while (start < body.size() && std::isspace(static_cast<unsigned char>(body[start]))) ++start;
  const std::string head = body.substr(start, 16);
  if (startsWithNoCase(head, "#extm3u")) return CheckReason::PlaylistEmpty;
  if (!head.empty() && head[0] == '<') return CheckReason::WebPage;
  if (contentType != nullptr && std::string(contentType).find("html") != std::string::npos) {
    return CheckReason::WebPage;
  }
  return CheckReason::NotAStream;
}

}  // namespace

bool diagnosable(const std::string& address) {
  return startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
}

// The specific codes come before the ranges that contain them: 429 gives TooManyRequests, 503
// ServerError, 418 HttpError, and 302 None.
CheckReason reasonOfHttpStatus(long status) {
  if (status == 403 || status == 451) return CheckReason::AccessDenied;
  if (status == 404 || status == 410) return CheckReason::NotFound;
  if (status == 429) return CheckReason::TooManyRequests;
  if (status >= 500 && status <= 599) return CheckReason::ServerError;
  if (status >= 400) return CheckReason::HttpError;
  return CheckReason::None;
}

FailureDiagnosis diagnoseFailure(const std::string& address, const std::vector<std::string>& mediaOptions,
                                 long deadlineMs, const std::atomic<bool>& cancel, bool noIpv6Route) {
  FailureDiagnosis d;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return d;
  Sniff sniff;
  sniff.cancel = &cancel;
  const std::string agent = optionValue(mediaOptions, ":http-user-agent=");
  const std::string referrer = optionValue(mediaOptions, ":http-referrer=");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect to another scheme ends with CURLE_UNSUPPORTED_PROTOCOL while the status is still
  // 3xx, which the chain below turns into Unsupported.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The floor matters because libcurl reads 0 as no limit at all; a deadline of 0 or less becomes
  // 500 ms.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(500L, deadlineMs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(500L, deadlineMs));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sniff);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sniff);
  // libcurl calls the progress callback only when this is 0; otherwise stillWanted would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stillWanted);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sniff);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.empty() ? "VLC/3.0.18 LibVLC/3.0.18" : agent.c_str());
  if (!referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, referrer.c_str());
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // Stays 0 when no answer arrived, which the tests below use to tell a silent server from one
  // that answered.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* contentType = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType);
  d.httpStatus = static_cast<int>(status);
  if (sniff.hasRetryAfter) d.retryAfterMs = retryAfterFromHeader(sniff.retryAfter, sniff.date, std::time(nullptr));
  // Tested first, since an aborted transfer says nothing about the server.
  if (cancel.load()) {
    d.reason = CheckReason::PlayFailed;
  } else if (status >= 400) {
    // The status outranks the curl result: an error page over 2048 bytes ends in a write error,
    // yet its 404 is what counts.
    d.reason = reasonOfHttpStatus(status);
  } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
    d.reason = CheckReason::NameUnresolved;
  } else if (rc == CURLE_COULDNT_CONNECT) {
    d.reason = CheckReason::Refused;
  } else if (rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CERTPROBLEM ||
             rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_USE_SSL_FAILED) {
    d.reason = CheckReason::TlsFailed;
  } else if (rc == CURLE_OPERATION_TIMEDOUT && status == 0) {
    d.reason = CheckReason::NoAnswer;
  } else if (status >= 200 && status < 300 && !sniff.body.empty()) {
    // Also reached after the deliberate write error of keepBody, so a long stream is judged by its
    // start. The content type belongs to the curl handle and must be read before the cleanup.
    d.reason = reasonOfBody(sniff.body, contentType);
  } else if ((status >= 200 && status < 300) || rc == CURLE_GOT_NOTHING) {
    d.reason = CheckReason::NotAStream;
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    d.reason = CheckReason::Unsupported;
  }
  // Status 0 means not even a redirect was answered, so the host that failed is the one in the
  // address itself. The reason set above, Refused or NoAnswer, is replaced only if that name
  // resolves to IPv6 alone.
  if (noIpv6Route && status == 0 && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT)) {
    char* host = nullptr;
    CURLU* url = curl_url();
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && resolvesToIpv6Only(host)) {
      d.reason = CheckReason::NoIpv6;
    }
    // Both calls accept null, so a failed parse needs no branch of its own.
    curl_free(host);
    curl_url_cleanup(url);
  }
  curl_easy_cleanup(curl);
  return d;
}

}  // namespace tivora

#include "checker/http_answer.h"

#include <curl/curl.h>

#include <cctype>
#include <string_view>

namespace tivora {

namespace {

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v;
}

// An HTTP date (the three forms HTTP allows) as seconds since 1970, as
// libcurl reads them; -1 when it is none.
long long httpDate(std::string_view text) {
  if (text.empty()) return -1;
  const std::string copy(text);
  return static_cast<long long>(curl_getdate(copy.c_str(), nullptr));
}

}  // namespace

long long retryAfterFromHeader(const std::string& value, const std::string& date, std::time_t now) {
  const std::string_view v = trimmed(value);
  if (v.empty()) return -1;
  bool digits = v.size() <= 9;
  long long seconds = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    seconds = seconds * 10 + (c - '0');
  }
  if (digits) return seconds * 1000;
  const long long until = httpDate(v);
  if (until < 0) return -1;
  // The answer's own Date is the server's clock: a clock that is off on
  // either side does not change how long the host asked for.
  const long long sent = httpDate(trimmed(date));
  const long long from = sent >= 0 ? sent : static_cast<long long>(now);
  return until > from ? (until - from) * 1000 : 0;
}

}  // namespace tivora

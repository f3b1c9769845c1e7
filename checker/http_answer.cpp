#include "checker/http_answer.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>


namespace tivora {

namespace {

struct Transfer {
  long long retryAfterMs = -1;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  const std::string name = "retry-after:";
  if (line.size() > name.size()) {
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    }
    if (same) t->retryAfterMs = retryAfterFromHeader(line.substr(name.size()));
  }
  return size * count;
}

// The body is not wanted: the status is known once it starts.
std::size_t onBody(char*, std::size_t, std::size_t, void*) { return 0; }

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

std::string optionValue(const std::vector<std::string>& options, const std::string& head) {
  for (const std::string& o : options) {
    if (o.rfind(head, 0) == 0) return o.substr(head.size());
  }
  return {};
}

bool hasScheme(const std::string& address, const std::string& scheme) {
  if (address.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

long long retryAfterFromHeader(const std::string& value) {
  std::string_view v = value;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty() || v.size() > 9) return -1;
  long long seconds = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds * 1000;
}

HttpAnswer askHttpAnswer(const std::string& address, const std::vector<std::string>& mediaOptions,
                         long long timeoutMs, const std::atomic<bool>* cancel) {
  HttpAnswer answer;
  if (!hasScheme(address, "http://") && !hasScheme(address, "https://")) return answer;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return answer;
  Transfer t;
  t.cancel = cancel;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const std::string agent = optionValue(mediaOptions, ":http-user-agent=");
  const std::string referrer = optionValue(mediaOptions, ":http-referrer=");
  if (!agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  if (!referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, referrer.c_str());
  curl_easy_perform(curl);  // ends in a write error as the body starts: the status is in by then
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) answer.status = static_cast<int>(status);
  answer.retryAfterMs = t.retryAfterMs;
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace tivora

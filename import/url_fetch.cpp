/*
 * Downloads an http or https address into memory or into a file, with limits on size, silence,
 * total time and redirects. Both public fetches run the same transfer and differ in the sink that
 * takes the body. During the transfer libcurl calls back into onBody and onProgress, which share
 * one Transfer: whichever ends the download sets a flag there first, and the flag later picks the
 * message. A file is written under a temporary name and renamed only after a complete download, so
 * a failed one leaves the target as it was.
 */
#include "import/url_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "common/gbk.h"
#include "common/system_error_text.h"
#include "common/text_rules.h"
#include "import/curl_error_text.h"

namespace tivora {
namespace {

// Only `text` is lowered, by adding 32 to A to Z ("H", 72, becomes "h", 104), so `prefix` must be
// given in lower case.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// curl_global_init is not thread-safe; every fetch goes through here first.
bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  // Runs once per process: threads that arrive meanwhile wait for it, and a failure is remembered,
  // not retried.
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// UTF-8 text. Only whole megabytes are worded as such: 8388608 gives 8 MB, while 1572864 is one
// and a half and is given in bytes.
std::string megabytes(std::uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return formatInteger(static_cast<long long>(bytes >> 20)) + " MB";
  return formatInteger(static_cast<long long>(bytes)) + " 字节";
}

// Takes each piece of the body as it comes; false when it could not keep it
// (the errno is then in `writeError`).
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// What the two callbacks and fetchInto share during one transfer. The pointers are borrowed from
// fetchInto's locals and arguments, which outlive curl_easy_perform. The flags are needed because
// libcurl's own code says only that a callback ended the transfer, not why.
struct Transfer {
  const FetchOptions* options = nullptr;
  const FetchProgress* progress = nullptr;
  const StopToken* stop = nullptr;
  const BodySink* sink = nullptr;
  std::uint64_t received = 0;  // body bytes handed to the sink
  bool tooLarge = false;
  bool writeFailed = false;
  bool stopped = false;
  bool stalled = false;
  bool pastDeadline = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastReport{};
  // When the byte count last moved; libcurl's own low-speed check averages
  // over several seconds, so a short burst would hide a stall for a while.
  curl_off_t lastReceived = -1;
  std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before the piece is handed on, so the sink never gets more than the cap. With a cap of
  // 100 and 90 received, a piece of 20 is refused whole, while one of 10 still fits. libcurl hands
  // over decompressed data, so a small compressed body that unpacks to a huge one is caught here
  // as well.
  if (t->received + n > t->options->maxBytes) {
    t->tooLarge = true;
    return CURL_WRITEFUNC_ERROR;  // ends the transfer at once
  }
  if (!(*t->sink)(data, n)) {
    t->writeFailed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  return n;
}

// A nonzero return makes libcurl abort the transfer. It calls this even while no data flows, which
// lets a stop request, the deadline and a stall take effect on a silent connection. `expected` is
// 0 while the size is unknown.
int onProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop->stopRequested()) {
    t->stopped = true;
    return 1;
  }
  // An announced size over the cap needs no download to be refused.
  if (expected > 0 && static_cast<std::uint64_t>(expected) > t->options->maxBytes) {
    t->tooLarge = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // A byte now and then keeps the stall check quiet; the deadline is not.
  if (now - t->started >= std::chrono::seconds(t->options->deadlineSeconds)) {
    t->pastDeadline = true;
    return 1;
  }
  // Any change restarts the stall clock, a drop after a redirect included. The starting value of
  // -1 makes the first call count as a change. With a limit of 30 seconds and the last change at
  // second 12, the transfer ends at second 42. The count also stands still while connecting, so
  // this covers a connection that never comes about.
  if (received != t->lastReceived) {
    t->lastReceived = received;
    t->lastData = now;
  } else if (now - t->lastData >= std::chrono::seconds(t->options->stallSeconds)) {
    t->stalled = true;
    return 1;
  }
  if (*t->progress) {
    // At most four reports a second, however often libcurl calls.
    if (now - t->lastReport >= std::chrono::milliseconds(250)) {
      t->lastReport = now;
      (*t->progress)(static_cast<std::uint64_t>(received), static_cast<std::uint64_t>(expected > 0 ? expected : 0));
    }
  }
  return 0;
}

// For reasons that are GBK already, such as file errors; converting them a second time would
// garble them. failed() takes UTF-8 reasons and converts them first.
FetchResult failedGbk(FetchError error, const std::string& url, const std::string& gbkReason, long status = 0) {
  FetchResult r;
  r.error = error;
  r.httpStatus = status;
  r.message = gbkFromUtf8("无法从网址获取节目源（" + url + "）：") + gbkReason;
  return r;
}

FetchResult failed(FetchError error, const std::string& url, const std::string& utf8Reason, long status = 0) {
  return failedGbk(error, url, gbkFromUtf8(utf8Reason), status);
}

}  // namespace

bool isWebAddress(std::string_view url) {
  std::size_t rest = 0;
  if (startsWithIgnoreCase(url, "http://")) {
    rest = 7;
  } else if (startsWithIgnoreCase(url, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (rest == url.size()) return false;
  const char c = url[rest];
  // One of these right after the scheme means an empty host.
  if (c == '/' || c == '?' || c == '#') return false;
  // No blanks or control characters: they would reach the request line.
  for (char ch : url) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and count as
    // control characters. They are accepted here.
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) return false;
  }
  return true;
}

// UTF-8, to be built into longer messages. 120 gives 2 minutes; 90 stays 90 seconds.
std::string fetchLimitText(long seconds) {
  if (seconds >= 60 && seconds % 60 == 0) return std::to_string(seconds / 60) + " 分钟";
  return std::to_string(seconds) + " 秒";
}

// Whole kilobytes, rounded down: 1535 bytes show as 1 KB. The total is left out when `expected` is
// 0. Unlike fetchLimitText, the result is GBK.
std::string fetchProgressText(std::uint64_t received, std::uint64_t expected) {
  std::string text = "正在从网址下载节目源... 已接收 " + formatInteger(static_cast<long long>(received / 1024)) + " KB";
  if (expected > 0) text += " / 共 " + formatInteger(static_cast<long long>(expected / 1024)) + " KB";
  return gbkFromUtf8(text);
}

namespace {

// The one transfer both fetches make: every limit and message is here, the
// body goes to `sink`. `writeFailure` words a sink's failure (GBK).
FetchResult fetchInto(const std::string& url, const FetchOptions& given, const FetchProgress& progress,
                      const StopToken& stop, const BodySink& sink, const std::function<std::string()>& writeFailure) {
  // A limit of 0 would mean none to libcurl.
  FetchOptions options = given;
  options.stallSeconds = std::max(1L, options.stallSeconds);
  options.deadlineSeconds = std::max(1L, options.deadlineSeconds);
  if (!isWebAddress(url)) {
    return failed(FetchError::BadAddress, url, "只支持以 http:// 或 https:// 开头的网址。");
  }
  if (!curlReady()) return failed(FetchError::Other, url, "网络库无法初始化。");
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return failed(FetchError::Other, url, "网络库无法初始化。");

  Transfer t;
  t.options = &options;
  t.progress = &progress;
  t.stop = &stop;
  t.sink = &sink;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Keeps libcurl from using signals for its timeouts, which is not workable with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // isWebAddress sees the first address only; this holds each redirect target to the same two
  // schemes.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever libcurl can undo (gzip at least)
  // An HTTP status of 400 or above becomes an error code, so the text of an error page does not
  // reach the sink as if it were a list.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Connecting gets the same limit as silence, so libcurl and onProgress may notice the same
  // stall; the messages below are the same for both.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.stallSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
  // The progress callback ends the fetch at its deadline with its own
  // message; libcurl's limit, a second later, is the backstop.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.deadlineSeconds + 1);
  // Refuses an announced size over the cap; a body sent without a size is left to onBody.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tivora/1.4");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  // The strings libcurl returns belong to the handle, so they are copied before curl_easy_cleanup
  // frees them.
  const std::string finalUrl = effective != nullptr ? effective : url;
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  const std::string contentType = type != nullptr ? type : "";
  curl_off_t connectTime = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
  curl_easy_cleanup(curl);

  // Our own words for the code: libcurl's texts are English (errorText
  // stays unused in the message).
  const std::string detail = curlCodeText(rc);
  const std::string pastDeadline = "下载超过 " + fetchLimitText(options.deadlineSeconds) + "仍未完成，已放弃。";
  // The flags come before the code because after a callback abort the code is too general to word.
  // A stop request is tested first, so a cancelled download is reported as cancelled.
  if (rc != CURLE_OK || t.tooLarge || t.stopped || t.stalled || t.pastDeadline || t.writeFailed) {
    if (t.stopped) return failed(FetchError::Stopped, url, "已取消。");
    if (t.writeFailed) return failedGbk(FetchError::Write, url, writeFailure());
    if (t.pastDeadline) return failed(FetchError::Deadline, url, pastDeadline);
    // A connect time of 0 means no connection was made, which separates a server that could not be
    // reached from one that went silent.
    if (t.stalled && connectTime == 0) {
      return failed(FetchError::Stalled, url,
                    "连接服务器超过 " + std::to_string(options.stallSeconds) + " 秒没有成功，已放弃。");
    }
    if (t.stalled) {
      return failed(FetchError::Stalled, url,
                    "服务器超过 " + std::to_string(options.stallSeconds) + " 秒没有发送数据，已放弃。");
    }
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return failed(FetchError::TooLarge, url, "内容超过 " + megabytes(options.maxBytes) + " 的上限，已放弃。");
    }
    switch (rc) {
      case CURLE_HTTP_RETURNED_ERROR:
        return failed(FetchError::HttpStatus, url, "服务器返回错误 HTTP " + std::to_string(status) + "。", status);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return failed(FetchError::Resolve, url, "无法解析主机名（" + detail + "）。");
      case CURLE_COULDNT_CONNECT:
        return failed(FetchError::Connect, url, "无法连接到服务器（" + detail + "）。");
      case CURLE_OPERATION_TIMEDOUT:
        // libcurl has one code for the connect, low-speed and total limits, so the elapsed time
        // tells them apart. With a deadline of 600 and a stall limit of 30, a timeout at second
        // 601 is the deadline and one at second 30 is a stall.
        if (std::chrono::steady_clock::now() - t.started >= std::chrono::seconds(options.deadlineSeconds)) {
          return failed(FetchError::Deadline, url, pastDeadline);
        }
        if (connectTime == 0) {
          return failed(FetchError::Stalled, url,
                        "连接服务器超过 " + std::to_string(options.stallSeconds) + " 秒没有成功，已放弃。");
        }
        return failed(FetchError::Stalled, url,
                      "服务器超过 " + std::to_string(options.stallSeconds) + " 秒没有发送数据，已放弃。");
      case CURLE_TOO_MANY_REDIRECTS:
        return failed(FetchError::Redirects, url,
                      "重定向超过 " + std::to_string(options.maxRedirects) + " 次，已放弃。");
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The given address has passed isWebAddress, so an unsupported scheme here comes from a
        // redirect.
        return failed(FetchError::Redirects, url, "被重定向到不支持的地址（只支持 http 和 https）。");
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_USE_SSL_FAILED:
        return failed(FetchError::Tls, url, "安全连接（TLS）失败（" + detail + "）。");
      default:
        return failed(FetchError::Other, url, "下载失败（" + detail + "）。", status);
    }
  }
  FetchResult r;
  r.httpStatus = status;
  r.finalUrl = finalUrl;
  r.contentType = contentType;
  r.size = t.received;
  // A last report with both numbers equal, since the 250 ms spacing may have swallowed the final
  // one.
  if (progress) progress(t.received, t.received);
  return r;
}

// A file being written under a temporary name beside where it is to stay:
// removed unless kept.
class PartFile {
 public:
  explicit PartFile(const std::string& finalPath) {
    const std::filesystem::path target(finalPath);
    const std::filesystem::path folder = target.parent_path();
    // The temporary file sits in the target's folder so that the rename stays within one file
    // system. For "lists/tv.txt" the pattern is "lists/.tv.txt.part-XXXXXX", and mkostemp replaces
    // the X's in place.
    std::string name = (folder.empty() ? std::string() : folder.string() + "/") + "." +
                       target.filename().string() + ".part-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    error_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0) {
      // Set only once the file exists, so the destructor does not try to remove one that was never
      // made.
      path_ = std::move(name);
      // mkostemp gives 0600; the kept file gets the mode a new file would.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd_, 0666 & ~mask);
    }
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }

  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      // A write may take less than asked: of 4096 bytes 1000 may go out, and the loop goes on with
      // the other 3096. An interrupted call is simply repeated.
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A result of 0 sets no errno, so EIO stands in for it.
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  // On disk and under `finalPath`; false (with the errno) otherwise.
  bool keepAs(const std::string& finalPath) {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      error_ = errno;
      fd_ = -1;
      return false;
    }
    fd_ = -1;
    // Replaces an existing file in one step, after the data has been synced. If it fails, path_ is
    // still set and the destructor removes the temporary file.
    if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    // An empty path tells the destructor that there is nothing left to remove.
    path_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string path_;
};

}  // namespace

FetchResult fetchUrl(const std::string& url, const FetchOptions& options, const FetchProgress& progress,
                     const StopToken& stop) {
  std::string body;
  const BodySink toMemory = [&body](const char* data, std::size_t size) {
    body.append(data, size);
    return true;
  };
  FetchResult r = fetchInto(url, options, progress, stop, toMemory, [] { return std::string("内存不足。"); });
  // The body is handed over only after a complete download; a partial one is dropped.
  if (r.ok()) r.bytes = std::move(body);
  return r;
}

FetchResult fetchUrlToFile(const std::string& url, const std::string& path, const FetchOptions& options,
                           const FetchProgress& progress, const StopToken& stop) {
  // An address that is none fails the same way before any file is made.
  if (!isWebAddress(url)) return fetchInto(url, options, progress, stop, {}, {});
  PartFile part(path);
  if (!part.opened()) return failedGbk(FetchError::Write, url, fileFailureText("无法创建", path, part.error()) + gbkFromUtf8("。"));
  const BodySink toFile = [&part](const char* data, std::size_t size) { return part.write(data, size); };
  // Evaluated only after a failed write, so it reads the errno that PartFile saved at that moment,
  // not the one current when the message is built.
  const auto writeFailure = [&] { return fileFailureText("无法写入", part.path(), part.error()) + gbkFromUtf8("。"); };
  FetchResult r = fetchInto(url, options, progress, stop, toFile, writeFailure);
  // Leaving here destroys `part`, which deletes the incomplete file.
  if (!r.ok()) return r;
  if (!part.keepAs(path)) return failedGbk(FetchError::Write, url, fileFailureText("无法写入", path, part.error()) + gbkFromUtf8("。"));
  r.path = path;
  return r;
}


}  // namespace tivora

// The system's and the libraries' failures in the program's own Chinese
// words: errno through systemErrorText, libcurl's CURLcode through
// curlCodeText, a served list that cannot start through
// listServerStartFailureText. No English reaches a message.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <string>

#include "common/gbk.h"
#include "common/system_error_text.h"
#include "export/list_server.h"
#include "import/curl_error_text.h"

namespace tivora {
namespace {

// Whether a UTF-8 text holds a Latin letter outside `allowed`.
bool hasLatinLetter(const std::string& text, const std::string& allowed = {}) {
  std::string rest = text;
  if (!allowed.empty()) {
    for (std::size_t at; (at = rest.find(allowed)) != std::string::npos;) rest.erase(at, allowed.size());
  }
  for (char c : rest) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

TEST(ErrorText, SystemErrorsAreWordedInChinese) {
  struct Case {
    int err;
    const char* wording;
  };
  const Case cases[] = {
      {ENOENT, "文件或文件夹不存在"},
      {EACCES, "没有访问权限"},
      {ENOSPC, "磁盘空间不足"},
      {EADDRINUSE, "端口已被占用，或地址已在使用中"},
      {EADDRNOTAVAIL, "本机没有这个地址"},
      {ECONNREFUSED, "连接被拒绝"},
      {ETIMEDOUT, "连接超时"},
      {ENETUNREACH, "网络不可达"},
      {EHOSTUNREACH, "主机不可达"},
      {ENOMEM, "内存不足"},
      {EDQUOT, "磁盘配额已用完"},
      {9999, "系统错误（错误号 9999）"},
  };
  for (const Case& c : cases) {
    const std::string text = utf8FromGbk(systemErrorText(c.err));
    EXPECT_EQ(text, c.wording) << c.err;
    EXPECT_FALSE(hasLatinLetter(text)) << text;
  }
  // The original stays at hand for a tooltip.
  EXPECT_NE(systemErrorDetail(EADDRINUSE).find("in use"), std::string::npos);
  EXPECT_EQ(utf8FromGbk(fileFailureText("无法写入", "/tmp/a.txt", EROFS)), "无法写入“/tmp/a.txt”：文件系统为只读");
}

TEST(ErrorText, EveryCurlCodeIsWordedInChinese) {
  struct Case {
    CURLcode code;
    const char* wording;
  };
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, "连接不上服务器"},
      {CURLE_COULDNT_RESOLVE_HOST, "找不到该主机"},
      {CURLE_OPERATION_TIMEDOUT, "操作超时"},
      {CURLE_PEER_FAILED_VERIFICATION, "服务器证书验证失败"},
      {CURLE_GOT_NOTHING, "服务器没有返回任何内容"},
      {CURLE_RECV_ERROR, "接收数据失败"},
      {CURLE_TOO_MANY_REDIRECTS, "重定向次数过多"},
      {CURLE_UNSUPPORTED_PROTOCOL, "不支持的协议"},
  };
  for (const Case& c : cases) EXPECT_EQ(curlCodeText(c.code), c.wording) << c.code;
  // Every code libcurl has, worded or not, reads as Chinese.
  for (int code = 0; code < CURL_LAST; ++code) {
    const std::string text = curlCodeText(code);
    EXPECT_FALSE(hasLatinLetter(text, "HTTP")) << code << " " << text;
    EXPECT_EQ(text.find(curl_easy_strerror(static_cast<CURLcode>(code))), std::string::npos) << code;
  }
  EXPECT_EQ(curlCodeText(CURL_LAST + 7), "下载出错（错误码 " + std::to_string(CURL_LAST + 7) + "）");
}

TEST(ErrorText, AServedListThatCannotStartSaysWhyInChinese) {
  struct Case {
    int bindError;
    const char* text;
  };
  const Case cases[] = {
      {EADDRINUSE, "共享列表无法在 127.0.0.1:8080 上启动：端口已被占用，或地址已在使用中。"},
      {EADDRNOTAVAIL, "共享列表无法在 127.0.0.1:8080 上启动：本机没有这个地址。"},
      {EACCES, "共享列表无法在 127.0.0.1:8080 上启动：没有访问权限。"},
      {0, "共享列表无法在 127.0.0.1:8080 上启动：网络服务未能启动（原因不明）。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8FromGbk(listServerStartFailureText("127.0.0.1:8080", c.bindError)), c.text) << c.bindError;
  }

  // A port another server holds: the real start gives the same words.
  ListServer first;
  ListServerOptions options;
  options.listenAddress = "127.0.0.1";
  options.port = 0;
  ASSERT_TRUE(first.start(options, rowsOfStoreFile("/nonexistent/节目源.mdb")));
  options.port = first.port();
  ListServer second;
  const StoreStatus s = second.start(options, rowsOfStoreFile("/nonexistent/节目源.mdb"));
  ASSERT_FALSE(s);
  const std::string where = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_EQ(utf8FromGbk(s.text()), "共享列表无法在 " + where + " 上启动：端口已被占用，或地址已在使用中。");
}

}  // namespace
}  // namespace tivora

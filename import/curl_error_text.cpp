/*
 * Gives a libcurl result code its UTF-8 wording through one switch. A code with no case of its own
 * leaves the switch and gets a text that carries its number.
 */
#include "import/curl_error_text.h"

#include <curl/curl.h>

namespace tivora {

// Taking the code as an int keeps curl.h out of the header, so callers need not include it.
std::string curlCodeText(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK: return "成功";
    case CURLE_UNSUPPORTED_PROTOCOL: return "不支持的协议";
    case CURLE_URL_MALFORMAT: return "网址格式不正确";
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到代理服务器";
    case CURLE_COULDNT_RESOLVE_HOST: return "找不到该主机";
    case CURLE_COULDNT_CONNECT: return "连接不上服务器";
    case CURLE_WEIRD_SERVER_REPLY: return "服务器的回答无法识别";
    case CURLE_REMOTE_ACCESS_DENIED: return "服务器拒绝访问";
    case CURLE_HTTP2: return "HTTP/2 连接出错";
    case CURLE_PARTIAL_FILE: return "内容没有收全";
    case CURLE_HTTP_RETURNED_ERROR: return "服务器返回了错误";
    // libcurl also gives this code when a write callback takes fewer bytes than it was handed, so
    // the disk need not be at fault.
    case CURLE_WRITE_ERROR: return "收到的内容无法保存";
    case CURLE_READ_ERROR: return "读取出错";
    case CURLE_OUT_OF_MEMORY: return "内存不足";
    case CURLE_OPERATION_TIMEDOUT: return "操作超时";
    case CURLE_RANGE_ERROR: return "服务器不支持断点续传";
    case CURLE_SSL_CONNECT_ERROR: return "安全连接握手失败";
    // libcurl's result when a callback asks it to end the transfer, hence worded as a cancel and
    // not as an error.
    case CURLE_ABORTED_BY_CALLBACK: return "已取消";
    case CURLE_TOO_MANY_REDIRECTS: return "重定向次数过多";
    case CURLE_GOT_NOTHING: return "服务器没有返回任何内容";
    case CURLE_SEND_ERROR: return "发送数据失败";
    case CURLE_RECV_ERROR: return "接收数据失败";
    case CURLE_PEER_FAILED_VERIFICATION: return "服务器证书验证失败";
    case CURLE_SSL_CERTPROBLEM: return "本机证书有问题";
    case CURLE_SSL_CIPHER: return "加密算法不可用";
    case CURLE_SSL_CACERT_BADFILE: return "无法读取根证书";
    case CURLE_BAD_CONTENT_ENCODING: return "内容的压缩格式无法识别";
    case CURLE_FILESIZE_EXCEEDED: return "内容超过大小上限";
    case CURLE_USE_SSL_FAILED: return "无法建立安全连接";
    case CURLE_LOGIN_DENIED: return "登录被拒绝";
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED: return "加密模块不可用";
    case CURLE_SSL_CRL_BADFILE: return "无法读取证书吊销列表";
    case CURLE_SSL_ISSUER_ERROR: return "证书签发者验证失败";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return "服务器公钥与指定的不符";
    case CURLE_SSL_INVALIDCERTSTATUS: return "服务器证书状态无效";
    case CURLE_AGAIN: return "连接暂时不可用";
    case CURLE_NOT_BUILT_IN: return "本机的下载组件不支持此功能";
    case CURLE_FAILED_INIT: return "下载组件初始化失败";
    // Codes that a newer libcurl adds land here as well. For example 11, an FTP reply code without
    // a case above, becomes "下载出错（错误码 11）".
    default: break;
  }
  return "下载出错（错误码 " + std::to_string(code) + "）";
}

}  // namespace tivora

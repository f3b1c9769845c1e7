/*
 * Turns errno values into text for people. The Chinese wordings are UTF-8 literals, so they pass
 * through gbkFromUtf8 before they leave as working text. A number without a wording is shown as a
 * number, while systemErrorDetail asks strerror_r instead and does not use the table.
 */
#include "common/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "common/gbk.h"

namespace tivora {

namespace {

// The result is UTF-8, or null for a number not listed, which the caller must test for.
const char* chineseWording(int err) {
  switch (err) {
    case ENOENT: return "文件或文件夹不存在";
    case EACCES: return "没有访问权限";
    case EPERM: return "不允许该操作";
    case ENOSPC: return "磁盘空间不足";
    case EROFS: return "文件系统为只读";
    case EISDIR: return "这是一个文件夹";
    case ENOTDIR: return "路径中有一部分不是文件夹";
    case EEXIST: return "文件已存在";
    case EBUSY: return "设备或资源正忙";
    case EMFILE: return "打开的文件过多";
    case ENAMETOOLONG: return "文件名过长";
    case ELOOP: return "符号链接层数过多";
    case EIO: return "输入/输出错误";
    case ENXIO: return "设备不存在或未就绪";
    case EINVAL: return "参数无效";
    case EADDRINUSE: return "端口已被占用，或地址已在使用中";
    case EADDRNOTAVAIL: return "本机没有这个地址";
    case EAFNOSUPPORT: return "本机不支持这类地址";
    case ECONNREFUSED: return "连接被拒绝";
    case ECONNRESET: return "连接被对方重置";
    case ECONNABORTED: return "连接已中断";
    case ETIMEDOUT: return "连接超时";
    case ENETUNREACH: return "网络不可达";
    case EHOSTUNREACH: return "主机不可达";
    case ENETDOWN: return "网络未连接";
    case EPIPE: return "连接已断开";
    case ENOMEM: return "内存不足";
    case EAGAIN: return "资源暂时不可用，请稍后重试";
    case EINTR: return "操作被中断";
    case EFBIG: return "文件过大";
    case EDQUOT: return "磁盘配额已用完";
    case ENFILE: return "系统打开的文件过多";
    case ENODEV: return "设备不存在";
    case ENOTEMPTY: return "文件夹不是空的";
    case EXDEV: return "不能跨文件系统移动";
    case ETXTBSY: return "文件正被使用";
    case ENOEXEC: return "不是可以运行的程序";
    // On Linux EOPNOTSUPP has this same value, so a separate case for it would not compile;
    // EWOULDBLOCK and EAGAIN are alike in this.
    case ENOTSUP: return "不支持该操作";
    default: return nullptr;
  }
}

}  // namespace

std::string systemErrorText(int err) {
  if (const char* text = chineseWording(err)) return gbkFromUtf8(text);
  // The rare rest by number: an English text would sit inside a Chinese
  // sentence (systemErrorDetail gives it for a tooltip).
  return gbkFromUtf8("系统错误（错误号 " + std::to_string(err) + "）");
}

std::string systemErrorDetail(int err) {
  char buffer[256] = {};
  // The GNU strerror_r returns its text, which need not be in `buffer`.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(err, buffer, sizeof buffer);
#else
  // The POSIX strerror_r returns an int, 0 on success, and writes its text into the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer) == 0 ? buffer : "unknown error";
#endif
  // ENOENT, for example, gives "No such file or directory (2)".
  return std::string(text) + " (" + std::to_string(err) + ")";
}

std::string fileFailureText(const char* what, const std::string& path, int err) {
  // Only the first part is converted here, because systemErrorText already returns GBK and a
  // second conversion would garble it. Path bytes that are malformed UTF-8, or characters GBK
  // lacks, show as "?".
  return gbkFromUtf8(std::string(what) + "“" + path + "”：") + systemErrorText(err);
}

}  // namespace tivora

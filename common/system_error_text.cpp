/*
 * Turns error numbers into GBK messages. A fixed table supplies the Chinese wording; a number it
 * lacks falls back to strerror_r's text with the number appended, and fileFailureText puts the
 * action and the path in front of either.
 */
#include "common/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "common/gbk.h"

namespace tivora {

namespace {

// The wordings are UTF-8 and the caller converts them; nullptr sends it to the fallback.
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
    default: return nullptr;
  }
}

}  // namespace

std::string systemErrorText(int err) {
  if (const char* text = chineseWording(err)) return gbkFromUtf8(text);
  char buffer[256] = {};
  // The GNU strerror_r returns its text, which need not be in `buffer`.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(err, buffer, sizeof buffer);
#else
  // This strerror_r returns an int, 0 on success, and writes its text into `buffer`.
  const char* text = strerror_r(err, buffer, sizeof buffer) == 0 ? buffer : "unknown error";
#endif
  return gbkFromUtf8(text) + " (" + std::to_string(err) + ")";
}

std::string fileFailureText(const char* what, const std::string& path, int err) {
  // Only the front part is converted here: systemErrorText already returns GBK, and converting it
  // again would garble it.
  return gbkFromUtf8(std::string(what) + "“" + path + "”：") + systemErrorText(err);
}

}  // namespace tivora

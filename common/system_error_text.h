// The operating system's error numbers worded in Chinese for messages,
// where an English strerror text would sit oddly inside a Chinese sentence.
#pragma once

#include <string>

namespace tivora {

// Working text (GBK) for `err`: a Chinese wording for the common numbers,
// "系统错误（错误号 N）" for the rest. Thread-safe.
std::string systemErrorText(int err);

// strerror's own English text and the number, for a tooltip or a log (ASCII).
std::string systemErrorDetail(int err);

// "<what>“<path>”：<the wording of err>" in working text, `what` in UTF-8
// ("无法写入"); the path, in the file system's bytes, is shown as UTF-8.
std::string fileFailureText(const char* what, const std::string& path, int err);

}  // namespace tivora

// libcurl's result codes in the program's own Chinese words, so that a
// failed fetch never shows libcurl's English inside a Chinese message.
//
// Plain C++; thread-safe.
#pragma once

#include <string>

namespace tivora {

// The wording (UTF-8) for a CURLcode given as its number; codes without a
// wording of their own get "下载出错（错误码 N）".
std::string curlCodeText(int code);

}  // namespace tivora

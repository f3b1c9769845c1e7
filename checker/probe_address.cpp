/*
 * Decides whether an address may be probed by comparing the text before its first "://" with a
 * fixed list of lower-case schemes.
 */
#include "checker/probe_address.h"

#include <array>

namespace tivora {

namespace {

constexpr std::array<std::string_view, 16> kNetworkSchemes = {
    "http", "https", "rtmp", "rtmps", "rtmpe", "rtmpt", "rtmpte", "rtmpts",
    "rtsp", "rtp",   "udp",  "mms",   "mmsh",  "mmst",  "mmsu",   "srt",
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isNetworkAddress(std::string_view address) {
  const std::size_t end = address.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  for (const std::string_view scheme : kNetworkSchemes) {
    if (scheme.size() != end) continue;
    bool same = true;
    for (std::size_t i = 0; i < end && same; ++i) same = lowerAscii(address[i]) == scheme[i];
    if (same) return true;
  }
  return false;
}

}  // namespace tivora

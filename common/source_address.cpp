/*
 * Cuts a stored address into its alternatives and parts the line label from what is opened. The
 * results are views into the caller's text, so that text must outlive them.
 */
#include "common/source_address.h"

namespace tivora {
namespace {

constexpr std::string_view kAlternativeSchemes[] = {"http", "https", "rtmp", "rtsp", "rtp", "udp", "mms", "p2p"};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

bool startsWithAlternativeScheme(std::string_view text) {
  for (std::string_view scheme : kAlternativeSchemes) {
    // The 3 is the length of "://"; the check also keeps the index below inside the text.
    if (text.size() < scheme.size() + 3) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) same = lowerAscii(text[i]) == scheme[i];
    if (same && text.substr(scheme.size(), 3) == "://") return true;
  }
  return false;
}

std::vector<std::string_view> splitAlternatives(std::string_view address) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t hash = address.find('#'); hash != std::string_view::npos; hash = address.find('#', hash + 1)) {
    if (!startsWithAlternativeScheme(address.substr(hash + 1))) continue;
    parts.push_back(address.substr(start, hash - start));
    start = hash + 1;
  }
  parts.push_back(address.substr(start));
  return parts;
}

std::string_view lineLabel(std::string_view address) {
  const std::size_t dollar = address.rfind('$');
  if (dollar == std::string_view::npos || dollar + 1 == address.size()) return {};
  const std::string_view label = address.substr(dollar + 1);
  if (label.find_first_of("/?&=") != std::string_view::npos) return {};
  return label;
}

std::string_view addressForPlaying(std::string_view address) {
  const std::string_view label = lineLabel(address);
  if (label.empty()) return address;
  return address.substr(0, address.size() - label.size() - 1);
}

}  // namespace tivora

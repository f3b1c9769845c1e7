/*
 * Takes stored address text apart without changing it: a cut at "#" yields the alternatives, a cut
 * at the last "$" yields the line label. The views returned point into the caller's text, which
 * must outlive them. For comparing, the label is dropped first and then the scheme and host are
 * lowered in a copy.
 */
#include "common/source_address.h"

#include "common/gbk.h"

namespace tivora {
namespace {

constexpr std::string_view kAlternativeSchemes[] = {"http", "https", "rtmp", "rtsp", "rtp", "udp", "mms", "p2p"};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Bytes that a URL only carries percent-escaped.
bool holdsUnescapedByte(std::string_view text) {
  constexpr std::string_view kNeverRaw = "\"<>\\^`{|}";
  // Goes byte by byte even through GBK: a double-byte character is already reported at its lead
  // byte, which is 0x80 or above.
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u <= 0x20 || u == 0x7F || kNeverRaw.find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool startsWithAlternativeScheme(std::string_view text) {
  for (std::string_view scheme : kAlternativeSchemes) {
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
  // With several "$" only the last counts, so "a$b$c" has the label "c" and keeps "a$b".
  const std::size_t dollar = address.rfind('$');
  if (dollar == std::string_view::npos || dollar + 1 == address.size()) return {};
  const std::string_view label = address.substr(dollar + 1);
  if (label.find_first_of("/?&=") != std::string_view::npos) return {};
  // Inside a query only what no query value holds raw marks a label.
  if (address.substr(0, dollar).find('?') != std::string_view::npos && !holdsUnescapedByte(label)) return {};
  return label;
}

std::string_view addressForPlaying(std::string_view address) {
  const std::string_view label = lineLabel(address);
  if (label.empty()) return address;
  return address.substr(0, address.size() - label.size() - 1);
}

std::string withLowerSchemeAndHost(std::string_view address) {
  std::string out(address);
  const std::size_t sep = out.find("://");
  if (sep == std::string::npos) return out;
  const std::size_t authority = sep + 3;
  std::size_t end = out.find_first_of("/?#", authority);
  if (end == std::string::npos) end = out.size();
  // The host follows a user name ("user:pass@host"). Walked by characters:
  // the trail byte of a GBK character may be "@" or a capital letter.
  std::size_t host = authority;
  for (std::size_t i = authority; i < end; i += gbkCharLength(out, i)) {
    if (out[i] == '@') host = i + 1;
  }
  for (std::size_t i = 0; i < end;) {
    const std::size_t n = gbkCharLength(out, i);
    if (n == 1 && (i < sep || i >= host)) out[i] = lowerAscii(out[i]);
    i += n;
  }
  return out;
}

std::string comparableAddress(std::string_view address) { return withLowerSchemeAndHost(addressForPlaying(address)); }

}  // namespace tivora

/*
 * Decides who may read, by the client's address and by the token presented. parseClientNetworks
 * turns a comma-separated list into binary networks, and clientAllowed tests an address against
 * their leading bits, with an IPv4-mapped IPv6 address treated as IPv4. For tokens, bearerToken
 * cuts the text out of a header and tokensEqual compares it with the expected one. The functions
 * keep no state between calls.
 */
#include "export/access_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tivora {
namespace {

bool parseOne(std::string item, ClientNetwork* out) {
  // -1 means that no "/BITS" was given, which keeps it apart from "/0", a prefix that matches
  // every address of its family.
  int prefix = -1;
  if (const std::size_t slash = item.find('/'); slash != std::string::npos) {
    const std::string bits = item.substr(slash + 1);
    // Digits only, and at most three, keep std::stoi from throwing; a value up to 999 is left for
    // the range checks below.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
    prefix = std::stoi(bits);
    item.resize(slash);
  }
  ClientNetwork n;
  // IPv4 fills the first 4 of the 16 bytes, and a prefix of at most 32 never makes prefixMatches
  // read beyond them.
  if (inet_pton(AF_INET, item.c_str(), n.bytes) == 1) {
    n.family = AF_INET;
    if (prefix > 32) return false;
    n.prefix = prefix < 0 ? 32 : prefix;
  } else if (inet_pton(AF_INET6, item.c_str(), n.bytes) == 1) {
    n.family = AF_INET6;
    if (prefix > 128) return false;
    n.prefix = prefix < 0 ? 128 : prefix;
  } else {
    return false;
  }
  *out = n;
  return true;
}

bool prefixMatches(const std::uint8_t* a, const std::uint8_t* b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = bits % 8;
  // Besides saving work, this keeps a full prefix (32 or 128) from reading the byte after the
  // address.
  if (rest == 0) return true;
  // For a /20, two whole bytes were compared and 4 bits remain: 0xff << 4, cut to a byte, is 0xf0.
  const std::uint8_t mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::string parseClientNetworks(const std::string& text, std::vector<ClientNetwork>* out) {
  out->clear();
  std::size_t start = 0;
  // With `<=` an empty text or a trailing comma still yields one empty item, which is refused.
  // After the last item `start` is size + 1 and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    ClientNetwork n;
    if (item.empty() || !parseOne(item, &n)) {
      // One bad item empties the list, so a caller never holds half of it.
      out->clear();
      return "'" + item + "' is not an address or a network (ADDRESS or ADDRESS/BITS)";
    }
    out->push_back(n);
    start = comma + 1;
  }
  return {};
}

// An empty list matches nobody.
bool clientAllowed(const std::vector<ClientNetwork>& networks, const sockaddr* address) {
  if (address == nullptr) return false;
  std::uint8_t v4[4];
  const std::uint8_t* v6 = nullptr;
  bool isV4 = false;
  if (address->sa_family == AF_INET) {
    std::memcpy(v4, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    isV4 = true;
  } else if (address->sa_family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(a6)) {
      std::memcpy(v4, a6->s6_addr + 12, 4);
      isV4 = true;
    } else {
      v6 = a6->s6_addr;
    }
  } else {
    return false;
  }
  for (const ClientNetwork& n : networks) {
    if (isV4 && n.family == AF_INET && prefixMatches(v4, n.bytes, n.prefix)) return true;
    if (!isV4 && n.family == AF_INET6 && prefixMatches(v6, n.bytes, n.prefix)) return true;
  }
  return false;
}

bool tokensEqual(std::string_view given, std::string_view token) {
  // Every byte of the longer text is looked at, whatever differs first.
  const std::size_t length = std::max(given.size(), token.size());
  // Unequal lengths count as a difference at once; the zero padding below would otherwise make "a"
  // equal to "a\0".
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < token.size() ? static_cast<unsigned char>(token[i]) : 0;
    diff = static_cast<unsigned char>(diff | (a ^ b));
  }
  // An empty expected token matches nothing, not even an empty `given`.
  return diff == 0 && !token.empty();
}

// The result points into the header's text and is valid only as long as that text is.
std::string_view bearerToken(std::string_view header) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() < kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  header.remove_prefix(kScheme.size());
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  return header;
}

bool isLoopbackAddress(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace tivora

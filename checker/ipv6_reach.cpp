/*
 * Finds out whether IPv6 can work here by asking the kernel for routes and the system resolver for
 * addresses. ipv6LiteralUnreachable judges a literal against the result of ipv6Reach passed in, so
 * it makes no network call itself, while resolvesToIpv6Only stands apart and can block in the
 * resolver.
 */
#include "checker/ipv6_reach.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tivora {

namespace {

bool routeTo(const char* literal) {
  const int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without IPv6 in the kernel no socket can be made, which counts as no route.
  if (s < 0) return false;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(9);
  const bool parsed = ::inet_pton(AF_INET6, literal, &to.sin6_addr) == 1;
  const bool ok = parsed && ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(s);
  return ok;
}

}  // namespace

Ipv6Reach ipv6Reach() {
  Ipv6Reach r;
  r.global = routeTo("2001:db8::1");
  r.loopback = routeTo("::1");
  return r;
}

bool ipv6LiteralUnreachable(const std::string& host, const Ipv6Reach& reach) {
  // False here means "not a bracketed literal", not "reachable"; "[]" is too short to hold one.
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  const std::string literal = host.substr(1, host.size() - 2);
  in6_addr address{};
  // A zone ("fe80::1%eth0") is cut off; the address alone tells where it is.
  if (::inet_pton(AF_INET6, literal.substr(0, literal.find('%')).c_str(), &address) != 1) return false;
  // The loopback and the v4-mapped addresses need no IPv6 route beyond the machine.
  if (IN6_IS_ADDR_LOOPBACK(&address)) return !reach.loopback;
  if (IN6_IS_ADDR_V4MAPPED(&address)) return false;
  // A global route says nothing about link-local addresses, so the loopback flag decides.
  if (IN6_IS_ADDR_LINKLOCAL(&address)) return !reach.loopback;
  return !reach.global;
}

bool resolvesToIpv6Only(const std::string& host) {
  if (host.empty() || host.front() == '[') return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool six = false;
  bool four = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET6) six = true;
    if (a->ai_family == AF_INET) four = true;
  }
  ::freeaddrinfo(found);
  // One IPv4 result is enough for false.
  return six && !four;
}

}  // namespace tivora

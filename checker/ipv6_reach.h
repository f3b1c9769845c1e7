// Whether this machine can reach IPv6 addresses at all, asked once per
// check run: without a route, an IPv6 source would fail however healthy it
// is, and its stored verdict would lie.
#pragma once

#include <string>

namespace tivora {

struct Ipv6Reach {
  bool global = false;    // a route to global IPv6 addresses exists
  bool loopback = false;  // ::1 can be reached
};

// A UDP connect() sends nothing: it only asks the kernel for a route, to
// 2001:db8::1 (a documentation address) and to ::1.
Ipv6Reach ipv6Reach();

// Whether `host` (as hostOfAddress gives it, "[::1]" for a literal) is an
// IPv6 literal the machine cannot reach.
bool ipv6LiteralUnreachable(const std::string& host, const Ipv6Reach& reach);

// Whether the name resolves to IPv6 addresses only (the resolver is asked;
// false when it fails or gives any IPv4 address).
bool resolvesToIpv6Only(const std::string& host);

}  // namespace tivora

// Who may read the served list: an optional token, asked for as
// "?token=…" or an "Authorization: Bearer …" header, and an optional list
// of client networks (IPv4 and IPv6 CIDR). The token is compared in
// constant time and never written anywhere by this code.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

struct ClientNetwork {
  int family = 0;                  // AF_INET or AF_INET6
  std::uint8_t bytes[16] = {};     // the network, in network order
  int prefix = 0;                  // leading bits that must match
};

// "192.168.0.0/16,127.0.0.1,::1,fd00::/8" into `out` (an address without a
// prefix is that one address). Returns an empty text, or what is wrong
// (UTF-8).
std::string parseClientNetworks(const std::string& text, std::vector<ClientNetwork>* out);

// Whether the client at `address` lies in one of `networks` (an IPv4
// client reached over an IPv6 socket as ::ffff:a.b.c.d counts as IPv4).
bool clientAllowed(const std::vector<ClientNetwork>& networks, const sockaddr* address);

// Whether `given` equals `token`, in time that depends only on their
// lengths.
bool tokensEqual(std::string_view given, std::string_view token);

// The token an "Authorization" header carries as "Bearer TOKEN"; empty
// when it carries none.
std::string_view bearerToken(std::string_view header);

// Whether `address` (an IP literal) is a loopback address.
bool isLoopbackAddress(const std::string& address);

}  // namespace tivora

// Who may read the served list: networks, tokens, the bearer header and
// what counts as loopback.
#include "export/access_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace tivora {
namespace {

sockaddr_storage addressOf(const char* text) {
  sockaddr_storage s{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  }
  return s;
}

TEST(AccessGuard, ClientNetworks) {
  std::vector<ClientNetwork> nets;
  ASSERT_EQ(parseClientNetworks("192.168.0.0/16, 127.0.0.1,fd00::/8,::1", &nets), "");
  ASSERT_EQ(nets.size(), 4u);
  struct Case {
    const char* client;
    bool allowed;
  };
  for (const Case& c : {Case{"192.168.4.20", true}, Case{"192.169.0.1", false}, Case{"127.0.0.1", true},
                        Case{"127.0.0.2", false}, Case{"::ffff:192.168.1.1", true}, Case{"::ffff:10.0.0.1", false},
                        Case{"fd12::5", true}, Case{"fe80::1", false}, Case{"::1", true}, Case{"::2", false}}) {
    const sockaddr_storage a = addressOf(c.client);
    EXPECT_EQ(clientAllowed(nets, reinterpret_cast<const sockaddr*>(&a)), c.allowed) << c.client;
  }
  ASSERT_EQ(parseClientNetworks("10.1.2.3/0", &nets), "");
  const sockaddr_storage any = addressOf("8.8.8.8");
  EXPECT_TRUE(clientAllowed(nets, reinterpret_cast<const sockaddr*>(&any)));
  // A /12 ends inside the second byte: 15 is 00001111 and 16 is 00010000, so their top four bits
  // differ.
  ASSERT_EQ(parseClientNetworks("10.0.0.0/12", &nets), "");
  const sockaddr_storage in = addressOf("10.15.255.255");
  const sockaddr_storage out = addressOf("10.16.0.0");
  EXPECT_TRUE(clientAllowed(nets, reinterpret_cast<const sockaddr*>(&in)));
  EXPECT_FALSE(clientAllowed(nets, reinterpret_cast<const sockaddr*>(&out)));
  for (const char* bad : {"", "10.0.0.0/33", "::/129", "host.example", "10.0.0.0/", "1.2.3.4,", "10.0.0.0/8x",
                          "1.2.3.4/-1"}) {
    EXPECT_NE(parseClientNetworks(bad, &nets), "") << bad;
    EXPECT_TRUE(nets.empty());
  }
}

TEST(AccessGuard, TokensAndBearer) {
  EXPECT_TRUE(tokensEqual("abc", "abc"));
  EXPECT_FALSE(tokensEqual("abd", "abc"));
  EXPECT_FALSE(tokensEqual("ab", "abc"));
  EXPECT_FALSE(tokensEqual("abcd", "abc"));
  // Two empty tokens don't match, though bearerToken returns an empty string when it finds none.
  EXPECT_FALSE(tokensEqual("", ""));
  EXPECT_EQ(bearerToken("Bearer abc"), "abc");
  EXPECT_EQ(bearerToken("bearer   abc "), "abc");
  EXPECT_EQ(bearerToken("Basic abc"), "");
  EXPECT_EQ(bearerToken("Bearer"), "");
}

TEST(AccessGuard, Loopback) {
  for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(isLoopbackAddress(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.168.1.2", "128.0.0.1", "fe80::1"}) EXPECT_FALSE(isLoopbackAddress(a)) << a;
}

}  // namespace
}  // namespace tivora

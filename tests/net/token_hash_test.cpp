// The share token's stored hash: its form, what it accepts and refuses, and
// damaged texts refused without a crash.
#include "common/token_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tivora {
namespace {

// Its bytes are the ones spelled out in saltHex below, 01 to 10 in hex, so change both together.
const std::vector<unsigned char> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TokenHash, TheStoredFormHasAFreshSaltEachTime) {
  std::string a, b;
  ASSERT_TRUE(hashToken("tok-9", &a));
  ASSERT_TRUE(hashToken("tok-9", &b));
  const std::string head = "pbkdf2-sha256$" + std::to_string(kTokenHashIterations) + "$";
  // After the head come 32 hex digits for a 16-byte salt, one "$" and 64 hex digits for the 32
  // bytes of a SHA-256 result.
  ASSERT_EQ(a.size(), head.size() + 32 + 1 + 64) << a;
  EXPECT_EQ(a.substr(0, head.size()), head);
  EXPECT_EQ(a[head.size() + 32], '$');
  const std::string hex = a.substr(head.size(), 32) + a.substr(head.size() + 33);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b) << "the same salt twice";
  EXPECT_EQ(a.find("tok-9"), std::string::npos);
  EXPECT_TRUE(looksLikeTokenHash(a));
  EXPECT_FALSE(looksLikeTokenHash("tok-9"));
  EXPECT_FALSE(looksLikeTokenHash("pbkdf2-sha256"));
  EXPECT_TRUE(tokenMatchesHash("tok-9", a));
  EXPECT_TRUE(tokenMatchesHash("tok-9", b));
}

TEST(TokenHash, OnlyTheRightTokenWithItsOwnSaltMatches) {
  // A fixed salt and a count of 1000 make the result repeatable, so the cases can rebuild the
  // stored text from its parts.
  const std::string good = hashTokenWith("tok-9", kSalt, 1000);
  ASSERT_FALSE(good.empty());
  const std::string saltHex = "0102030405060708090a0b0c0d0e0f10";
  const std::string hashHex = good.substr(good.rfind('$') + 1);
  std::vector<unsigned char> otherSalt = kSalt;
  // Flips the lowest bit of the last byte, 0x10 to 0x11, which is the ending of otherSaltHex.
  otherSalt.back() ^= 1;
  const std::string otherSaltHex = "0102030405060708090a0b0c0d0e0f11";
  struct Case {
    std::string token, stored;
    bool matches;
  };
  // The second case, put together by hand, must match. It shows that the cases built from the same
  // parts fail because of the one field they change and not because of how they are assembled.
  const std::vector<Case> cases = {
      {"tok-9", good, true},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex, true},
      {"tok-8", good, false},
      {"tok-90", good, false},
      {"TOK-9", good, false},
      {"", good, false},
      {"tok-9", "pbkdf2-sha256$1000$" + otherSaltHex + "$" + hashHex, false},  // wrong salt
      {"tok-9", "pbkdf2-sha256$1001$" + saltHex + "$" + hashHex, false},       // wrong count
      {"tok-9", hashTokenWith("tok-9", otherSalt, 1000), true},  // hashed with its own salt
      // Damaged texts.
      {"tok-9", "", false},
      {"tok-9", "tok-9", false},
      {"tok-9", "pbkdf2-sha256", false},
      {"tok-9", "pbkdf2-sha256$", false},
      {"tok-9", "pbkdf2-sha256$$$", false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex, false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$", false},
      {"tok-9", "pbkdf2-sha256$1000$$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$0$" + saltHex + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$-1000$" + saltHex + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$1e3$" + saltHex + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$99999999999999999999$" + saltHex + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$2000000000$" + saltHex + "$" + hashHex, false},  // would stall every request
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex.substr(1) + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex.substr(2), false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex + "00", false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex.substr(0, 62) + "zz", false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex + "$", false},
      {"tok-9", "pbkdf2-sha1$1000$" + saltHex + "$" + hashHex, false},
      {"tok-9", "pbkdf2-sha256$1000$" + saltHex + "$" + hashHex.substr(0, 32) + std::string(1, '\0') +
                    hashHex.substr(33),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenMatchesHash(c.token, c.stored), c.matches) << c.token << " / " << c.stored;
    TokenVerifier v;
    const bool readable = v.set(c.stored);
    // The verifier takes text that does not look like a hash as a plain token. With "tok-9" as
    // both token and stored text it would accept where tokenMatchesHash refuses, so such cases are
    // left out of the comparison.
    if (looksLikeTokenHash(c.stored)) {
      EXPECT_EQ(v.accepts(c.token), c.matches && readable) << c.stored;
    }
  }
}

TEST(TokenHash, TheVerifierTakesAPlainTokenOrAStoredHash) {
  std::string stored;
  ASSERT_TRUE(hashToken("abc-1", &stored));
  TokenVerifier fromHash, fromPlain, none, damaged;
  ASSERT_TRUE(fromHash.set(stored));
  ASSERT_TRUE(fromPlain.set("abc-1"));
  ASSERT_TRUE(none.set(""));
  // Text with the form's prefix but unreadable fields is an error, while the empty string above is
  // a valid setting. Both leave the verifier empty; the return value is the difference.
  EXPECT_FALSE(damaged.set("pbkdf2-sha256$1$zz$zz"));
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(damaged.empty());
  EXPECT_FALSE(damaged.accepts("abc-1"));
  for (const TokenVerifier* v : {&fromHash, &fromPlain}) {
    EXPECT_FALSE(v->empty());
    // Twice each: the second right one comes from the last good one.
    for (int round = 0; round < 2; ++round) {
      EXPECT_TRUE(v->accepts("abc-1"));
      EXPECT_FALSE(v->accepts("abc-2"));
      EXPECT_FALSE(v->accepts(""));
      // The length of 6 includes the zero byte after "abc-1". A comparison that stopped at the
      // zero would accept it.
      EXPECT_FALSE(v->accepts(std::string("abc-1\0", 6)));
    }
  }
  // Many server threads at once.
  std::vector<std::thread> threads;
  // Counted in an atomic because the threads share it; the one check is made after they have been
  // joined.
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        if (fromHash.accepts("abc-1") != true) ++wrong;
        // Thread i tries a wrong token at j = i and j = i + 10, so the threads do it at different
        // rounds: thread 0 uses abc-2 and abc-12, thread 3 abc-5 and abc-15. The number is at
        // least 2, so it cannot be the right token.
        if (j % 10 == i && fromHash.accepts("abc-" + std::to_string(j + 2))) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tivora

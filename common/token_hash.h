// The share token kept as a salted, slow hash: what pz.ini holds is
// "pbkdf2-sha256$ITER$SALT_HEX$HASH_HEX" (PBKDF2-HMAC-SHA256, a random salt
// of 16 bytes, a hash of 32), never the token. The served list verifies a
// presented token against it; a token given in the clear at start (the
// companion's --token) is hashed in memory the same way.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivora {

// One derivation takes about 18 ms (measured on a busy 15-core build
// machine; a cached right token about 0.3 us). A client with the right
// token pays it once (TokenVerifier keeps the last good one); each request
// with a wrong one pays it, which also slows guessing, while four server
// threads still take over 200 wrong requests a second.
constexpr int kTokenHashIterations = 100000;

// `token` hashed with a fresh random salt into `out`; false (and `out`
// untouched) when no random salt can be had.
bool hashToken(std::string_view token, std::string* out);
// The same with a salt and count of one's own (tests).
std::string hashTokenWith(std::string_view token, const std::vector<unsigned char>& salt, int iterations);

// Whether `text` is written as a stored hash (its scheme in front); a
// plain token never is, since '$' is not one of a token's characters.
bool looksLikeTokenHash(std::string_view text);

// Whether `token` is the one `stored` is the hash of, compared in constant
// time; a damaged `stored` or an empty token is never a match.
bool tokenMatchesHash(std::string_view token, std::string_view stored);

// What the served list checks requests with.
class TokenVerifier {
 public:
  // From a stored hash or a plain token (hashed here). False when `stored`
  // looks like a hash but cannot be read, or a plain one cannot be hashed.
  bool set(std::string_view stored);
  bool empty() const { return hash_.empty(); }
  // Whether `given` is the token. Thread safe.
  bool accepts(std::string_view given) const;

 private:
  int iterations_ = 0;
  std::vector<unsigned char> salt_, hash_;
  // A digest of the last token that matched, so a client that keeps
  // coming with it pays for the slow hash once.
  mutable std::mutex lastGoodMutex_;
  mutable std::optional<std::array<unsigned char, 32>> lastGood_;
};

}  // namespace tivora

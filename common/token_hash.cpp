/*
 * Turns a share token into a salted PBKDF2 text and checks presented tokens against such a text.
 * Hashing goes through hashTokenWith and derive; checking parses the stored text, derives again
 * with the salt and count found in it and compares the bytes. TokenVerifier keeps the parsed parts
 * between requests, and a SHA-256 digest of the last match lets a repeat skip the slow derivation.
 * In accepts the mutex covers that digest alone, so set belongs before the first concurrent
 * accepts.
 */
#include "common/token_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>

namespace tivora {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// A stored count beyond this is damage, not a setting: it would stall
// every request.
constexpr int kMaxIterations = 10'000'000;

std::string hexOf(const std::vector<unsigned char>& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Two digits make one byte, so an odd length is refused. A pair must also be consumed whole: "4g"
// stops after the 4 and fails. On failure `out` may already hold the bytes before the bad pair.
bool bytesOfHex(std::string_view text, std::vector<unsigned char>* out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc() || end != text.data() + i + 2) return false;
    out->push_back(static_cast<unsigned char>(value));
  }
  return true;
}

bool derive(std::string_view token, const std::vector<unsigned char>& salt, int iterations,
            std::vector<unsigned char>* out) {
  // HMAC pads a short key with zero bytes, so "t" and "t\0" would be one
  // key: a token with a zero byte is never one.
  if (token.find('\0') != std::string_view::npos) return false;
  // The derivation fills as many bytes as `out` holds, so it is sized first.
  out->assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(token.data(), static_cast<int>(token.size()), salt.data(), static_cast<int>(salt.size()),
                           iterations, EVP_sha256(), static_cast<int>(out->size()), out->data()) == 1;
}

// "pbkdf2-sha256$ITER$SALT_HEX$HASH_HEX" into its parts.
bool parse(std::string_view stored, int* iterations, std::vector<unsigned char>* salt,
           std::vector<unsigned char>* hash) {
  if (!looksLikeTokenHash(stored)) return false;
  // looksLikeTokenHash has made sure of the '$' after the scheme, so ITER$SALT_HEX$HASH_HEX is
  // left.
  stored.remove_prefix(kScheme.size() + 1);
  const std::size_t a = stored.find('$');
  if (a == std::string_view::npos) return false;
  const std::size_t b = stored.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  const std::string_view count = stored.substr(0, a);
  int n = 0;
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), n);
  // "100000x" stops at the x and is refused, as are 0 and negative counts.
  if (count.empty() || error != std::errc() || end != count.data() + count.size() || n < 1 || n > kMaxIterations) {
    return false;
  }
  // A third '$' would land in the hash part and fail there as a non-hex digit. A failure from here
  // on can leave `salt` and `hash` filled, which is why set clears them.
  if (!bytesOfHex(stored.substr(a + 1, b - a - 1), salt) || !bytesOfHex(stored.substr(b + 1), hash)) return false;
  if (hash->size() != kHashBytes || salt->size() > 1024) return false;
  *iterations = n;
  return true;
}

bool sameBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string hashTokenWith(std::string_view token, const std::vector<unsigned char>& salt, int iterations) {
  std::vector<unsigned char> hash;
  // An empty text stands for failure; a real result starts with the scheme.
  if (!derive(token, salt, iterations, &hash)) return {};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + hexOf(salt) + "$" + hexOf(hash);
}

bool hashToken(std::string_view token, std::string* out) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  std::string text = hashTokenWith(token, salt, kTokenHashIterations);
  if (text.empty()) return false;
  *out = std::move(text);
  return true;
}

bool looksLikeTokenHash(std::string_view text) {
  // The size must exceed the scheme's, since the character after it is read.
  return text.size() > kScheme.size() && text.substr(0, kScheme.size()) == kScheme && text[kScheme.size()] == '$';
}

bool tokenMatchesHash(std::string_view token, std::string_view stored) {
  int iterations = 0;
  std::vector<unsigned char> salt, hash, given;
  if (token.empty() || !parse(stored, &iterations, &salt, &hash)) return false;
  return derive(token, salt, iterations, &given) && sameBytes(given, hash);
}

bool TokenVerifier::set(std::string_view stored) {
  std::lock_guard<std::mutex> lock(lastGoodMutex_);
  // A digest kept from the token before would let that token in after the change.
  lastGood_.reset();
  iterations_ = 0;
  salt_.clear();
  hash_.clear();
  if (stored.empty()) return true;
  // A text with the scheme in front is never hashed as a plain token: if damaged it fails, and the
  // emptied hash_ makes accepts refuse everything.
  if (looksLikeTokenHash(stored)) {
    if (parse(stored, &iterations_, &salt_, &hash_)) return true;
    salt_.clear();
    hash_.clear();
    return false;
  }
  std::string made;
  // The fresh hash goes back through parse, so both ways fill the same members.
  if (!hashToken(stored, &made) || !parse(made, &iterations_, &salt_, &hash_)) {
    salt_.clear();
    hash_.clear();
    return false;
  }
  return true;
}

bool TokenVerifier::accepts(std::string_view given) const {
  if (given.empty() || hash_.empty()) return false;
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), digest.data());
  {
    // Released before the slow derivation, so requests with different tokens do not queue behind
    // each other. Two threads may both derive for the same right token; they then store the same
    // digest.
    std::lock_guard<std::mutex> lock(lastGoodMutex_);
    if (lastGood_ && CRYPTO_memcmp(lastGood_->data(), digest.data(), digest.size()) == 0) return true;
  }
  std::vector<unsigned char> derived;
  if (!derive(given, salt_, iterations_, &derived) || !sameBytes(derived, hash_)) return false;
  // Reached after a match only, so wrong tokens never displace the remembered digest.
  std::lock_guard<std::mutex> lock(lastGoodMutex_);
  lastGood_ = digest;
  return true;
}

}  // namespace tivora

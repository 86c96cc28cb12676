// Stored passwords; see password.h.
#include "password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <charconv>
#include <cstdint>

namespace vnh::ocisqlite {
namespace {

constexpr std::string_view kScheme = "PBKDF2-SHA256";
constexpr int kIterations = 10000;  // a few milliseconds per log-on
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr int kMaxIterations = 10000000;  // what a stored record may ask for

// Writes two lowercase hex digits per byte, high nibble first, so the byte 0xA7 becomes "a7" and n
// bytes give 2*n characters.
std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Needs exactly two digits per byte. Each pair is parsed on its own with from_chars in base 16 and
// must be consumed whole, so a pair such as "a$" fails instead of giving 0x0A.
bool from_hex(std::string_view hex, unsigned char* out, std::size_t n) {
  if (hex.size() != 2 * n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return false;
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

// Counts every call of derive, including failed ones, over the whole process. Relaxed order is
// enough because password_derivations only reads it as a tally.
std::atomic<std::uint64_t> derivations{0};

bool derive(std::string_view password, const unsigned char* salt, int iterations,
            unsigned char* out) {
  derivations.fetch_add(1, std::memory_order_relaxed);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                           static_cast<int>(kSaltBytes), iterations, EVP_sha256(),
                           static_cast<int>(kHashBytes), out) == 1;
}

// The parts of a stored hash; false when `stored` is not one.
struct HashRecord {
  int iterations = 0;
  unsigned char salt[kSaltBytes] = {};
  unsigned char hash[kHashBytes] = {};
};

// Reads "PBKDF2-SHA256$<n>$<salt>$<hash>". Any mismatch returns false, so verify_password then
// treats the text as a clear password.
bool parse(std::string_view stored, HashRecord* out) {
  if (stored.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view rest = stored.substr(kScheme.size());
  if (rest.empty() || rest[0] != '$') return false;
  rest.remove_prefix(1);
  // A negative count parses but fails the range check below. A count too large for int gives
  // result_out_of_range.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out->iterations);
  if (ec != std::errc() || out->iterations < 1 || out->iterations > kMaxIterations) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  // After the count, exactly 1 + 32 + 1 + 64 = 98 characters must remain, with '$' at offsets 0
  // and 33.
  if (rest.size() != 1 + 2 * kSaltBytes + 1 + 2 * kHashBytes || rest[0] != '$' ||
      rest[1 + 2 * kSaltBytes] != '$') {
    return false;
  }
  return from_hex(rest.substr(1, 2 * kSaltBytes), out->salt, kSaltBytes) &&
         from_hex(rest.substr(2 + 2 * kSaltBytes), out->hash, kHashBytes);
}

}  // namespace

std::string hash_password(std::string_view password) {
  HashRecord r;
  r.iterations = kIterations;
  // On any failure the result is "", never a record whose salt or hash was not filled.
  if (RAND_bytes(r.salt, static_cast<int>(kSaltBytes)) != 1) return {};
  if (!derive(password, r.salt, r.iterations, r.hash)) return {};
  return std::string(kScheme) + "$" + std::to_string(r.iterations) + "$" +
         to_hex(r.salt, kSaltBytes) + "$" + to_hex(r.hash, kHashBytes);
}

bool is_password_hash(std::string_view stored) {
  HashRecord r;
  return parse(stored, &r);
}

std::uint64_t password_derivations() {
  return derivations.load(std::memory_order_relaxed);
}

// Verifies through the record's own iteration count and salt, so older records with a different
// count still verify.
bool verify_password(std::string_view stored, std::string_view password) {
  HashRecord r;
  if (!parse(stored, &r)) {
    // A clear text of an older catalog, compared in constant time as well.
    return stored.size() == password.size() &&
           CRYPTO_memcmp(stored.data(), password.data(), stored.size()) == 0;
  }
  unsigned char computed[kHashBytes];
  return derive(password, r.salt, r.iterations, computed) &&
         CRYPTO_memcmp(computed, r.hash, kHashBytes) == 0;
}

}  // namespace vnh::ocisqlite

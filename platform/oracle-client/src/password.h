// Stored passwords: salted, slow hashes, never the password itself.
//
// A stored password is the text
//   "PBKDF2-SHA256$<iterations>$<salt, 32 hex digits>$<hash, 64 hex digits>"
// (PBKDF2 with HMAC-SHA-256 over the password's bytes, a random 16-byte
// salt per password). Catalogs written before passwords were hashed hold
// them in clear; verify_password still accepts those, and the log-on that
// finds one replaces every clear password of the catalog by its hash
// (database.cpp), so a clear text is not kept longer than one log-on.
#ifndef OCISQLITE_PASSWORD_H
#define OCISQLITE_PASSWORD_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vnh::ocisqlite {

// The stored form of `password` with a new salt; "" when the random
// generator or the hash fails.
std::string hash_password(std::string_view password);

// Whether `stored` is a hash of the form above (else it is a clear text).
[[nodiscard]] bool is_password_hash(std::string_view stored);

// Whether `password` matches what is stored (a hash, or a clear text).
[[nodiscard]] bool verify_password(std::string_view stored, std::string_view password);

// Hashes computed so far in the process (password_hash_count of the hooks).
std::uint64_t password_derivations();

}  // namespace vnh::ocisqlite

#endif

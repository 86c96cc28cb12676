// Accounts: failed log-ons and the locks they lead to, as Oracle's default
// profile has them.
//
// The catalog's table OCISQLITE_LOGON_FAILURES keeps, per user, the log-ons
// failed since the last one that succeeded and the time of the last failure
// (seconds since the epoch). Rules:
//  1. A user with as many consecutive failures as the setting allows
//     (OCISQLITE_FAILED_LOGIN_ATTEMPTS, set_failed_login_attempts; 10 by
//     default, 0: no limit) is locked: every log-on gets ORA-28000, with the
//     right password too, and no password is checked.
//  2. The lock lifts a day after the failure that set it (Oracle's
//     PASSWORD_LOCK_TIME); a failure after that counts from 1 again. The
//     limit is read at each log-on, so raising it (or 0) lifts locks too.
//  3. A log-on that succeeds clears the count, and so do ALTER USER ...
//     ACCOUNT UNLOCK and DROP USER.
//  4. A log-on that names no user does the work a wrong password does: the
//     same hash, and one failure written (counted under the empty name), so
//     its time does not tell whether the user exists.
// No session reads the table (the authorizer, database.cpp): it lists who
// exists and who is being guessed.
#ifndef OCISQLITE_ACCOUNT_H
#define OCISQLITE_ACCOUNT_H

#include <cstdint>
#include <string_view>

struct sqlite3;

namespace vnh::ocisqlite {

inline constexpr const char* kLogonFailuresTable = "OCISQLITE_LOGON_FAILURES";

// "CREATE TABLE IF NOT EXISTS" of the table; run on the catalog file.
const char* logon_failures_table_sql();

// The failures of one user as stored (none: 0).
struct LogonFailures {
  std::int64_t count = 0;
  std::int64_t last_at = 0;  // seconds since the epoch
};

// The failures recorded for `user` on the catalog `catalog`; a failing read
// finds none.
LogonFailures read_logon_failures(sqlite3* catalog, std::string_view user);

// Whether failures lock the account now (rule 1 and 2).
[[nodiscard]] bool is_locked(const LogonFailures& failures);

// Counts one failed log-on of `user` ("" for a name that is no user); 0 or
// an Oracle error number.
[[nodiscard]] int count_logon_failure(sqlite3* catalog, std::string_view user);

// Forgets the failures of `user`; 0 or an Oracle error number.
[[nodiscard]] int clear_logon_failures(sqlite3* catalog, std::string_view user);

}  // namespace vnh::ocisqlite

#endif

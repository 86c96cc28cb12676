// Failed log-ons and account locks; see account.h.
#include "account.h"

#include <sqlite3.h>

#include <ctime>
#include <initializer_list>

#include "config.h"
#include "error.h"

namespace vnh::ocisqlite {
namespace {

constexpr std::int64_t kLockSeconds = 24 * 60 * 60;  // Oracle's PASSWORD_LOCK_TIME of 1 day

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// Runs `sql` with the user as ?1 and `numbers` as ?2, ?3, ...; 0 or an
// Oracle error number.
int run(sqlite3* catalog, const char* sql, std::string_view user,
        std::initializer_list<std::int64_t> numbers = {}) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(catalog, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    int index = 2;
    for (std::int64_t n : numbers) sqlite3_bind_int64(st, index++, n);
    rc = sqlite3_step(st);
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE ? 0 : from_sqlite_db(catalog, rc).code;
}

}  // namespace

const char* logon_failures_table_sql() {
  return "CREATE TABLE IF NOT EXISTS OCISQLITE_LOGON_FAILURES (NAME TEXT PRIMARY KEY,"
         " FAILURES INTEGER NOT NULL, LAST_FAILURE INTEGER NOT NULL)";
}

LogonFailures read_logon_failures(sqlite3* catalog, std::string_view user) {
  LogonFailures out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(
          catalog, "SELECT FAILURES, LAST_FAILURE FROM OCISQLITE_LOGON_FAILURES WHERE NAME = ?1",
          -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, user.data(), static_cast<int>(user.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      out.count = sqlite3_column_int64(st, 0);
      out.last_at = sqlite3_column_int64(st, 1);
    }
  }
  sqlite3_finalize(st);
  return out;
}

bool is_locked(const LogonFailures& failures) {
  const int limit = settings().failed_login_attempts.load();
  return limit > 0 && failures.count >= limit && now_seconds() < failures.last_at + kLockSeconds;
}

int count_logon_failure(sqlite3* catalog, std::string_view user) {
  // A stranger's failures must not cost a disk sync each: the count is
  // written without one (a power loss may forget the last few).
  if (int rc = sqlite3_exec(catalog, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr)) {
    return from_sqlite_db(catalog, rc).code;
  }
  // ?2 now, ?3 the limit, ?4 the lock time: a lock that has lifted (rule 2)
  // starts the count again.
  constexpr const char* kSql =
      "INSERT INTO OCISQLITE_LOGON_FAILURES VALUES (?1, 1, ?2) ON CONFLICT (NAME) DO UPDATE SET"
      " FAILURES = CASE WHEN ?3 > 0 AND FAILURES >= ?3 AND LAST_FAILURE + ?4 <= ?2 THEN 1"
      " ELSE FAILURES + 1 END, LAST_FAILURE = ?2";
  return run(catalog, kSql, user,
             {now_seconds(), settings().failed_login_attempts.load(), kLockSeconds});
}

int clear_logon_failures(sqlite3* catalog, std::string_view user) {
  return run(catalog, "DELETE FROM OCISQLITE_LOGON_FAILURES WHERE NAME = ?1", user);
}

}  // namespace vnh::ocisqlite

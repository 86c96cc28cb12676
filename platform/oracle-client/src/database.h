// Databases, users and schemas on disk.
//
// A database string names a database: empty means $ORACLE_SID (the same
// rules apply to its value); a string with "/" or ending in ".db" is the
// path of its catalog file; any other string is a name (letters, digits,
// "_", "-", "."), the file "<name in lower case>.db" of the database
// directory $OCISQLITE_DIR (default $HOME/.ocisqlite). A string with a NUL
// names nothing. The catalog holds the users; each user's schema is its
// own SQLite file "<catalog>-schemas/<USER>.db".
//
// What a database string may open:
//  1. A name: the database of that name. A new one is created, complete or
//     not at all, only when the configuration lists the name
//     (OCISQLITE_CREATE_NAMES, allow_database_creation; "demo" by default),
//     and only by the first log-on that succeeds: as SYSTEM, password
//     MANAGER, its only user. A log-on that fails creates nothing.
//  2. A path: only an existing file inside a directory the configuration
//     allows ($OCISQLITE_PATH_DIRS, allow_database_directory; none by
//     default), resolved to its canonical path first.
//  3. Either way, only a catalog of this library (is_library_database, told
//     from the file before anything opens it for writing): an empty file,
//     another program's database or anything else is refused with
//     ORA-12154 and left as it is. Nothing but a listed new name creates a
//     file.
// The hooks header's create_database is the tools' way to make a database
// at any path.
//
// A session's connection opens its user's schema file as the main database,
// renamed to the user name, so both NAME and USER.NAME reach the user's
// objects; the catalog is attached as SYS and the other users' schemas
// under their names (as many as SQLite allows; others on demand).
#ifndef OCISQLITE_DATABASE_H
#define OCISQLITE_DATABASE_H

#include <span>
#include <string>
#include <string_view>

#include "sqlfunc.h"

struct sqlite3;

namespace vnh::ocisqlite {

struct Connection;

// Which paths a database string may name.
enum class PathRule {
  kAllowedDirectories,  // a client's string: existing files in the allowed directories
  kAnyPath,             // the tools' create_database
};

// The catalog path of a database string; 0 or an Oracle error number.
// `out_may_create` tells whether the database may be created when it does
// not exist: for a client's string a name the configuration lists, for the
// tools' any string.
[[nodiscard]] int resolve_database(std::string_view db_string, PathRule rule, std::string* out_path,
                                   bool* out_may_create);

// Checks that the catalog is one of this library's, or is missing and may
// be created (by check_logon); 0 or an Oracle error number.
[[nodiscard]] int check_database(const std::string& path, bool may_create);

// Makes the catalog (with SYSTEM/MANAGER) unless it exists, then checks it;
// 0 or an Oracle error number. For the tools.
[[nodiscard]] int ensure_database(const std::string& path);

// Checks a log-on; `out_user` gets the user name as stored. With `external`
// no password is checked (operating-system authentication). A missing
// catalog that `may_create` is created by SYSTEM's log-on with the
// password MANAGER (the only user it holds then), by no other.
[[nodiscard]] int check_logon(const std::string& path, std::string_view user,
                              std::string_view password, bool external, bool may_create,
                              std::string* out_user);

// The schema file of `user` in the database of the catalog `path`.
std::string schema_file_of(const std::string& path, std::string_view user);

// Opens an existing file of the database (the catalog, a schema) for the
// library's own work, with the limits and settings of every connection it
// opens; 0 or an Oracle error number. The caller closes *out_db.
[[nodiscard]] int open_library_file(const std::string& file, sqlite3** out_db);

// Opens `user`'s session connection with every schema attached that fits.
[[nodiscard]] int open_schema_connection(const std::string& path, const std::string& user,
                                         sqlite3** out_db);

// Whether `user` is a user of the session's database. The library's own
// lookup: no session reads the users table (its passwords) with SQL.
[[nodiscard]] bool user_exists(Connection* conn, const std::string& user);

// Attaches the schema of `user` to the session when it exists and is not
// attached; true when it was attached now.
[[nodiscard]] bool attach_schema_on_demand(Connection* conn, const std::string& user);

// User administration; each returns 0 or an Oracle error number.
[[nodiscard]] int create_user(const std::string& path, const std::string& user,
                              const std::string& password);
[[nodiscard]] int alter_user(const std::string& path, const std::string& user,
                             const std::string& password);
[[nodiscard]] int drop_user(const std::string& path, const std::string& user, bool cascade);
// Clears the failed log-ons that lock the account of `user` (account.h).
[[nodiscard]] int unlock_user(const std::string& path, const std::string& user);

// Makes `conn`'s authorizer the session one: the catalog (SYS) is read-only
// but for the dictionary tables while conn->dictionary_write is set; its
// users table (OCISQLITE_USERS, with the password hashes) is read only while
// conn->users_read is set (user_exists); tables read are recorded in
// conn->read_log while it is set.
void install_session_authorizer(Connection* conn);

// Installs TEST_SLEEP(milliseconds), TEST_INJECT_ERROR(call, ora_code,
// times), TEST_INJECT_STALL(call, db_string, ms), TEST_STALLED_CALLS() and
// TEST_CRASH_AT(step) and TEST_WAITS(name) on `db` when test functions are on.
void install_test_functions(sqlite3* db, void* connection);
// Those functions.
std::span<const FunctionDef> test_functions();

}  // namespace vnh::ocisqlite

#endif

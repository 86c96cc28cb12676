// Databases, users and schemas on disk.
//
// A database string names a database: empty means $ORACLE_SID; a string
// with "/" or ending in ".db" is the path of its catalog file; any other
// string is a name, the file "<name in lower case>.db" in $OCISQLITE_DIR
// (default $HOME/.ocisqlite). The catalog holds the users; each user's
// schema is its own SQLite file "<catalog>-schemas/<USER>.db". A database
// named by a name is created on first use with the user SYSTEM (password
// MANAGER); a path must name an existing database (create_database makes
// one), so a client's database string never creates files elsewhere.
//
// A session's connection opens its user's schema file as the main database,
// renamed to the user name, so both NAME and USER.NAME reach the user's
// objects; the catalog is attached as SYS and the other users' schemas
// under their names (as many as SQLite allows; others on demand).
#ifndef OCISQLITE_DATABASE_H
#define OCISQLITE_DATABASE_H

#include <string>
#include <string_view>

struct sqlite3;

namespace vnh::ocisqlite {

struct Connection;

// The catalog path of a database string; 0 or an Oracle error number.
// `out_by_name` tells whether the string was a name (which may create).
int resolve_database(std::string_view db_string, std::string* out_path, bool* out_by_name);

// Checks that the catalog exists, creating it (with SYSTEM/MANAGER) when
// `may_create`; 0 or an Oracle error number.
int ensure_database(const std::string& path, bool may_create);

// Checks a log-on; `out_user` gets the user name as stored. With `external`
// no password is checked (operating-system authentication).
int check_logon(const std::string& path, std::string_view user, std::string_view password,
                bool external, std::string* out_user);

// Opens `user`'s session connection with every schema attached that fits.
int open_schema_connection(const std::string& path, const std::string& user, sqlite3** out_db);

// Attaches the schema of `user` to `db` when it exists and is not attached;
// true when it was attached now.
bool attach_schema_on_demand(sqlite3* db, const std::string& path, const std::string& user);

// User administration; each returns 0 or an Oracle error number.
int create_user(const std::string& path, const std::string& user, const std::string& password);
int alter_user(const std::string& path, const std::string& user, const std::string& password);
int drop_user(const std::string& path, const std::string& user, bool cascade);

// Makes `conn`'s authorizer the session one: the catalog (SYS) is read-only
// but for the dictionary tables while conn->dictionary_write is set, and
// tables read are recorded in conn->read_log while it is set.
void install_session_authorizer(Connection* conn);

// Installs TEST_SLEEP(milliseconds) and TEST_INJECT_ERROR(call, ora_code,
// times) on `db` when test functions are on.
void install_test_functions(sqlite3* db, void* connection);

}  // namespace vnh::ocisqlite

#endif

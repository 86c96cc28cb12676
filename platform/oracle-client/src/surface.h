// SQLite as the library sets it up, and how little of it a client reaches.
//
// Sessions speak the Oracle dialect; SQLite's own surface (its functions,
// pragmas, virtual tables and files) stays behind it. Rules:
//  1. Every connection the library opens (sessions, whatever their road:
//     log-on, pool, XA branch, failover; and its own work on the catalog
//     and the schema files) is hardened before any statement runs: SQLite's
//     defensive mode, an untrusted schema (a view or CHECK of a schema file
//     calls only functions marked innocuous and no virtual table), neither
//     the FTS3 tokenizer nor extension loading, no virtual table module
//     (json_each, dbstat, the FTS and R-tree tables: all dropped), and the
//     limits below.
//  2. A function call compiles only when the function is one of the
//     library's (sqlfunc.h, store_rules.h, dictionary.h, the test
//     functions), one of SQLite's that Oracle has under the same name and
//     meaning (COUNT, MAX, LENGTH, ROW_NUMBER, ...: kOracleBuiltins), or
//     one the library's own dictionary views call, from inside those views.
//     Any other name is ORA-00904, as Oracle answers a name it does not
//     know (HEX, ZEROBLOB, LOAD_EXTENSION, FTS3_TOKENIZER, ...).
//  3. CREATE VIRTUAL TABLE is ORA-00901; ATTACH, DETACH (only the library
//     attaches schemas, while Connection::schema_attach is set) and every
//     PRAGMA but the read-only ones the library's dictionary views and
//     describe run are ORA-00900. SQLite's ALTER TABLE runs statements of
//     its own (printf, pragma_quick_check): while it compiles and runs
//     (Connection::engine_alter), those pass.
//  4. SQLite's table-valued pragma functions (PRAGMA_TABLE_INFO, ...) are
//     read only by the library's dictionary views: a statement that names
//     one fails before it compiles with ORA-00942 (check_engine_names), and
//     the authorizer refuses a read of one that comes from anywhere else.
//  5. SQLite's own tables of every schema file (SQLITE_MASTER with the
//     definitions of every user's tables, SQLITE_SEQUENCE, the statistics
//     tables) are not named by a statement either: ORA-00942, so that what
//     a user sees of other users' objects is what the dictionary views show.
// A refusal leaves its Oracle error in Connection::refusal, which the
// failed call reports (sqlite_error, connection.h).
#ifndef OCISQLITE_SURFACE_H
#define OCISQLITE_SURFACE_H

#include <string>
#include <string_view>
#include <vector>

#include "sqltext.h"

struct sqlite3;

namespace vnh::ocisqlite {

struct Connection;

// The longest value (text or bytes) and table row a connection holds:
// SQLite's length limit. It is the largest value the agent puts into a
// fetched row and what one dataset may decode (128 MiB), so whatever a
// client can read back in a row can be stored; a longer value fails at once
// (a LOB write or a bind with ORA-22925, a function result with its own
// error) instead of taking memory in proportion to what a statement asks.
inline constexpr int kMaxValueBytes = 128 << 20;

// Process-wide settings of SQLite made before it initialises; called before
// the library opens any connection.
void configure_sqlite_once();

// Hardens a connection the library has just opened (rule 1); 0 or a
// SQLite result code (the caller then closes it unused).
[[nodiscard]] int harden_connection(sqlite3* db);

// The session authorizer's engine rules (2 to 4) for one action (SQLite's
// authorizer arguments; `via` the innermost view or trigger that acts):
// SQLITE_OK, or SQLITE_DENY with conn->refusal set. A connection not yet
// handed to its session (`conn` null) runs the library's own set-up only.
[[nodiscard]] int authorize_engine(Connection* conn, int action, const char* arg3, const char* arg4,
                                   const char* via);

// Rules 4 and 5 on the tokens of a statement as written: 0, or ORA-00942
// when a name, quoted name or string (SQLite takes a string in FROM as a
// name) names one of SQLite's table-valued pragma functions or own tables.
[[nodiscard]] int check_engine_names(const std::vector<Token>& tokens);

// SQLite reads the CHECK and AS (virtual column) expressions of the column
// an ALTER TABLE ... ADD brings only with the schema, where no authorizer
// looks: rule 2 would not hold for them. The queries "SELECT (expr) FROM
// (the table's rows with the new column)" that put each of them, in the
// SQLite text of such a statement, before the authorizer first; none for
// any other statement.
std::vector<std::string> added_column_probes(std::string_view sqlite_text);

}  // namespace vnh::ocisqlite

#endif

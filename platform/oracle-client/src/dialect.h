// The Oracle SQL dialect on SQLite: the seam between the core library and
// everything Oracle-specific about statement text and sessions.
//
// translate_sql (sqltext.cpp) calls dialect_check and dialect_rewrite on
// the token list of every statement but PL/SQL, after scanning and before
// placeholders are numbered and words upper-cased; open_connection (connection.cpp) calls
// dialect_install on every new session connection. The rewrites are rewrite.h's, the functions
// sqlfunc.h's, the data dictionary dictionary.h's.
#ifndef OCISQLITE_DIALECT_H
#define OCISQLITE_DIALECT_H

#include <string>
#include <vector>

#include "sqltext.h"

struct sqlite3;

namespace vnh::ocisqlite {

// Checks the tokens of one statement as written for what the dialect
// refuses; 0 or an Oracle error number, its message argument in
// `*error_arg`. An error that holds only once every name is known to be a
// column goes to `*compiled_error` instead.
[[nodiscard]] int dialect_check(const std::vector<Token>& tokens, std::string* error_arg,
                                int* compiled_error);

// Rewrites the tokens of one statement in place and reports a FOR UPDATE
// in `lock`; 0 or an Oracle error number.
[[nodiscard]] int dialect_rewrite(std::vector<Token>* tokens, LockRequest* lock);

// Prepares a new session connection: Oracle's comparison rules (LIKE is
// case-sensitive, a double-quoted name is never a string), the functions
// and the dictionary views; 0 or a SQLite result code.
[[nodiscard]] int dialect_install(sqlite3* db);

}  // namespace vnh::ocisqlite

#endif

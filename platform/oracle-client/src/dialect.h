// The seam for the Oracle SQL dialect on SQLite.
//
// translate_sql (sqltext.cpp) calls dialect_rewrite on the token list of
// every statement, after scanning and before placeholders are numbered and
// words upper-cased; open_session (database.cpp) calls dialect_install on
// every new session connection. Here both are the identity: Oracle functions,
// pseudo-columns and dictionary views are added behind these two calls.
#ifndef OCISQLITE_DIALECT_H
#define OCISQLITE_DIALECT_H

#include <vector>

#include "sqltext.h"

struct sqlite3;

namespace vnh::ocisqlite {

// Rewrites the tokens of one statement in place; 0 or an Oracle error number.
int dialect_rewrite(std::vector<Token>* tokens);

// Prepares a new session connection (functions, temporary views); 0 or a
// SQLite result code.
int dialect_install(sqlite3* db);

}  // namespace vnh::ocisqlite

#endif

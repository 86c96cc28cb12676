// Functions shared by the statement files (statement.cpp: compile, binds,
// execute; fetch.cpp: cursors and fetch; returning.cpp: RETURNING ... INTO;
// readahead.cpp: rows read ahead) and by no other file. Callers hold the
// statement's connection call_mutex.
#ifndef OCISQLITE_STATEMENT_INT_H
#define OCISQLITE_STATEMENT_INT_H

#include <sqlite3.h>

#include "statement.h"

namespace vnh::ocisqlite {

// ---- fetch.cpp ----------------------------------------------------------------

// Ends the cursor, and a fetch in pieces with it.
void close_cursor(Statement* s);
// Fetches up to `nrows` rows into the defines, or goes on with a fetch in pieces.
[[nodiscard]] sword fetch_rows(Statement* s, ErrorHandle* err, ub4 nrows);
// Column `i` of the row `vm` is on; every value a fetch reads passes here,
// inlined into the row loop. One call into the statement per value: each
// sqlite3_column_* call checks the statement and its error state again,
// the value's own accessors do not. (The value is read before the next
// step, on the thread that holds the session, as sqlite3_column_* would be.)
inline Cell live_cell(sqlite3_stmt* vm, int i) {
  sqlite3_value* v = sqlite3_column_value(vm, i);
  Cell c;
  c.type = sqlite3_value_type(v);
  switch (c.type) {
    case SQLITE_INTEGER:
      c.i = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      c.d = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:
      c.p = sqlite3_value_text(v);
      c.n = sqlite3_value_bytes(v);
      break;
    case SQLITE_BLOB:
      c.p = static_cast<const unsigned char*>(sqlite3_value_blob(v));
      c.n = sqlite3_value_bytes(v);
      break;
    default:
      break;
  }
  return c;
}

// Columns of a result row: the select list and the hidden ROWID.
std::size_t result_width(const Statement* s);
// Appends the `width` columns of the row `vm` is on to `out`.
void store_row(sqlite3_stmt* vm, std::size_t width, std::vector<StoredValue>* out);
Cell stored_cell(const StoredValue& v);
// The locked row of result column `col` (a LOB a locator may write), or
// null when the statement did not lock it; `scratch` holds the answer.
const LobRow* lob_row_at(const Statement* s, std::size_t col, std::int64_t rowid,
                         std::uint64_t transaction, LobRow* scratch);

// ---- returning.cpp --------------------------------------------------------------

// Describes the RETURNING list of the compiled `s`; 0 or an Oracle error number.
[[nodiscard]] int describe_returning(Statement* s);
// Every INTO target has an out-callback (OCIBindDynamic); else ORA-24369.
[[nodiscard]] bool returning_binds_ready(const Statement* s, ErrorRecord* err);
// Runs iteration `iter` of a DML with RETURNING ... INTO (its input is
// bound) and hands each returned value to the out-callback of its target.
// A failure undoes the iteration.
[[nodiscard]] bool run_returning(Statement* s, Connection* conn, ub4 iter, ErrorRecord* err);

}  // namespace vnh::ocisqlite

#endif

// Statements, binds and defines.
//
// A statement is prepared (its text translated) without touching SQLite; it
// is compiled on the session's connection at its first execute or describe,
// so syntax errors surface there, as with Oracle. A query's cursor is "live"
// (a SQLite statement positioned on its next row) or "buffered" (read ahead,
// see readahead.h), "closed" once read to the end and "failed" once a fetch
// met an error (a later fetch: ORA-01002).
//
// State of a query statement:
//   prepared --execute--> live --fetch to end--> closed
//                          |--read ahead--> buffered --fetch to end--> closed
//                          |                    +--fetch meets its error--> failed
//                          +--fetch meets an error--> failed
//   any state --prepare--> prepared (binds, defines, columns dropped)
//   any state --execute--> live or buffered (an empty result)
//
// Binds are kept per placeholder occurrence: a by-name bind fills every
// occurrence of its name. Defines are kept per select-list position; a
// position can be defined again. Both are children of the statement.
#ifndef OCISQLITE_STATEMENT_H
#define OCISQLITE_STATEMENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coltype.h"
#include "connection.h"
#include "convert.h"
#include "lob.h"
#include "plsql.h"
#include "readahead.h"
#include "records.h"
#include "sqltext.h"
#include "store_rules.h"

struct sqlite3_stmt;

namespace vnh::ocisqlite {

struct Statement;

struct Bind : Handle {
  Statement* stmt = nullptr;  // owner
  std::string name;           // upper-cased placeholder name; empty when bound by position
  void* value = nullptr;      // caller's array of values (element size value_sz)
  sb4 value_sz = 0;
  ub2 dty = SQLT_CHR;
  sb2* ind = nullptr;      // caller's indicators, one per row, or null
  ub2* alen = nullptr;     // caller's actual lengths, one per row, or null
  ub2* rcode = nullptr;    // caller's return codes, one per row, or null
  ub4 mode = OCI_DEFAULT;  // OCI_DATA_AT_EXEC for dynamic binds
  ub2 charset_id = 0;      // OCI_UTF16ID for UTF-16 values
  ub1 charset_form = SQLCS_IMPLICIT;
  ub4 maxdata_size = 0;    // OCI_ATTR_MAXDATA_SIZE, accepted
  void* in_ctx = nullptr;  // OCIBindDynamic
  OCICallbackInBind in_cb = nullptr;
  void* out_ctx = nullptr;
  OCICallbackOutBind out_cb = nullptr;
  ub4 rows_returned = 0;  // OCI_ATTR_ROWS_RETURNED: RETURNING rows of the current iteration
};

struct Define : Handle {
  Statement* stmt = nullptr;  // owner
  ub4 position = 0;           // 1-based select-list position
  void* value = nullptr;      // caller's array (element size value_sz)
  sb4 value_sz = 0;
  ub2 dty = SQLT_CHR;
  sb2* ind = nullptr;
  ub2* rlen = nullptr;
  ub2* rcode = nullptr;
  ub4 mode = OCI_DEFAULT;  // OCI_DYNAMIC_FETCH: fetched in pieces, `value` unused
  ub2 charset_id = 0;
  ub1 charset_form = SQLCS_IMPLICIT;
};

// A value of a row kept aside (the rows of a RETURNING list).
struct StoredValue {
  int type = 5;  // SQLite storage class
  std::int64_t i = 0;
  double d = 0;
  std::string bytes;
};

enum class CursorState { Closed, Live, Buffered, Failed };

// A fetch that stopped with OCI_NEED_DATA for defines fetched in pieces
// (OCI_DYNAMIC_FETCH); the next OCIStmtFetch calls deliver the pieces. The
// fetch has read all its rows before the first piece: their other columns
// are in place and OCI_ATTR_ROWS_FETCHED counts them; the piecewise values
// are copies, so the cursor may be read ahead or closed meanwhile.
struct PieceValue {
  ub4 row = 0;             // row of the fetch: the pieces' iteration
  std::size_t define = 0;  // index in Statement::defines
  std::string bytes;       // the value as the define's type reads it
  bool is_null = false;
};

struct PieceFetch {
  bool active = false;             // pieces remain to be delivered
  std::vector<PieceValue> values;  // in delivery order: by row, then by position
  std::size_t current = 0;         // index in `values` of the one being delivered
  std::size_t offset = 0;          // bytes of it delivered: 0 asks for OCI_FIRST_PIECE
  bool at_end = false;             // the fetch reached the end of the cursor
  bool truncated = false;          // another value of the fetch was truncated
  // the buffer of the next piece, from OCIStmtSetPieceInfo (one piece only)
  void* buf = nullptr;
  ub4* alen = nullptr;  // in: the buffer's size; out: bytes delivered
  sb2* ind = nullptr;
  ub2* rcode = nullptr;
};

// A define that a fetch call writes row by row, and how: worked out once
// per call, not once per value (fetch.cpp).
struct RowTarget {
  const Define* define = nullptr;
  std::size_t col = 0;
  const ColumnInfo* column = nullptr;
  CellWriter writer = nullptr;  // null for a LOB define, which gets locators
  OutSlot out;                  // the slot of the row being written, moved on after each row
  // 1 for each of the indicator, length and return code arrays the define
  // has, 0 for one it has not: its null pointer moves on by 0 and stays null
  std::ptrdiff_t ind_step = 0, rlen_step = 0, rcode_step = 0;
};

// One bind's input for the row being bound; a name used several times is
// read (and a dynamic bind called back) once per row (statement.cpp).
struct RowInput {
  Bind* bind = nullptr;
  InSlot in;
  bool is_null = false;
  std::string scratch;  // pieces of a dynamic bind; `in.value` may point here
};

struct Statement : Handle {
  // set by prepare
  std::string text;  // Oracle text as given
  Translation tr;    // valid when prepared
  bool prepared = false;
  int text_error = 0;  // Oracle error of the text, reported at execute
  // compiled state; conn is set while the statement is in conn->statements
  // (guarded by conn->call_mutex); conn_ref is the same, for a reference
  // that keeps the record alive (guarded by conn_ref_mutex)
  Connection* conn = nullptr;
  std::mutex conn_ref_mutex;
  std::weak_ptr<Connection> conn_ref;
  sqlite3_stmt* vm = nullptr;  // owned; null for library-handled statements
  bool compiled = false;
  std::vector<ColumnInfo> columns;  // select list, valid when compiled
  std::vector<Handle*> params;      // parameter descriptors per column, made on demand
  // per SQLite parameter ("?n" at n - 1): the store rule of the column its
  // value goes to (store_rules.h), applied when it is bound; valid when compiled
  std::vector<StoreRule> param_rules;
  // FOR UPDATE: the (schema, table) pairs the query reads, found at compile
  std::vector<std::pair<std::string, std::string>> lock_tables;
  // binds and defines (children of this handle)
  std::vector<Bind*> binds;      // per placeholder occurrence; null = unbound
  std::vector<Define*> defines;  // per select-list position - 1; null = undefined
  // execution
  bool executed = false;
  bool cursor_lost = false;  // a failover ended the open cursor (ORA-25401)
  CursorState cursor = CursorState::Closed;
  bool row_pending = false;     // live: vm holds a row not yet fetched
  ReadAhead ahead;              // buffered: the rows read ahead
  std::uint64_t row_count = 0;  // OCI_ATTR_ROW_COUNT
  ub4 rows_fetched = 0;         // OCI_ATTR_ROWS_FETCHED
  ub4 prefetch_rows = 1;        // OCI_ATTR_PREFETCH_ROWS, accepted
  ub4 prefetch_memory = 0;      // OCI_ATTR_PREFETCH_MEMORY, accepted
  PieceFetch pieces;            // a fetch waiting for its next piece
  // Scratch of one call, kept so that a bind of a row and a fetch call
  // allocate nothing once the statement has run: the inputs of the row being
  // bound (emptied after the bind; the room stays), and the defines a fetch
  // call writes. Never more entries than binds or defines.
  std::vector<RowInput> row_inputs;
  std::vector<RowTarget> row_targets;
  // rows of writable LOB locators: a query FOR UPDATE with LOB columns gets
  // a hidden ROWID after its select list; a RETURNING list always has one
  int rowid_column = -1;               // vm column of that ROWID; -1 when none
  std::vector<LobRow> lob_rows;        // per result or returned column: its table column
  std::uint64_t lock_transaction = 0;  // the transaction a FOR UPDATE execute locked in
  std::vector<ColumnInfo> returned;    // the RETURNING list's types (without the ROWID)
  // statement cache
  bool from_cache_api = false;  // made by OCIStmtPrepare2
  std::string cache_key;
  // a PL/SQL block (plsql.h): parsed when compiled; the cursors it opened
  // into statements of its own (children); its implicit results
  // (DBMS_SQL.RETURN_RESULT) in order, and the next one to hand out
  std::shared_ptr<const PlBlock> block;
  std::vector<Handle*> owned_cursors;
  std::vector<Handle*> implicit_results;
  std::size_t next_result = 0;

  void close() override;
};

// Sets the statement's text (OCIStmtPrepare); drops binds, defines, columns.
// A text that cannot be translated is kept with its error for the execute.
void prepare_statement(Statement* s, std::string_view text);

// The blocking body of OCIStmtExecute (also run by the non-blocking worker).
[[nodiscard]] sword execute_statement(Statement* s, const std::shared_ptr<Connection>& conn,
                                      ErrorHandle* err, ub4 iters, ub4 rowoff, ub4 mode);

// The body of OCIStmtFetch.
[[nodiscard]] sword fetch_statement(Statement* s, ErrorHandle* err, ub4 nrows);

// OCIStmtGetPieceInfo and OCIStmtSetPieceInfo of a fetch in pieces; a
// call out of turn fails with ORA-01002.
struct PieceInfo {
  Define* define = nullptr;
  ub4 iteration = 0;
  ub1 piece = OCI_FIRST_PIECE;
};
[[nodiscard]] sword get_piece_info(Statement* s, ErrorHandle* err, PieceInfo* out);
[[nodiscard]] sword set_piece_info(Define* d, ErrorHandle* err, void* buf, ub4* alen, sb2* ind,
                                   ub2* rcode);

// Registers `s` with `conn` (its compiled state lives there); caller holds call_mutex.
void attach_statement(Statement* s, const std::shared_ptr<Connection>& conn);
// A reference to the connection `s` is registered with, or null.
std::shared_ptr<Connection> statement_connection(Statement* s);
// Finalizes and forgets the compiled state; caller holds conn's call_mutex.
void detach_statement(Statement* s);
// Reads the rest of a live cursor ahead (readahead.h); caller holds call_mutex.
void drain_statement(Statement* s);
// Frees a statement parked in a cache; caller holds call_mutex.
void destroy_parked_statement(Statement* s);
// Drops binds, defines and the cursor before a statement is parked.
void clear_for_cache(Statement* s);

// Moves `s` onto the connection `to` that a failover opened (the caller
// holds the call_mutex of the one it leaves): an open cursor keeps its rows
// when `keep_rows`, else it is ended; the statement compiles again on `to`.
void move_statement(Statement* s, const std::shared_ptr<Connection>& to, bool keep_rows);

// Frees the cursors a PL/SQL block of `s` opened into statements of its
// own and forgets its implicit results; the caller holds no session lock.
void release_block_cursors(Statement* s);

// ---- For the PL/SQL interpreter (caller holds the session's call_mutex) ----

// Compiles `sqlite_text` on `conn`, attaching a schema another session
// created first; a SQLite result code.
[[nodiscard]] int compile_sql(Connection* conn, const std::string& sqlite_text, sqlite3_stmt** out);

// COMMIT, ROLLBACK [TO SAVEPOINT] or SAVEPOINT on `conn`.
[[nodiscard]] bool run_transaction_statement(Connection* conn, const Translation& tr,
                                             ErrorRecord* err);

// The input of bind `b` for row `iter`: a dynamic bind is called back and
// its pieces gathered in `scratch`.
[[nodiscard]] bool read_bind_input(Bind* b, ub4 iter, std::string* scratch, InSlot* in,
                                   bool* is_null, ErrorRecord* err);

// OPEN cursor FOR query: `s` is prepared with `oracle_query` and compiled
// on `conn`; the caller binds the parameters of s->vm and opens it.
[[nodiscard]] bool prepare_cursor(Statement* s, const std::shared_ptr<Connection>& conn,
                                  std::string_view oracle_query, ErrorRecord* err);
[[nodiscard]] bool open_bound_cursor(Statement* s, Connection* conn, ErrorRecord* err);

}  // namespace vnh::ocisqlite

#endif

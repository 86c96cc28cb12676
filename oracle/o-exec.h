// The Oracle driver's cursors: the cursor record ORA_Cursor and the
// method-table operations that allocate, name, prepare, bind, execute,
// fetch, close and free it (describe and column attributes are in o-desc.h).
//
// Start with ORA_Execute in o-exec.cpp. Statements are translated by o-sql
// and carried out by the OCI statement layer (oracle/oci/db-curs.h,
// db-exec.h); this module decides when and with what.
//
// A cursor record is named by a handle of ora_cursor_table (o-handle.h). It
// pins its connection for its whole life, and every operation on it holds
// the connection's request mutex (ORA_Handle::serializer is the
// connection), so one request works on a cursor at a time. The exception is
// ORA_Cancel, which may come from another thread while an execution runs:
// it takes no request mutex and reaches the OCI statement only through the
// DB_Curs mutex.
//
// Cursor states (the bits of ORA_Cursor::state):
//
//   allocated --prepare--> prepared --execute--> open --fetch...--> end of data
//       ^                   ^   |                  |
//       |                   |   +--prepare (reset)-+--close--> prepared
//       +-------------------+------ free (reset, then the record goes)
//
//   open + result ready     a SELECT (or a result set of a call) that fetch reads
//   open + end of data      a statement without rows, or a result read to its end
//   described               the result columns are in cols/n_cols
//
// Invariants:
//   1. kCursOpen, kCursResultReady and kCursDescribed are only set while
//      kCursPrepared is;
//   2. kCursResultReady implies kCursOpen;
//   3. db_shared.col_info holds n_col_info descriptions once described;
//   4. saved_db is non-null only while a result set of a procedure call is
//      current in db.
#pragma once

#include <cstdint>
#include <mutex>

#include "oracle/o-conn.h"
#include "oracle/o-handle.h"
#include "oracle/o-param.h"
#include "oracle/o-sql.h"
#include "oracle/oci/db-curs.h"
#include "oracle/oci/db-proc.h"
#include "server/dataset.h"
#include "server/wire.h"

namespace vnh {

struct scs_p_State;  // the scrollable-cursor layer's state of a cursor

// ---- Agent codes of the cursor operations -------------------------------------

inline constexpr int kOraDataTruncated = 19;                // "Data was truncated" (cursor name)
inline constexpr int kOraNoMoreResults = kDbNoMoreResults;  // "No more results"

// ---- The cursor record ----------------------------------------------------------

// ORA_Cursor::state
inline constexpr uint16_t kCursPrepared = 0x1;
inline constexpr uint16_t kCursOpen = 0x4;  // executed
inline constexpr uint16_t kCursEndOfData = 0x8;
inline constexpr uint16_t kCursProcCall = 0x10;      // the statement is a procedure call
inline constexpr uint16_t kCursDescribed = 0x80;     // result columns described
inline constexpr uint16_t kCursResultReady = 0x100;  // a result is ready to fetch
// Its FOR UPDATE locks end with its result (autocommit): counted in the
// connection's lock_cursors.
inline constexpr uint16_t kCursHoldsLocks = 0x200;

// ORA_Cursor::in_memory: the result is the in-memory type information.
inline constexpr uint32_t kCursInMemoryTypeInfo = 2;

// The scroll options of a cursor: kept here by set-option (after the
// negotiation of cursor type and concurrency), reported by get-info, and
// served by the scrollable-cursor layer, which reads them here. The start
// values are a forward-only, read-only cursor fetching one row at a time.
struct ORA_ScrollOptions {
  int32_t rowset_size = 1;      // rows per rowset fetch (0x32030009)
  int32_t keyset_size = 0;      // 0: the whole result (0x32030008)
  int32_t cursor_type = 0;      // 0 forward-only, 1 keyset-driven, 2 dynamic, 3 static (0x32030006)
  int32_t concurrency = 1;      // 1 read-only, 2 lock, 3 row versions, 4 values (0x32030007)
  int32_t simulate_cursor = 0;  // 0x3203000A, kept for the layer
  int32_t return_rows = 1;      // 0x3203000B: 0 returns row statuses without values
  int32_t use_bookmarks = 0;    // 0x3203000C, kept for the layer
  int32_t select_list = 1;      // 0x3203041A: 1, or 2 to rebuild the select list
  uint16_t changed = 0;         // kScroll...Set bits raised by set-option; the layer clears them
};

// ORA_ScrollOptions::changed
inline constexpr uint16_t kScrollCursorTypeSet = 0x1;
inline constexpr uint16_t kScrollKeysetSizeSet = 0x2;
inline constexpr uint16_t kScrollRowsetSizeSet = 0x4;

struct ORA_Cursor;

// Rows a read-ahead took from the result for the next forward fetch
// (ORA_ReadAhead), with what that read returned and posted.
struct ORA_Ahead {
  DAEDataset* rows = nullptr;  // heap dataset, owned; null: nothing is held
  int rc = 0;                  // the read's code, the next fetch's when not 0
  ORA_DiagList diag;           // what the read posted, for the next fetch to post
  uint64_t charged = 0;        // bytes charged to the cursor's owner (DrvMemoryUse::kCaches)
};

// Runs after every fetch with the fetched rows (installed by the catalog
// operations to adjust their results). Returns an agent code.
using ORA_PostFetchFn = int (*)(ORA_Cursor* cursor, DAEDataset* rows);

// One cursor. Every field is guarded by the connection's request mutex
// (serializer->mutex), except where a field says otherwise.
struct ORA_Cursor : ORA_Handle {
  // Fixed after allocation:
  ORA_Conn* conn = nullptr;  // pinned for the cursor's life
  // Statement:
  uint16_t state = 0;          // kCurs... bits
  ORA_StmtInfo stmt;           // texts and kind of the prepared statement (owned)
  uint64_t stmt_charged = 0;   // bytes of its texts charged to the owner (StatementBytes)
  uint32_t no_scan = 0;        // statement option: the text is used as given
  uint32_t lobs_deferred = 0;  // LOB values are not fetched with the rows (set at prepare)
  ORA_DaeState dae;            // data-at-execution exchange (o-param.h)
  // Statement options (the query time-out is db_shared.query_timeout):
  uint32_t max_length = 0;              // longest value fetched (0: no limit)
  uint32_t max_rows = 0;                // rows a result may deliver (0: no limit)
  uint32_t scroll_fwd_options[2] = {};  // forward-only analysis options of the scrollable layer
  ORA_ScrollOptions scroll_options;     // see ORA_ScrollOptions
  scs_p_State* scroll = nullptr;        // the scrollable layer's state; owned by that layer
  char* name = nullptr;                 // cursor name (malloc)
  // Parameters (the dataset and its descriptions are in db_shared):
  uint16_t n_row_array = 0;                // entries of row_array
  RowArrayEntry* row_array = nullptr;      // the client's parameter descriptions (malloc), owned
  uint32_t params_described_by_parse = 0;  // describe by parse ran since the prepare
  // Results (the column descriptions are db_shared.col_info):
  uint16_t result_sets = 0;              // results described since the last execute
  uint32_t rows_fetched = 0;             // rows fetched since the execute
  DAEDataset* first_rowset = nullptr;    // rows an execution already produced (procedure
                                         // outputs), handed out by a fetch of 0 rows; owned
  ORA_Ahead ahead;                       // rows read ahead of the next fetch
  ORA_PostFetchFn post_fetch = nullptr;  // see ORA_PostFetchFn; none by default
  uint32_t in_memory = 0;                // kCursInMemoryTypeInfo or 0
  // Catalog results: rows the special-columns hook has seen; the SQL type
  // the type information was asked for and its next row (o-catalog.h).
  uint16_t special_rows_seen = 0;
  int32_t type_info_sql_type = 0;
  uint32_t type_info_next = 0;
  // What the OCI layer reads and writes: parameter dataset (owned), the
  // parameter row a query binds, query time-out, row count, and the
  // client descriptions of result columns and parameters (owned).
  DB_CursShared db_shared;
  // OCI statements. Changing either pointer, or deleting what it points to,
  // also takes db_mutex, which ORA_Cancel holds while it uses `db` from
  // another thread. Lock order: request mutex, db_mutex, DB_Curs::exec_mutex.
  std::mutex db_mutex;
  DB_Curs* db = nullptr;        // owned
  DB_Curs* saved_db = nullptr;  // the call's own statement while a result set is current; owned
};

// The cursor of handle, pinned and its connection's request mutex held.
using ORA_CursorGuard = ORA_RecordGuard<ORA_Cursor>;

// Posts code on the cursor's diagnostics (where the client reads why a
// request failed) and returns it.
int ORA_p_CursorFail(ORA_Cursor* cursor, int code);

// Oracle types whose values do not fit a row buffer (LONG, LONG RAW, CLOB,
// BLOB) and the LOB types among them (CLOB, BLOB).
[[nodiscard]] bool ORA_p_IsLongType(int oracle_type);
[[nodiscard]] bool ORA_p_IsLobType(int oracle_type);

// ---- Method-table operations ------------------------------------------------------

// Slot 7. *out_cursor is 0 until the cursor exists. 152 until a client of
// the process asked the driver name (get-info).
[[nodiscard]] int ORA_AllocCursor(uint32_t conn, uint32_t* out_cursor);
// Slot 8.
[[nodiscard]] int ORA_FreeCursor(uint32_t cursor);
// Slot 9: the name into buffer (size bytes, NUL-terminated when size > 0);
// *out_length (when given) its full length; 19 when it was cut.
[[nodiscard]] int ORA_GetCursorName(uint32_t cursor, char* buffer, int32_t size,
                                    uint16_t* out_length);
// Slot 10: replaces the name, unchecked.
[[nodiscard]] int ORA_SetCursorName(uint32_t cursor, const char* name);
// Slot 11.
[[nodiscard]] int ORA_Prepare(uint32_t cursor, const char* sql);
// Slot 12: params passes (replaces the dataset the cursor held; may be null).
[[nodiscard]] int ORA_BindParams(uint32_t cursor, DAEDataset* params);
// Slot 13.
[[nodiscard]] int ORA_Execute(uint32_t cursor);
// Slot 14: always 43.
[[nodiscard]] int ORA_NotCapable(uint32_t handle, uint16_t a, uint16_t b, uint16_t* out_value);
// Slot 18: keeps a copy of the entries (count 0 keeps none).
[[nodiscard]] int ORA_SetRowArray(uint32_t cursor, uint16_t count, const RowArrayEntry* entries);
// Slot 19: fills out_rows (the caller's zeroed dataset); it is left cleared
// when the fetch fails.
[[nodiscard]] int ORA_Fetch(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows);
// No slot: reads ahead the rows of the next forward fetch (server/drv.h)
// for a plain query (no LOB or LONG column, no catalog hook, no call's
// result) when the client's memory bound leaves room; always 0. The next
// fetch takes them first; a new execution, a close or a free drops them.
[[nodiscard]] int ORA_ReadAhead(uint32_t cursor, uint16_t row_count);
// Slot 20: the prepared statement stays.
[[nodiscard]] int ORA_CloseCursor(uint32_t cursor);
// Slot 24: the next result of a query, executed for its next parameter
// row: 0, or 73 when there is none.
[[nodiscard]] int ORA_MoreResults(uint32_t cursor);
// Slot 40: one piece of a LOB value (1-based column and row of the last
// rowset), at most max_length bytes (characters for wide text). The piece
// (malloc) goes to *out_data, its length to *out_data_length; *out_length
// is -4 while the value goes on, the piece's length for its last piece, 0
// for no data, -1 for NULL. 21 for a missing out pointer, a column or row
// outside the rowset or max_length below 1; 15 for a column that is not a
// LOB.
[[nodiscard]] int ORA_GetData(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                              uint8_t** out_data, uint32_t* out_data_length, int32_t* out_c_type,
                              int32_t* out_length);
// Slot 43: prepare (when sql is given), bind (when params is given; passes),
// set the row array (when count > 0), execute.
[[nodiscard]] int ORA_PrepareExecute(uint32_t cursor, const char* sql, DAEDataset* params,
                                     uint16_t entry_count, const RowArrayEntry* entries);
// Slot 53: asks the execution in progress on the cursor to stop; any thread.
[[nodiscard]] int ORA_Cancel(uint32_t cursor);

// ---- Inside the driver ------------------------------------------------------------

// Allocation, prepare, execute and free on a cursor record the caller
// already holds (the connection's request mutex held): what the operations
// above do after their look-up. Used for the driver's own temporary cursors
// (savepoints, describe by parse, catalog functions).
[[nodiscard]] int ORA_p_CursorNew(ORA_Conn* conn, ORA_Cursor** out_cursor);
void ORA_p_CursorDelete(ORA_Cursor* cursor);
[[nodiscard]] int ORA_p_CursorPrepare(ORA_Cursor* cursor, const char* sql);
[[nodiscard]] int ORA_p_CursorExecute(ORA_Cursor* cursor);

// Forgets the statement: what reset before every prepare and at free does.
void ORA_p_CursorReset(ORA_Cursor* cursor);

// The statement as the OCI layer sees it (kDbKind*): a query, an INSERT, an
// UPDATE or anything else.
[[nodiscard]] uint16_t ORA_p_DbKind(const ORA_StmtInfo& stmt);

// Keeps a copy of the entries as the cursor's row array (count 0: none).
// 0, 21 (count without entries) or 16.
[[nodiscard]] int ORA_p_SetRowArray(ORA_Cursor* cursor, uint16_t count,
                                    const RowArrayEntry* entries);

// Every non-NULL cell holding exactly one blank becomes an empty value:
// the connection's EMPTY_STRING_ISNT_NULL setting sends '' as ' ', and the
// fetch turns it back. Cells of the text, counted and wide client types.
void ORA_p_FetchEmptyStrFix(DAEDataset* rows);

// The execution step of execute: by statement kind (a procedure call goes
// to o-proc.h), with the commit rule of the connection. 0 or the OCI
// layer's code.
[[nodiscard]] int ORA_p_ExecPrepared(ORA_Cursor* cursor);

// Whether a statement that is not a query commits with its execution.
[[nodiscard]] bool ORA_p_CommitsOnSuccess(const ORA_Cursor* cursor);

// Makes the call's own statement (saved_db) current again when a result
// set of it was, deleting the result set's DB_Curs (under db_mutex).
void ORA_p_RestoreSavedCurs(ORA_Cursor* cursor);

// The driver name was asked through get-info by some client of the process:
// from then on cursors may be allocated. Set by get-info; never cleared.
void ORA_p_NoteDriverNameAsked();
[[nodiscard]] bool ORA_p_DriverNameAsked();

}  // namespace vnh

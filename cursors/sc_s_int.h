// What the files of the scrollable-cursor layer share: the lower table, how
// an operation holds a client cursor, the registry of scroll states, the
// driver-record reads, diagnostics moves, and every operation of the layer
// grouped by the file that implements it.
//
// Holding a cursor (ScsHold). Client handles come from strangers, and two
// requests may name one cursor at once, so an operation never touches a
// scroll state without holding its connection's layer lock: one of
// kScsLockStripes recursive mutexes, chosen by the connection handle's
// slot. A state is created, freed and detached from its driver record only
// under that lock, so it cannot go away under an operation. The lock is
// taken before any call down, and the lower layer takes the connection's
// request mutex inside it:
//
//   layer lock (stripe)  ->  connection request mutex (driver)
//                        ->  registry mutex, connect-list mutex (short, leaf)
//
// The one call-back that runs under the request mutex (the column-attributes
// hook) only tries the layer lock and answers nothing when another thread
// holds it. The layer lock is recursive so that the hook does answer when
// the layer's own operation (prepare-bind-execute with attributes) called
// the driver on the same thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "cursors/ks.h"
#include "cursors/sc_s.h"
#include "oracle/oci/db-types.h"
#include "runtime/hash.h"
#include "server/drv.h"

namespace vnh {

struct ORA_Cursor;

// ---- Key columns ---------------------------------------------------------------------------

// The key columns of a state's keyset (KS_KeyColDesc elements), and their data.
inline const GA_Array* scs_p_Keys(const scs_p_State* s) {
  return s->keyset->key_columns;
}
inline const KS_KeyColDesc* scs_p_KeyData(const scs_p_State* s) {
  return static_cast<const KS_KeyColDesc*>(scs_p_Keys(s)->data);
}

// ---- The lower layer (sc_s.cpp) ------------------------------------------------------

// The descriptor the layer found when it stacked itself; its table is what
// every operation calls down through.
[[nodiscard]] const DRV_Descriptor* scs_p_Lower();
inline const DRV_MethodTable& ScsDown() {
  return *scs_p_Lower()->table;
}

// ---- Holding cursors and connections (sc_hold.cpp) ------------------------------------

inline constexpr uint32_t kScsLockStripes = 1024;

// The layer lock of a connection.
[[nodiscard]] pthread_mutex_t* scs_p_ConnMutex(uint32_t conn);

class ScsConnLock {
 public:
  explicit ScsConnLock(uint32_t conn) : mutex_(scs_p_ConnMutex(conn)) {
    pthread_mutex_lock(mutex_);
  }
  ~ScsConnLock() { pthread_mutex_unlock(mutex_); }
  ScsConnLock(const ScsConnLock&) = delete;
  ScsConnLock& operator=(const ScsConnLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// A client cursor held for one operation: its connection's layer lock and
// its scroll state.
class ScsHold {
 public:
  ScsHold() = default;
  ~ScsHold();
  ScsHold(const ScsHold&) = delete;
  ScsHold& operator=(const ScsHold&) = delete;

  // False (nothing held) for a handle that names no live cursor of the
  // layer: unknown, freed, or a cursor the layer did not allocate.
  [[nodiscard]] bool Acquire(uint32_t cursor);
  // Drops the held state (scs_p_DropState); the lock stays held.
  void DropState();
  scs_p_State* state() const { return state_; }
  scs_p_State* operator->() const { return state_; }

 private:
  pthread_mutex_t* mutex_ = nullptr;  // locked while held
  scs_p_State* state_ = nullptr;
};

// Makes a scroll state for a cursor the lower layer has just allocated on
// conn (the caller holds conn's layer lock): initialised, registered and
// linked from the driver's record. 0, 16, or 21 when the cursor vanished;
// on failure nothing is left behind (the lower cursor stays the caller's).
[[nodiscard]] int scs_p_AttachState(uint32_t conn, uint32_t cursor, scs_p_State** out_state);

// Unlinks the state from the driver's record and the registry and frees it
// (its auxiliary cursors through the lower layer). The caller holds the
// connection's layer lock.
void scs_p_DropState(scs_p_State* state);

// scs_p_DropState for every state of the connection.
void scs_p_DropConnStates(uint32_t conn);

// False only when the driver knows cursor as one of a connection other
// than conn (a check of the scroll state's auxiliary cursors).
[[nodiscard]] bool scs_p_LowerCursorOnConn(uint32_t cursor, uint32_t conn);

// What the layer reads of the driver's cursor record.
struct ScsDriverView {
  bool prepared = false;             // a statement is prepared
  bool has_params = false;           // it has parameter markers
  uint32_t max_length = 0;           // statement option: longest value fetched (0 none)
  uint32_t fwd_options[2] = {0, 0};  // forward-only analysis options
};

// False when the cursor no longer exists.
[[nodiscard]] bool scs_p_ReadDriverCursor(uint32_t cursor, ScsDriverView* out);

// The statement as the client gave it to the driver (malloc), or null.
[[nodiscard]] char* scs_p_DriverSourceText(uint32_t cursor);

// Sets type and concurrency in the state and in the driver's record of the
// statement options, so that later operations keep them.
void scs_p_StoreTypeAndConcurrency(scs_p_State* state, int32_t type, int32_t concurrency);

// The driver's negotiation seam: a 4-byte get-info item of the cursor's
// connection through scs_p_GetInfoValue. Takes no layer lock (the driver
// calls it from set-option).
[[nodiscard]] int scs_p_ScrollInfo(uint32_t cursor, uint16_t item, uint32_t* out_value);

// Appends the diagnostics of both auxiliary cursors to the cursor's own list.
void scs_p_MoveAuxDiagnostics(const scs_p_State* state);

// Posts an agent code on a cursor's diagnostics list.
void scs_p_PostCode(uint32_t cursor, int code);

// Sets a cursor's diagnostics keep flag (0 or 1). 21 for an unknown cursor.
[[nodiscard]] int scs_p_SetDiagKeep(uint32_t cursor, uint32_t value);

// Replaces the connection's diagnostics by the cursor's.
void scs_p_MoveDiagnosticsToConn(uint32_t cursor, uint32_t conn);

// Appends the diagnostics of a cursor and a connection of another session
// (a row-version side connection) to cursor's list; each list is taken
// under its own record's lock, one at a time.
void scs_p_MoveForeignDiagnostics(uint32_t cursor, uint32_t side_cursor, uint32_t side_conn);

// The connection's key-column cache (made by connect), or null.
[[nodiscard]] HashTable* scs_p_KeyColCache(uint32_t conn);

// ---- sc_stmt.cpp: names and the engine's generated statements ------------------------

// A text grown on the malloc heap; a failed growth is remembered (ok()
// false) and later additions do nothing, so a statement is built first and
// checked once.
class ScsText {
 public:
  ScsText() = default;
  ~ScsText();
  ScsText(const ScsText&) = delete;
  ScsText& operator=(const ScsText&) = delete;

  void Add(const char* text);
  void Add(const char* text, size_t n);
  [[nodiscard]] bool ok() const { return !failed_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] const char* c_str() const;
  // The text (malloc), or null after a failed growth; the builder is empty.
  [[nodiscard]] char* Release();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

// Names in their 509-byte fields: copied (cut at 508 bytes), without the
// identifier quote, enclosed in it (when the connection has one). A quote
// inside a quoted name is written twice.
void scs_p_CopyName(char* to, const char* from);
void scs_p_Unquoted(const scs_p_State* s, const char* name, char* out);
void scs_p_Quoted(const scs_p_State* s, const char* text, char* out);
// text enclosed in quote q, each q inside doubled, into a 509-byte field
// (cut between characters when it would not fit).
void scs_p_QuoteName(char* out, const char* text, uint8_t q);
// The name without its enclosing q, each doubled q single, into a 509-byte
// field; false (out untouched) for a name not enclosed in q.
[[nodiscard]] bool scs_p_UnquoteName(char* out, const char* name, uint8_t q);
// A name as a catalog pattern that matches only itself: "%" and "_"
// preceded by the catalog's escape character "\\". out has size bytes.
void scs_p_CatalogPattern(const char* name, char* out, size_t size);

// A column as generated SQL names it: with two or more tables prefixed by
// its correlation name, else by owner "." table, else by table; with one
// table the bare column name.
void scs_p_QualifiedName(uint32_t table_count, const KS_KeyColDesc* d, char* out, size_t size);
void scs_p_AddQualified(ScsText* text, uint32_t table_count, const KS_KeyColDesc* d);

// The key predicates of one key row: "k1 = ?<joiner>k2 IS NULL..." (names
// qualified as generated SQL writes them, or bare), IS NULL for a NULL
// value in keys (every key "= ?" without keys).
void scs_p_AddKeyGroup(const scs_p_State* s, ScsText* text, const char* joiner, bool qualified,
                       const DAEDataset* keys, uint32_t row);
// True when a value of key row `row` is NULL.
[[nodiscard]] bool scs_p_KeyRowHasNull(const DAEDataset* keys, uint32_t row);

// The analysis failure lines of the log (debug level).
void scs_p_LogAnalysisFailure(const SCR_Analysis* a, const char* text);

// Analyses text into analysis i (edited[i] is forgotten); failures logged.
[[nodiscard]] int scs_p_AnalyseInto(scs_p_State* s, int i, const char* text, bool parse_only);
// Analyses the current text of analysis `from` (its edited text, else its
// regenerated text) into analysis `into` (which may be the same).
[[nodiscard]] int scs_p_AnalyseEdited(scs_p_State* s, int from, int into);
// edited[i] := the regenerated text of analysis i with piece in place of
// its edit marker. 15 without a marker, 16.
[[nodiscard]] int scs_p_SpliceEdited(scs_p_State* s, int i, const char* piece);
// edited[i] := the regenerated text of analysis i as it stands.
[[nodiscard]] int scs_p_TakeRegenerated(scs_p_State* s, int i);
// edited[i], or the regenerated text of analysis i, or "".
[[nodiscard]] const char* scs_p_EditedText(const scs_p_State* s, int i);

// Prepares text (and tail, may be null) on a lower cursor of the state;
// the cursor's own lower cursor is then marked kScsLowerReplaced.
[[nodiscard]] int scs_p_PrepareOn(scs_p_State* s, uint32_t cursor, const char* text,
                                  const char* tail);
// Binds params (passes; may be null) followed by a copy of the saved
// parameters when the statement has them: the engine's predicates come
// first in its statements.
[[nodiscard]] int scs_p_BindWithSaved(scs_p_State* s, uint32_t cursor, DAEDataset* params);

// The column entries: n entries made from descriptors (each SQL type's
// client type), then, with append, the client's parameter entries. 15
// beyond 65535 entries, 16.
[[nodiscard]] int scs_p_ColDescsGrow(scs_p_State* s, const KS_KeyColDesc* descs, uint32_t n,
                                     bool append);
[[nodiscard]] int scs_p_KeyParamsGrow(scs_p_State* s, const KS_KeyColDesc* descs, uint32_t n);
void scs_p_ClearColEntries(scs_p_State* s);
// The column entries grow by the key columns of key row `row` (NULL values,
// compared with IS NULL, have none; every key without keys).
[[nodiscard]] int scs_p_KeyEntries(scs_p_State* s, const DAEDataset* keys, uint32_t row);
// With row arrays: the entries of a batch's key parameters and the
// client's entries, set on cursor.
[[nodiscard]] int scs_p_SetKeyEntries(scs_p_State* s, uint32_t cursor, const KS_KeyBatch& batch);

// Parameters the statement brings itself (bound values or entries).
[[nodiscard]] uint32_t scs_p_SavedParamCount(const scs_p_State* s);
// Batches that find `rows` rows by key: per = rows of one batch (what the
// parameter limit leaves after the statement's own parameters, divided by
// the key columns; at least 1, at most rows); *out_last the last batch's.
void scs_p_KeyBatchSize(const scs_p_State* s, uint32_t rows, uint32_t* out_batches,
                        uint32_t* out_last, uint32_t* out_per);

// Fetches up to n rows from a lower cursor into rows (appended), however
// many fetches the lower layer needs; *out_got the rows added.
[[nodiscard]] int scs_p_FetchAppend(uint32_t cursor, uint32_t n, DAEDataset* rows,
                                    uint32_t* out_got);

// The rows a rowset of the cursor holds: the rowset size, cut to what a
// client decodes in one set (as the driver's fetch cuts).
[[nodiscard]] uint32_t scs_p_RowsetRows(const scs_p_State* s);

// ---- Records of the analysis -------------------------------------------------------------

// One ORDER BY item of scs_p_State::order_by: what the analysis of the SQL
// layer fills, and what the engine adds.
struct ScsOrderItem {
  scs_OrderCol col;       // names, text, direction and position of the item
  uint16_t sql_type = 0;  // 0 until known
  uint32_t column_size = 0;
  uint16_t decimal_digits = 0;
  uint8_t equality = 0;  // 1: the item matched a key column (compared with "=" only)
};

// ---- Cells of fetched rows (sc_cell.cpp) ---------------------------------------------------

// The text of a cell as UTF-8 in out (size bytes, cut at a character
// boundary or earlier): wide types converted, narrow ones converted from
// the locale's encoding when utf8 is set. False for NULL, a marker
// indicator, a missing cell or a type that is not text.
[[nodiscard]] bool scs_p_CellText(const DAEDataset* rows, uint16_t col, uint32_t row, uint32_t utf8,
                                  char* out, size_t size);

// The value of a numeric cell, or of a text cell holding a decimal number.
// False for NULL, a missing cell or anything else.
[[nodiscard]] bool scs_p_CellInt(const DAEDataset* rows, uint16_t col, uint32_t row, int64_t* out);

// ---- Operations of sc_s.cpp (installation, the basic overrides) -----------------------

[[nodiscard]] int scs_GetInfo(uint32_t handle, uint32_t code, void* buffer, int32_t size,
                              uint16_t* out_length);
[[nodiscard]] int scs_AllocCursor(uint32_t conn, uint32_t* out_cursor);
[[nodiscard]] int scs_FreeCursor(uint32_t cursor);
[[nodiscard]] int scs_BindParams(uint32_t cursor, DAEDataset* params);
[[nodiscard]] int scs_SetRowArray(uint32_t cursor, uint16_t count, const RowArrayEntry* entries);
[[nodiscard]] int scs_Fetch(uint32_t cursor, uint16_t row_count, DAEDataset* out_rows);
[[nodiscard]] int scs_ReadAhead(uint32_t cursor, uint16_t row_count);
[[nodiscard]] int scs_CloseCursor(uint32_t cursor);

// Keeps a copy of the client's row array in the state (count 0: none). 0 or 16.
[[nodiscard]] int scs_p_KeepRowArray(scs_p_State* state, uint16_t count,
                                     const RowArrayEntry* entries);
// For keyset-driven, dynamic and static cursors a deep copy of params
// becomes the saved parameters; then the lower bind (params passes).
[[nodiscard]] int scs_p_BindAndKeep(scs_p_State* state, DAEDataset* params);

// ---- sc_conn.cpp: connections ------------------------------------------------------

[[nodiscard]] int scs_Connect(uint32_t env, ConnectInfo* info, uint32_t* out_conn);
[[nodiscard]] int scs_Disconnect(uint32_t conn);

// A copy of the connect request kept for conn (strings malloc'd; free it
// with scs_p_FreeConnectRequest) and its environment's handle. False when
// none is kept or memory runs out (nothing to free then).
[[nodiscard]] bool scs_p_CopyConnectRequest(uint32_t conn, ConnectInfo* out, uint32_t* out_env);
void scs_p_FreeConnectRequest(ConnectInfo* request);

// ---- sc_tables.cpp: the statement's tables from the catalog --------------------------------

// Each FROM-list entry resolved against the catalog. A table whose rows no
// statement of the engine can find again by key (one behind a database
// link; one the catalog does not list, such as DUAL or a synonym, while
// the server runs the query) makes the statement static and read-only:
// *out_unkeyed is set and its names stay as written. A table the server
// does not know either gives 10.
[[nodiscard]] int scs_p_GetTblDescs(scs_p_State* state, bool* out_unkeyed);
// The columns of every FROM-list table, into *out (replacing its list);
// skip_long leaves out the long columns.
[[nodiscard]] int scs_p_GetTblColDescs(scs_p_State* state, bool skip_long, GA_Array** out);
// Downgrade to static and read-only for this statement, unless the cursor
// is static and read-only (or forward-only) already.
[[nodiscard]] int scs_p_ServeStaticReadOnly(scs_p_State* state);
// True when the server can describe the statement's result (its tables
// exist, whatever the catalog lists).
[[nodiscard]] bool scs_p_LowerDescribes(const scs_p_State* state);

// ---- sc_analysis.cpp: statement analysis ----------------------------------------------------

// The prepare-time analysis of text on the state's cursor.
[[nodiscard]] int scs_p_AnalyseStatement(scs_p_State* state, const char* text);
// What each result column of the statement stands for (KS_KeyColDesc per
// column, kept in the state): the table column of a plain select item,
// names as the catalog gives them (item kind 4), or item kind 3 for an
// expression, a literal or a pseudo column, which no statement may set.
// "*" and "name.*" are expanded. 0, or the catalog's or analysis' code.
[[nodiscard]] int scs_p_ResultColumns(scs_p_State* state, const GA_Array** out);
// A dynamic cursor on a connection that keeps row versions has its
// VNHRVC record open, whatever its type was when its statement was
// prepared: opened here when it is not. 0 or the open's code.
[[nodiscard]] int scs_p_EnsureRowVersions(scs_p_State* state);
// Downgrade to static and read-only for this statement.
[[nodiscard]] int scs_p_ChangeCursorType(scs_p_State* state);
// Refusals of positioned operations by the statement flags.
[[nodiscard]] int scs_p_CheckUpdatable(const scs_p_State* state);
// The row count a client asks with get-info 0x32010000 (4 bytes).
[[nodiscard]] int scs_p_RowCount(scs_p_State* state, int32_t* out_value);
// True for a statement the layer treats as a query.
[[nodiscard]] bool scs_p_IsQuery(const scs_p_State* state);
// True for a query on one table without GROUP BY, UNION or an aggregate:
// one whose rows can be found again by key.
[[nodiscard]] bool scs_p_IsSimpleQuery(const scs_p_State* state);
// The SQL types whose catalog rows give decimal digits: NUMERIC, DECIMAL.
constexpr bool scs_p_HasDecimalDigits(int16_t sql_type) {
  return sql_type == kSqlNumeric || sql_type == kSqlDecimal;
}
// Whether two descriptors name the same column: column, table, owner and
// qualifier names.
[[nodiscard]] bool scs_p_SameColumn(const KS_KeyColDesc* a, const KS_KeyColDesc* b);
// The first descriptor of list with key's column name and (where key has
// them) table and owner names; null when there is none.
[[nodiscard]] const KS_KeyColDesc* scs_p_FindColDesc(const GA_Array* list,
                                                     const KS_KeyColDesc* key);
// The number of seek columns of a key range (sort_width): ORDER BY items
// up to the one that completes the keys, else the items that are not keys
// plus the keys; items naming a key get its type and the equality flag.
// 88 with GROUP BY, 89 with UNION, 15 for an item of unknown column.
[[nodiscard]] int scs_p_SortWidth(scs_p_State* state);
// Analysis i := text (parse only) with the table columns (and, with_keys,
// then the key columns) as its select list, in edited[i].
[[nodiscard]] int scs_p_AnalyseGenerated(scs_p_State* state, const char* text, int i,
                                         bool with_keys);

// ---- sc_colattr.cpp: the column-attributes call-back -----------------------------------------

// The driver's column-attributes call-back (installed by SCS_InstallLayer).
void scs_ColAttributesHook(ORA_Cursor* cursor, uint16_t column, DAEColDesc* desc,
                           uint16_t n_entries, ATTR_Entry* entries);

// ---- sc_fetch.cpp: rowset fetch engines -------------------------------------------------

[[nodiscard]] int scs_FetchRowset(uint32_t cursor, RowStatusSet** out_set, uint32_t value,
                                  uint32_t* out_rows, int32_t* out_limit);
[[nodiscard]] int scs_ScrollFetch(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                                  uint32_t* out_rows, int32_t* out_limit, int32_t offset);
[[nodiscard]] int scs_SetPos(uint32_t cursor, int32_t row, uint16_t operation, uint16_t lock_type,
                             uint16_t** out_statuses, uint32_t* out_status_count,
                             DAEDataset* values, uint16_t* columns, uint16_t column_count);
// The scroll fetch of a held cursor (also fetch-keep-long's first step).
[[nodiscard]] int scs_p_ScrollFetch(scs_p_State* state, RowStatusSet** out_set, int32_t orientation,
                                    uint32_t* out_rows, int32_t* out_limit, int32_t offset);
// Fills the static result from the lower cursor (within the row limit).
[[nodiscard]] int scs_p_FillStatic(scs_p_State* state);
// True for a static cursor that may change its rows (its concurrency is
// not read-only, its query reads one table without grouping): it reads its
// result with its keys.
[[nodiscard]] bool scs_p_ReadsRowsWithKeys(const scs_p_State* state);
// The result, the keys of its rows and (values concurrency) the rows'
// table columns in one execution, on auxiliary cursor 1, of the statement
// ORDER BY its keys with those columns after its own: row i of the result
// is the row of key i whatever other users do meanwhile. Rows are locked
// under lock concurrency. The result is then filled (kScsStaticFilled).
[[nodiscard]] int scs_p_FillStaticWithKeys(scs_p_State* state);
// The whole static result, read once: with its keys (see above), else from
// the executed lower cursor, which is closed unless its rows stay locked
// or it is a call. Sets kScsStaticFilled.
[[nodiscard]] int scs_p_FillStaticResult(scs_p_State* state);
// The first row (1-based) of the rowset at position p of a result of
// row_limit rows, rowsets of `rows` rows: p >= 1 itself, 0 the last
// rowset, p < 0 counted from the end; 85 before the start and 86 beyond
// the end (positions reset).
[[nodiscard]] int scs_p_PositionStart(scs_p_State* state, int32_t p, uint32_t rows,
                                      int64_t* out_start);

// ---- sc_keyset.cpp: engines that find rows by key ---------------------------------------

[[nodiscard]] int scs_p_KeysetFetch(scs_p_State* state, RowStatusSet* set, int32_t position);
[[nodiscard]] int scs_p_KeysetScrollFetch(scs_p_State* state, int32_t offset, int32_t orientation,
                                          RowStatusSet* set);
[[nodiscard]] int scs_p_DynamicFetch(scs_p_State* state, int32_t offset, int32_t orientation,
                                     RowStatusSet* set);
// The table-column values of resident keys [first, first + count) as the
// value rowset (one row per key; a row gone stays NULL and does not count
// in *out_found), read on auxiliary cursor 2.
[[nodiscard]] int scs_p_GetOptConcColVals(scs_p_State* state, uint32_t first, uint32_t count,
                                          uint32_t* out_found);

// ---- ks_scroll.cpp: the seek columns of key ranges ----------------------------------------

struct KS_SeekColumn {
  KS_KeyColDesc names{};    // as generated SQL writes it, with its type
  uint16_t bound_col = 0;   // its column in key_bounds
  bool descending = false;  // an ORDER BY item ordered DESC
  bool nullable = false;    // an ORDER BY item that is not a key: NULL values sort by collation
};

// The seek columns of the state's statement (KS_SeekColumn elements).
[[nodiscard]] int ks_SeekColumns(const scs_p_State* state, GA_Array* out);
// Predicate i (1-based) of the rows beyond row bound_row of bounds in
// direction 1 (next) or 4 (prior), appended to text; the seek columns
// whose boundary values it binds (indexes, u16) appended to params;
// nothing at all when it is empty (a NULL boundary value beyond which only
// NULL values sort). 15 for a bad i or direction, 16.
[[nodiscard]] int ks_BuildKeyPredicate(uint32_t i, const KS_SeekColumn* cols, uint32_t n,
                                       uint16_t direction, uint16_t mode, uint32_t table_count,
                                       uint16_t collation, const DAEDataset* bounds,
                                       uint32_t bound_row, ScsText* text, GA_Array* params);

// ---- sc_pos.cpp: positioned operations ------------------------------------------------------

// Codes and marks of positioned and bulk operations.
inline constexpr int kScsInvalidColumn = 17;        // "Invalid column number"
inline constexpr int kScsNoRowsChanged = 91;        // "No rows updated or deleted."
inline constexpr int kScsSomeRowsChanged = 92;      // not every row addressed was changed
inline constexpr uint16_t kScsRowIgnored = 0xFFFC;  // first-column indicator: leave the row out

// What set-position checks before anything runs or changes: 21 for an
// operation other than 0 to 4, 39 for a row other than -2 (the whole
// rowset) or one of the rowset (an add takes any row). 0 otherwise.
[[nodiscard]] int scs_p_CheckSetPos(const scs_p_State* state, int32_t row, int32_t operation);
// Set-position's operation on rows of the current rowset (values and
// columns pass): 0 position, 1 refresh (43), 2 update, 3 delete, 4 add;
// 21 for any other.
[[nodiscard]] int scs_p_SetPosOp(scs_p_State* state, int32_t row, int32_t operation,
                                 uint16_t** out_statuses, uint32_t* out_count, DAEDataset* values,
                                 uint16_t* columns, uint16_t column_count);
// Set-position's data at execution: for an update or add whose values hold
// cells marked for data at execution, the values and columns become the
// pending operation's (*values and *columns cleared) and 102 is returned;
// else 0 (nothing taken) or the driver's failure.
[[nodiscard]] int scs_p_SetPosDataAtExec(scs_p_State* state, int32_t operation, DAEDataset** values,
                                         uint16_t** columns, uint16_t column_count);
// What the driver calls when the last data at execution of a set-position
// has arrived (installed by SCS_InstallLayer): merges it into the pending
// values and runs the pending operation.
[[nodiscard]] int scs_p_ResumeSetPos(uint32_t cursor, uint16_t** out_statuses, uint32_t* out_count);
// Lock concurrency: a lower layer that locks rows without FOR UPDATE
// (get-info 0x22010007) has them locked by scs_p_LockRows; any other gets
// the selects that read the rows FOR UPDATE.
[[nodiscard]] bool scs_p_LocksByUpdate(const scs_p_State* state);
[[nodiscard]] bool scs_p_LocksByForUpdate(const scs_p_State* state);
// The tail of a select that reads rows: " FOR UPDATE" when it locks them
// (the state then holds locks until scs_p_EndLocks), else null.
[[nodiscard]] const char* scs_p_LockTail(scs_p_State* state);
// The cursor's result ends (close, free, a new statement): the lower
// cursors whose FOR UPDATE selects hold its locks close, and the lower
// layer ends the locks under autocommit (unless another of the
// connection's cursors still holds locks); without autocommit they stay
// with the transaction. 0 or the close's code.
[[nodiscard]] int scs_p_EndLocks(scs_p_State* state);
// Locks rows [first, first + count) of the keyset by updating their keys
// (lower layers that lock without FOR UPDATE), each key's row alone. 0, 81
// when a row could not be locked, or the failing step's code.
[[nodiscard]] int scs_p_LockRows(scs_p_State* state, uint32_t first, uint32_t count);
// Result column `column` (1-based) of the lower cursor, described once.
// 21 without out pointer, 17 for a column that does not exist.
[[nodiscard]] int scs_p_GetColDesc(scs_p_State* state, uint32_t column, const DAEColDesc** out);

// A positioned update or delete on the query's one table, run on auxiliary
// cursor 1 one row at a time with the row's keys (and, under values
// concurrency, its last-fetched values) as parameters. Begin builds the
// statement's head (17 for a bad column number, 21 for a column no
// statement may set or a read-only cursor); Row runs one row: 0 with
// *out_changed the rows its statement changed (-1 when it failed), or the
// code that ends the whole operation; End hands the rows' diagnostics to
// the cursor. Every key is compared with "= ?", a NULL key value with
// IS NULL (such a row, and every row under values concurrency, gets a
// statement of its own). The predicates stand in a subquery that names the
// row by ROWID, so a statement changes one row or none: predicates that
// name two rows fail it (ORA-01427) before it changes anything.
struct ScsKeyedOp {
  bool update = false;                // else delete
  const uint16_t* columns = nullptr;  // update: the SET columns, ascending result columns
  uint16_t n_columns = 0;             // entries of columns
  // "UPDATE t SET c = ?, ... WHERE ROWID = (SELECT ROWID FROM t WHERE ", or
  // "DELETE FROM t WHERE ..." likewise; the row's predicates and " )" follow
  ScsText head;
  bool plain_ready = false;  // the head with every key "= ?" is prepared on aux 1
};
[[nodiscard]] int scs_p_KeyedBegin(scs_p_State* state, ScsKeyedOp* op);
[[nodiscard]] int scs_p_KeyedRow(scs_p_State* state, ScsKeyedOp* op, const DAEDataset* new_values,
                                 uint32_t new_row, const DAEDataset* keys, uint32_t key_row,
                                 const DAEDataset* old_values, uint32_t old_row,
                                 int32_t* out_changed);
void scs_p_KeyedEnd(scs_p_State* state);

// The rows an update or delete changed, row by row: a row whose statement
// changed exactly one row is done; one that says it changed more (which
// the one-row condition of every write rules out) is an error in that row,
// and the operation's result says so.
struct ChangeCount {
  uint32_t done = 0;
  bool too_many = false;
  // Counts a row's *out_changed of scs_p_KeyedRow; true when the row is done.
  bool Add(int32_t changed) {
    too_many |= changed > 1;
    done += changed == 1 ? 1 : 0;
    return changed == 1;
  }
  // 92 when a row changed more than one row ("More than one row updated or
  // deleted."), 91 when none was done, 92 when fewer than the rows
  // addressed were, else 0.
  [[nodiscard]] int Result(uint32_t addressed) const;
};

// ---- sc_bulk.cpp: bulk operations by bookmark ----------------------------------------------

// Update by bookmark: row i of new_values (which passes, with columns) on
// the row of key row i (and, under values concurrency, old row i);
// statuses[i] 2 or 5, *out_updated the rows updated. 0, 91, 92, a refusal,
// 17, 21 read-only, or a per-row prepare's failure.
[[nodiscard]] int scs_p_PosUpdateByValues(scs_p_State* state, uint16_t* columns,
                                          uint16_t column_count, DAEDataset* new_values,
                                          const DAEDataset* key_rows, const DAEDataset* old_rows,
                                          uint16_t* statuses, uint32_t* out_updated);

[[nodiscard]] int scs_BulkOperations(uint32_t cursor, uint16_t operation, const uint32_t* bookmarks,
                                     uint16_t row_count, DAEDataset* values, uint16_t* columns,
                                     uint16_t column_count, uint16_t** out_statuses,
                                     uint16_t* out_row_count, RowStatusSet** out_set);

// ---- sc_comb.cpp: prepare, execute and the combined operations -----------------------

[[nodiscard]] int scs_Prepare(uint32_t cursor, const char* sql);
[[nodiscard]] int scs_Execute(uint32_t cursor);
[[nodiscard]] int scs_MoreResults(uint32_t cursor);
[[nodiscard]] int scs_PrepareExecute(uint32_t cursor, const char* sql, DAEDataset* params,
                                     uint16_t entry_count, const RowArrayEntry* entries);
[[nodiscard]] int scs_PrepExecRowArray(uint32_t cursor, const char* sql, DAEDataset* params,
                                       uint16_t entry_count, const RowArrayEntry24* entries);
[[nodiscard]] int scs_SetRowArray24(uint32_t cursor, uint16_t count,
                                    const RowArrayEntry24* entries);
[[nodiscard]] int scs_PrepBindExec(uint32_t cursor, const char* sql, DAEDataset* params,
                                   uint16_t entry_count, const RowArrayEntry* entries,
                                   int32_t* io_value, uint16_t* out_col_count,
                                   DAEColDesc** out_cols, uint16_t* out_param_count,
                                   DAEColDesc** out_params, int32_t* out_last);
[[nodiscard]] int scs_PrepBindExec2(uint32_t cursor, const char* sql, DAEDataset* params,
                                    uint16_t entry_count, const RowArrayEntry* entries,
                                    int32_t* io_value, uint16_t* out_col_count,
                                    DAEColDesc** out_cols, uint16_t* out_param_count,
                                    DAEColDesc** out_params, uint16_t* out_attr_count,
                                    ATTR_Entry** out_attrs, int32_t* out_last);
[[nodiscard]] int scs_ConnPrepare(uint32_t conn, const char* sql, int32_t concurrency, int32_t type,
                                  uint32_t* out_cursor);
[[nodiscard]] int scs_DescribeColsW(uint32_t cursor, uint16_t* out_count, DAEColDesc** out_cols,
                                    DAEDataset* out_rows);
[[nodiscard]] int scs_FetchKeepLong(uint32_t cursor, RowStatusSet** out_set, int32_t orientation,
                                    uint32_t* out_rows, int32_t* out_limit, int32_t offset);
[[nodiscard]] int scs_GetLongData(uint32_t cursor, int32_t column, int32_t row, int32_t max_length,
                                  uint8_t** out_data, uint32_t* out_data_length,
                                  int32_t* out_c_type, int32_t* out_length);
[[nodiscard]] int scs_ExecBatch(uint32_t cursor, uint16_t entry_count, BatchEntry* entries,
                                uint16_t* out_result_count, int32_t** out_results);

// Moves every value of a type 15, 16 or 26 cell longer than 60000 bytes
// from rows into kept (an empty dataset, given the layout of rows): the
// row's cell becomes empty and marked kIndNotFetched; kept has the value
// there with indicator 0 and NULL everywhere else. 0 or 16 (nothing moved).
[[nodiscard]] int scs_p_KeepLongValues(DAEDataset* rows, DAEDataset* kept);
// The next piece of the kept value at (column, row), 1-based: at most
// max_length bytes (characters for wide values) in a new buffer the caller
// frees; *out_remaining the bytes left before this piece (-4 before a value
// is found). 0, 21, 82 (no such value) or 16.
[[nodiscard]] int scs_p_GetLongPiece(scs_p_State* state, int32_t column, int32_t row,
                                     int32_t max_length, uint8_t** out_data,
                                     uint32_t* out_data_length, int32_t* out_c_type,
                                     int32_t* out_remaining);

// Prepare-and-analyse on a held cursor: the lower prepare, the analysis,
// the flags. 0 or the failing step's code.
[[nodiscard]] int scs_p_PrepareAndAnalyse(scs_p_State* state, const char* sql);
// The layer's execute on a held cursor.
[[nodiscard]] int scs_p_Execute(scs_p_State* state);

// ---- sc_cat.cpp: catalog functions ------------------------------------------------------

[[nodiscard]] int scs_DDColumnPrivileges(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int scs_DDColumns(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int scs_DDForeignKeys(uint32_t cursor, CatArgs6S* args);
[[nodiscard]] int scs_DDPrimaryKeys(uint32_t cursor, CatArgs3S* args);
[[nodiscard]] int scs_DDProcedureColumns(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int scs_DDProcedures(uint32_t cursor, CatArgs3S* args);
[[nodiscard]] int scs_DDSpecialColumns(uint32_t cursor, CatArgs3S3U* args);
[[nodiscard]] int scs_DDStatistics(uint32_t cursor, CatArgs3S2U* args);
[[nodiscard]] int scs_DDTablePrivileges(uint32_t cursor, CatArgs3S* args);
[[nodiscard]] int scs_DDTables(uint32_t cursor, CatArgs4S* args);
[[nodiscard]] int scs_DDTypeInfo(uint32_t cursor, int32_t sql_type);

}  // namespace vnh

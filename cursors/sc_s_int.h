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

#include "cursors/sc_s.h"
#include "server/drv.h"

namespace vnh {

struct ORA_Cursor;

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

// ---- sc_s3.cpp: statement analysis -----------------------------------------------------

// The prepare-time analysis of text on the state's cursor.
[[nodiscard]] int scs_p_AnalyseStatement(scs_p_State* state, const char* text);
// Downgrade to static and read-only for this statement.
[[nodiscard]] int scs_p_ChangeCursorType(scs_p_State* state);
// Refusals of positioned operations by the statement flags.
[[nodiscard]] int scs_p_CheckUpdatable(const scs_p_State* state);
[[nodiscard]] int scs_p_CheckKeyset(const scs_p_State* state);
// The row count a client asks with get-info 0x32010000 (4 bytes).
[[nodiscard]] int scs_p_RowCount(scs_p_State* state, int32_t* out_value);
// True for a statement the layer treats as a query.
[[nodiscard]] bool scs_p_IsQuery(const scs_p_State* state);
// True for a query on one table without GROUP BY, UNION or an aggregate:
// one whose rows can be found again by key.
[[nodiscard]] bool scs_p_IsSimpleQuery(const scs_p_State* state);
// The driver's column-attributes call-back (installed by SCS_InstallLayer).
void scs_ColAttributesHook(ORA_Cursor* cursor, uint16_t column, const DAEColDesc* desc,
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

// ---- sc_pos.cpp: positioned and bulk operations ------------------------------------------

[[nodiscard]] int scs_p_SetPosOp(scs_p_State* state, int32_t row, int32_t operation,
                                 uint16_t** out_statuses, uint32_t* out_count, DAEDataset* values,
                                 uint16_t* columns, uint16_t column_count);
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

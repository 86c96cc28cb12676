// The OCI cursor record DB_Curs, the column descriptor OciColDesc, and the
// column side of the OCI layer: describing result columns, choosing the SQL
// type and client type a column is shown as, defining the fetch columns,
// prefetching, and the character-set helpers.
//
// A DB_Curs belongs to one driver cursor, which embeds a
// DB_CursShared: the fields both layers read and write (the statement text,
// the parameter dataset, the client descriptions, the row count). The driver
// cursor hands its DB_CursShared to DB_Curs_New and keeps it alive for as
// long as the DB_Curs lives. Statement work (prepare, bind, execute, fetch,
// cancel) is in db-exec.h.
//
// Every function runs under the owning connection's request mutex, except
// DB_Cancel (db-exec.h), which may run on another thread; DB_Curs::exec_mutex
// guards the three execution flags between the two.
//
// Memory: descriptor arrays and their buffers are malloc'ed and owned by the
// DB_Curs; client descriptions (DAEColDesc arrays) by the DB_CursShared.
// Sizes that come from the wire (rows, parameters) are checked before they
// are allocated for, and allocation failures give kDaeNoMemory.
#pragma once

#include <oci.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "oracle/oci/db-private.h"
#include "server/dataset.h"
#include "server/wire.h"

namespace vnh {

struct DB_Conn;
struct DB_Curs;
struct DB_RetContext;

// Agent codes of refused parameters (rows 48 and 49 of the error table).
inline constexpr int kDaeParamsNotSet = 48;          // "Wrong number of parameters"
inline constexpr int kDaeParamTypeUnsupported = 49;  // "Restricted datatype attribute violation"

// ---- What the driver cursor shares with its OCI cursor -------------------------

// Embedded in the driver cursor. The driver sets `diag` once, at creation;
// the other fields are read and written by both layers, always under the
// connection's request mutex.
struct DB_CursShared {
  ORA_DiagList* diag = nullptr;  // the driver cursor's diagnostics (borrowed); OCI errors go here
  char* sql = nullptr;           // the text prepared last (owned; malloc): the driver's text as
                                 // DB_Prepare or DB_DescribeProc got it, a LOB rewrite applied
  uint16_t n_markers = 0;        // the parameter markers of that text, :1 to :n
  DAEDataset* params = nullptr;  // parameter dataset, one column per marker (owned; bind
                                 // replaces it, the driver cursor frees it)
  uint32_t param_row = 0;        // the parameter row a query binds (a query binds one row)
  uint32_t query_timeout = 0;    // seconds; 0 = none (statement option)
  uint32_t wide_numbers = 0;     // the client asked for wide numbers: NUMBER(10..15) -> DOUBLE
  int64_t row_count = -1;        // OCI_ATTR_ROW_COUNT after the last execution; -1 unknown
  // Client descriptions (DAEColDesc arrays, malloc'ed, freed with DAEColDescsFree):
  DAEColDesc* col_info = nullptr;  // result columns, built by DB_DescribeOutput
  uint16_t n_col_info = 0;
  DAEColDesc* param_info = nullptr;  // parameters, defaults from DB_InitParamDescs
  uint16_t n_param_info = 0;
};

// The statement text: a copy of text with its marker count in place of the
// old one (freed). 0 or kDaeNoMemory (then there is none).
[[nodiscard]] int db_StmtTextSet(DB_CursShared* shared, const char* text, uint16_t n_markers);
void db_StmtTextFree(DB_CursShared* shared);

// Result-column descriptions: frees the old array with its texts and makes
// n zeroed ones (at least one entry is allocated). 0, or kDaeNoMemory with
// count 0.
[[nodiscard]] int db_ColInfoAlloc(DB_CursShared* shared, uint16_t n);
void db_ColInfoFree(DB_CursShared* shared);

// Parameter descriptions: frees the old array and makes n default
// descriptions (name "*I", Oracle type -9999, SQL type 12, nullability 2,
// size and display 255, client type 17). 0 or kDaeNoMemory.
[[nodiscard]] int db_ParamInfoAlloc(DB_CursShared* shared, uint16_t n);
void db_ParamInfoFree(DB_CursShared* shared);

// ---- Column descriptors ----------------------------------------------------------

inline constexpr size_t kOciColNameSize = 1025;  // at most 1024 bytes and a NUL

// Argument directions of procedure arguments (OciColDesc::direction).
inline constexpr uint32_t kDbDirIn = 0;
inline constexpr uint32_t kDbDirOut = 1;
inline constexpr uint32_t kDbDirInOut = 2;

// Where a get-data read of a LOB value stands (db-lob.h). The locator's own
// read (OCI_NEED_DATA polling) carries the offset, so the state only says
// which value is being read and how far the reading has come.
enum class DB_LobRead : uint8_t {
  kNotStarted,  // no piece read yet
  kPolling,     // a read of the row's locator is under way (more pieces to come)
  kFinished,    // the locator has delivered its last piece
};
struct DB_LobReadState {
  uint32_t total = 0;  // length of the value: characters of a CLOB, bytes of a BLOB
  int32_t row = -1;    // row being read; -1 before the first read (reset before every fetch)
  DB_LobRead read = DB_LobRead::kNotStarted;
};

// One result column, parameter or procedure argument, as OCI describes it,
// and how it is fetched or bound.
struct OciColDesc {
  char name[kOciColNameSize] = {};  // OCI_ATTR_NAME (cut to 1024 bytes)
  uint16_t data_type = 0;           // Oracle data type (OCI_ATTR_DATA_TYPE)
  uint16_t data_size = 0;           // bytes (OCI_ATTR_DATA_SIZE); 0 is stored as 1
  int16_t precision = 0;
  int8_t scale = 0;
  uint8_t null_ok = 0;
  uint16_t charset_id = 0;       // read back from the define
  uint8_t charset_form = 0;      // read back from the define
  uint32_t owned_elsewhere = 0;  // the LOB locators in `buf` belong to another record
  // LOB DML rewrite (db-lobdml.h), for a LOB column of the target table:
  uint16_t param_number = 0;  // marker (from 1) that assigns this column; 0 none
  uint16_t lob_order = 0;     // its order among the LOB markers (from 1); 0 none
  uint16_t table_column = 0;  // its position in the table (from 1)
  uint8_t quoted = 0;         // the statement names it in double quotes
  uint16_t define_type = 0;   // OCI external type the values are fetched or bound as
  uint32_t convert = 0;       // values pass through `buf` and DB_PostProcess
  // Intermediate buffer (owned; malloc): bytes, LOB locators or timestamp
  // descriptors, buf_count elements of buf_elem_size bytes.
  uint32_t buf_count = 0;
  uint32_t buf_elem_size = 0;
  void* buf = nullptr;
  uint32_t arg_position = 0;      // procedure arguments: position, 0 = function result
  uint32_t direction = kDbDirIn;  // procedure arguments and parameters: kDbDir*
  char* arg_name = nullptr;       // procedure arguments (owned; malloc)
  DB_LobReadState lob;            // LOB columns
};

// ---- Bind and define slots -------------------------------------------------------

// The slots OCI reads and writes for every row of an array bind or define:
// a length, an indicator and a return code per row of each column, column
// after column (rows x columns entries; malloc). They are kept from one use
// to the next while they hold at most kDbKeptSlots entries (a rowset of
// 1,000 rows of 8 columns), so that executing or fetching again allocates
// nothing, and a cursor that once bound or fetched a huge array does not
// keep it.
struct DB_SlotArrays {
  ub2* lengths = nullptr;
  sb2* indicators = nullptr;
  ub2* rcodes = nullptr;
  uint32_t rows = 0;    // rows of each column for the use under way; 0 between uses
  size_t capacity = 0;  // entries each array has room for
};
inline constexpr size_t kDbKeptSlots = 8192;

// Zeroed slots for `rows` rows of `columns` columns (at least one entry),
// in the kept arrays when they have the room. False when memory runs out
// (then none are left).
[[nodiscard]] bool db_SlotArraysAlloc(DB_SlotArrays* slots, uint32_t rows, uint16_t columns);
// Ends a use (the execution's or the fetch's post-processing, a dropped
// result): arrays of more than kDbKeptSlots entries are freed.
void db_SlotArraysRelease(DB_SlotArrays* slots);
void db_SlotArraysFree(DB_SlotArrays* slots);

// Makes `count` zeroed column descriptors in place of the old ones (freed
// with their buffers). 0 or kDaeNoMemory (then none is left).
[[nodiscard]] int db_ColDescsAlloc(DB_Curs* curs, uint16_t count);
// `count` parameter descriptors in their first state for a bind: the old
// array emptied (buffers freed) when it has `count`, else a new one. 0 or
// kDaeNoMemory (then none is left).
[[nodiscard]] int db_ParamDescsReset(DB_Curs* curs, uint16_t count);
// Free the three descriptor arrays with their buffers (LOB locators not
// owned elsewhere and timestamp descriptors first).
void db_ColDescsFree(DB_Curs* curs);
void db_ParamDescsFree(DB_Curs* curs);
void db_ProcParamDescsFree(DB_Curs* curs);

// Describes result column `column` (from 1) of the executed or
// describe-only-executed statement into curs->cols[column - 1], and, when
// the client descriptions exist, maps it into col_info[column - 1]
// (db_MapColType). 0 or kDaeGeneralError ("db_GetColDesc: ..." logged, OCI
// errors on the cursor's diagnostics).
[[nodiscard]] int db_GetColDesc(DB_Curs* curs, uint16_t column);

// Decides what the client sees of one column: name (copied unless the
// client name begins with "*", a procedure argument), SQL type, size,
// scale, display size, length and client type, and the column's define
// type and conversion flag. column is the 1-based number used for
// "EXPR_%u". 0, or kDaeGeneralError for an unsupported Oracle type
// ("Unsupported database type %d").
[[nodiscard]] int db_MapColType(DAEColDesc* client, uint32_t column, OciColDesc* desc, bool jetfix,
                                bool wide_numbers, bool unicode);

// Where the values of one column (or output parameter) go for `rows` rows:
// straight into the client's cells (direct), or into the descriptor's own
// intermediate buffer of elem_size bytes a row, from which DB_PostProcess
// converts them.
struct DB_IntermBuffer {
  bool direct = false;     // no buffer: the define or bind targets the client's cells
  uint32_t elem_size = 0;  // bytes per row of the intermediate buffer
  ub4 mode = OCI_DEFAULT;  // OCI_DYNAMIC_FETCH for LONG and LONG RAW
};

// The intermediate buffer of a descriptor with a conversion, for `rows`
// rows, by its define type: UTF-16 text, LOB locators or timestamp
// descriptors; DATE values go straight into the cells. The old buffer
// serves again (text emptied) when it has the same rows and layout, as a
// cursor's next rowset of the same size needs, LOB locators excepted (get
// data reads those of the last fetch); otherwise it is freed first. 0,
// kDaeGeneralError (a type without a buffer, a failed descriptor
// allocation) or kDaeNoMemory.
[[nodiscard]] int db_IntermBuffAlloc(DB_Curs* curs, OciColDesc* desc, uint32_t rows,
                                     DB_IntermBuffer* out);

// Defines every result column for a fetch into rowset (built from
// col_info for the rows asked): columns with a conversion get intermediate
// buffers, the others are fetched straight into the rowset's cells. 0,
// kDaeGeneralError or kDaeNoMemory.
[[nodiscard]] int db_BindFetchCols(DB_Curs* curs, DAEDataset* rowset);

// Sets OCI_ATTR_PREFETCH_ROWS and _MEMORY on the cursor's statement from the
// connection's settings. 0 or kDaeGeneralError.
[[nodiscard]] int db_SetOCIPrefetching(DB_Curs* curs);

// ---- Character sets ----------------------------------------------------------------

// Converts text (NUL-terminated, in env's character set) to UTF-8 in
// buffer (size bytes, NUL-terminated, cut at a character boundary).
// 0, -1 for a missing text or buffer, -2 on a memory or OCI failure.
int db_CharSetToUtf8(OCIEnv* env, const char* text, char* buffer, size_t size, size_t* out_length);

// A new text (malloc) in env's character set from UTF-8 text, or null.
[[nodiscard]] char* db_Utf8ToCharSet(OCIEnv* env, const char* utf8);

// Widens in place, last unit first, the UTF-16 units of every non-NULL
// cell of client types 24 and 25 (width / 4 units), 27 (u32 count, then
// units) and 26 (u32 count and a pointer to units, whose buffer has room
// for 4 bytes a unit) into 4-byte characters, a surrogate pair into one;
// the counts of 26 and 27 become character counts.
void db_WidenUcs2Rows(DAEDataset* ds);

// True for OCI_ERROR only: the status after which error records are drained.
[[nodiscard]] inline bool db_IsOciError(sword status) {
  return status == OCI_ERROR;
}

// ---- The OCI cursor --------------------------------------------------------------

// ---- Procedure calls -----------------------------------------------------------

// Limits of a call text (db-proc.h).
inline constexpr uint16_t kDbProcMaxMarkers = 320;  // markers, and arguments, of one call
inline constexpr size_t kDbProcNameSize = 160;      // procedure name and its NUL
inline constexpr size_t kDbProcPartSize = 31;       // package or schema name and its NUL

// What a DB_Curs knows of the procedure call it holds (db-proc.h). The
// description lives from DB_DescribeProc to the next prepare; the
// execution state from DB_BindProcParam to the next DB_Curs_Reset.
struct DB_ProcCall {
  // Described at prepare:
  uint8_t has_return_value = 0;  // the call text assigns the result (":1 := f(...)")
  uint8_t is_function = 0;       // the described object is a function
  uint16_t n_markers = 0;        // parameter markers of the call = entries of marker_map
  uint16_t n_cursor_args = 0;    // arguments of type REF CURSOR or result set
  uint16_t n_args_written = 0;   // non-empty arguments in the call text
  uint16_t n_out = 0;            // markers of output arguments (and an assigned procedure result)
  uint16_t n_in = 0;             // markers of input arguments
  uint16_t n_inout = 0;          // markers of input/output arguments
  uint32_t name_start = 0;       // the name in the call text (shared->sql)
  uint32_t name_length = 0;
  char name[kDbProcNameSize] = {};     // procedure or function (the part after the last ".")
  char package[kDbProcPartSize] = {};  // package, or empty
  char schema[kDbProcPartSize] = {};   // schema, or empty
  char* block = nullptr;               // PL/SQL block of the last DB_ProcPrepare (malloc)
  // Per execution:
  OCIStmt** cursor_stmts = nullptr;  // one statement per REF CURSOR argument, bound (owned
  uint16_t n_cursor_stmts = 0;       // handles; malloc) until the execution hands them over
  char* retval = nullptr;            // the discarded result of a function called bare (malloc)
  DAEDataset* outputs = nullptr;     // output values of the last execution (owned)
  OCIStmt** result_sets = nullptr;   // result sets not yet taken (owned handles; malloc)
  uint16_t n_result_sets = 0;        // entries of result_sets
  uint16_t next_result_set = 0;      // the next one db_NextResultSet takes
};

// DB_Curs::flags
inline constexpr uint16_t kDbCursExecuted = 1;  // executed since the last prepare

// DB_Curs::kind: the statement as this layer sees it.
inline constexpr uint16_t kDbKindOther = 0;
inline constexpr uint16_t kDbKindInsert = 1;
inline constexpr uint16_t kDbKindUpdate = 2;
inline constexpr uint16_t kDbKindQuery = 4;

// Deletes an array of RETURNING contexts (in db-lobdml.cpp, where the type
// is complete); db_RetContextsFree frees their chunks first.
struct DB_RetContextsDelete {
  void operator()(DB_RetContext* contexts) const;
};

struct DB_Curs {
  // Fixed after creation:
  DB_Conn* conn = nullptr;          // borrowed; outlives the cursor
  DB_CursShared* shared = nullptr;  // the driver cursor's side (borrowed)
  DB_ErrRec err;                    // own error handle; Unicode flag copied from the connection
  uint32_t stmt_cache = 0;          // the connection's statement cache is on
  OCIStmt* stmthp = nullptr;        // own (freed) or from the cache (released)

  // Guarded by the request mutex:
  uint16_t flags = 0;                     // kDbCursExecuted
  uint16_t kind = kDbKindOther;           // kDbKind*
  uint32_t described = 0;                 // result columns described since the last prepare
  OCIBind** binds = nullptr;              // one per bound parameter (kept across executions)
  uint16_t n_binds = 0;                   // entries of `binds`
  std::unique_ptr<OCIBind*[]> ret_binds;  // RETURNING binds of LOB parameters (n_lob_cols
  uint16_t n_ret_binds = 0;               // of them once bound)
  std::unique_ptr<DB_RetContext[], DB_RetContextsDelete> ret_ctx;  // one per RETURNING bind,
                                                                   // with the returned locators
  std::unique_ptr<OciColDesc[]> lob_cols;  // LOB columns the statement's markers assign, in LOB
  uint16_t n_lob_cols = 0;                 // order (db-lobdml.h); kept from prepare to prepare
  OCIBind* retval_bind = nullptr;          // ":retval" of a function call
  OCIDefine** defines = nullptr;           // one per result column
  uint16_t n_defines = 0;
  OciColDesc* params = nullptr;  // parameter descriptors of the last bind
  uint16_t n_params = 0;
  OciColDesc* proc_params = nullptr;  // procedure arguments, indexed by position (0: the
  uint16_t n_proc_params = 0;         // result of a function; unused for a procedure)
  int32_t* marker_map = nullptr;      // argument position of each marker (proc.n_markers; malloc)
  uint32_t refcursors_named = 0;      // the call text names every REF CURSOR argument
  DB_ProcCall proc;                   // the procedure call (db-proc.h)
  OciColDesc* cols = nullptr;         // result columns
  uint16_t n_cols = 0;
  uint16_t n_cols_spare = 0;
  DB_SlotArrays bind_slots;   // of the binds (rows x parameters), for an execution
  DB_SlotArrays fetch_slots;  // of the defines (rows x columns), for a fetch
  // LOB access (db-lob.h): the rows of the last fetch whose LOB locators
  // get-data may read, their indicators (lob_rows x n_cols; malloc), the
  // carry-over of get-data and the column it read last (-1 none).
  uint32_t lob_rows = 0;
  sb2* lob_indicators = nullptr;
  uint8_t* lob_carry = nullptr;   // kDbLobCarrySize bytes (malloc), allocated at first use
  uint32_t lob_carry_left = 0;    // bytes of lob_carry not yet delivered
  uint32_t lob_carry_offset = 0;  // where they start
  int32_t lob_column = -1;

  // Guarded by exec_mutex (an execution on the request thread against a
  // cancel from another):
  std::mutex exec_mutex;
  uint32_t executing = 0;         // OCIStmtExecute is in progress
  uint32_t nonblocking = 0;       // the server handle is in non-blocking mode
  uint32_t cancel_requested = 0;  // DB_Cancel asked the execution to stop
};

// A failed OCI call on the cursor, reported on its error handle and
// diagnostics (db_ReportFailure). Returns kDaeGeneralError.
inline int db_CursFailure(DB_Curs* curs, sword status, const char* function, const char* call,
                          const char* detail = nullptr) {
  return db_ReportFailure(status, &curs->err, curs->shared->diag, function, call, detail);
}

// Creates the OCI cursor of a driver cursor: error handle, and without the
// statement cache a statement handle with prefetching set. shared must
// outlive the cursor. 0, kDaeNoMemory or kDaeGeneralError.
[[nodiscard]] int DB_Curs_New(DB_Conn* conn, DB_CursShared* shared, DB_Curs** out_curs);

// Releases (statement cache) or frees the statement, frees the defines,
// binds, descriptors, arrays and the error handle, empties the driver
// cursor's diagnostics, and frees the record. Null does nothing.
void DB_Curs_Delete(DB_Curs* curs);

// Frees the per-execution and per-fetch arrays, the bind-handle arrays
// (ordinary and RETURNING), the RETURNING contexts with their locators, the
// LOB state of the last fetch, and a procedure call's output values, REF
// CURSOR statements and result sets not taken. Always 0.
int DB_Curs_Reset(DB_Curs* curs);

// Ends the statement's open result, if it has one (a fetch of no rows):
// what the database holds for it (a sort's temporary segments, the read
// consistency of the rows not fetched) goes now, not at the next execute.
void DB_Curs_Close(DB_Curs* curs);

// Frees the column, parameter, procedure-argument and LOB-column
// descriptors, the marker map and the procedure call's description and
// block. Always 0.
int DB_Curs_FreeDescs(DB_Curs* curs);

}  // namespace vnh

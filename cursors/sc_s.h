// The scrollable-cursor layer of the driver method table: what the rest of
// the agent may call, and the scroll state every cursor of the layer owns.
//
// Start with SCS_InstallLayer: at start-up it stacks the layer on the
// descriptor (over the Oracle driver and its failover wrappers), overriding
// 37 slots and filling those the driver leaves empty; the XA layer stacks
// above it. The overrides themselves are in sc_s_int.h (by file), and the
// README says which file holds which part of the engine.
//
// A cursor's scroll state lives from allocation through the layer (or the
// connection-level prepare) until the cursor is freed or its connection
// disconnected; the driver's cursor record points at it (ORA_Cursor::scroll)
// without owning it. The statement options marked "set-option" below are
// kept by the driver's set-option in its own record (ORA_ScrollOptions) and
// copied into the state whenever an operation of the layer takes the cursor;
// everything else belongs to the layer.
//
// Cursor types served: forward-only, static, keyset-driven (a whole keyset,
// or a window of keys moved by key ranges) and dynamic; read-only, lock and
// optimistic (values) concurrency; row versions of dynamic cursors;
// positioned update, delete and add (sc_pos.cpp) and bulk operations by
// bookmark (sc_bulk.cpp).
//
// Invariants:
//  1. keyset, result and kept_long are never null between scs_p_InitCursor
//     and scs_p_FreeCursor.
//  2. n_col_descs, n_col_entries and n_param_entries count the arrays beside
//     them; an array is null exactly when its count is 0.
//  3. kScsStaticFilled is set only while result holds the current statement's
//     whole result, and row_limit is then its number of rows.
//  4. aux_cursor[i] is 0 or a cursor of the lower layer on the same
//     connection, owned by this state.
//  5. edited[i] is null or the text the engine made of analysis[i] (see
//     sc_stmt.cpp); kScsKeyedSelectHeld is set only while the text of
//     analysis 0 (edited[0], else its regenerated text) is the keyed
//     re-select prepared on the cursor's own lower cursor.
//  6. key_bounds is null or holds two rows, the first and the last row of
//     the current window of keys, with the seek values of each.
// check_scroll_state asserts them when a request takes a cursor and when it
// lets it go (ScsHold), in the builds that check invariants: 3 of a result
// held in memory, 4 of an auxiliary cursor the driver knows, 5 that a held
// keyed re-select has its text; and the invariants of the keyset, the
// result store and the datasets the state owns.
#pragma once

#include <cstdint>

#include "cursors/dsc.h"
#include "cursors/ks.h"
#include "cursors/rv.h"
#include "cursors/ss.h"
#include "runtime/array.h"
#include "server/drv.h"
#include "server/info_codes.h"
#include "server/rowstatus.h"
#include "server/wire.h"
#include "sql/scr.h"

namespace vnh {

// ---- Values -----------------------------------------------------------------------
// (Cursor types, concurrencies and the identifiers the layer asks and answers
// are named in server/info_codes.h.)

// scs_p_State::flags.
inline constexpr uint16_t kScsKeyedSelectStale = 0x0001;  // keyed re-select must be rebuilt
inline constexpr uint16_t kScsKeyOrderAdded = 0x0002;     // ORDER BY the keys is in analysis 1
inline constexpr uint16_t kScsKeyedSelectHeld = 0x0004;   // analysis 1 holds the keyed re-select
inline constexpr uint16_t kScsParamsSaved = 0x0008;       // saved_params holds the bound values
inline constexpr uint16_t kScsOpenRowVersions = 0x0040;   // open the row versions at analysis
inline constexpr uint16_t kScsStaticFilled = 0x0080;      // result holds the whole result
inline constexpr uint16_t kScsKeysetSizeSet = 0x0100;     // set-option changed the keyset size
inline constexpr uint16_t kScsAnalysed = 0x0200;          // the statement was analysed here
inline constexpr uint16_t kScsClosed = 0x0400;            // closed since the last execute
inline constexpr uint16_t kScsTypePending = 0x0800;       // requested type/concurrency to push
inline constexpr uint16_t kScsFwdKeysAnalysed = 0x1000;   // forward-only select list with keys
inline constexpr uint16_t kScsRowsLocked = 0x2000;        // a FOR UPDATE select ran: rows locked
inline constexpr uint16_t kScsPreparedHere = 0x8000;      // prepared through this layer

// scs_p_State::generated_flags: which generated statement a lower cursor holds.
inline constexpr uint16_t kScsOptSelectReady = 0x0020;  // the optimistic values' select on aux 2
inline constexpr uint16_t kScsLowerReplaced = 0x0040;   // the cursor's own lower cursor holds a
                                                        // generated statement, not the client's

// scs_p_State::stmt_flags of a statement that is not a query (else the
// SCR_Analysis flags of the query).
inline constexpr uint16_t kScsNotQuery = 512;

// Window markers of the moving keyset (where the window stands).
inline constexpr int32_t kScsNoWindow = -6;         // no usable window
inline constexpr int32_t kScsWindowAtEnd = -5;      // a next fetch found no more keys
inline constexpr int32_t kScsWindowFromLast = -3;   // loaded backwards from the last key
inline constexpr int32_t kScsWindowFromFirst = -2;  // loaded from the first key
inline constexpr int32_t kScsWindowRelative = -1;   // loaded by a relative move

// Rowset start markers of the dynamic engine.
inline constexpr int32_t kScsDynamicInside = -1;  // a full rowset within the result
inline constexpr int32_t kScsDynamicAtEnd = -4;   // the rowset reached the end of the result

// Positions of scs_p_SetRowPos.
inline constexpr int32_t kScsPosReset = 0;
inline constexpr int32_t kScsPosAfterEnd = -2;
inline constexpr int32_t kScsPosResetEnd = -3;

// Largest rowset a fetch builds: what a client can decode in one set.
inline constexpr int32_t kScsMaxRowsetSize = 1 << 20;

// How the lower layer keeps the case of identifiers: get-info 28 for plain
// names, 93 for quoted ones, numbered as the lower layer answers.
enum IdentCase : int32_t {
  kIdentUpper = 1,      // stored in upper case
  kIdentLower = 2,      // stored in lower case
  kIdentSensitive = 3,  // case kept, and names of other case differ
  kIdentMixed = 4,      // case kept, names compared without it
};

// ---- The scroll state ---------------------------------------------------------------

// Every field is used by the one request thread that holds the cursor's
// connection lock (sc_s_int.h, ScsHold).
struct scs_p_State {
  // Statement options:
  int32_t rowset_size = 1;  // rows per rowset fetch; set-option
  int32_t keyset_size = 0;  // 0: whole keyset; n: window of n keys; set-option
  int32_t row_limit = -1;   // greatest row reachable; -1 none; the result's rows once read
  int32_t cursor_type = kCursorForwardOnly;  // set-option, after negotiation
  int32_t requested_type = 0;                // pushed down while kScsTypePending
  int32_t concurrency = kConcurReadOnly;     // set-option, after negotiation
  int32_t requested_concurrency = 0;         // pushed down while kScsTypePending
  int32_t simulate_cursor = 0;               // statement option 0x3203000A; set-option
  int32_t use_bookmarks = 0;                 // statement option 0x3203000C; set-option
  int32_t return_rows = 1;                   // 0x3203000B: 0 returns statuses only; set-option
  int32_t select_rebuild = 1;                // 0x3203041A (1 or 2); set-option
  // Fixed after scs_p_InitCursor:
  uint32_t conn = 0;                      // the cursor's connection
  uint32_t cursor = 0;                    // the cursor's handle (also the lower layer's); the owner
  const DRV_Descriptor* lower = nullptr;  // the layer's lower descriptor (process-wide)
  // Position:
  int32_t positioned_row = 0;            // row of the rowset chosen by set-position; kScsPos...
  int32_t rowset_start = 0;              // 1-based first row of the current rowset
  int32_t window_marker = kScsNoWindow;  // moving keyset window; reset by every analysis
  int32_t row_count = -1;                // cached result rows; -1 unknown
  // What the lower layer answered at initialisation (get-info):
  uint32_t lower_terminators = 0;       // 0x22010004: parameter sets carry terminators
  uint32_t lower_row_arrays = 0;        // 0x22010002: the lower layer wants row arrays
  uint32_t lower_row_locking = 0;       // 0x22010007: rows are locked without FOR UPDATE
  int32_t row_versions_on = 0;          // 0x2201000b: dynamic cursors keep VNHRVC rows
  int32_t param_limit = 255;            // 0x22010009: most markers in one statement
  uint32_t utf8 = 0;                    // 0x22010013: catalog texts in UTF-8
  uint8_t ident_quote = 0;              // get-info 29; 0 when the lower layer answers a blank
  IdentCase quoted_case = kIdentMixed;  // get-info 93
  IdentCase ident_case = kIdentUpper;   // get-info 28
  uint16_t null_collation = 0;          // get-info 85
  int32_t qualifier_switch = 0;         // get-info 92; passed to the statement analysis
  uint16_t order_by_limit = 0;          // get-info 99: most ORDER BY columns (0 none)
  char* user_name = nullptr;            // get-info 47 (malloc), owned
  char* dbms_name = nullptr;            // get-info 17 (malloc), owned; "oracle": row ids
  // The statement:
  uint16_t flags = 0;                  // kScs... flags
  uint16_t stmt_flags = 0;             // SCR_Analysis flags of the query, or kScsNotQuery
  char* stmt_text = nullptr;           // the prepared text as analysed (malloc), owned
  SCR_Analysis analysis[3];            // the statement; generated statements of aux 1 and 2
  char* edited[3] = {};                // text made of analysis[i] (malloc), owned; null none
  uint32_t aux_cursor[2] = {0, 0};     // lower cursors for generated statements; owned
  int32_t analysis_word = 0;           // cleared by each analysis
  uint16_t generated_flags = 0;        // kScsOptSelectReady, kScsLowerReplaced
  GA_Array* tables = nullptr;          // SCR_TableName of the FROM list; owned
  GA_Array* table_columns = nullptr;   // KS_KeyColDesc of those tables' columns; owned
  GA_Array* order_by = nullptr;        // scs_OrderCol of the ORDER BY; owned
  GA_Array* select_list = nullptr;     // KS_KeyColDesc of the select list; owned
  GA_Array* result_columns = nullptr;  // KS_KeyColDesc per result column: its base column, or
                                       // an expression; built by the first update or add; owned
  uint16_t sort_width = 0;             // seek columns of a key range: ORDER BY items, then keys
  uint32_t keyed_batch = 0;            // rows per batch of the keyed re-select held in edited[0]
  uint32_t values_batch = 0;           // rows per batch of the optimistic values' select on aux 2
  // Parameters and row arrays:
  DAEDataset* saved_params = nullptr;      // copy of the last bound values (heap), owned
  uint16_t n_param_entries = 0;            // entries of param_entries
  RowArrayEntry* param_entries = nullptr;  // copy of the client's last row array (malloc), owned
  uint16_t n_col_entries = 0;              // entries of col_entries
  RowArrayEntry* col_entries = nullptr;    // entries built for generated parameters, owned
  // Results:
  uint16_t n_col_descs = 0;              // entries of col_descs
  DAEColDesc* col_descs = nullptr;       // result columns of the lower cursor, owned
  RowStatusSet* row_statuses = nullptr;  // statuses of the current rowset, owned
  SS_ResultSet* result = nullptr;        // the static result; owned
  KSD* keyset = nullptr;                 // the keyset; owned
  DAEDataset* value_rowset = nullptr;    // values of the current rowset (heap), owned
  DSC opt_values;                        // values read for concurrency 4
  uint32_t opt_first_resident = 0;       // first resident row of opt_values (kDscNoWindow: none)
  DAEDataset* key_bounds = nullptr;      // first and last row of the window with seek values, owned
  RowVerCtx row_versions;                // VNHRVC record of a dynamic cursor
  // Set-position waiting for data at execution:
  int32_t pending_row = 0;               // row of the pending set-position
  int32_t pending_operation = 0;         // its operation
  DAEDataset* pending_values = nullptr;  // its value dataset (heap), owned
  uint16_t* pending_columns = nullptr;   // its column numbers (malloc), owned
  uint16_t n_pending_columns = 0;
  // Long values kept aside by fetch-keep-long and read with get-long-data:
  DAEDataset* kept_long = nullptr;  // heap dataset, owned
  uint32_t long_column = 0;         // 1-based column of the value being read; 0 none
  uint32_t long_row = 0;            // 1-based row of that value
  uint32_t long_done = 0;           // bytes of it already delivered
  uint32_t long_left = 0;           // bytes of it still to deliver
  // The layer's registry of live states (sc_hold.cpp):
  scs_p_State* registry_next = nullptr;
  scs_p_State* registry_prev = nullptr;
};

// ---- Installation -------------------------------------------------------------------

// Stacks the layer on descriptor (its table becomes the layer's) and installs
// the driver's call-back seams. A second call only points the descriptor at
// the layer's table again.
void SCS_InstallLayer(DRV_Descriptor* descriptor);

// The layer's table (complete once installed), for tests and tools.
[[nodiscard]] const DRV_MethodTable* SCS_LayerTable();

// ---- Get-info ---------------------------------------------------------------------------

// One get-info item (8..99) of a connection through the lower layer: the
// integer items into a 4-byte buffer (*out_length 4), the text items 11, 17,
// 29 and 47 copied with their NUL when they fit (0), else cut without it
// (19); 27 for any other item; 21 for a 4-byte item with a shorter buffer;
// the lower layer's code when it fails. Also the driver's option
// negotiation asks this.
[[nodiscard]] int scs_p_GetInfoValue(const DRV_Descriptor* lower, uint32_t conn, uint16_t item,
                                     void* buffer, int32_t length, uint16_t* out_length);

// ---- State routines -----------------------------------------------------------------

// The invariants above; compiled out of the builds that do not check them.
void check_scroll_state_invariants(const scs_p_State* state);
inline void check_scroll_state(const scs_p_State* state) {
  if constexpr (kCheckInvariants) check_scroll_state_invariants(state);
}

// The start values of the fields above, with the handles and lower layer given.
void scs_p_StateInit(scs_p_State* state, uint32_t cursor, uint32_t conn,
                     const DRV_Descriptor* lower);

// scs_p_StateInit, the answers of the lower layer, the keyset and the result
// store. 0, or 16; a failure leaves the state for scs_p_FreeCursor.
[[nodiscard]] int scs_p_InitCursor(scs_p_State* state, uint32_t cursor, uint32_t conn,
                                   const DRV_Descriptor* lower);

// Frees everything the state owns (auxiliary cursors through the lower layer).
void scs_p_FreeCursor(scs_p_State* state);

// Forgets the analysis of the last statement (before another is analysed).
void scs_p_ResetAnalysis(scs_p_State* state);

// Lets go of the rows of the last result: the keyset's keys, the static
// result store, the concurrency values, and their spill files. The
// statement and its analysis stay (its next execution fills them again).
void scs_p_DropResultRows(scs_p_State* state);

// Positions on row `position`: kScsPosReset and kScsPosResetEnd also set
// the rowset start; kScsPosAfterEnd only the positioned row; other negative
// values, or a row beyond a row limit, give 39.
[[nodiscard]] int scs_p_SetRowPos(scs_p_State* state, int32_t position);

// Row limit none, both positions 0.
void scs_p_OptInit(scs_p_State* state);

// Where the characters of a key value of client type `type` and cell width
// start and how many there are (at most 508): narrow types set *out_text,
// wide types *out_wide. 0, or 15 for another type.
[[nodiscard]] int scs_p_ValuePtrLen(const uint8_t* value, uint32_t type, uint32_t width,
                                    const char** out_text, const wchar_t** out_wide,
                                    uint32_t* out_length);

// Normalises an identifier in its 509-byte buffer: unquoted (quote
// character quote_char) it follows ident_case, quoted the quoted_case; with
// quote_out set it is written back quoted where the cases call for it.
void scs_p_NormIdent(char* name, uint8_t quote_char, IdentCase quoted_case, IdentCase ident_case,
                     uint32_t utf8, int quote_out);

// 1 when the two identifiers name the same thing under those rules, else 0.
[[nodiscard]] int scs_p_IdentEqual(const char* first, const char* second, uint8_t quote_char,
                                   IdentCase quoted_case, IdentCase ident_case, uint32_t utf8);

// Runs the pending set-position operation (row, operation, values and
// column list recorded by scs_SetPos): the position is set first unless it
// is an add; 43 for a cursor type without positioned operations.
[[nodiscard]] int scs_p_SetPosResume(scs_p_State* state, uint16_t** out_statuses,
                                     uint32_t* out_count);

}  // namespace vnh

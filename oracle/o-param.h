// Data at execution: parameter values (and values of a positioned update
// or add of the scrollable layer) that the client sends after the request
// that needs them. Such a cell carries the indicator 0xFFFE instead of a
// value.
//
// The exchange, for an execution (a positioned operation goes the same way
// with its own states):
//
//   execute ---------------> 102, state kDaeExecReporting   (marked cells found)
//   param data ------------> 102 and (column, row) of the first marked cell
//   put data, put data ...    pieces of that cell
//   param data ------------> 102 and the next cell; after the last one the
//                            state is kDaeExecReported
//   put data ...              pieces of the last cell
//   param data ------------> the pieces are merged into the dataset and the
//                            statement runs; its code, and (-2, -2)
//
// Column and row are 0-based; -1 before the first cell, -2 after the last.
// Which cells are marked is taken when the exchange starts (the piece list
// mirrors the dataset, one entry per cell), so the exchange never reads a
// dataset that another layer owns; only the merge does.
//
// A new execute, prepare or reset ends an exchange and frees its pieces.
// Everything here runs under the connection's request mutex, except the
// resumption of a positioned operation, which the scrollable layer runs
// under its own lock (lock order: layer lock, then request mutex).
#pragma once

#include <cstdint>

#include "server/dataset.h"
#include "server/drv_client.h"

namespace vnh {

struct ORA_Cursor;

// Agent codes of the exchange.
inline constexpr int kOraNeedData = 102;     // "Agent needs DATA_AT_EXEC data."
inline constexpr int kOraTypeMismatch = 15;  // pieces of another type than the column's

// ORA_DaeState::state
inline constexpr uint32_t kDaeNone = 0;
inline constexpr uint32_t kDaeExecReporting = 1;  // execution: cells still to be reported
inline constexpr uint32_t kDaePosReporting = 2;  // positioned operation: cells still to be reported
inline constexpr uint32_t kDaeExecReported = 4;  // execution: every cell reported
inline constexpr uint32_t kDaePosReported = 5;   // positioned operation: every cell reported

inline constexpr int32_t kDaeBeforeFirst = -1;
inline constexpr int32_t kDaeAfterLast = -2;

// The longest a cursor's pieces may grow, all cells together.
inline constexpr uint64_t kOraMaxPieceBytes = uint64_t{1} << 30;

// The pieces of one cell.
struct ORA_Piece {
  uint8_t* data = nullptr;  // the cell's bytes so far (malloc), grown by each piece
  uint32_t length = 0;      // bytes in data
  uint16_t indicator = 0;   // as sent with the first piece: 0, or 0xFFFF for NULL
  uint8_t marked = 0;       // the cell was marked 0xFFFE when the exchange began
  uint8_t received = 0;     // a piece has come for the cell
};

// The pieces of one dataset column.
struct ORA_PieceCol {
  uint32_t type = 0;          // client type of the pieces (recorded with a row's first piece)
  uint32_t col_type = 0;      // client type of the dataset column
  ORA_Piece* rows = nullptr;  // one per dataset row (owned)
};

// The piece list of one exchange: one ORA_PieceCol per dataset column.
struct ORA_PieceList {
  ORA_PieceCol* cols = nullptr;  // owned
  uint16_t n_cols = 0;
  uint32_t n_rows = 0;
  uint64_t bytes = 0;            // piece bytes held, all cells (at most kOraMaxPieceBytes)
  DRV_Client* client = nullptr;  // charged with `bytes` (server/drv_memory.h): the cursor's
                                 // owner (borrowed), null for the agent's own cursors
};

struct ORA_DaeCell {
  int32_t row = kDaeBeforeFirst;
  int32_t column = kDaeBeforeFirst;
};

// A cursor's data-at-execution exchange (inside ORA_Cursor).
struct ORA_DaeState {
  uint32_t state = kDaeNone;
  ORA_DaeCell next;           // the cell param data reports next
  ORA_DaeCell current;        // the cell put data fills
  uint32_t pieces = 0;        // pieces received for the current cell
  ORA_PieceList exec_pieces;  // for the parameter dataset
  ORA_PieceList pos_pieces;   // for the positioned operation's value dataset
};

// ---- Method-table operations ---------------------------------------------------

// Slot 38. *out_column and *out_row (each may be null) report the cell the
// client sends next, (-2, -2) once the work is done; *out_statuses (when
// given) is null first. After the last cell the statement runs (its code
// is returned) or the positioned operation resumes (its statuses and their
// count go to *out_statuses and *out_count). 21, 22 outside an exchange,
// 102 while cells are reported, or the merge's code.
[[nodiscard]] int ORA_ParamData(uint32_t cursor, int32_t* out_column, int32_t* out_row,
                                uint16_t** out_statuses, uint32_t* out_count);

// Slot 39: one piece of the current cell (data borrowed; indicator
// 0xFFFF sends NULL). 21; 22 outside an exchange, before the first cell was
// reported, or for a second piece of a fixed-length type; 15 for a piece of
// another type than the cell's first; 16.
[[nodiscard]] int ORA_PutData(uint32_t cursor, int32_t c_type, int32_t indicator,
                              const uint8_t* data, uint32_t length);

// ---- Inside the driver -----------------------------------------------------------

// Execute's set-up, before the statement runs: 102 (and the exchange
// begins) when the parameter dataset has marked cells. Otherwise, with
// EMPTY_STRING_ISNT_NULL on, every empty non-NULL value is made one blank.
// 0, 102, or 16 (memory; the dataset's resize code).
[[nodiscard]] int ORA_p_DAESetup(ORA_Cursor* cursor);

// The scrollable layer's set-position, for an update (operation 2) or an
// add (4) with value dataset `values` (borrowed; the layer keeps it, and
// hands it back to ORA_p_DAEMergePos): 102 when it has marked cells, else
// 0. Called with the layer's lock held.
[[nodiscard]] int ORA_p_DAESetupPos(uint32_t cursor, int32_t operation, const DAEDataset* values);

// The scrollable layer's resumption, before it runs the pending operation:
// merges the positioned pieces into `values` (the dataset it handed to
// ORA_p_DAESetupPos). 0; 22 when the cursor has no finished positioned
// exchange or values no longer has its shape; 15, 16.
[[nodiscard]] int ORA_p_DAEMergePos(uint32_t cursor, DAEDataset* values);

// Resumes the set-position that waited for data at execution (installed by
// the scrollable layer): it takes its lock, calls ORA_p_DAEMergePos with
// the pending value dataset, then runs the pending operation. Called
// without the request mutex.
using ORA_SetPosResumeFn = int (*)(uint32_t cursor, uint16_t** out_statuses, uint32_t* out_count);
void ORA_p_InstallSetPosResume(ORA_SetPosResumeFn fn);

// One piece for row `row` of a piece column. 0, 15 (another type than the
// row's first piece) or 16.
[[nodiscard]] int ORA_p_DAEAppendPiece(ORA_PieceList* list, ORA_PieceCol* col, uint32_t row,
                                       uint32_t type, uint16_t indicator, const uint8_t* data,
                                       uint32_t size);

// Merges the pieces into the marked cells of dataset (which has the piece
// list's shape). 0, 15 (type mismatch, or a column of type 15 rebuilt) or 16;
// on failure the dataset keeps its marks.
[[nodiscard]] int DAEDatasetMerge(DAEDataset* dataset, ORA_PieceList* pieces);

// Frees a piece list and zeroes it.
void ORA_p_DAEFreePieces(ORA_PieceList* list);

// Ends the cursor's exchange: both piece lists go, the state is 0.
void ORA_p_DAEReset(ORA_Cursor* cursor);

}  // namespace vnh

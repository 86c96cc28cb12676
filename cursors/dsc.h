// The dataset cache (DSC): every row of a result that a scrollable cursor
// must be able to visit again (the static result, the keyset's key values,
// the values read for optimistic concurrency).
//
// Start with dsc_Open, which fills a cache from an executed lower cursor,
// and DSC_EnsureWindow, which makes a block of rows resident. The rows live
// in a DAEDataset that the owner keeps beside the cache. Up to
// kDscResidentRows rows stay in that dataset; beyond that every row moves
// into two anonymous temporary files (format and transfer routines in
// cursors/dsc_xfer.h) and the dataset holds only a window of rows, whose
// first row number the owner keeps as well.
//
// States (DscState) and the functions that move between them:
//
//   in memory (0) --dsc_Open, more rows than kDscResidentRows--> files open (1)
//   files open (1) --all rows written, dataset emptied--> in files (2)
//   any state --DSC_Close, or a failed write in dsc_Open--> in memory (0)
//
// Invariants:
//  1. state is kDscInMemory exactly when neither file is open; in
//     kDscFilesOpen and kDscInFiles both are.
//  2. In kDscInMemory the owner's dataset holds every row of the result and
//     the first resident row is 0 (or kDscNoWindow: nothing resident).
//  3. In kDscInFiles the data file's header counts every row written, the
//     offset file has one entry per row, and the owner's dataset holds rows
//     [first resident row, first resident row + its row count) of the
//     result, or kDscNoWindow stands for "no window read yet".
//  4. window only grows while the cache lives (DSC_Init sets it again).
// check_dsc asserts 1, 2 and 4, and of 3 that the window holds no more rows
// than window (the files themselves are checked as they are read), in the
// builds that check invariants.
//
// Results are agent codes: 0, 15 (general error: missing arguments, any
// file failure, rows that are not held), 16 (memory, while rows are still
// gathered in memory) or the code of a failed lower fetch. A cache is used
// by one thread at a time (the one serving its cursor); no lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/dataset.h"
#include "server/drv.h"
#include "server/drv_client.h"

namespace vnh {

enum DscState : uint32_t {
  kDscInMemory = 0,   // rows only in the owner's dataset; no files
  kDscFilesOpen = 1,  // files created, the first spill is being written
  kDscInFiles = 2,    // every row is in the files; the dataset holds a window
};

inline constexpr uint32_t kDscResidentRows = 5000;  // rows kept in memory before spilling
// Bytes of rows kept in memory: a result of wider rows spills sooner, and
// once spilled its window holds what fits (never less than a request).
inline constexpr uint64_t kDscResidentBytes = uint64_t{4} << 20;
inline constexpr uint16_t kDscFetchRows = 200;        // rows asked of the lower cursor at a time
inline constexpr uint32_t kDscNoWindow = 0xFFFFFFFF;  // first resident row: no window read yet

struct DSC {
  uint32_t state = kDscInMemory;       // DscState
  FILE* data = nullptr;                // header and row values; owned; open in states 1, 2
  FILE* offsets = nullptr;             // one u64 file position per row; owned; as data
  uint32_t window = kDscResidentRows;  // rows held in memory once spilled: what
                                       // kDscResidentBytes holds of them, set at the
                                       // first spill; grows with requests only
  // The client the cache is charged to (a reference held while it is, null
  // for the agent's own work); the bytes of both files after the last batch
  // written (server/drv_files.h), and of the owner's resident rows after the
  // last fill or window read (server/drv_memory.h).
  DRV_Client* client = nullptr;
  uint64_t files_charged = 0;
  uint64_t resident_charged = 0;
  uint64_t rows_in_files = 0;  // rows written to the files
};

// A fresh cache: in memory, no files, a window of kDscResidentRows rows.
void DSC_Init(DSC* cache);

// The invariants above, of a cache with its owner's dataset (null: none
// yet) and first resident row; compiled out of the builds that do not
// check invariants.
void check_dsc_invariants(const DSC* cache, const DAEDataset* rows, uint32_t first_resident);
inline void check_dsc(const DSC* cache, const DAEDataset* rows, uint32_t first_resident) {
  if constexpr (kCheckInvariants) check_dsc_invariants(cache, rows, first_resident);
}

// Closes both files (their contents disappear) and returns to kDscInMemory.
// Safe in every state and on a cache that holds nothing.
void DSC_Close(DSC* cache);

// Fills the cache with every row of an executed lower cursor, fetched
// kDscFetchRows at a time through the lower Fetch slot. rows is cleared
// first and any files of an earlier fill are closed. Afterwards rows holds
// every row (kDscInMemory) or nothing (kDscInFiles: the caller's first
// resident row becomes kDscNoWindow). *out_rows (when given) receives the
// number of rows fetched, also when a lower fetch failed.
//   15  a missing cache, dataset or lower table; a file failure (the cache
//       is then closed and rows cleared: nothing half-written survives)
//   16  memory ran out while rows were gathered in memory
//   any code of a failed lower fetch (rows fetched before it are kept)
[[nodiscard]] int dsc_Open(DSC* cache, const DRV_Descriptor* lower, uint32_t cursor,
                           DAEDataset* rows, uint32_t* out_rows);

// One cache filled from some columns of a lower cursor's rows: `columns`
// consecutive columns, taken after the columns of the parts before it (0:
// every column the later parts leave).
struct DscPart {
  DSC* cache = nullptr;
  DAEDataset* rows = nullptr;
  uint16_t columns = 0;
};

// dsc_Open for several caches at once from one lower cursor: each fetched
// batch is split by columns among the parts, in order, so that row i of
// every cache comes from the same row of the result. Each part spills on
// its own. 15 also when the result's columns do not add up to the parts';
// after any failure every part is closed and emptied.
[[nodiscard]] int dsc_OpenParts(DscPart* parts, uint16_t n_parts, const DRV_Descriptor* lower,
                                uint32_t cursor, uint32_t* out_rows);

// Makes result rows [first, first + count) resident in rows; *io_start is
// the caller's first resident row, kDscNoWindow while no window was read.
// The window grows to twice count when it is smaller. A spilled cache whose
// window does not hold the rows reloads window rows around them, starting
// (window - count) / 2 rows before first (at 0 at the latest).
//   0   the rows are resident (rows past the result's end simply do not exist)
//   15  a negative first row; a cache in memory asked for rows it does not
//       hold; a read failure (rows is then empty and *io_start kDscNoWindow)
//   16  the client's memory bound refuses the rows read (rows empty as for 15)
[[nodiscard]] int DSC_EnsureWindow(DSC* cache, int32_t first, uint32_t count, uint32_t* io_start,
                                   DAEDataset* rows);

// Reads from the files the rows from first on, at most window of them, into
// rows (re-initialised), charged to the cache's client. Only for a spilled
// cache. 0, 15, or 16 when the client's memory bound refuses them (rows
// empty after either).
[[nodiscard]] int DSC_ReadAll(DSC* cache, DAEDataset* rows, uint32_t first);

}  // namespace vnh

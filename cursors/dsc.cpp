// The dataset cache: filling it from a lower cursor (spilling to files
// beyond kDscResidentRows rows) and keeping the window of resident rows.
// The files and the transfers are in dsc_xfer.cpp.
//
// Groups, in order: life cycle; filling; the window.
#include "cursors/dsc.h"

#include <algorithm>

#include "cursors/dsc_xfer.h"
#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {

// ---- Life cycle ----------------------------------------------------------------

void DSC_Init(DSC* cache) {
  if (cache != nullptr) *cache = DSC{};
}

void DSC_Close(DSC* cache) {
  if (cache == nullptr) return;
  if (cache->data != nullptr) {
    VNH_LOG(kLogDebug, "DSC_Close: Closed temporary files for pDSC=%p", static_cast<void*>(cache));
  }
  dsc_io_Close(cache->data);
  dsc_io_Close(cache->offsets);
  cache->data = nullptr;
  cache->offsets = nullptr;
  cache->state = kDscInMemory;
}

// ---- Filling -------------------------------------------------------------------

namespace {

// One lower fetch of up to kDscFetchRows rows, added to rows; *out_got is
// the number of rows it brought. The lower fetch fills an empty dataset in
// place, so a dataset that already holds rows gets them through a
// temporary one.
int FetchBatch(const DRV_Descriptor* lower, uint32_t cursor, DAEDataset* rows, uint32_t* out_got) {
  *out_got = 0;
  if (rows->cols == nullptr && rows->row_capacity == 0) {
    int rc = lower->table->Fetch(cursor, kDscFetchRows, rows);
    if (rc == kDaeOk) *out_got = rows->row_count;
    return rc;
  }
  DAEDataset batch{};
  int rc = lower->table->Fetch(cursor, kDscFetchRows, &batch);
  if (rc == kDaeOk && batch.row_count > 0) {
    *out_got = batch.row_count;
    rc = DAEDatasetAppend(rows, &batch);
  }
  DAEDatasetClear(&batch);
  return rc;
}

// Both files, or neither.
bool OpenFiles(DSC* cache) {
  cache->data = dsc_io_OpenTemp();
  if (cache->data == nullptr) return false;
  cache->offsets = dsc_io_OpenTemp();
  if (cache->offsets == nullptr) {
    dsc_io_Close(cache->data);
    cache->data = nullptr;
    return false;
  }
  VNH_LOG(kLogDebug, "dsc_Open: Opened temporary files for pDSC=%p", static_cast<void*>(cache));
  return true;
}

// The first spill: every row gathered so far goes to new files.
bool Spill(DSC* cache, DAEDataset* rows) {
  if (!OpenFiles(cache)) return false;
  cache->state = kDscFilesOpen;
  if (dsc_XferRowset(kDscWrite, cache->data, cache->offsets, rows, 0, 0) != 1) return false;
  cache->state = kDscInFiles;
  return true;
}

// After a batch arrived: rows stay in memory up to kDscResidentRows;
// beyond, or once spilled, they go to the files and rows is emptied.
bool StoreBatch(DSC* cache, DAEDataset* rows) {
  if (cache->state != kDscInFiles && rows->row_count <= kDscResidentRows) return true;
  bool ok = cache->state == kDscInFiles ? dsc_AppendRows(cache->data, cache->offsets, rows) == 1
                                        : Spill(cache, rows);
  DAEDatasetClear(rows);
  return ok;
}

}  // namespace

int dsc_Open(DSC* cache, const DRV_Descriptor* lower, uint32_t cursor, DAEDataset* rows,
             uint32_t* out_rows) {
  if (out_rows != nullptr) *out_rows = 0;
  if (cache == nullptr || rows == nullptr || lower == nullptr || lower->table == nullptr ||
      lower->table->Fetch == nullptr) {
    return kDaeGeneralError;
  }
  // A fill starts afresh: rows of an earlier result must not mix with these.
  DSC_Close(cache);
  DAEDatasetClear(rows);
  uint64_t total = 0;
  int rc = kDaeOk;
  for (;;) {
    uint32_t got = 0;
    rc = FetchBatch(lower, cursor, rows, &got);
    if (rc != kDaeOk || got == 0) break;
    total += got;
    if (total > UINT32_MAX) {
      rc = kDaeGeneralError;  // more rows than a u32 row number can address
      break;
    }
    if (!StoreBatch(cache, rows)) {
      // Rows already moved to the files are lost with them; the owner gets
      // a closed, empty cache rather than a half-written one.
      DSC_Close(cache);
      DAEDatasetClear(rows);
      rc = kDaeGeneralError;
      break;
    }
  }
  // Once spilled the owner reads windows; whatever the last fetch left
  // (an empty result's columns) is not one.
  if (cache->state == kDscInFiles) DAEDatasetClear(rows);
  if (out_rows != nullptr) *out_rows = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return rc;
}

// ---- The window ----------------------------------------------------------------

namespace {

// Window rows needed for a request of count rows: at least twice as many.
bool GrowWindow(DSC* cache, uint32_t count) {
  uint64_t wanted = uint64_t{count} * 2;
  if (cache->window >= wanted) return false;
  cache->window = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
  return true;
}

// True when rows already holds [first, first + count) of the result. A
// cache in memory holds every row of the result, so a request that starts
// within (or right at the end of) its rows is served whatever its length.
bool IsResident(const DSC* cache, uint32_t first, uint32_t count, uint32_t start,
                const DAEDataset* rows, bool grew) {
  if (start == kDscNoWindow || rows == nullptr || first < start ||
      first - start > rows->row_count) {
    return false;
  }
  if (cache->state != kDscInFiles) return true;
  return !grew && uint64_t{first} + count <= uint64_t{start} + cache->window;
}

}  // namespace

int DSC_EnsureWindow(DSC* cache, int32_t first, uint32_t count, uint32_t* io_start,
                     DAEDataset* rows) {
  if (cache == nullptr || io_start == nullptr || first < 0) return kDaeGeneralError;
  uint32_t p = static_cast<uint32_t>(first);
  bool grew = GrowWindow(cache, count);
  if (IsResident(cache, p, count, *io_start, rows, grew)) return kDaeOk;
  if (cache->state != kDscInFiles || rows == nullptr) return kDaeGeneralError;
  uint32_t before = (cache->window - count) / 2;
  uint32_t start = p > before ? p - before : 0;
  if (DSC_ReadAll(cache, rows, start) != kDaeOk) {
    *io_start = kDscNoWindow;
    return kDaeGeneralError;
  }
  *io_start = start;
  return kDaeOk;
}

int DSC_ReadAll(DSC* cache, DAEDataset* rows, uint32_t first) {
  if (cache == nullptr || rows == nullptr || cache->state != kDscInFiles) return kDaeGeneralError;
  DAEDatasetClear(rows);
  int ok = dsc_XferRowset(kDscRead, cache->data, cache->offsets, rows, first, cache->window);
  return ok == 1 ? kDaeOk : kDaeGeneralError;
}

}  // namespace vnh

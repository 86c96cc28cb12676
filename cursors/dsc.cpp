// The dataset cache: filling it from a lower cursor (spilling to files
// beyond kDscResidentRows rows) and keeping the window of resident rows.
// The files and the transfers are in dsc_xfer.cpp.
//
// Groups, in order: invariants; life cycle; filling; the window.
#include "cursors/dsc.h"

#include <algorithm>

#include "cursors/dsc_xfer.h"
#include "runtime/log.h"
#include "server/dae_errors.h"
#include "server/drv_files.h"
#include "server/drv_memory.h"

namespace vnh {

// ---- Invariants (dsc.h) -----------------------------------------------------------

namespace {

bool FilesOpenOutsideMemory(const DSC* cache) {
  const bool none = cache->data == nullptr && cache->offsets == nullptr;
  const bool both = cache->data != nullptr && cache->offsets != nullptr;
  return cache->state == kDscInMemory ? none : both;
}

bool InMemoryFromRowZero(const DSC* cache, uint32_t first_resident) {
  return cache->state != kDscInMemory || first_resident == 0 || first_resident == kDscNoWindow;
}

bool WindowHoldsAtMostWindowRows(const DSC* cache, const DAEDataset* rows) {
  return cache->state != kDscInFiles || rows == nullptr || rows->row_count <= cache->window;
}

}  // namespace

void check_dsc_invariants(const DSC* cache, const DAEDataset* rows, uint32_t first_resident) {
  check_invariant(FilesOpenOutsideMemory(cache),
                  "dataset cache 1: state is kDscInMemory exactly when neither file is open");
  check_invariant(InMemoryFromRowZero(cache, first_resident),
                  "dataset cache 2: in memory the first resident row is 0 (or kDscNoWindow)");
  check_invariant(WindowHoldsAtMostWindowRows(cache, rows),
                  "dataset cache 3: in the files the owner's dataset holds a window of rows");
  check_invariant(cache->window >= 1, "dataset cache 4: a window holds at least one row");
  if (rows != nullptr) check_dataset(rows);
}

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
  DRV_FilesGive(cache->client, cache->files_charged);
  DRV_MemoryGive(cache->client, DrvMemoryUse::kCaches, cache->resident_charged);
  DRV_ClientRelease(cache->client);
  cache->client = nullptr;
  cache->files_charged = 0;
  cache->resident_charged = 0;
  cache->rows_in_files = 0;
  check_dsc(cache, nullptr, 0);
}

// ---- Filling -------------------------------------------------------------------

namespace {

// From its first charge on, the cache is charged to the client of the
// request (the agent's own work has none).
void AttachClient(DSC* cache) {
  if (cache->client != nullptr) return;
  cache->client = DRV_CurrentClient();
  if (cache->client != nullptr) DRV_ClientAddRef(cache->client);
}

// Charges (or gives back) what the owner's resident rows hold now, `held`
// bytes. False, nothing changed, when the client's memory bound refuses.
bool ChargeResident(DSC* cache, uint64_t held) {
  if (held == cache->resident_charged) return true;
  AttachClient(cache);
  if (held > cache->resident_charged) {
    if (!DRV_MemoryTake(cache->client, DrvMemoryUse::kCaches, held - cache->resident_charged)) {
      return false;
    }
  } else {
    DRV_MemoryGive(cache->client, DrvMemoryUse::kCaches, cache->resident_charged - held);
  }
  cache->resident_charged = held;
  return true;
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
  AttachClient(cache);
  return true;
}

// Bytes of an open file (its buffer written out first); UINT64_MAX when
// they cannot be told.
uint64_t FileBytes(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return UINT64_MAX;
  const long end = std::ftell(file);
  return end < 0 ? UINT64_MAX : static_cast<uint64_t>(end);
}

// Charges what the files grew by since the last batch (the offset file
// holds a u64 per row): 0, 15 when the data file cannot be measured, 16
// (logged) when a bound refuses.
int ChargeFiles(DSC* cache) {
  const uint64_t data = FileBytes(cache->data);
  if (data == UINT64_MAX) return kDaeGeneralError;
  const uint64_t now = data + cache->rows_in_files * sizeof(uint64_t);
  if (now <= cache->files_charged) return kDaeOk;
  if (!DRV_FilesTake(cache->client, now - cache->files_charged)) {
    const DRV_FileLimits& limits = DRV_FileLimitsSet();
    VNH_LOG(kLogWarning,
            "client %s: a cursor's result of more than %llu bytes refused: MaxCursorFileMB %llu "
            "or MaxCursorFileTotalMB %llu reached",
            cache->client->name, static_cast<unsigned long long>(now),
            static_cast<unsigned long long>(limits.per_client >> 20),
            static_cast<unsigned long long>(limits.total >> 20));
    return kDaeNoMemory;
  }
  cache->files_charged = now;
  return kDaeOk;
}

// Rows of the result that kDscResidentBytes holds, by the size of the rows
// in the files so far (at least one).
uint32_t RowsThatFit(const DSC* cache) {
  if (cache->rows_in_files == 0) return kDscResidentRows;
  const uint64_t row_bytes = std::max<uint64_t>(cache->files_charged / cache->rows_in_files, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(kDscResidentBytes / row_bytes, 1, UINT32_MAX));
}

// The first spill: every row gathered so far goes to new files.
bool Spill(DSC* cache, DAEDataset* rows) {
  if (!OpenFiles(cache)) return false;
  cache->state = kDscFilesOpen;
  if (dsc_XferRowset(kDscWrite, cache->data, cache->offsets, rows, 0, 0) != 1) return false;
  cache->state = kDscInFiles;
  return true;
}

// Whether rows, still in memory only, may stay there: at most
// kDscResidentRows rows and kDscResidentBytes, charged to the client.
bool MayKeep(DSC* cache, const DAEDataset* rows) {
  if (rows->row_count > kDscResidentRows) return false;
  const uint64_t held = DAEDatasetHeldBytes(rows);
  return held <= kDscResidentBytes && ChargeResident(cache, held);
}

// After a batch arrived: rows stay in memory while they may (MayKeep);
// beyond, or once spilled, they go to the files and rows is emptied. 0, 15
// when a file fails, 16 when the client's room for files is spent.
int StoreBatch(DSC* cache, DAEDataset* rows) {
  if (cache->state != kDscInFiles && MayKeep(cache, rows)) return kDaeOk;
  const bool first_spill = cache->state != kDscInFiles;
  bool ok =
      first_spill ? Spill(cache, rows) : dsc_AppendRows(cache->data, cache->offsets, rows) == 1;
  cache->rows_in_files += rows->row_count;
  DAEDatasetClear(rows);
  (void)ChargeResident(cache, 0);  // (void): giving back always succeeds
  if (!ok) return kDaeGeneralError;
  if (int rc = ChargeFiles(cache); rc != kDaeOk) return rc;
  // The window of a result of wide rows holds what kDscResidentBytes does.
  if (first_spill) {
    cache->window = std::min(std::max(cache->window, kDscResidentRows), RowsThatFit(cache));
  }
  return kDaeOk;
}

}  // namespace

namespace {

// Column ranges of the parts for a result of n columns: the part of 0
// columns (at most one) takes what the others leave. False when they do not
// add up.
bool SplitColumns(DscPart* parts, uint16_t n_parts, uint16_t n, uint16_t* out_counts) {
  uint32_t fixed = 0;
  int rest = -1;
  for (uint16_t p = 0; p < n_parts; ++p) {
    if (parts[p].columns == 0) {
      if (rest >= 0) return false;
      rest = p;
    }
    fixed += parts[p].columns;
    out_counts[p] = parts[p].columns;
  }
  if (fixed > n || (rest < 0 && fixed != n)) return false;
  if (rest >= 0) out_counts[rest] = static_cast<uint16_t>(n - fixed);
  return true;
}

// Moves columns [from, from + count) of batch (every row) into part,
// an empty dataset; the batch keeps empty column entries there.
int TakeColumns(DAEDataset* batch, uint16_t from, uint16_t count, DAEDataset* part) {
  int rc = DAEDatasetInit(part, count);
  if (rc != kDaeOk) return rc;
  for (uint16_t c = 0; c < count; ++c) {
    part->cols[c] = batch->cols[from + c];
    batch->cols[from + c] = DAEDatasetCol{};
  }
  part->col_count = count;
  part->row_count = batch->row_count;
  part->row_capacity = batch->row_capacity;
  return kDaeOk;
}

// Adds part's rows to rows (which takes part's buffers when it has none).
int AddRows(DAEDataset* rows, DAEDataset* part) {
  if (rows->cols == nullptr && rows->row_capacity == 0) {
    *rows = *part;
    *part = DAEDataset{};
    return kDaeOk;
  }
  if (part->row_count == 0) return kDaeOk;
  return DAEDatasetAppend(rows, part);
}

void CloseParts(DscPart* parts, uint16_t n_parts) {
  for (uint16_t p = 0; p < n_parts; ++p) {
    DSC_Close(parts[p].cache);
    DAEDatasetClear(parts[p].rows);
  }
}

// One batch's rows split among the parts, each part stored (or spilled).
int StoreParts(DscPart* parts, uint16_t n_parts, DAEDataset* batch) {
  uint16_t counts[8];
  if (n_parts > 8 || !SplitColumns(parts, n_parts, batch->col_count, counts)) {
    return kDaeGeneralError;
  }
  uint16_t from = 0;
  for (uint16_t p = 0; p < n_parts; ++p) {
    DAEDataset part{};
    int rc = TakeColumns(batch, from, counts[p], &part);
    if (rc == kDaeOk) rc = AddRows(parts[p].rows, &part);
    DAEDatasetClear(&part);
    if (rc != kDaeOk) return rc;
    from = static_cast<uint16_t>(from + counts[p]);
    if (batch->row_count > 0) {
      rc = StoreBatch(parts[p].cache, parts[p].rows);
      if (rc != kDaeOk) return rc;
    }
  }
  return kDaeOk;
}

}  // namespace

int dsc_OpenParts(DscPart* parts, uint16_t n_parts, const DRV_Descriptor* lower, uint32_t cursor,
                  uint32_t* out_rows) {
  if (out_rows != nullptr) *out_rows = 0;
  if (parts == nullptr || n_parts == 0 || lower == nullptr || lower->table == nullptr ||
      lower->table->Fetch == nullptr) {
    return kDaeGeneralError;
  }
  for (uint16_t p = 0; p < n_parts; ++p) {
    if (parts[p].cache == nullptr || parts[p].rows == nullptr) return kDaeGeneralError;
  }
  // A fill starts afresh: rows of an earlier result must not mix with these.
  CloseParts(parts, n_parts);
  // The batches go to the caches, not into the reply: what the lower
  // fetch charged the client's reply for each goes back once it is stored.
  DRV_Client* client = DRV_CurrentClient();
  const uint64_t reply_mark = DRV_MemoryReplyMark(client);
  uint64_t total = 0;
  int rc = kDaeOk;
  bool laid_out = false;
  for (;;) {
    DAEDataset batch{};
    rc = lower->table->Fetch(cursor, kDscFetchRows, &batch);
    const uint32_t got = batch.row_count;
    total += rc == kDaeOk ? got : 0;
    if (rc == kDaeOk && total > UINT32_MAX) rc = kDaeGeneralError;  // beyond a u32 row number
    // An empty first batch still lays the columns out.
    if (rc == kDaeOk && (got > 0 || (!laid_out && batch.cols != nullptr))) {
      rc = StoreParts(parts, n_parts, &batch);
      laid_out = true;
      // Rows already moved to the files are lost with them; the owner gets
      // closed, empty caches rather than half-written ones.
      if (rc != kDaeOk) CloseParts(parts, n_parts);
    }
    DAEDatasetClear(&batch);
    DRV_MemoryReplyRewind(client, reply_mark);
    if (rc != kDaeOk || got == 0) break;
  }
  // Once spilled the owner reads windows; whatever the last fetch left
  // (an empty result's columns) is not one.
  for (uint16_t p = 0; p < n_parts; ++p) {
    if (parts[p].cache->state == kDscInFiles) DAEDatasetClear(parts[p].rows);
  }
  if (out_rows != nullptr) *out_rows = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return rc;
}

int dsc_Open(DSC* cache, const DRV_Descriptor* lower, uint32_t cursor, DAEDataset* rows,
             uint32_t* out_rows) {
  if (cache == nullptr || rows == nullptr) {
    if (out_rows != nullptr) *out_rows = 0;
    return kDaeGeneralError;
  }
  DscPart whole{cache, rows, 0};
  return dsc_OpenParts(&whole, 1, lower, cursor, out_rows);
}

// ---- The window ----------------------------------------------------------------

namespace {

// Window rows needed for a request of count rows: twice as many, within
// what kDscResidentBytes holds, and never fewer than the request.
bool GrowWindow(DSC* cache, uint32_t count) {
  const uint64_t wanted =
      std::max<uint64_t>(count, std::min<uint64_t>(uint64_t{count} * 2, RowsThatFit(cache)));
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
  check_dsc(cache, rows, *io_start);
  uint32_t p = static_cast<uint32_t>(first);
  bool grew = GrowWindow(cache, count);
  if (IsResident(cache, p, count, *io_start, rows, grew)) return kDaeOk;
  if (cache->state != kDscInFiles || rows == nullptr) return kDaeGeneralError;
  uint32_t before = (cache->window - count) / 2;
  uint32_t start = p > before ? p - before : 0;
  if (int rc = DSC_ReadAll(cache, rows, start); rc != kDaeOk) {
    *io_start = kDscNoWindow;
    return rc;
  }
  *io_start = start;
  check_dsc(cache, rows, *io_start);
  return kDaeOk;
}

int DSC_ReadAll(DSC* cache, DAEDataset* rows, uint32_t first) {
  if (cache == nullptr || rows == nullptr || cache->state != kDscInFiles) return kDaeGeneralError;
  DAEDatasetClear(rows);
  int ok = dsc_XferRowset(kDscRead, cache->data, cache->offsets, rows, first, cache->window);
  if (ok == 1 && ChargeResident(cache, DAEDatasetHeldBytes(rows))) return kDaeOk;
  const int rc = ok == 1 ? kDaeNoMemory : kDaeGeneralError;
  DAEDatasetClear(rows);
  (void)ChargeResident(cache, 0);  // (void): giving back always succeeds
  return rc;
}

}  // namespace vnh

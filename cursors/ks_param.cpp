// Parameter sets made from rows: the key values (and old values) that the
// engine's generated statements bind (see ks.h).
//
// Start with KS_ParamsFromCells: every parameter set is a one-row dataset
// whose columns are single cells of other rows, each fitted to its value,
// so that the driver binds exactly the value (a fixed text cell of the
// driver's fetch is bound up to its terminator, hence the terminators).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "cursors/ks.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// Width of the parameter cell made from cell `value` of column `col`.
uint32_t FittedWidth(const DAEDatasetCol& col, const uint8_t* value, bool null, bool terminators,
                     bool trim) {
  const uint32_t extra_char = terminators ? 1 : 0;
  switch (col.type) {
    case kCtCString:
      return null
                 ? 1
                 : static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), col.width)) +
                       1;
    case kCtWideCString: {
      const size_t chars =
          null ? 0 : wcsnlen(reinterpret_cast<const wchar_t*>(value), col.width / 4);
      return static_cast<uint32_t>(4 * (chars + 1));
    }
    case kCtFixedText: {
      const uint32_t length =
          trim && !null
              ? static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(value), col.width))
              : col.width;
      return std::max<uint32_t>(length + extra_char, 1);
    }
    case kCtFixedWide: {
      const uint32_t chars = trim && !null
                                 ? static_cast<uint32_t>(wcsnlen(
                                       reinterpret_cast<const wchar_t*>(value), col.width / 4))
                                 : col.width / 4;
      return std::max<uint32_t>(4 * (chars + extra_char), 4);
    }
    default:
      return col.width;
  }
}

// A heap copy of the buffer of a cell of type 15, 16 or 26; false when
// memory runs out.
bool DeepCopyCell(uint32_t type, const uint8_t* from, uint8_t* to) {
  DAEBytesCell cell;  // the wide cell has the same layout: count, pointer
  std::memcpy(&cell, from, sizeof cell);
  const size_t unit = type == kCtWideCell ? sizeof(wchar_t) : 1;
  if (cell.data != nullptr) {
    const size_t bytes = static_cast<size_t>(cell.length) * unit;
    auto* copy = static_cast<uint8_t*>(std::calloc(bytes + unit, 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, cell.data, bytes);
    cell.data = copy;
  }
  std::memcpy(to, &cell, sizeof cell);
  return true;
}

// Column j of out: the cell (row, c) of source, fitted.
int FillParam(DAEDataset* out, uint16_t j, const DAEDataset* source, uint32_t row, uint16_t c,
              bool terminators, bool trim) {
  if (c >= source->col_count || row >= source->row_count) return kDaeGeneralError;
  const DAEDatasetCol& from = source->cols[c];
  const uint8_t* value = DAEDatasetCell(&from, row);
  const bool null = from.indicators[row] != kIndValue;
  DAEDatasetCol& to = out->cols[j];
  to.type = from.type;
  to.width = FittedWidth(from, value, null, terminators, trim);
  out->col_count = static_cast<uint16_t>(j + 1);
  int rc = DAEDatasetColAlloc(&to, 1);
  if (rc != kDaeOk) return rc;
  to.indicators[0] = from.indicators[row];
  if (null) return kDaeOk;
  if (DAEIsCellType(from.type)) {
    return DeepCopyCell(from.type, value, DAEDatasetCell(&to, 0)) ? kDaeOk : kDaeNoMemory;
  }
  // The fitted cell is zeroed: a shorter copy keeps its terminator.
  std::memcpy(DAEDatasetCell(&to, 0), value, std::min(from.width, to.width));
  if (to.width < from.width && (from.type == kCtCString || from.type == kCtWideCString)) {
    const uint32_t unit = from.type == kCtWideCString ? 4 : 1;
    std::memset(DAEDatasetCell(&to, 0) + to.width - unit, 0, unit);
  }
  return kDaeOk;
}

}  // namespace

int KS_ParamsFromCells(const DAEDataset* source, const uint32_t* rows, const uint16_t* cols,
                       uint32_t n, bool terminators, bool trim, DAEDataset** out) {
  if (out == nullptr) return kDaeGeneralError;
  *out = nullptr;
  if (source == nullptr || n > 0xFFFF || (n > 0 && (rows == nullptr || cols == nullptr))) {
    return kDaeGeneralError;
  }
  auto* params = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (params == nullptr) return kDaeNoMemory;
  int rc = DAEDatasetInit(params, static_cast<uint16_t>(n));
  for (uint32_t j = 0; rc == kDaeOk && j < n; ++j) {
    rc = FillParam(params, static_cast<uint16_t>(j), source, rows[j], cols[j], terminators, trim);
  }
  if (rc != kDaeOk) {
    DAEDatasetFree(&params);
    return rc;
  }
  params->row_capacity = params->row_count = 1;
  *out = params;
  return kDaeOk;
}

int KS_GetParamSet(const DAEDataset* source, uint32_t first, uint32_t repetitions, uint32_t rows,
                   DAEDataset** out, bool terminators, bool trim, bool drop_nulls,
                   uint32_t* out_null_count, uint16_t** out_null_flags) {
  if (out != nullptr) *out = nullptr;
  if (out_null_flags != nullptr) *out_null_flags = nullptr;
  if (out_null_count != nullptr) *out_null_count = 0;
  if (source == nullptr || source->col_count == 0 || out == nullptr || repetitions == 0 ||
      rows == 0 || rows > repetitions || first >= source->row_count) {
    return kDaeGeneralError;
  }
  const uint16_t n_cols = source->col_count;
  // The rows taken: first + r while r < rows - 1, then the last row taken.
  const uint32_t last = std::min<uint64_t>(uint64_t{first} + rows - 1, source->row_count - 1);
  auto* dropped = static_cast<uint16_t*>(std::calloc(n_cols, sizeof(uint16_t)));
  if (dropped == nullptr) return kDaeNoMemory;
  uint32_t n_dropped = 0;
  for (uint16_t c = 0; drop_nulls && c < n_cols; ++c) {
    for (uint32_t r = first; r <= last && dropped[c] == 0; ++r) {
      if (source->cols[c].indicators[r] == kIndNull) dropped[c] = 1;
    }
    n_dropped += dropped[c];
  }
  const uint64_t n = uint64_t{n_cols - n_dropped} * repetitions;
  auto* at_rows = static_cast<uint32_t*>(std::malloc(std::max<uint64_t>(n, 1) * sizeof(uint32_t)));
  auto* at_cols = static_cast<uint16_t*>(std::malloc(std::max<uint64_t>(n, 1) * sizeof(uint16_t)));
  int rc = n > 0xFFFF ? kDaeGeneralError : kDaeOk;
  if (at_rows == nullptr || at_cols == nullptr) rc = kDaeNoMemory;
  uint32_t j = 0;
  for (uint32_t r = 0; rc == kDaeOk && r < repetitions; ++r) {
    const uint32_t row = std::min<uint64_t>(uint64_t{first} + r, last);
    for (uint16_t c = 0; c < n_cols; ++c) {
      if (dropped[c] != 0) continue;
      at_rows[j] = row;
      at_cols[j] = c;
      ++j;
    }
  }
  if (rc == kDaeOk) rc = KS_ParamsFromCells(source, at_rows, at_cols, j, terminators, trim, out);
  std::free(at_rows);
  std::free(at_cols);
  if (rc == kDaeOk && drop_nulls && out_null_flags != nullptr) {
    *out_null_flags = dropped;
    dropped = nullptr;
  }
  if (rc == kDaeOk && out_null_count != nullptr) *out_null_count = n_dropped;
  std::free(dropped);
  return rc;
}

int KS_KeyParams(const KS_KeyBatch& batch, bool terminators, DAEDataset** out) {
  if (out != nullptr) *out = nullptr;
  const DAEDataset* keys = batch.keys;
  if (keys == nullptr || keys->col_count == 0 || out == nullptr || batch.rows == 0 ||
      batch.rows > batch.groups || batch.first >= keys->row_count ||
      keys->row_count - batch.first < batch.rows) {
    return kDaeGeneralError;
  }
  const uint64_t most = uint64_t{keys->col_count} * batch.groups;
  if (most > 0xFFFF) return kDaeGeneralError;
  auto* at_rows =
      static_cast<uint32_t*>(std::malloc(std::max<uint64_t>(most, 1) * sizeof(uint32_t)));
  auto* at_cols =
      static_cast<uint16_t*>(std::malloc(std::max<uint64_t>(most, 1) * sizeof(uint16_t)));
  int rc = at_rows != nullptr && at_cols != nullptr ? kDaeOk : kDaeNoMemory;
  uint32_t n = 0;
  for (uint32_t g = 0; rc == kDaeOk && g < batch.groups; ++g) {
    const uint32_t row = KS_BatchRow(batch, g);
    for (uint16_t c = 0; c < keys->col_count; ++c) {
      if (keys->cols[c].indicators[row] == kIndNull) continue;  // compared with IS NULL
      at_rows[n] = row;
      at_cols[n] = c;
      ++n;
    }
  }
  if (rc == kDaeOk) rc = KS_ParamsFromCells(keys, at_rows, at_cols, n, terminators, false, out);
  std::free(at_rows);
  std::free(at_cols);
  return rc;
}

}  // namespace vnh

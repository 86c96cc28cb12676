// Reading single cells of rows fetched from the lower layer (catalog
// results): names as UTF-8 text, numbers as integers. See sc_s_int.h.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cursors/sc_s_int.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// The cell of a row holding a value, or null.
const uint8_t* ValueCell(const DAEDataset* rows, uint16_t col, uint32_t row) {
  // A null dataset, or a column or row past its counts, gives null before any array is indexed.
  if (rows == nullptr || col >= rows->col_count || row >= rows->row_count) return nullptr;
  const DAEDatasetCol& c = rows->cols[col];
  // Only an indicator of kIndValue marks a stored value, so other indicators give null, and the
  // callers then return false.
  if (c.indicators == nullptr || c.values == nullptr || c.indicators[row] != kIndValue) {
    return nullptr;
  }
  return DAEDatasetCell(&c, row);
}

template <typename T>
int64_t Load(const uint8_t* cell) {
  T value;
  std::memcpy(&value, cell, sizeof value);
  return static_cast<int64_t>(value);
}

}  // namespace

// Writes at most size - 1 bytes and a terminator. It returns false on a null cell, a null out, a
// size of 0 or a failed conversion. Wide text always becomes UTF-8; narrow text does only when
// utf8 is nonzero.
bool scs_p_CellText(const DAEDataset* rows, uint16_t col, uint32_t row, uint32_t utf8, char* out,
                    size_t size) {
  const uint8_t* cell = ValueCell(rows, col, row);
  if (cell == nullptr || out == nullptr || size == 0) return false;
  const DAEDatasetCol& c = rows->cols[col];
  const char* text = nullptr;
  const wchar_t* wide = nullptr;
  uint32_t n = 0;
  if (scs_p_ValuePtrLen(cell, c.type, c.width, &text, &wide, &n) != kDaeOk) return false;
  if (wide != nullptr) {
    // The length stops at the first wide terminator within n units.
    n = static_cast<uint32_t>(wcsnlen(wide, n));
    char* converted = wide_n_to_utf8_dup(wide, n);
    if (converted == nullptr) return false;
    const size_t length = std::min(std::strlen(converted), size - 1);
    std::memcpy(out, converted, length);
    out[length] = '\0';
    std::free(converted);
    return true;
  }
  size_t length = text != nullptr ? strnlen(text, n) : 0;
  if (c.type == kCtFixedText) {
    while (length > 0 && text[length - 1] == ' ') --length;  // a fixed cell is blank-padded
  }
  length = std::min(length, size - 1);
  if (utf8 == 0) {
    if (length > 0) std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
  }
  char local[kScrNameBytes];
  // Narrow text bound for UTF-8 is first cut to kScrNameBytes - 1 bytes.
  length = std::min(length, sizeof local - 1);
  if (length > 0) std::memcpy(local, text, length);
  local[length] = '\0';
  mb_to_utf8_buf(out, local, size);
  return true;
}

// Integer cells load directly; float and double cells, and text that strtod parses, are checked
// and truncated.
bool scs_p_CellInt(const DAEDataset* rows, uint16_t col, uint32_t row, int64_t* out) {
  const uint8_t* cell = ValueCell(rows, col, row);
  if (cell == nullptr) return false;
  switch (rows->cols[col].type) {
    case kCtUInt8:
    case kCtByte:
      *out = Load<uint8_t>(cell);
      return true;
    case kCtInt8:
      *out = Load<int8_t>(cell);
      return true;
    case kCtInt16:
      *out = Load<int16_t>(cell);
      return true;
    case kCtUInt16:
      *out = Load<uint16_t>(cell);
      return true;
    case kCtInt32:
      *out = Load<int32_t>(cell);
      return true;
    case kCtUInt32:
      *out = Load<uint32_t>(cell);
      return true;
    default:
      break;
  }
  double value = 0;
  if (rows->cols[col].type == kCtFloat) {
    float f;
    std::memcpy(&f, cell, sizeof f);
    value = f;
  } else if (rows->cols[col].type == kCtDouble) {
    std::memcpy(&value, cell, sizeof value);
  } else {
    char text[64];
    if (!scs_p_CellText(rows, col, row, 0, text, sizeof text)) return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    // No number at the start of the text, so nothing is stored.
    if (end == text) return false;
  }
  // The 9.0e18 bound stays under the int64 limit, so the cast is defined. It truncates toward
  // zero: 2.9 gives 2, and -2.9 gives -2.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

}  // namespace vnh

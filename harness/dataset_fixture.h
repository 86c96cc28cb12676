// Small builders for dataset tests and benchmarks (library `dataset-fixture`):
// datasets from (type, length) lists and typed cell setters and getters.
// Every dataset made here is released by OwnedDataset.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/dataset.h"
#include "server/wire.h"

namespace vnh::testing {

struct ColLayout {
  uint32_t type;
  uint32_t length;  // declared length; the width follows from the type
};

// A heap dataset with its columns and `rows` rows in use (all NULL).
inline DAEDataset* MakeDataset(std::initializer_list<ColLayout> layouts, uint32_t rows,
                               uint32_t capacity = 0) {
  std::vector<DAEColDesc> descs(layouts.size());
  size_t i = 0;
  for (const ColLayout& s : layouts) {
    descs[i] = DAEColDesc{};
    descs[i].c_type = static_cast<int32_t>(s.type);
    descs[i].length = s.length;
    ++i;
  }
  auto* ds = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (DAEDatasetFromColDescs(descs.data(), static_cast<uint16_t>(descs.size()),
                             capacity > rows ? capacity : rows, ds) != 0) {
    std::free(ds);
    return nullptr;
  }
  ds->row_count = rows;
  return ds;
}

// Owns a heap dataset for the length of a test.
struct OwnedDataset {
  DAEDataset* ds = nullptr;
  OwnedDataset() = default;
  explicit OwnedDataset(DAEDataset* d) : ds(d) {}
  OwnedDataset(const OwnedDataset&) = delete;
  OwnedDataset& operator=(const OwnedDataset&) = delete;
  ~OwnedDataset() { DAEDatasetFree(&ds); }
  DAEDataset* operator->() const { return ds; }
  DAEDataset* get() const { return ds; }
};

inline uint8_t* Cell(const DAEDataset* ds, uint16_t col, uint32_t row) {
  return DAEDatasetCell(&ds->cols[col], row);
}

template <typename T>
void SetValue(DAEDataset* ds, uint16_t col, uint32_t row, T value) {
  std::memcpy(Cell(ds, col, row), &value, sizeof value);
  ds->cols[col].indicators[row] = kIndValue;
}

template <typename T>
T GetValue(const DAEDataset* ds, uint16_t col, uint32_t row) {
  T value;
  std::memcpy(&value, Cell(ds, col, row), sizeof value);
  return value;
}

// Raw bytes into a fixed-size cell (types 1, 14, 17, 24, 25 and the
// length-prefixed types given their prefix).
inline void SetBytes(DAEDataset* ds, uint16_t col, uint32_t row, const void* bytes, size_t n) {
  std::memcpy(Cell(ds, col, row), bytes, n);
  ds->cols[col].indicators[row] = kIndValue;
}

// A type 15 or 16 cell holding a heap copy of the bytes (NUL-terminated).
inline void SetCounted(DAEDataset* ds, uint16_t col, uint32_t row, const std::string& bytes) {
  auto* cell = reinterpret_cast<DAEBytesCell*>(Cell(ds, col, row));
  std::free(cell->data);
  cell->data = static_cast<uint8_t*>(std::calloc(bytes.size() + 1, 1));
  std::memcpy(cell->data, bytes.data(), bytes.size());
  cell->length = static_cast<uint32_t>(bytes.size());
  ds->cols[col].indicators[row] = kIndValue;
}

inline std::string GetCounted(const DAEDataset* ds, uint16_t col, uint32_t row) {
  auto* cell = reinterpret_cast<const DAEBytesCell*>(Cell(ds, col, row));
  return cell->data == nullptr ? std::string()
                               : std::string(reinterpret_cast<char*>(cell->data), cell->length);
}

// A type 26 cell holding a heap copy of the characters (0-terminated).
inline void SetWide(DAEDataset* ds, uint16_t col, uint32_t row, const std::wstring& text) {
  auto* cell = reinterpret_cast<DAEWideCell*>(Cell(ds, col, row));
  std::free(cell->chars);
  cell->chars = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
  std::wmemcpy(cell->chars, text.data(), text.size());
  cell->count = static_cast<uint32_t>(text.size());
  ds->cols[col].indicators[row] = kIndValue;
}

inline std::wstring GetWide(const DAEDataset* ds, uint16_t col, uint32_t row) {
  auto* cell = reinterpret_cast<const DAEWideCell*>(Cell(ds, col, row));
  return cell->chars == nullptr ? std::wstring() : std::wstring(cell->chars, cell->count);
}

// The value of a cell as DAEDatasetCellLen copies it out.
inline std::string CellText(const DAEDataset* ds, uint16_t col, uint32_t row) {
  std::string out(4096, '\0');
  uint32_t size = static_cast<uint32_t>(out.size());
  if (DAEDatasetCellLen(ds, row, col, out.data(), &size) != 0) return "<error>";
  out.resize(size);
  return out;
}

}  // namespace vnh::testing

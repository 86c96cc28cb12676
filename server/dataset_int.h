// Helpers shared by the files of the dataset module (dataset.cpp,
// dataset_cols.cpp, dataset_xdr.cpp). Not for use outside them.
#pragma once

#include <cstdint>

#include "server/dataset.h"

namespace vnh {

// Largest value buffer of one column (width x rows + 1 bytes).
inline constexpr uint64_t kDaeMaxColumnBytes = uint64_t{1} << 30;

// A column's two buffers before they are installed.
struct ColBuffers {
  uint8_t* values = nullptr;
  uint16_t* indicators = nullptr;
};

// Bytes of a column's value buffer; false beyond kDaeMaxColumnBytes.
bool ColBytes(uint32_t width, uint32_t rows, uint64_t* out_bytes);

// Zeroed values and all-NULL indicators for rows rows (none for 0 rows).
bool AllocColBuffers(uint32_t width, uint32_t rows, ColBuffers* out);
void FreeColBuffers(ColBuffers* buffers);

// True when the column's cells hold owned buffers (types 15, 16, 26).
bool HasCellBuffers(const DAEDatasetCol* col);

// The buffer pointer, and the length or character count, of a cell of
// such a column.
void* CellBuffer(const DAEDatasetCol* col, uint32_t row);
void SetCellBuffer(DAEDatasetCol* col, uint32_t row, void* p);
uint32_t CellUnits(const DAEDatasetCol* col, uint32_t row);
void SetCellUnits(DAEDatasetCol* col, uint32_t row, uint32_t units);

// Frees the buffers of cells [first, end) of a column with cell buffers.
void FreeCellBuffers(DAEDatasetCol* col, uint32_t first, uint32_t end);

// Stores in target_cell's pointer a copy of the cell's buffer (with a
// terminator for types 15 and 26); false when memory runs out.
bool CopyCellBuffer(const DAEDatasetCol* col, uint32_t row, uint8_t* target_cell);

// Same column count, and every column the same type and width.
bool SameLayout(const DAEDataset* a, const DAEDataset* b);

// A zeroed heap dataset, or null.
DAEDataset* NewDataset();

// The first invariant of dataset.h the dataset breaks, as check_dataset
// reports it; null when all hold.
const char* BrokenDatasetInvariant(const DAEDataset* ds);

// An operation that takes a dataset whose invariants hold leaves them
// holding, on every path: checked when the operation returns (the builds
// that check invariants; nothing in the others). A dataset that broke them
// already is the operation's to refuse (code 15), not this check's.
class KeepsInvariants {
 public:
  explicit KeepsInvariants(const DAEDataset* ds) {
    if constexpr (kCheckInvariants) {
      if (ds != nullptr && BrokenDatasetInvariant(ds) == nullptr) ds_ = ds;
    }
  }
  ~KeepsInvariants() {
    if (ds_ != nullptr) check_dataset(ds_);
  }
  KeepsInvariants(const KeepsInvariants&) = delete;
  KeepsInvariants& operator=(const KeepsInvariants&) = delete;

 private:
  const DAEDataset* ds_ = nullptr;
};

}  // namespace vnh

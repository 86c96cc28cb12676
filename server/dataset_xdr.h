// XDR encoding of DAEDataset.
//
// Wire layout, column by column:
//
//   u16   column count        (one unit)
//   i32   row count           when either is 0 nothing follows
//   per column:
//     enum  type              as sent (below)
//     u32   width             as sent (below)
//     per row:
//       i16   indicator       0: a value follows; any other: none (NULL -1)
//       ...   value           by the sender's own type
//
// Sending rewrites some types, because every length-prefixed and counted
// form has the same wire shape (length unit, bytes, padding):
//   17-20 -> 15, 21-23 -> 16 (width unchanged); 25 -> 26 with width / 4;
//   27 -> 26 with (width - 4) / 4; 24 keeps its type with width / 4.
// Receiving sets the width of 15, 16 and 26 to 16 and multiplies that of
// 24 by 4.
//
// Values: 1 and 14 the width's bytes as opaque; 2, 6 u8; 3 i8; 4 i16;
// 5 i32; 7 u16; 8 u32; 9 float; 10 double; 11-13 their fields one unit
// each; 15-23 u32 length and the bytes; 24 width / 4 characters as UTF-8;
// 25-27 u32 character count then the characters as UTF-8.
//
// Decoding trusts nothing: types above 27 fail; fixed-width types must come
// with their own width; lengths and character counts must fit the cell; a
// negative or too large row count fails; everything one dataset declares
// stays under kDaeDecodeMaxBytes and under what is left of the request's
// budget (RequestBudget, server/wire_xdr.h); every allocation may fail. A
// column's buffers are allocated for its first rows (64 KiB) and double as
// its cells arrive, never straight to the declared row count. A failed
// decode leaves the dataset cleared.
#pragma once

#include <cstdint>

#include "rpc/xdr.h"
#include "server/dataset.h"

namespace vnh {

// Largest row count a dataset or row-status set may arrive with.
inline constexpr uint32_t kDaeMaxRows = 1u << 20;
// Largest total that decoding one dataset may allocate.
inline constexpr uint64_t kDaeDecodeMaxBytes = uint64_t{128} << 20;

[[nodiscard]] bool_t xdr_DAEDataset(XDR* xdrs, DAEDataset* ds);

// One column (type, width, then its cells) for a given row count. Decoding
// allocates the column's buffers for `rows` rows.
[[nodiscard]] bool_t xdr_DAEDatasetCol(XDR* xdrs, DAEDatasetCol* col, uint32_t rows);

}  // namespace vnh

// XDR encoding of DAEDataset (layout in dataset_xdr.h).
//
// Groups, in order: types and widths on the wire; fixed-width values as
// units; one cell; cells in place; one column; the dataset.
#include "server/dataset_xdr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "server/dataset_int.h"
#include "server/wire_alloc.h"
#include "server/wire_xdr.h"

namespace vnh {
namespace {

// ---- Types and widths on the wire -------------------------------------------

struct WireColumn {
  uint32_t type;
  uint32_t width;
};

WireColumn SentTypeAndWidth(uint32_t type, uint32_t width) {
  switch (type) {
    case kCtCString:
    case kCtText8:
    case kCtText16:
    case kCtText32:
      return {kCtTextCell, width};
    case kCtBinary8:
    case kCtBinary16:
    case kCtBinary32:
      return {kCtBinaryCell, width};
    case kCtWideCString:
      return {kCtWideCell, width / 4};
    case kCtWide32:
      return {kCtWideCell, width >= 4 ? (width - 4) / 4 : 0};
    case kCtFixedWide:
      return {kCtFixedWide, width / 4};
    default:
      return {type, width};
  }
}

// The width a received column gets in memory; false when the width does
// not fit the type.
bool ReceivedWidth(uint32_t type, uint32_t sent, uint32_t* out_width) {
  *out_width = sent;
  if (const uint32_t prefix = DAEPrefixBytes(type); prefix != 0) {
    // Room for the prefix, in a multiple of its size (DAECTypeWidth).
    return sent >= prefix && sent % prefix == 0;
  }
  uint32_t w = sent;
  bool ok = true;
  switch (type) {
    case kCtFixedText:
    case kCtFixedBinary:
      break;
    case kCtTextCell:
    case kCtBinaryCell:
    case kCtWideCell:
      w = kDaeCellWidth;
      break;
    case kCtFixedWide:
      ok = sent <= UINT32_MAX / 4;
      w = sent * 4;
      break;
    case kCtCString:
      ok = sent >= 1;
      break;
    case kCtWideCString:
      ok = sent >= 4 && sent % 4 == 0;
      break;
    default:  // fixed-width types come with their own width
      ok = type <= kCtLast && sent == DAECTypeWidth(type, 0);
      break;
  }
  *out_width = w;
  return ok;
}

// Largest length in units a length-prefixed cell can hold (the prefix's
// own limit and the room after it; a received width holds the prefix).
uint64_t PrefixedRoom(uint32_t type, uint32_t width) {
  const uint32_t prefix = DAEPrefixBytes(type);
  return std::min(DAEPrefixLimit(prefix), uint64_t{width - prefix} / DAEUnitBytes(type));
}

// The length-prefixed types of bytes (18 to 23), not of wide characters.
bool IsNarrowPrefixed(uint32_t type) {
  return DAEIsPrefixedType(type) && !DAEIsWideType(type);
}

// visit(std::integral_constant<uint32_t, P>{}) for a prefix of P = 1, 2 or
// 4 bytes: a cell's prefix as a constant of the code that reads it.
template <typename Visit>
bool_t WithPrefixBytes(uint32_t prefix_bytes, Visit visit) {
  switch (prefix_bytes) {
    case 1:
      return visit(std::integral_constant<uint32_t, 1>{});
    case 2:
      return visit(std::integral_constant<uint32_t, 2>{});
    default:
      return visit(std::integral_constant<uint32_t, 4>{});
  }
}

// ---- Fixed-width values as units -------------------------------------------
//
// A fixed-width value goes on the wire as 1 to 7 units, each the
// xdr_integer encoding of one of its fields (float and double as their
// bits). Each type is mapped to the C type its cell holds once, in
// WithFixedType; Units<T> turns that C type into units and back.

constexpr uint32_t kMaxFixedUnits = 7;

// The unit an integer of any width is sent as (xdr_integer's encoding).
template <typename T>
uint32_t UnitOf(T v) {
  return static_cast<uint32_t>(static_cast<int64_t>(v));
}

// An integer of at most 32 bits (float as its bits): one unit, decoded
// keeping the low bits.
template <typename T>
struct Units {
  static constexpr uint32_t kCount = 1;
  static void Put(T v, uint32_t* out) { out[0] = UnitOf(v); }
  static T Get(const uint32_t* u) { return static_cast<T>(u[0]); }
};

// A double as its bits: high unit first.
template <>
struct Units<uint64_t> {
  static constexpr uint32_t kCount = 2;
  static void Put(uint64_t bits, uint32_t* out) {
    out[0] = static_cast<uint32_t>(bits >> 32);
    out[1] = static_cast<uint32_t>(bits);
  }
  static uint64_t Get(const uint32_t* u) { return (uint64_t{u[0]} << 32) | u[1]; }
};

// A date or time: one unit per field, in order, each an integer.
template <typename S, auto... kFields>
struct FieldUnits {
  static constexpr uint32_t kCount = sizeof...(kFields);
  static void Put(const S& s, uint32_t* out) {
    uint32_t i = 0;
    ((out[i++] = UnitOf(s.*kFields)), ...);
  }
  static S Get(const uint32_t* u) {
    S s{};
    uint32_t i = 0;
    ((s.*kFields = static_cast<std::remove_reference_t<decltype(s.*kFields)>>(u[i++])), ...);
    return s;
  }
};

template <>
struct Units<DAEDate> : FieldUnits<DAEDate, &DAEDate::year, &DAEDate::month, &DAEDate::day> {};
template <>
struct Units<DAETime> : FieldUnits<DAETime, &DAETime::hour, &DAETime::minute, &DAETime::second> {};
template <>
struct Units<DAETimestamp>
    : FieldUnits<DAETimestamp, &DAETimestamp::year, &DAETimestamp::month, &DAETimestamp::day,
                 &DAETimestamp::hour, &DAETimestamp::minute, &DAETimestamp::second,
                 &DAETimestamp::fraction> {};
static_assert(Units<DAETimestamp>::kCount == kMaxFixedUnits);

// visit(T{}) with the C type a cell of a fixed-width type holds; `other`
// for any other type.
template <typename R, typename Visit>
R WithFixedType(uint32_t type, R other, Visit visit) {
  switch (type) {
    case kCtUInt8:
    case kCtByte:
      return visit(uint8_t{});
    case kCtInt8:
      return visit(int8_t{});
    case kCtInt16:
      return visit(int16_t{});
    case kCtUInt16:
      return visit(uint16_t{});
    case kCtInt32:
      return visit(int32_t{});
    case kCtUInt32:
    case kCtFloat:
      return visit(uint32_t{});
    case kCtDouble:
      return visit(uint64_t{});
    case kCtDate:
      return visit(DAEDate{});
    case kCtTime:
      return visit(DAETime{});
    case kCtTimestamp:
      return visit(DAETimestamp{});
    default:
      return other;
  }
}

// The units of a fixed-width value; 0 for any other type.
uint32_t FixedUnits(uint32_t type, const uint8_t* cell, uint32_t* out) {
  return WithFixedType(type, uint32_t{0}, [&](auto zero) {
    using T = decltype(zero);
    T v;
    std::memcpy(&v, cell, sizeof v);
    Units<T>::Put(v, out);
    return Units<T>::kCount;
  });
}

// The number of units a fixed-width value takes; 0 for any other type.
uint32_t FixedUnitCount(uint32_t type) {
  return WithFixedType(type, uint32_t{0}, [](auto zero) { return Units<decltype(zero)>::kCount; });
}

// A fixed-width value from its units, as the codecs decode it.
void StoreFixedUnits(uint32_t type, const uint32_t* units, uint8_t* cell) {
  (void)WithFixedType(type, false, [&](auto zero) {  // other types: nothing to store
    const auto v = Units<decltype(zero)>::Get(units);
    std::memcpy(cell, &v, sizeof v);
    return true;
  });
}

// A fixed-width value through the stream's codecs, unit by unit; false for
// any other type.
bool_t FixedValueCodec(XDR* xdrs, uint32_t type, uint8_t* cell) {
  uint32_t units[kMaxFixedUnits] = {};
  const uint32_t n =
      xdrs->x_op == XDR_ENCODE ? FixedUnits(type, cell, units) : FixedUnitCount(type);
  if (n == 0) return kFalse;
  for (uint32_t i = 0; i < n; ++i) {
    if (!xdr_u_int(xdrs, &units[i])) return kFalse;
  }
  if (xdrs->x_op == XDR_DECODE) StoreFixedUnits(type, units, cell);
  return kTrue;
}

// ---- One cell --------------------------------------------------------------
//
// The codecs move every cell that the writers and readers below do not take
// in place: they encode a cell of any type, and decode the types that have
// no reader of their own (the fixed-width and narrow counted ones have).

bool_t WideChars(XDR* xdrs, uint8_t* at, uint32_t n) {
  // Wide cells start at multiples of 4 in a malloc'd buffer: aligned.
  return xdr_wchars_utf8(xdrs, reinterpret_cast<wchar_t*>(at), n);
}

// Sends the value of a length-prefixed, NUL-terminated or counted cell as
// its count, then its bytes or characters.
bool_t EncodeCounted(XDR* xdrs, const DAEDatasetCol* col, uint32_t row) {
  CellValue v;
  if (!DAECellValue(col, row, &v) || v.units > UINT32_MAX) return kFalse;
  uint32_t units = static_cast<uint32_t>(v.units);
  if (!xdr_u_int(xdrs, &units)) return kFalse;
  bool wide = col->type >= kCtWideCString;
  auto* data = const_cast<uint8_t*>(v.data);
  return wide ? WideChars(xdrs, data, units) : xdr_opaque(xdrs, data, units);
}

// Reads a character count that must fit within max, then that many
// characters at `at`.
bool_t DecodeWideBounded(XDR* xdrs, uint8_t* at, uint64_t max, uint32_t* out_count) {
  uint32_t count = 0;
  if (!xdr_u_int(xdrs, &count) || count > max) return kFalse;
  *out_count = count;
  return WideChars(xdrs, at, count);
}

bool_t CellValueCodec(XDR* xdrs, DAEDatasetCol* col, uint32_t row, WireBudget* budget) {
  uint8_t* cell = DAEDatasetCell(col, row);
  const bool counted = DAEIsPrefixedType(col->type) || DAEIsCellType(col->type) ||
                       col->type == kCtCString || col->type == kCtWideCString;
  if (xdrs->x_op != XDR_DECODE && counted) return EncodeCounted(xdrs, col, row);
  uint32_t count = 0;
  switch (col->type) {
    case kCtNone:
      return kTrue;
    case kCtFixedText:
    case kCtFixedBinary:
      return xdr_opaque(xdrs, cell, col->width);
    case kCtWideCell:
      return xdr_CountedWide(xdrs, reinterpret_cast<DAEWideCell*>(cell), budget);
    case kCtFixedWide:
      return WideChars(xdrs, cell, col->width / 4);
    case kCtWideCString:
      return DecodeWideBounded(xdrs, cell, col->width / 4 - 1, &count);
    case kCtWide32: {
      const uint32_t prefix = DAEPrefixBytes(col->type);
      if (!DecodeWideBounded(xdrs, cell + prefix, PrefixedRoom(col->type, col->width), &count)) {
        return kFalse;
      }
      DAEStorePrefix(cell, prefix, count);
      return kTrue;
    }
    default:  // the fixed-width types; a narrow counted type has its reader
      return FixedValueCodec(xdrs, col->type, cell);
  }
}

// ---- Cells in place ---------------------------------------------------------
//
// Most cells of a rowset move here: indicator and value written into, or
// read from, the stream's buffer in place, the same units the codecs above
// move one call at a time. Each kind of column has its own writer and
// reader, so the column loops below look at the type once per column, not
// once per cell. A cell whose bytes the buffer does not hold goes through
// the codecs.

// The writers: each puts one cell's indicator and value into the stream's
// buffer and returns false, with nothing written, when the buffer has no
// room for them or the cell is not one it takes (the codecs then send it,
// or report it).

// A cell without a value (any indicator but 0), of any type.
bool PutIndicatorInPlace(XDR* xdrs, int16_t indicator) {
  if (indicator == 0) return false;
  uint8_t* at = xdr_inline(xdrs, kXdrUnit);
  if (at == nullptr) return false;
  xdr_put_be32(at, UnitOf(indicator));
  return true;
}

// A cell of a type whose values always go through the codecs.
bool PutNoValueInPlace(XDR* xdrs, const DAEDatasetCol*, uint32_t, int16_t indicator) {
  return PutIndicatorInPlace(xdrs, indicator);
}

// A cell of a fixed-width type whose cells hold a T.
template <typename T>
bool PutFixedInPlace(XDR* xdrs, const DAEDatasetCol* col, uint32_t row, int16_t indicator) {
  if (indicator != 0) return PutIndicatorInPlace(xdrs, indicator);
  constexpr uint32_t kCount = Units<T>::kCount;
  uint8_t* at = xdr_inline(xdrs, kXdrUnit * (1 + kCount));
  if (at == nullptr) return false;
  T v;
  std::memcpy(&v, DAEDatasetCell(col, row), sizeof v);
  uint32_t units[kCount];
  Units<T>::Put(v, units);
  xdr_put_be32(at, 0);
  for (uint32_t i = 0; i < kCount; ++i) xdr_put_be32(at + kXdrUnit * (1 + i), units[i]);
  return true;
}

// A value of a narrow counted type (15 to 23): indicator 0, its count, its
// bytes and zero padding.
bool PutCountedValueInPlace(XDR* xdrs, const uint8_t* data, uint32_t count) {
  if (count > UINT32_MAX - 2 * kXdrUnit) return false;
  const uint64_t padded = (uint64_t{count} + kXdrUnit - 1) / kXdrUnit * kXdrUnit;
  const uint64_t total = 2 * kXdrUnit + padded;
  if (total > UINT32_MAX) return false;
  uint8_t* at = xdr_inline(xdrs, static_cast<uint32_t>(total));
  if (at == nullptr) return false;
  xdr_put_be32(at, 0);
  xdr_put_be32(at + kXdrUnit, count);
  if (count > 0) {
    // The last unit is zeroed first: the bytes then cover all of it but
    // the padding.
    xdr_put_be32(at + total - kXdrUnit, 0);
    std::memcpy(at + 2 * kXdrUnit, data, count);
  }
  return true;
}

// A cell of type 15 or 16 (of a column of their width): its buffer.
bool PutCellBufferInPlace(XDR* xdrs, const DAEDatasetCol* col, uint32_t row, int16_t indicator) {
  if (indicator != 0) return PutIndicatorInPlace(xdrs, indicator);
  DAEBytesCell cell;
  std::memcpy(&cell, DAEDatasetCell(col, row), sizeof cell);
  if (cell.data == nullptr && cell.length > 0) return false;
  return PutCountedValueInPlace(xdrs, cell.data, cell.length);
}

// A cell of a narrow type with a prefix of kPrefix bytes (18 to 23, of a
// column wide enough for the prefix): the bytes after it.
template <uint32_t kPrefix>
bool PutPrefixedInPlace(XDR* xdrs, const DAEDatasetCol* col, uint32_t row, int16_t indicator) {
  if (indicator != 0) return PutIndicatorInPlace(xdrs, indicator);
  const uint8_t* cell = DAEDatasetCell(col, row);
  const uint64_t length = DAELoadPrefix(cell, kPrefix);
  if (length > col->width - kPrefix) return false;
  return PutCountedValueInPlace(xdrs, cell + kPrefix, static_cast<uint32_t>(length));
}

// A cell of type 17: the bytes before its NUL.
bool PutCStringInPlace(XDR* xdrs, const DAEDatasetCol* col, uint32_t row, int16_t indicator) {
  if (indicator != 0) return PutIndicatorInPlace(xdrs, indicator);
  const auto* cell = reinterpret_cast<const char*>(DAEDatasetCell(col, row));
  const size_t length = strnlen(cell, col->width);
  if (length > UINT32_MAX) return false;
  return PutCountedValueInPlace(xdrs, reinterpret_cast<const uint8_t*>(cell),
                                static_cast<uint32_t>(length));
}

// The readers: each kind of column has a class that reads a cell's
// opening units (Open: its indicator, and the count of a counted value)
// and then, when the indicator is 0, its value (Value). `cells_left`
// counts the cell being opened and those after it; `cells_after` those
// after the cell being read.
//
// A reader takes the units the stream's buffer holds after a value along
// with it, when they surely belong to the column: the opening units of the
// cells after it, no more of them than there are such cells (each opens
// with one unit at least), and at most kAheadUnits. They wait in a
// UnitQueue for the cells they open, so that a cell and the opening of the
// next one cost one step.

constexpr uint32_t kAheadUnits = 2;

class UnitQueue {
 public:
  bool Empty() const { return count_ == 0; }

  // The next unit: the first one queued, or else the stream's next.
  bool_t Pop(XDR* xdrs, uint32_t* out) {
    if (count_ == 0) return xdr_decode_unit(xdrs, out);
    *out = units_[first_++];
    --count_;
    return kTrue;
  }

  // Queues the n units at `at` (n <= kAheadUnits; the queue is empty).
  void Push(const uint8_t* at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) units_[i] = xdr_get_be32(at + kXdrUnit * i);
    first_ = 0;
    count_ = n;
  }

 private:
  uint32_t units_[kAheadUnits] = {};
  uint32_t first_ = 0;  // the next unit to pop
  uint32_t count_ = 0;  // units queued from first_
};

// Units taken ahead after a cell with cells_after cells after it: at most
// `most`.
uint32_t AheadUnits(uint32_t cells_after, uint32_t most) {
  return std::min(cells_after, most);
}

// A cell's indicator, as xdr_short decodes it.
bool_t PopIndicator(UnitQueue* queue, XDR* xdrs, int16_t* out) {
  uint32_t unit = 0;
  if (!queue->Pop(xdrs, &unit)) return kFalse;
  *out = static_cast<int16_t>(unit);
  return kTrue;
}

// Cells that open with their indicator alone.
class IndicatorCells {
 public:
  bool_t Open(XDR* xdrs, uint32_t /*cells_left*/, int16_t* out_indicator, uint32_t* /*count*/) {
    return PopIndicator(&queue_, xdrs, out_indicator);
  }

 protected:
  UnitQueue queue_;
};

// The cells of a fixed-width type whose cells hold a T (a received column
// of such a type has the width of T): a value and the next cell's
// indicator from the buffer when it holds them, unit by unit through the
// codecs otherwise.
template <typename T>
class FixedCells : public IndicatorCells {
 public:
  bool_t Value(XDR* xdrs, DAEDatasetCol* col, uint32_t row, uint32_t /*count*/,
               uint32_t cells_after, WireBudget* /*budget*/) {
    constexpr uint32_t kCount = Units<T>::kCount;
    const uint32_t ahead = AheadUnits(cells_after, 1);
    const uint8_t* at = xdr_inline(xdrs, kXdrUnit * (kCount + ahead));
    if (at == nullptr) return FixedValueCodec(xdrs, col->type, DAEDatasetCell(col, row));
    uint32_t units[kCount];
    for (uint32_t i = 0; i < kCount; ++i) units[i] = xdr_get_be32(at + kXdrUnit * i);
    const T v = Units<T>::Get(units);
    std::memcpy(DAEDatasetCell(col, row), &v, sizeof v);
    queue_.Push(at + kXdrUnit * kCount, ahead);
    return kTrue;
  }
};

// What the cells of the narrow counted types share: their opening units,
// and their bytes taken from the buffer.
class CountedCells {
 public:
  // The indicator and, when it is 0, the count: both in one step when the
  // buffer holds them and the column has the room.
  bool_t Open(XDR* xdrs, uint32_t cells_left, int16_t* out_indicator, uint32_t* out_count) {
    if (queue_.Empty()) {
      const uint32_t units = AheadUnits(cells_left, kAheadUnits);
      if (const uint8_t* at = xdr_inline(xdrs, kXdrUnit * units)) queue_.Push(at, units);
    }
    if (!PopIndicator(&queue_, xdrs, out_indicator)) return kFalse;
    return *out_indicator != 0 || queue_.Pop(xdrs, out_count);
  }

 protected:
  // The `count` bytes of a value and their padding, with the units ahead,
  // from the stream's buffer; null, with nothing taken, when it does not
  // hold them all or the count is beyond any value's cap (the codecs then
  // read the value, or refuse it).
  const uint8_t* TakeBytes(XDR* xdrs, uint32_t count, uint32_t cells_after) {
    if (count > kWireMaxValueBytes) return nullptr;
    const uint32_t padded = xdr_rndup(count);
    const uint32_t ahead = AheadUnits(cells_after, kAheadUnits);
    const uint8_t* at = xdr_inline(xdrs, padded + kXdrUnit * ahead);
    if (at != nullptr) queue_.Push(at + padded, ahead);
    return at;
  }

 private:
  UnitQueue queue_;
};

// The cells of type 15 (kTerminate) or 16: each value in a buffer of its
// own.
template <bool kTerminate>
class CellBufferCells : public CountedCells {
 public:
  bool_t Value(XDR* xdrs, DAEDatasetCol* col, uint32_t row, uint32_t count, uint32_t cells_after,
               WireBudget* budget) {
    auto* cell = reinterpret_cast<DAEBytesCell*>(DAEDatasetCell(col, row));
    cell->length = count;
    if (const uint8_t* bytes = TakeBytes(xdrs, count, cells_after)) {
      return xdr_store_counted_bytes(xdrs, cell, kTerminate, budget, bytes);
    }
    return xdr_decode_counted_bytes(xdrs, cell, kTerminate, budget);
  }
};

// The cells of a narrow type with a prefix of kPrefix bytes (18 to 23), or
// of type 17 (kPrefix 0: the zeroed cell keeps a NUL after at most
// width - 1 bytes): each value inside its cell.
template <uint32_t kPrefix>
class InCellCells : public CountedCells {
 public:
  bool_t Value(XDR* xdrs, DAEDatasetCol* col, uint32_t row, uint32_t count, uint32_t cells_after,
               WireBudget* /*budget*/) {
    uint8_t* cell = DAEDatasetCell(col, row);
    const uint64_t room = kPrefix == 0 ? col->width - 1 : PrefixedRoom(col->type, col->width);
    if (count > room) return kFalse;
    if (const uint8_t* bytes = TakeBytes(xdrs, count, cells_after)) {
      if (count > 0) std::memcpy(cell + kPrefix, bytes, count);
    } else if (!xdr_opaque(xdrs, cell + kPrefix, count)) {
      return kFalse;
    }
    if constexpr (kPrefix != 0) DAEStorePrefix(cell, kPrefix, count);
    return kTrue;
  }
};

// The cells of any other type: their values through the codecs (nothing
// is taken ahead).
class CodecCells : public IndicatorCells {
 public:
  bool_t Value(XDR* xdrs, DAEDatasetCol* col, uint32_t row, uint32_t /*count*/,
               uint32_t /*cells_after*/, WireBudget* budget) {
    return CellValueCodec(xdrs, col, row, budget);
  }
};

// ---- One column ------------------------------------------------------------

// Bytes a decoded column's value buffer starts at: its rows grow (doubling,
// up to the declared count) as their cells arrive, so a request that
// declares many rows and sends few costs what it sent.
constexpr uint64_t kColumnFirstBytes = 64 * 1024;

uint32_t FirstRows(uint32_t width, uint32_t rows) {
  uint64_t fit = kColumnFirstBytes / std::max<uint32_t>(width, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(fit, 1, rows));
}

// Gives the column room for min(2 x capacity, rows) rows: zeroed values
// and NULL indicators. On failure the column keeps what it had.
bool GrowColumn(DAEDatasetCol* col, uint32_t rows, uint32_t* capacity) {
  const uint32_t old_rows = *capacity;
  const auto new_rows = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{old_rows} * 2, rows));
  const uint64_t old_bytes = uint64_t{col->width} * old_rows + 1;
  const uint64_t new_bytes = uint64_t{col->width} * new_rows + 1;
  auto* values = static_cast<uint8_t*>(wire_realloc(col->values, new_bytes));
  if (values == nullptr) return false;
  col->values = values;
  std::memset(values + old_bytes, 0, new_bytes - old_bytes);
  auto* indicators =
      static_cast<uint16_t*>(wire_realloc(col->indicators, uint64_t{new_rows} * sizeof(uint16_t)));
  if (indicators == nullptr) return false;
  col->indicators = indicators;
  std::fill(indicators + old_rows, indicators + new_rows, kIndNull);
  *capacity = new_rows;
  return true;
}

// The cells of a column, each put in place by kPutInPlace when it can.
template <auto kPutInPlace>
bool_t EncodeCells(XDR* xdrs, DAEDatasetCol* col, uint32_t rows) {
  for (uint32_t r = 0; r < rows; ++r) {
    auto indicator = static_cast<int16_t>(col->indicators[r]);
    if (kPutInPlace(xdrs, col, r, indicator)) continue;
    if (!xdr_short(xdrs, &indicator)) return kFalse;
    if (indicator == 0 && !CellValueCodec(xdrs, col, r, nullptr)) return kFalse;
  }
  return kTrue;
}

// The cells of a column, each by the writer of its type when it can.
bool_t EncodeColumnCells(XDR* xdrs, DAEDatasetCol* col, uint32_t rows) {
  const uint32_t type = col->type;
  if (FixedUnitCount(type) > 0) {
    return WithFixedType(type, kFalse, [&](auto zero) {
      return EncodeCells<PutFixedInPlace<decltype(zero)>>(xdrs, col, rows);
    });
  }
  // A column too narrow for its cells' layout leaves them to the codecs,
  // which refuse them.
  if (type == kCtTextCell || type == kCtBinaryCell) {
    if (col->width == kDaeCellWidth) return EncodeCells<PutCellBufferInPlace>(xdrs, col, rows);
  } else if (type == kCtCString) {
    return EncodeCells<PutCStringInPlace>(xdrs, col, rows);
  } else if (IsNarrowPrefixed(type) && col->width >= DAEPrefixBytes(type)) {
    return WithPrefixBytes(DAEPrefixBytes(type), [&](auto prefix) {
      return EncodeCells<PutPrefixedInPlace<decltype(prefix)::value>>(xdrs, col, rows);
    });
  }
  return EncodeCells<PutNoValueInPlace>(xdrs, col, rows);
}

bool_t EncodeColumn(XDR* xdrs, DAEDatasetCol* col, uint32_t rows) {
  if (col->type > kCtLast) return kFalse;
  WireColumn sent = SentTypeAndWidth(col->type, col->width);
  if (!xdr_u_int(xdrs, &sent.type) || !xdr_u_int(xdrs, &sent.width)) return kFalse;
  if (rows > 0 && (col->values == nullptr || col->indicators == nullptr)) return kFalse;
  return EncodeColumnCells(xdrs, col, rows);
}

// The cells of a column (allocated for *capacity rows, grown as they
// arrive), read by a Cells reader.
template <typename Cells>
bool_t DecodeCells(XDR* xdrs, DAEDatasetCol* col, uint32_t rows, WireBudget* budget,
                   uint32_t* capacity) {
  Cells cells;
  for (uint32_t r = 0; r < rows; ++r) {
    if (r == *capacity && !GrowColumn(col, rows, capacity)) return kFalse;
    int16_t indicator = 0;
    uint32_t count = 0;
    if (!cells.Open(xdrs, rows - r, &indicator, &count)) return kFalse;
    col->indicators[r] = static_cast<uint16_t>(indicator);
    if (indicator == 0 && !cells.Value(xdrs, col, r, count, rows - r - 1, budget)) return kFalse;
  }
  return kTrue;
}

// The cells of a received column, each by the reader of its type.
bool_t DecodeColumnValues(XDR* xdrs, DAEDatasetCol* col, uint32_t rows, WireBudget* budget,
                          uint32_t* capacity) {
  if (FixedUnitCount(col->type) > 0) {
    return WithFixedType(col->type, kFalse, [&](auto zero) {
      return DecodeCells<FixedCells<decltype(zero)>>(xdrs, col, rows, budget, capacity);
    });
  }
  if (IsNarrowPrefixed(col->type)) {
    return WithPrefixBytes(DAEPrefixBytes(col->type), [&](auto prefix) {
      return DecodeCells<InCellCells<decltype(prefix)::value>>(xdrs, col, rows, budget, capacity);
    });
  }
  switch (col->type) {
    case kCtTextCell:
      return DecodeCells<CellBufferCells<true>>(xdrs, col, rows, budget, capacity);
    case kCtBinaryCell:
      return DecodeCells<CellBufferCells<false>>(xdrs, col, rows, budget, capacity);
    case kCtCString:
      return DecodeCells<InCellCells<0>>(xdrs, col, rows, budget, capacity);
    default:
      return DecodeCells<CodecCells>(xdrs, col, rows, budget, capacity);
  }
}

// The column's type and width, then its cells. The budget is charged with
// the declared rows at once (input declaring more than it may have fails
// before any cell), the memory is allocated as the cells arrive.
bool_t DecodeColumnCells(XDR* xdrs, DAEDatasetCol* col, uint32_t rows, WireBudget* budget,
                         uint32_t* capacity) {
  WireColumn got{};
  uint32_t width = 0;
  uint64_t bytes = 0;
  if (!xdr_u_int(xdrs, &got.type) || !xdr_u_int(xdrs, &got.width) ||
      !ReceivedWidth(got.type, got.width, &width) || !ColBytes(width, rows, &bytes) ||
      !budget->Take(bytes + uint64_t{rows} * sizeof(uint16_t))) {
    return kFalse;
  }
  *col = DAEDatasetCol{got.type, width, nullptr, nullptr};
  if (rows == 0) return kTrue;
  ColBuffers buffers;
  if (!AllocColBuffers(width, FirstRows(width, rows), &buffers)) return kFalse;
  col->indicators = buffers.indicators;
  col->values = buffers.values;
  *capacity = FirstRows(width, rows);  // what AllocColBuffers was given
  return DecodeColumnValues(xdrs, col, rows, budget, capacity);
}

// A column that fails half-way is freed here, where its allocated rows are
// known, and left empty.
bool_t DecodeColumn(XDR* xdrs, DAEDatasetCol* col, uint32_t rows, WireBudget* budget) {
  uint32_t capacity = 0;
  if (DecodeColumnCells(xdrs, col, rows, budget, &capacity)) return kTrue;
  DAEDatasetColFree(col, capacity);
  *col = DAEDatasetCol{};
  return kFalse;
}

// ---- The dataset -----------------------------------------------------------

bool_t EncodeDataset(XDR* xdrs, DAEDataset* ds) {
  if (ds->row_count > INT32_MAX || (ds->col_count > 0 && ds->cols == nullptr) ||
      ds->col_count > ds->col_capacity || ds->row_count > ds->row_capacity) {
    return kFalse;
  }
  uint16_t cols = ds->col_count;
  int32_t rows = static_cast<int32_t>(ds->row_count);
  if (!xdr_u_short(xdrs, &cols) || !xdr_int(xdrs, &rows)) return kFalse;
  if (cols == 0 || rows == 0) return kTrue;
  for (uint16_t c = 0; c < cols; ++c) {
    if (!EncodeColumn(xdrs, &ds->cols[c], ds->row_count)) return kFalse;
  }
  return kTrue;
}

bool_t DecodeDataset(XDR* xdrs, DAEDataset* ds) {
  uint16_t cols = 0;
  int32_t rows = 0;
  if (!xdr_u_short(xdrs, &cols) || !xdr_int(xdrs, &rows) || rows < 0 ||
      static_cast<uint32_t>(rows) > kDaeMaxRows) {
    return kFalse;
  }
  if (rows == 0) return kTrue;  // arrives without columns
  ds->row_count = ds->row_capacity = static_cast<uint32_t>(rows);
  if (cols == 0) return kTrue;
  WireBudget budget{kDaeDecodeMaxBytes, RequestBudget(xdrs)};
  if (!budget.Take(uint64_t{cols} * sizeof(DAEDatasetCol))) return kFalse;
  ds->cols = wire_alloc_array<DAEDatasetCol>(cols);
  if (ds->cols == nullptr) return kFalse;
  ds->col_capacity = ds->col_count = cols;
  for (uint16_t c = 0; c < cols; ++c) {
    if (!DecodeColumn(xdrs, &ds->cols[c], ds->row_count, &budget)) return kFalse;
  }
  return kTrue;
}

}  // namespace

bool_t xdr_DAEDataset(XDR* xdrs, DAEDataset* ds) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return EncodeDataset(xdrs, ds);
    case XDR_DECODE: {
      DAEDatasetClear(ds);
      bool_t ok = DecodeDataset(xdrs, ds);
      if (!ok) DAEDatasetClear(ds);
      check_dataset(ds);
      return ok;
    }
    case XDR_FREE:
      DAEDatasetClear(ds);
      return kTrue;
  }
  return kFalse;
}

bool_t xdr_DAEDatasetCol(XDR* xdrs, DAEDatasetCol* col, uint32_t rows) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return EncodeColumn(xdrs, col, rows);
    case XDR_DECODE: {
      WireBudget budget{kDaeDecodeMaxBytes, RequestBudget(xdrs)};
      *col = DAEDatasetCol{};
      return rows <= kDaeMaxRows && DecodeColumn(xdrs, col, rows, &budget);
    }
    case XDR_FREE:
      DAEDatasetColFree(col, rows);
      return kTrue;
  }
  return kFalse;
}

}  // namespace vnh

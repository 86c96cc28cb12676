// XDR codecs of the shared wire records.
//
// Groups, in order: helpers; program strings and small values; wide text
// as UTF-8; counted values; data chunks; records; catalog records.
#include "server/wire_xdr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/ucs.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

// ---- Helpers ---------------------------------------------------------------

constexpr uint32_t kUtf8PieceBytes = 512;
constexpr uint32_t kMaxUtf8PerChar = 4;
constexpr uint32_t kMaxSequenceCarry = 3;  // an incomplete sequence is at most 3 bytes

bool_t PutRaw(XDR* xdrs, const void* bytes, uint32_t n) {
  return n == 0 || xdrs->x_ops->x_putbytes(xdrs, static_cast<const char*>(bytes), n);
}

bool_t GetRaw(XDR* xdrs, void* bytes, uint32_t n) {
  return n == 0 || xdrs->x_ops->x_getbytes(xdrs, static_cast<char*>(bytes), n);
}

// Writes or skips the zero padding after n bytes of opaque data.
bool_t Padding(XDR* xdrs, uint64_t n) {
  static const char kZeros[kXdrUnit] = {};
  char scratch[kXdrUnit];
  uint32_t pad = static_cast<uint32_t>((kXdrUnit - n % kXdrUnit) % kXdrUnit);
  if (pad == 0) return kTrue;
  return xdrs->x_op == XDR_ENCODE ? PutRaw(xdrs, kZeros, pad) : GetRaw(xdrs, scratch, pad);
}

bool_t FreeText(char** text) {
  std::free(*text);
  *text = nullptr;
  return kTrue;
}

// What the allocator adds to each block it hands out (header, rounding), as
// charged for the separately allocated buffer of a value: many small values
// cost more than their bytes.
constexpr uint64_t kWireBlockOverhead = 16;

// Takes a value buffer of n bytes from the budget, or from a one-value
// budget when none is given; either way the request's budget is charged
// along.
bool TakeBudget(XDR* xdrs, WireBudget* budget, uint64_t n) {
  const uint64_t charged = n == 0 ? 0 : n + kWireBlockOverhead;
  if (budget != nullptr) return budget->Take(charged);
  WireBudget one_value{kWireMaxValueBytes + kWireBlockOverhead, RequestBudget(xdrs)};
  return one_value.Take(charged);
}

// Charges the request's budget (when the stream decodes one) with n bytes.
bool TakeRequest(XDR* xdrs, uint64_t n) {
  WireBudget* request = RequestBudget(xdrs);
  return request == nullptr || request->Take(n);
}

// Buffers up to this size are allocated whole before their bytes are read;
// larger ones grow as the bytes arrive.
constexpr uint64_t kWireEagerAllocBytes = 64 * 1024;

// Converts `bytes` of UTF-8 into at most `max_chars` characters at `out`;
// false for an invalid or cut sequence or bytes beyond max_chars.
bool Utf8ToWide(const char* utf8, uint32_t bytes, wchar_t* out, size_t max_chars,
                size_t* out_chars) {
  // In pieces, as the 16-bit count of consumed bytes requires.
  size_t done_bytes = 0, chars = 0;
  while (done_bytes < bytes) {
    uint16_t consumed = 0;
    size_t n = std::min<size_t>(bytes - done_bytes, kUtf8PieceBytes);
    chars += utf8_to_wide_n(utf8 + done_bytes, out + chars, n, max_chars - chars, &consumed);
    if (consumed == 0) return false;
    done_bytes += consumed;
  }
  *out_chars = chars;
  return true;
}

}  // namespace

WireBudget* RequestBudget(XDR* xdrs) {
  return reinterpret_cast<WireBudget*>(xdrs->x_public);
}

RequestBudgetScope::RequestBudgetScope(XDR* xdrs, WireBudget* budget)
    : xdrs_(xdrs), saved_(xdrs->x_public) {
  xdrs->x_public = reinterpret_cast<char*>(budget);
}

RequestBudgetScope::~RequestBudgetScope() {
  xdrs_->x_public = saved_;
}

// ---- Program strings and small values -------------------------------------

bool_t xdr_ProgString(XDR* xdrs, char** text) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      return FreeText(text);
    case XDR_ENCODE: {
      if (*text == nullptr) {
        uint32_t none = 0;
        return xdr_u_int(xdrs, &none);
      }
      size_t length = std::strlen(*text);
      if (length >= UINT32_MAX) return kFalse;
      uint32_t n = static_cast<uint32_t>(length) + 1;
      return xdr_u_int(xdrs, &n) && xdr_opaque(xdrs, *text, n - 1);
    }
    case XDR_DECODE: {
      uint32_t n = 0;
      if (!xdr_u_int(xdrs, &n)) return kFalse;
      *text = nullptr;
      if (n == 0) return kTrue;
      if (n > kWireMaxTextBytes || !TakeRequest(xdrs, n)) return kFalse;
      // A NUL inside would make the C string another, shorter text than the
      // one sent ("SYSTEM\0" read as "SYSTEM"): such a string is refused.
      // The buffer grows as the bytes arrive, zero-filled: the text ends.
      return xdr_opaque_alloc(xdrs, text, n - 1, 1) && std::memchr(*text, '\0', n - 1) == nullptr;
    }
  }
  return kFalse;
}

bool_t xdr_LocalPtr(XDR* xdrs, void** pointer) {
  if (xdrs->x_op == XDR_DECODE) *pointer = nullptr;
  if (xdrs->x_op == XDR_FREE) {
    std::free(*pointer);
    *pointer = nullptr;
  }
  return kTrue;
}

bool_t xdr_Nothing(XDR* /*xdrs*/, void* /*unused*/) {
  return kTrue;
}

// ---- Wide text as UTF-8 ----------------------------------------------------

namespace {

bool_t EncodeWideAsUtf8(XDR* xdrs, const wchar_t* chars, uint32_t n) {
  size_t total = n == 0 ? 0 : wide_utf8_len(chars, n);
  if (total > UINT32_MAX) return kFalse;
  uint32_t bytes = static_cast<uint32_t>(total);
  if (!xdr_u_int(xdrs, &bytes)) return kFalse;
  char piece[kUtf8PieceBytes];
  uint64_t written = 0;
  for (uint32_t done = 0; done < n;) {
    uint16_t consumed = 0;
    size_t len = wide_to_utf8_n(chars + done, piece, std::min(n - done, kUtf8PieceBytes),
                                sizeof piece, &consumed);
    if (consumed == 0 || !PutRaw(xdrs, piece, static_cast<uint32_t>(len))) return kFalse;
    done += consumed;
    written += len;
  }
  return written == bytes && Padding(xdrs, bytes);
}

bool_t DecodeUtf8AsWide(XDR* xdrs, wchar_t* chars, uint32_t n) {
  uint32_t bytes = 0;
  if (!xdr_u_int(xdrs, &bytes)) return kFalse;
  if (bytes < n || bytes > uint64_t{kMaxUtf8PerChar} * n) return kFalse;
  char piece[kUtf8PieceBytes];
  uint32_t carry = 0, unread = bytes, filled = 0;
  while (unread > 0) {
    uint32_t more = std::min(unread, kUtf8PieceBytes - carry);
    if (!GetRaw(xdrs, piece + carry, more)) return kFalse;
    unread -= more;
    uint32_t avail = carry + more;
    uint16_t consumed = 0;
    filled +=
        static_cast<uint32_t>(utf8_to_wide_n(piece, chars + filled, avail, n - filled, &consumed));
    carry = avail - consumed;
    // What is left is either the start of a sequence that the next piece
    // completes, or an error: invalid bytes, or more bytes than characters.
    if (carry > 0 && (unread == 0 || filled == n || carry > kMaxSequenceCarry)) return kFalse;
    std::memmove(piece, piece + consumed, carry);
  }
  return filled == n && Padding(xdrs, bytes);
}

}  // namespace

bool_t xdr_wchars_utf8(XDR* xdrs, wchar_t* chars, uint32_t n) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      return kTrue;
    case XDR_ENCODE:
      return n == 0 || chars != nullptr ? EncodeWideAsUtf8(xdrs, chars, n) : kFalse;
    case XDR_DECODE:
      return n == 0 || chars != nullptr ? DecodeUtf8AsWide(xdrs, chars, n) : kFalse;
  }
  return kFalse;
}

namespace {

// Decodes a character count and its characters into a new buffer of
// count + 1 characters. A large one waits for its UTF-8 bytes (grown as
// they arrive) before the characters are allocated.
bool_t DecodeWideBuffer(XDR* xdrs, uint32_t* count, wchar_t** chars, WireBudget* budget) {
  *chars = nullptr;
  if (!xdr_u_int(xdrs, count)) return kFalse;
  uint64_t room = (uint64_t{*count} + 1) * sizeof(wchar_t);
  if (room > kWireMaxTextBytes || !TakeBudget(xdrs, budget, room)) return kFalse;
  if (room <= kWireEagerAllocBytes) {
    *chars = static_cast<wchar_t*>(wire_calloc(*count + 1, sizeof(wchar_t)));
    return *chars != nullptr && xdr_wchars_utf8(xdrs, *chars, *count);
  }
  uint32_t bytes = 0;
  if (!xdr_u_int(xdrs, &bytes) || bytes < *count || bytes > uint64_t{kMaxUtf8PerChar} * *count) {
    return kFalse;
  }
  char* utf8 = nullptr;
  bool_t ok = xdr_opaque_alloc(xdrs, &utf8, bytes, 0);
  if (ok) *chars = static_cast<wchar_t*>(wire_calloc(*count + 1, sizeof(wchar_t)));
  size_t filled = 0;
  ok = *chars != nullptr && Utf8ToWide(utf8, bytes, *chars, *count, &filled) && filled == *count;
  std::free(utf8);
  return ok;
}

}  // namespace

bool_t xdr_wstring(XDR* xdrs, wchar_t** text) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(*text);
      *text = nullptr;
      return kTrue;
    case XDR_ENCODE: {
      size_t length = *text == nullptr ? 0 : std::wcslen(*text);
      if (length > UINT32_MAX) return kFalse;
      uint32_t count = static_cast<uint32_t>(length);
      return xdr_u_int(xdrs, &count) && xdr_wchars_utf8(xdrs, *text, count);
    }
    case XDR_DECODE: {
      uint32_t count = 0;
      return DecodeWideBuffer(xdrs, &count, text, nullptr);
    }
  }
  return kFalse;
}

// ---- Decoding in place -----------------------------------------------------

bool_t xdr_decode_unit(XDR* xdrs, uint32_t* out) {
  if (const uint8_t* at = xdr_inline(xdrs, kXdrUnit); at != nullptr) {
    *out = xdr_get_be32(at);
    return kTrue;
  }
  return xdr_u_int(xdrs, out);
}

bool_t xdr_decode_opaque(XDR* xdrs, uint8_t* out, uint32_t n) {
  if (n == 0) return kTrue;
  if (n <= UINT32_MAX - kXdrUnit) {
    if (const uint8_t* at = xdr_inline(xdrs, xdr_rndup(n)); at != nullptr) {
      std::memcpy(out, at, n);
      return kTrue;
    }
  }
  return xdr_opaque(xdrs, out, n);
}

// ---- Counted values --------------------------------------------------------

namespace {

// Checks the length of a counted value (cell->length) against its cap and
// takes its buffer of *out_room bytes (one more for the NUL of a text) from
// the budget.
bool TakeCountedRoom(XDR* xdrs, const DAEBytesCell* cell, bool terminate, WireBudget* budget,
                     uint64_t* out_room) {
  *out_room = uint64_t{cell->length} + (terminate ? 1 : 0);
  return cell->length <= kWireMaxValueBytes && TakeBudget(xdrs, budget, *out_room);
}

// A new buffer of room bytes for the value, its NUL in place when
// `terminate`.
bool NewCountedBuffer(DAEBytesCell* cell, bool terminate, uint64_t room) {
  cell->data = static_cast<uint8_t*>(wire_malloc(room));
  if (cell->data == nullptr) return false;
  if (terminate) cell->data[cell->length] = 0;
  return true;
}

}  // namespace

bool_t xdr_decode_counted_bytes(XDR* xdrs, DAEBytesCell* cell, bool terminate, WireBudget* budget) {
  cell->data = nullptr;
  uint64_t room = 0;
  if (!TakeCountedRoom(xdrs, cell, terminate, budget, &room)) return kFalse;
  if (room == 0) return kTrue;
  if (room > kWireEagerAllocBytes) {
    // Grown as the bytes arrive: a client that declares 64 MiB and sends
    // a few bytes costs a few kilobytes (zero-filled, so a text ends).
    char* bytes = nullptr;
    const bool_t ok = xdr_opaque_alloc(xdrs, &bytes, cell->length, terminate ? 1 : 0);
    cell->data = reinterpret_cast<uint8_t*>(bytes);
    return ok;
  }
  return NewCountedBuffer(cell, terminate, room) &&
         xdr_decode_opaque(xdrs, cell->data, cell->length);
}

bool_t xdr_store_counted_bytes(XDR* xdrs, DAEBytesCell* cell, bool terminate, WireBudget* budget,
                               const uint8_t* bytes) {
  cell->data = nullptr;
  uint64_t room = 0;
  if (!TakeCountedRoom(xdrs, cell, terminate, budget, &room)) return kFalse;
  if (room == 0) return kTrue;
  if (!NewCountedBuffer(cell, terminate, room)) return kFalse;
  if (cell->length > 0) std::memcpy(cell->data, bytes, cell->length);
  return kTrue;
}

namespace {

// Types 15 and 16: u32 length, bytes, padding.
bool_t CountedBytes(XDR* xdrs, DAEBytesCell* cell, bool terminate, WireBudget* budget) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(cell->data);
      cell->data = nullptr;
      return kTrue;
    case XDR_ENCODE:
      if (cell->data == nullptr && cell->length > 0) return kFalse;
      return xdr_u_int(xdrs, &cell->length) && xdr_opaque(xdrs, cell->data, cell->length);
    case XDR_DECODE:
      cell->data = nullptr;
      return xdr_decode_unit(xdrs, &cell->length) &&
             xdr_decode_counted_bytes(xdrs, cell, terminate, budget);
  }
  return kFalse;
}

}  // namespace

bool_t xdr_CountedText(XDR* xdrs, DAEBytesCell* cell, WireBudget* budget) {
  return CountedBytes(xdrs, cell, true, budget);
}

bool_t xdr_CountedBytes(XDR* xdrs, DAEBytesCell* cell, WireBudget* budget) {
  return CountedBytes(xdrs, cell, false, budget);
}

bool_t xdr_CountedWide(XDR* xdrs, DAEWideCell* cell, WireBudget* budget) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(cell->chars);
      cell->chars = nullptr;
      return kTrue;
    case XDR_ENCODE:
      return xdr_u_int(xdrs, &cell->count) && xdr_wchars_utf8(xdrs, cell->chars, cell->count);
    case XDR_DECODE:
      return DecodeWideBuffer(xdrs, &cell->count, &cell->chars, budget);
  }
  return kFalse;
}

// ---- Data chunks -----------------------------------------------------------

namespace {

// UTF-8 bytes of a wide chunk into characters x 4 bytes.
bool_t DecodeWideChunk(XDR* xdrs, uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  uint32_t bytes = 0;
  if (!xdr_u_int(xdrs, &bytes)) return kFalse;
  if (bytes == 0) return kTrue;
  if (bytes > kWireMaxValueBytes / 4) return kFalse;  // 4 bytes per character once widened
  // No more characters than bytes; one more for the terminating zero.
  const uint64_t room = (uint64_t{bytes} + 1) * sizeof(wchar_t);
  if (!TakeRequest(xdrs, bytes + room)) return kFalse;
  char* utf8 = nullptr;
  bool_t ok = xdr_opaque_alloc(xdrs, &utf8, bytes, 0);
  auto* wide =
      ok ? static_cast<wchar_t*>(wire_calloc(uint64_t{bytes} + 1, sizeof(wchar_t))) : nullptr;
  size_t chars = 0;
  ok = wide != nullptr && Utf8ToWide(utf8, bytes, wide, bytes, &chars);
  std::free(utf8);
  if (!ok) {
    std::free(wide);
    return kFalse;
  }
  *data = reinterpret_cast<uint8_t*>(wide);
  *length = static_cast<uint32_t>(chars * sizeof(wchar_t));
  return kTrue;
}

}  // namespace

bool_t xdr_DataChunk(XDR* xdrs, uint32_t c_type, uint8_t** data, uint32_t* length) {
  bool wide = c_type == kCtFixedWide;
  switch (xdrs->x_op) {
    case XDR_FREE:
      std::free(*data);
      *data = nullptr;
      return kTrue;
    case XDR_ENCODE:
      if (wide && *data != nullptr && *length >= sizeof(wchar_t)) {
        return EncodeWideAsUtf8(xdrs, reinterpret_cast<const wchar_t*>(*data),
                                *length / sizeof(wchar_t));
      }
      if (*data == nullptr && *length > 0) return kFalse;
      return xdr_u_int(xdrs, length) && xdr_opaque(xdrs, *data, *length);
    case XDR_DECODE: {
      if (wide) return DecodeWideChunk(xdrs, data, length);
      DAEBytesCell cell{};
      bool_t ok = CountedBytes(xdrs, &cell, true, nullptr);
      *data = cell.data;
      *length = cell.length;
      return ok;
    }
  }
  return kFalse;
}

bool_t xdr_DataLength(XDR* xdrs, uint32_t c_type, int32_t* length) {
  bool scaled = c_type == kCtFixedWide && *length >= 0;
  if (xdrs->x_op == XDR_FREE) return kTrue;
  if (xdrs->x_op == XDR_ENCODE) {
    int32_t sent = scaled ? *length / static_cast<int32_t>(sizeof(wchar_t)) : *length;
    return xdr_int(xdrs, &sent);
  }
  if (!xdr_int(xdrs, length)) return kFalse;
  if (c_type != kCtFixedWide || *length < 0) return kTrue;
  if (*length > INT32_MAX / static_cast<int32_t>(sizeof(wchar_t))) return kFalse;
  *length *= static_cast<int32_t>(sizeof(wchar_t));
  return kTrue;
}

// ---- Records ---------------------------------------------------------------

namespace {

// The inline name: a bounded string of at most 40 characters.
bool_t ColDescName(XDR* xdrs, char (&name)[sizeof(DAEColDesc::name)]) {
  if (xdrs->x_op == XDR_FREE) return kTrue;
  uint32_t length = 0;
  if (xdrs->x_op == XDR_ENCODE) length = static_cast<uint32_t>(strnlen(name, sizeof name));
  if (!xdr_u_int(xdrs, &length) || length > kColDescNameMax) return kFalse;
  if (xdrs->x_op == XDR_DECODE) name[length] = '\0';
  return xdr_opaque(xdrs, name, length);
}

template <typename Entry>
bool_t RowArrayFields(XDR* xdrs, Entry* e) {
  return xdr_enum(xdrs, &e->sql_type) && xdr_enum(xdrs, &e->c_type) &&
         xdr_u_int(xdrs, &e->column_size) && xdr_u_short(xdrs, &e->decimal_digits) &&
         xdr_short(xdrs, &e->direction);
}

}  // namespace

bool_t xdr_DAEColDesc(XDR* xdrs, DAEColDesc* d) {
  return ColDescName(xdrs, d->name) && xdr_ProgString(xdrs, &d->table_name) &&
         xdr_ProgString(xdrs, &d->owner_name) && xdr_ProgString(xdrs, &d->qualifier_name) &&
         xdr_ProgString(xdrs, &d->label) && xdr_short(xdrs, &d->oracle_type) &&
         xdr_enum(xdrs, &d->sql_type) &&
         xdr_enum(xdrs, reinterpret_cast<int32_t*>(&d->nullability)) &&
         xdr_u_int(xdrs, &d->column_size) && xdr_u_short(xdrs, &d->scale) &&
         xdr_u_int(xdrs, &d->display_size) && xdr_enum(xdrs, &d->c_type) &&
         xdr_u_int(xdrs, &d->length);
}

bool_t xdr_RowArrayEntry(XDR* xdrs, RowArrayEntry* entry) {
  return RowArrayFields(xdrs, entry);
}

bool_t xdr_RowArrayEntry24(XDR* xdrs, RowArrayEntry24* entry) {
  return RowArrayFields(xdrs, entry) && xdr_ProgString(xdrs, &entry->text);
}

bool_t xdr_AttrEntry(XDR* xdrs, ATTR_Entry* e) {
  if (!xdr_u_short(xdrs, &e->sub_id) || !xdr_short(xdrs, &e->id) || !xdr_short(xdrs, &e->kind)) {
    return kFalse;
  }
  switch (e->kind) {
    case kAttrText:
      return xdr_ProgString(xdrs, &e->value.text);
    case kAttrInt32:
      return xdr_int(xdrs, &e->value.i32);
    case kAttrUInt32:
      return xdr_u_int(xdrs, &e->value.u32);
    case kAttrDouble:
      return xdr_double(xdrs, &e->value.f64);
    default:
      return xdrs->x_op == XDR_FREE ? kTrue : kFalse;
  }
}

bool_t xdr_ConnectInfo(XDR* xdrs, ConnectInfo* c) {
  return xdr_ProgString(xdrs, &c->spare_text1) && xdr_ProgString(xdrs, &c->client_tag) &&
         xdr_ProgString(xdrs, &c->spare_text3) && xdr_ProgString(xdrs, &c->oracle_sid) &&
         xdr_ProgString(xdrs, &c->spare_text5) && xdr_ProgString(xdrs, &c->connect_string) &&
         xdr_bool(xdrs, &c->read_only) && xdr_ProgString(xdrs, &c->user) &&
         xdr_ProgString(xdrs, &c->password) && xdr_u_short(xdrs, &c->spare_u16_10) &&
         xdr_ProgString(xdrs, &c->spare_text11) && xdr_u_short(xdrs, &c->spare_u16_12) &&
         xdr_LocalPtr(xdrs, &c->local_ptr);
}

namespace {

// A long of the XID through one unit: its low 32 bits out, sign-extended in.
bool_t XidLong(XDR* xdrs, long* value) {
  int32_t unit = static_cast<int32_t>(*value);
  if (!xdr_int(xdrs, &unit)) return kFalse;
  if (xdrs->x_op == XDR_DECODE) *value = unit;
  return kTrue;
}

bool XidLengthsValid(const XID* xid) {
  return xid->gtrid_length >= 0 && xid->gtrid_length <= kXidPartMax && xid->bqual_length >= 0 &&
         xid->bqual_length <= kXidPartMax && xid->gtrid_length + xid->bqual_length <= kXidDataSize;
}

}  // namespace

bool_t xdr_XID(XDR* xdrs, XID* xid) {
  if (xdrs->x_op == XDR_FREE) return kTrue;
  if (!XidLong(xdrs, &xid->formatID) || !XidLong(xdrs, &xid->gtrid_length) ||
      !XidLong(xdrs, &xid->bqual_length)) {
    return kFalse;
  }
  if (xdrs->x_op == XDR_DECODE && !XidLengthsValid(xid)) return kFalse;
  for (char& c : xid->data) {
    if (!xdr_char(xdrs, reinterpret_cast<int8_t*>(&c))) return kFalse;
  }
  return kTrue;
}

bool_t xdr_StrList(XDR* xdrs, StrList* list) {
  return xdr_int(xdrs, &list->native_error) &&
         xdr_array(xdrs, &list->texts, &list->count, kStrListMax, xdr_proc_of<xdr_ProgString>);
}

// ---- Catalog records -------------------------------------------------------

namespace {

template <int kTexts>
bool_t CatTexts(XDR* xdrs, char* (&texts)[kTexts]) {
  bool_t ok = kTrue;
  for (char*& text : texts) {
    ok = xdr_ProgString(xdrs, &text);
    if (!ok && xdrs->x_op != XDR_FREE) break;  // the free pass frees every text
  }
  return ok;
}

template <int kFlags>
bool_t CatFlags(XDR* xdrs, uint16_t (&flags)[kFlags]) {
  for (uint16_t& flag : flags) {
    if (!xdr_u_short(xdrs, &flag)) return kFalse;
  }
  return kTrue;
}

}  // namespace

bool_t xdr_CatArgs4S_30(XDR* xdrs, CatArgs4S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs4S_31(XDR* xdrs, CatArgs4S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs6S(XDR* xdrs, CatArgs6S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs3S_33(XDR* xdrs, CatArgs3S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs4S_34(XDR* xdrs, CatArgs4S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs3S_35(XDR* xdrs, CatArgs3S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs3S_38(XDR* xdrs, CatArgs3S* a) {
  return CatTexts(xdrs, a->texts);
}
bool_t xdr_CatArgs4S_39(XDR* xdrs, CatArgs4S* a) {
  return CatTexts(xdrs, a->texts);
}

bool_t xdr_CatArgs3S3U(XDR* xdrs, CatArgs3S3U* a) {
  return CatTexts(xdrs, a->texts) && CatFlags(xdrs, a->flags);
}

bool_t xdr_CatArgs3S2U(XDR* xdrs, CatArgs3S2U* a) {
  return CatTexts(xdrs, a->texts) && CatFlags(xdrs, a->flags);
}

}  // namespace vnh

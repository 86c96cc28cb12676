// XDR codecs of the shared wire records (server/wire.h) and the small
// codecs other records are built from: program strings, dates and times,
// counted texts, wide texts carried as UTF-8, the get-data chunk of a
// client type.
//
// Wire conventions (all units 4 bytes, big-endian):
//   program string  u32 n = length + 1 (0: no text), then n - 1 bytes and
//                   zero padding; decoding allocates n bytes, NUL-terminated,
//                   and fails on a NUL among the n - 1 bytes
//   u16, i16, bool  one unit each
//   wide text       the characters as UTF-8: u32 byte count, the bytes,
//                   padding (xdr_wchars_utf8)
//
// Decoding caps (anything larger fails before it is allocated):
//   kWireMaxTextBytes   one program string or wide string
//   kWireMaxValueBytes  one counted value or data chunk
//   the request budget  everything one call's arguments allocate
//                       (RequestBudget; the agent's "MaxRequestBytes")
// A buffer beyond 64 KiB is not allocated at its declared size: it grows
// as its bytes arrive, so input that declares much and sends little costs
// what it sent.
// Every codec runs in the three modes; the free mode releases with free()
// what decoding allocated and clears the pointers.
#pragma once

#include <cstdint>

#include "rpc/xdr.h"
#include "server/dataset.h"
#include "server/wire.h"

namespace vnh {

inline constexpr uint32_t kWireMaxTextBytes = 16u << 20;
inline constexpr uint32_t kWireMaxValueBytes = 64u << 20;

// Bytes that decoding may still allocate for one record; shared by the
// values of a dataset so that the whole stays under its cap. A record's
// budget may charge the budget of the whole request along (`request`), so
// that everything one call's arguments allocate stays under the request
// bound too.
struct WireBudget {
  uint64_t left = kWireMaxValueBytes;
  WireBudget* request = nullptr;  // charged along; null: none (not owned)
  bool refused = false;           // a Take failed: the input is over a cap
  [[nodiscard]] bool Take(uint64_t n) {
    if (n > left || (request != nullptr && !request->Take(n))) {
      refused = true;
      return false;
    }
    left -= n;
    return true;
  }
};

// The budget of the request whose arguments `xdrs` decodes, or null when
// the stream decodes outside a call (tests, clients). It travels in the
// stream's x_public, which no stream of the RPC runtime uses, for the
// length of a RequestBudgetScope.
WireBudget* RequestBudget(XDR* xdrs);

class RequestBudgetScope {
 public:
  RequestBudgetScope(XDR* xdrs, WireBudget* budget);
  ~RequestBudgetScope();
  RequestBudgetScope(const RequestBudgetScope&) = delete;
  RequestBudgetScope& operator=(const RequestBudgetScope&) = delete;

 private:
  XDR* xdrs_;
  char* saved_;
};

// ---- Small codecs ----------------------------------------------------------

[[nodiscard]] bool_t xdr_ProgString(XDR* xdrs, char** text);

// Decoding a unit, or n bytes and their padding, straight from the
// stream's buffer when it holds them, through the stream's operations
// otherwise: what xdr_u_int and xdr_opaque decode, in fewer steps.
[[nodiscard]] bool_t xdr_decode_unit(XDR* xdrs, uint32_t* out);
[[nodiscard]] bool_t xdr_decode_opaque(XDR* xdrs, uint8_t* out, uint32_t n);

// Counted text (type 15: NUL-terminated on decode) and counted bytes
// (type 16): u32 length, bytes, padding. Decoding takes length (+1) bytes
// from the budget; a null budget allows one value of kWireMaxValueBytes.
[[nodiscard]] bool_t xdr_CountedText(XDR* xdrs, DAEBytesCell* cell, WireBudget* budget);
[[nodiscard]] bool_t xdr_CountedBytes(XDR* xdrs, DAEBytesCell* cell, WireBudget* budget);

// The rest of those two for a reader that took the length (in
// cell->length) from the stream itself: the same cap and budget, a new
// buffer in cell->data (NUL-terminated when `terminate`), then the bytes
// and padding, from the stream's buffer when it holds them. A reader that
// took the bytes too (at `bytes`, padding included) stores them with
// xdr_store_counted_bytes: the same checks and the same buffer.
[[nodiscard]] bool_t xdr_decode_counted_bytes(XDR* xdrs, DAEBytesCell* cell, bool terminate,
                                              WireBudget* budget);
[[nodiscard]] bool_t xdr_store_counted_bytes(XDR* xdrs, DAEBytesCell* cell, bool terminate,
                                             WireBudget* budget, const uint8_t* bytes);

// Counted wide text (type 26): u32 character count, then the characters as
// UTF-8. Decoding allocates count + 1 characters, the last 0.
[[nodiscard]] bool_t xdr_CountedWide(XDR* xdrs, DAEWideCell* cell, WireBudget* budget);

// n wide characters as UTF-8: u32 byte count, bytes, padding. Converted in
// pieces of at most 512 bytes. Decoding fills exactly n characters of the
// caller's buffer and fails when the bytes end early, bytes are left over,
// or a sequence is invalid.
[[nodiscard]] bool_t xdr_wchars_utf8(XDR* xdrs, wchar_t* chars, uint32_t n);

// A NUL-terminated wide string: u32 character count, then the characters.
[[nodiscard]] bool_t xdr_wstring(XDR* xdrs, wchar_t** text);

// Never travels: decoding clears the pointer, the free mode frees it.
[[nodiscard]] bool_t xdr_LocalPtr(XDR* xdrs, void** pointer);
[[nodiscard]] bool_t xdr_Nothing(XDR* xdrs, void* unused);

// The data of a get-data or put-data chunk: standard counted opaque bytes,
// except that client type 24 (wide characters) travels as UTF-8 when the
// value has 4 bytes or more; decoding it gives characters x 4 bytes in a
// buffer with room for one more, zero character.
[[nodiscard]] bool_t xdr_DataChunk(XDR* xdrs, uint32_t c_type, uint8_t** data, uint32_t* length);

// The length of a get-data result: in characters for client type 24 (the
// byte length / 4, times 4 again on decode); negative lengths (status
// values such as -1 and -4) pass unchanged for every type.
[[nodiscard]] bool_t xdr_DataLength(XDR* xdrs, uint32_t c_type, int32_t* length);

// ---- Records ---------------------------------------------------------------

// Name as a bounded string of at most 40 characters (a longer name fails),
// four program strings, then the numbers.
[[nodiscard]] bool_t xdr_DAEColDesc(XDR* xdrs, DAEColDesc* desc);
[[nodiscard]] bool_t xdr_RowArrayEntry(XDR* xdrs, RowArrayEntry* entry);
[[nodiscard]] bool_t xdr_RowArrayEntry24(XDR* xdrs, RowArrayEntry24* entry);
// u16 sub-id, i16 id, i16 kind, then the value by kind; another kind fails.
[[nodiscard]] bool_t xdr_AttrEntry(XDR* xdrs, ATTR_Entry* entry);
[[nodiscard]] bool_t xdr_ConnectInfo(XDR* xdrs, ConnectInfo* info);
// Three i32 (formatID, gtrid_length, bqual_length; sign-extended on decode),
// then the 128 data bytes as 128 units. Decoding refuses lengths outside
// 0..64.
[[nodiscard]] bool_t xdr_XID(XDR* xdrs, XID* xid);
// i32 native error, then at most kStrListMax program strings.
[[nodiscard]] bool_t xdr_StrList(XDR* xdrs, StrList* list);

// Catalog argument records of procedures 30 to 39.
[[nodiscard]] bool_t xdr_CatArgs4S_30(XDR* xdrs, CatArgs4S* args);
[[nodiscard]] bool_t xdr_CatArgs4S_31(XDR* xdrs, CatArgs4S* args);
[[nodiscard]] bool_t xdr_CatArgs6S(XDR* xdrs, CatArgs6S* args);
[[nodiscard]] bool_t xdr_CatArgs3S_33(XDR* xdrs, CatArgs3S* args);
[[nodiscard]] bool_t xdr_CatArgs4S_34(XDR* xdrs, CatArgs4S* args);
[[nodiscard]] bool_t xdr_CatArgs3S_35(XDR* xdrs, CatArgs3S* args);
[[nodiscard]] bool_t xdr_CatArgs3S3U(XDR* xdrs, CatArgs3S3U* args);
[[nodiscard]] bool_t xdr_CatArgs3S2U(XDR* xdrs, CatArgs3S2U* args);
[[nodiscard]] bool_t xdr_CatArgs3S_38(XDR* xdrs, CatArgs3S* args);
[[nodiscard]] bool_t xdr_CatArgs4S_39(XDR* xdrs, CatArgs4S* args);

}  // namespace vnh

// XDR: the external data representation of every message the agent sends
// or receives, and the memory stream.
//
// Start here: `XDR` is a stream handle whose `x_ops` table moves 4-byte
// big-endian units and raw bytes; the codecs below (xdr_int ... xdr_union)
// are built on that table alone, so they work unchanged over the memory
// stream (this file) and the record-marking stream of TCP (rpc/xdr_rec.h).
//
// Every codec has the form codec(xdrs, object pointer [, bounds]) and returns
// kTrue or kFalse. One routine encodes, decodes or frees according to
// `xdrs->x_op`:
//   XDR_ENCODE  memory -> wire
//   XDR_DECODE  wire -> memory; what is missing is allocated zero-filled with
//               malloc (never the never-failing allocator: sizes come from
//               the wire) and a failed allocation is just kFalse
//   XDR_FREE    releases with free() what decoding allocated, sets the
//               pointers to null; nothing moves on the wire
// What a failed decode already allocated stays attached to the object, to be
// released by running the same routine in XDR_FREE mode (xdr_free).
//
// Integer codecs move exactly one 4-byte unit each, "long" ones included,
// from and to a 32-bit cell. Nothing here prints or logs. A stream handle is
// used by one thread at a time; the codecs keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vnh {

// Boolean results: 32-bit, 1 true, 0 false.
using bool_t = int32_t;
inline constexpr bool_t kTrue = 1;
inline constexpr bool_t kFalse = 0;

// Direction of a stream.
enum xdr_op : uint32_t {
  XDR_ENCODE = 0,
  XDR_DECODE = 1,
  XDR_FREE = 2,
};

// Size of one XDR unit; opaque data is padded to a multiple of it.
inline constexpr uint32_t kXdrUnit = 4;
// The "no bound" value handed to element routines and xdr_wrapstring.
inline constexpr uint32_t kXdrNoBound = 0xFFFFFFFFu;

struct XDR;

// The operations every stream implements, in this slot order.
struct xdr_ops {
  // Move one big-endian unit to / from a 32-bit cell.
  bool_t (*x_getlong)(XDR* xdrs, uint32_t* out_value);
  bool_t (*x_putlong)(XDR* xdrs, const uint32_t* value);
  // Move n raw bytes.
  bool_t (*x_getbytes)(XDR* xdrs, char* out_bytes, uint32_t n);
  bool_t (*x_putbytes)(XDR* xdrs, const char* bytes, uint32_t n);
  // Position in the stream (0xFFFFFFFF where a stream has none).
  uint32_t (*x_getpostn)(XDR* xdrs);
  bool_t (*x_setpostn)(XDR* xdrs, uint32_t position);
  // n contiguous bytes in the stream's own buffer, consumed; null when the
  // stream cannot offer them (callers then go field by field). The pointer
  // may be unaligned: read it with xdr_get_be32 / xdr_put_be32.
  uint8_t* (*x_inline)(XDR* xdrs, uint32_t n);
  // Free what the stream owns (never the caller's buffer).
  void (*x_destroy)(XDR* xdrs);
};

// The stream handle. Fields in this order.
struct XDR {
  xdr_op x_op = XDR_ENCODE;        // direction of the next codec call
  const xdr_ops* x_ops = nullptr;  // the stream's operations; null: unusable stream
  char* x_public = nullptr;        // free for the owner; unused by this runtime's streams
  char* x_private = nullptr;       // memory stream: current position; record stream: its record
  char* x_base = nullptr;          // memory stream: buffer start
  uint32_t x_handy = 0;            // memory stream: bytes left after the position
};

// An element routine for the array, vector, reference, pointer and union
// codecs, and the argument / result routine of the RPC layer. Called with
// kXdrNoBound as `bound`. Build one from a typed codec with xdr_proc_of.
using xdrproc_t = bool_t (*)(XDR* xdrs, void* object, uint32_t bound);

// ---- Stream operations ----------------------------------------------------

inline uint32_t xdr_getpos(XDR* xdrs) {
  return xdrs->x_ops->x_getpostn(xdrs);
}
[[nodiscard]] inline bool_t xdr_setpos(XDR* xdrs, uint32_t position) {
  return xdrs->x_ops->x_setpostn(xdrs, position);
}
inline uint8_t* xdr_inline(XDR* xdrs, uint32_t n) {
  return xdrs->x_ops->x_inline(xdrs, n);
}
inline void xdr_destroy(XDR* xdrs) {
  if (xdrs->x_ops != nullptr && xdrs->x_ops->x_destroy != nullptr) xdrs->x_ops->x_destroy(xdrs);
}

// Big-endian units inside inline buffers.
inline uint32_t xdr_get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void xdr_put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Bytes of n rounded up to whole units (n itself when the result would wrap).
inline constexpr uint32_t xdr_rndup(uint32_t n) {
  return (n % kXdrUnit) == 0 || n > 0xFFFFFFFCu ? n : n + (kXdrUnit - n % kXdrUnit);
}

// ---- Primitive codecs -----------------------------------------------------

[[nodiscard]] bool_t xdr_void(XDR* xdrs, void* unused);
[[nodiscard]] bool_t xdr_int(XDR* xdrs, int32_t* value);
[[nodiscard]] bool_t xdr_u_int(XDR* xdrs, uint32_t* value);
[[nodiscard]] bool_t xdr_long(XDR* xdrs, int32_t* value);     // same wire form as xdr_int
[[nodiscard]] bool_t xdr_u_long(XDR* xdrs, uint32_t* value);  // the RPC header fields
[[nodiscard]] bool_t xdr_short(XDR* xdrs, int16_t* value);    // sign-extended; decode keeps 16 bits
[[nodiscard]] bool_t xdr_u_short(XDR* xdrs,
                                 uint16_t* value);           // zero-extended; decode keeps 16 bits
[[nodiscard]] bool_t xdr_char(XDR* xdrs, int8_t* value);     // sign-extended; decode keeps 8 bits
[[nodiscard]] bool_t xdr_u_char(XDR* xdrs, uint8_t* value);  // decode keeps 8 bits
[[nodiscard]] bool_t xdr_bool(
    XDR* xdrs, int32_t* value);  // wire 1 for any non-zero; decode 1 for any non-zero
[[nodiscard]] bool_t xdr_enum(XDR* xdrs, int32_t* value);
[[nodiscard]] bool_t xdr_float(XDR* xdrs, float* value);    // the IEEE bit pattern in one unit
[[nodiscard]] bool_t xdr_double(XDR* xdrs, double* value);  // two units, high-order word first

// n bytes then zero padding to a unit; decoding reads and ignores padding.
[[nodiscard]] bool_t xdr_opaque(XDR* xdrs, void* bytes, uint32_t n);

// Decodes `length` opaque bytes and their padding into a new zero-filled
// buffer with `extra` spare bytes behind them. Large buffers are allocated as
// their bytes arrive, not at the declared length. *out is the buffer so far,
// also on failure (the caller frees it); null when nothing was allocated.
[[nodiscard]] bool_t xdr_opaque_alloc(XDR* xdrs, char** out, size_t length, size_t extra);

// Counted bytes: length unit, then the bytes as opaque. Decoding with a null
// *bytes allocates *length bytes; a length above max fails.
[[nodiscard]] bool_t xdr_bytes(XDR* xdrs, char** bytes, uint32_t* length, uint32_t max);

// A NUL-terminated text: length unit (strlen when encoding) and the
// characters padded, without the NUL. Decoding with a null *text allocates
// length + 1 bytes (sizes in size_t, bounded by max). A length above max, or
// a NUL among the characters, fails the decode.
[[nodiscard]] bool_t xdr_string(XDR* xdrs, char** text, uint32_t max);
[[nodiscard]] bool_t xdr_wrapstring(XDR* xdrs, char** text);  // xdr_string without a bound

// Counted array: count unit, then each element through elproc. Fails when
// count > max or count * elsize overflows 32 bits. Decoding count 0 with a
// null *array leaves it null.
[[nodiscard]] bool_t xdr_array(XDR* xdrs, void** array, uint32_t* count, uint32_t max,
                               uint32_t elsize, xdrproc_t elproc);
// Fixed array: count elements, no count on the wire.
[[nodiscard]] bool_t xdr_vector(XDR* xdrs, void* array, uint32_t count, uint32_t elsize,
                                xdrproc_t elproc);
// A structure behind a pointer, always present (allocated when decoding).
[[nodiscard]] bool_t xdr_reference(XDR* xdrs, void** object, uint32_t size, xdrproc_t proc);
// An optional structure: a boolean unit, then the structure when present.
[[nodiscard]] bool_t xdr_pointer(XDR* xdrs, void** object, uint32_t size, xdrproc_t proc);

// Discriminated union. The choices table ends with an entry whose proc is null.
struct xdr_discrim {
  int32_t value;
  xdrproc_t proc;
};
[[nodiscard]] bool_t xdr_union(XDR* xdrs, int32_t* discriminant, void* body,
                               const xdr_discrim* choices, xdrproc_t dfault);

// Runs proc on object in XDR_FREE mode through a stream that moves nothing.
void xdr_free(xdrproc_t proc, void* object);

// ---- Typed conveniences ---------------------------------------------------

// xdr_proc_of<xdr_int> is an xdrproc_t that runs xdr_int on an int32_t*.
// Any codec of the form bool_t f(XDR*, T*) works.
template <typename F>
struct xdr_codec_traits;
template <typename T>
struct xdr_codec_traits<bool_t (*)(XDR*, T*)> {
  using object_type = T;
};
template <auto Codec>
[[nodiscard]] bool_t xdr_proc_of(XDR* xdrs, void* object,
                                 uint32_t /*bound: element codecs take none*/) {
  using T = typename xdr_codec_traits<decltype(Codec)>::object_type;
  return Codec(xdrs, static_cast<T*>(object));
}

// Typed forms of the pointer-carrying codecs: the element size comes from T.
template <typename T>
[[nodiscard]] bool_t xdr_array(XDR* xdrs, T** array, uint32_t* count, uint32_t max,
                               xdrproc_t elproc) {
  void* p = *array;
  bool_t ok = xdr_array(xdrs, &p, count, max, static_cast<uint32_t>(sizeof(T)), elproc);
  *array = static_cast<T*>(p);
  return ok;
}
template <typename T>
[[nodiscard]] bool_t xdr_reference(XDR* xdrs, T** object, xdrproc_t proc) {
  void* p = *object;
  bool_t ok = xdr_reference(xdrs, &p, static_cast<uint32_t>(sizeof(T)), proc);
  *object = static_cast<T*>(p);
  return ok;
}
template <typename T>
[[nodiscard]] bool_t xdr_pointer(XDR* xdrs, T** object, xdrproc_t proc) {
  void* p = *object;
  bool_t ok = xdr_pointer(xdrs, &p, static_cast<uint32_t>(sizeof(T)), proc);
  *object = static_cast<T*>(p);
  return ok;
}
// Counted bytes held as unsigned bytes.
[[nodiscard]] inline bool_t xdr_bytes(XDR* xdrs, uint8_t** bytes, uint32_t* length, uint32_t max) {
  char* p = reinterpret_cast<char*>(*bytes);
  bool_t ok = xdr_bytes(xdrs, &p, length, max);
  *bytes = reinterpret_cast<uint8_t*>(p);
  return ok;
}

// ---- AUTH_UNIX credentials ------------------------------------------------

inline constexpr uint32_t kAuthUnixMaxMachName = 255;
inline constexpr uint32_t kAuthUnixMaxGroups = 16;

struct authunix_parms {
  uint32_t aup_time = 0;         // stamp
  char* aup_machname = nullptr;  // at most 255 bytes and a NUL
  uint32_t aup_uid = 0;
  uint32_t aup_gid = 0;
  uint32_t aup_len = 0;          // group count, at most 16
  uint32_t* aup_gids = nullptr;  // aup_len group ids
};
[[nodiscard]] bool_t xdr_authunix_parms(XDR* xdrs, authunix_parms* parms);

// ---- Memory stream --------------------------------------------------------

// A stream over the caller's buffer of size bytes (the caller keeps it).
void xdrmem_create(XDR* xdrs, void* buffer, uint32_t size, xdr_op op);

[[nodiscard]] bool_t xdrmem_getlong(XDR* xdrs, uint32_t* out_value);
[[nodiscard]] bool_t xdrmem_putlong(XDR* xdrs, const uint32_t* value);
[[nodiscard]] bool_t xdrmem_getbytes(XDR* xdrs, char* out_bytes, uint32_t n);
[[nodiscard]] bool_t xdrmem_putbytes(XDR* xdrs, const char* bytes, uint32_t n);
uint32_t xdrmem_getpos(XDR* xdrs);
[[nodiscard]] bool_t xdrmem_setpos(XDR* xdrs, uint32_t position);
uint8_t* xdrmem_inline(XDR* xdrs, uint32_t n);
void xdrmem_destroy(XDR* xdrs);

}  // namespace vnh

// The memory stream: XDR over a caller's buffer (datagrams, credential
// bodies, tests). The count of bytes left (x_handy) is unsigned and is
// checked before it is reduced, so it never wraps.
#include <cstring>

#include "rpc/xdr.h"

namespace vnh {
namespace {

constexpr xdr_ops kMemOps = {
    .x_getlong = xdrmem_getlong,
    .x_putlong = xdrmem_putlong,
    .x_getbytes = xdrmem_getbytes,
    .x_putbytes = xdrmem_putbytes,
    .x_getpostn = xdrmem_getpos,
    .x_setpostn = xdrmem_setpos,
    .x_inline = xdrmem_inline,
    .x_destroy = xdrmem_destroy,
};

// Takes n bytes at the position, or null when fewer remain.
char* take(XDR* xdrs, uint32_t n) {
  if (xdrs->x_handy < n) return nullptr;
  char* at = xdrs->x_private;
  xdrs->x_private += n;
  xdrs->x_handy -= n;
  return at;
}

}  // namespace

void xdrmem_create(XDR* xdrs, void* buffer, uint32_t size, xdr_op op) {
  xdrs->x_op = op;
  xdrs->x_ops = &kMemOps;
  xdrs->x_public = nullptr;
  xdrs->x_private = xdrs->x_base = static_cast<char*>(buffer);
  xdrs->x_handy = size;
}

bool_t xdrmem_getlong(XDR* xdrs, uint32_t* out_value) {
  const char* at = take(xdrs, kXdrUnit);
  if (at == nullptr) return kFalse;
  *out_value = xdr_get_be32(reinterpret_cast<const uint8_t*>(at));
  return kTrue;
}

bool_t xdrmem_putlong(XDR* xdrs, const uint32_t* value) {
  char* at = take(xdrs, kXdrUnit);
  if (at == nullptr) return kFalse;
  xdr_put_be32(reinterpret_cast<uint8_t*>(at), *value);
  return kTrue;
}

bool_t xdrmem_getbytes(XDR* xdrs, char* out_bytes, uint32_t n) {
  const char* at = take(xdrs, n);
  if (at == nullptr) return kFalse;
  if (n != 0) std::memcpy(out_bytes, at, n);
  return kTrue;
}

bool_t xdrmem_putbytes(XDR* xdrs, const char* bytes, uint32_t n) {
  char* at = take(xdrs, n);
  if (at == nullptr) return kFalse;
  if (n != 0) std::memcpy(at, bytes, n);
  return kTrue;
}

uint32_t xdrmem_getpos(XDR* xdrs) {
  return static_cast<uint32_t>(xdrs->x_private - xdrs->x_base);
}

bool_t xdrmem_setpos(XDR* xdrs, uint32_t position) {
  // Offsets, not pointers: a position past the end must not form a pointer.
  uint64_t end = uint64_t{xdrmem_getpos(xdrs)} + xdrs->x_handy;
  if (position > end) return kFalse;
  xdrs->x_private = xdrs->x_base + position;
  xdrs->x_handy = static_cast<uint32_t>(end - position);
  return kTrue;
}

uint8_t* xdrmem_inline(XDR* xdrs, uint32_t n) {
  return reinterpret_cast<uint8_t*>(take(xdrs, n));
}

void xdrmem_destroy(XDR*) {}

}  // namespace vnh

// The primitive XDR codecs. Groups in order: integers and floating point,
// opaque data and counted bytes, strings, arrays and vectors, references and
// pointers, unions, xdr_free, AUTH_UNIX credentials.
//
// Decoding allocates with malloc-family calls that may fail (sizes come from
// the wire). Large counted objects are not allocated at their declared size
// up front: buffers grow as their bytes actually arrive, so a peer that
// declares 4 GiB and sends 12 bytes costs us no more than a few kilobytes.
#include "rpc/xdr.h"

#include <cstdlib>
#include <cstring>

namespace vnh {
namespace {

// Objects up to this size are allocated whole; larger ones grow as decoded.
constexpr size_t kWholeAllocLimit = 64 * 1024;

bool_t put_unit(XDR* xdrs, uint32_t value) {
  return xdrs->x_ops->x_putlong(xdrs, &value);
}
bool_t get_unit(XDR* xdrs, uint32_t* value) {
  return xdrs->x_ops->x_getlong(xdrs, value);
}

// Every integer type travels as one unit: the value widened to 32 bits by its
// own signedness (sign- or zero-extension), and decoded keeping the low bits.
template <typename T>
bool_t xdr_integer(XDR* xdrs, T* value) {
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return put_unit(xdrs, static_cast<uint32_t>(static_cast<int64_t>(*value)));
    case XDR_DECODE: {
      uint32_t unit = 0;
      if (!get_unit(xdrs, &unit)) return kFalse;
      *value = static_cast<T>(unit);
      return kTrue;
    }
    case XDR_FREE:
      return kTrue;
  }
  return kFalse;
}

uint32_t padding_of(uint32_t n) {
  return (kXdrUnit - n % kXdrUnit) % kXdrUnit;
}

}  // namespace

bool_t xdr_opaque_alloc(XDR* xdrs, char** out, size_t length, size_t extra) {
  size_t capacity = length + extra <= kWholeAllocLimit ? length + extra : kWholeAllocLimit;
  char* buf = static_cast<char*>(std::calloc(capacity, 1));
  *out = buf;
  if (buf == nullptr) return kFalse;
  size_t done = 0;
  while (done < length) {
    if (done == capacity) {
      size_t grown = capacity * 2 < length + extra ? capacity * 2 : length + extra;
      char* bigger = static_cast<char*>(std::realloc(buf, grown));
      if (bigger == nullptr) return kFalse;
      std::memset(bigger + capacity, 0, grown - capacity);
      buf = bigger;
      *out = buf;
      capacity = grown;
    }
    size_t chunk = (capacity < length ? capacity : length) - done;
    if (!xdrs->x_ops->x_getbytes(xdrs, buf + done, static_cast<uint32_t>(chunk))) return kFalse;
    done += chunk;
  }
  if (capacity < length + extra) {  // room for the terminator of a string
    char* bigger = static_cast<char*>(std::realloc(buf, length + extra));
    if (bigger == nullptr) return kFalse;
    std::memset(bigger + capacity, 0, length + extra - capacity);
    *out = bigger;
  }
  char pad[kXdrUnit];
  uint32_t n_pad = padding_of(static_cast<uint32_t>(length));
  return n_pad == 0 || xdrs->x_ops->x_getbytes(xdrs, pad, n_pad);
}

namespace {

// The stream behind xdr_free: every movement fails, so a routine that tries
// to move bytes in free mode reports it instead of reading garbage.
bool_t null_getlong(XDR*, uint32_t*) {
  return kFalse;
}
bool_t null_putlong(XDR*, const uint32_t*) {
  return kFalse;
}
bool_t null_getbytes(XDR*, char*, uint32_t) {
  return kFalse;
}
bool_t null_putbytes(XDR*, const char*, uint32_t) {
  return kFalse;
}
uint32_t null_getpos(XDR*) {
  return 0;
}
bool_t null_setpos(XDR*, uint32_t) {
  return kFalse;
}
uint8_t* null_inline(XDR*, uint32_t) {
  return nullptr;
}
void null_destroy(XDR*) {}

constexpr xdr_ops kNullOps = {
    .x_getlong = null_getlong,
    .x_putlong = null_putlong,
    .x_getbytes = null_getbytes,
    .x_putbytes = null_putbytes,
    .x_getpostn = null_getpos,
    .x_setpostn = null_setpos,
    .x_inline = null_inline,
    .x_destroy = null_destroy,
};

}  // namespace

// ---- Integers and floating point ---------------------------------------------

bool_t xdr_void(XDR*, void*) {
  return kTrue;
}
bool_t xdr_int(XDR* xdrs, int32_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_u_int(XDR* xdrs, uint32_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_long(XDR* xdrs, int32_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_u_long(XDR* xdrs, uint32_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_short(XDR* xdrs, int16_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_u_short(XDR* xdrs, uint16_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_char(XDR* xdrs, int8_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_u_char(XDR* xdrs, uint8_t* value) {
  return xdr_integer(xdrs, value);
}
bool_t xdr_enum(XDR* xdrs, int32_t* value) {
  return xdr_integer(xdrs, value);
}

bool_t xdr_bool(XDR* xdrs, int32_t* value) {
  int32_t unit = 0;
  if (xdrs->x_op == XDR_ENCODE) unit = *value != 0 ? 1 : 0;
  if (!xdr_integer(xdrs, &unit)) return kFalse;
  if (xdrs->x_op == XDR_DECODE) *value = unit != 0 ? 1 : 0;
  return kTrue;
}

bool_t xdr_float(XDR* xdrs, float* value) {
  static_assert(sizeof(float) == sizeof(uint32_t));
  uint32_t bits = 0;
  if (xdrs->x_op == XDR_ENCODE) std::memcpy(&bits, value, sizeof bits);
  if (!xdr_integer(xdrs, &bits)) return kFalse;
  if (xdrs->x_op == XDR_DECODE) std::memcpy(value, &bits, sizeof bits);
  return kTrue;
}

bool_t xdr_double(XDR* xdrs, double* value) {
  static_assert(sizeof(double) == sizeof(uint64_t));
  uint64_t bits = 0;
  if (xdrs->x_op == XDR_ENCODE) std::memcpy(&bits, value, sizeof bits);
  uint32_t high = static_cast<uint32_t>(bits >> 32);
  uint32_t low = static_cast<uint32_t>(bits);
  if (!xdr_integer(xdrs, &high) || !xdr_integer(xdrs, &low)) return kFalse;
  if (xdrs->x_op == XDR_DECODE) {
    bits = (uint64_t{high} << 32) | low;
    std::memcpy(value, &bits, sizeof bits);
  }
  return kTrue;
}

// ---- Opaque data and counted bytes -------------------------------------------

bool_t xdr_opaque(XDR* xdrs, void* bytes, uint32_t n) {
  static constexpr char kZeros[kXdrUnit] = {};
  if (n == 0) return kTrue;
  uint32_t n_pad = padding_of(n);
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      return xdrs->x_ops->x_putbytes(xdrs, static_cast<const char*>(bytes), n) &&
             (n_pad == 0 || xdrs->x_ops->x_putbytes(xdrs, kZeros, n_pad));
    case XDR_DECODE: {
      char pad[kXdrUnit];  // read and ignored: peers may send any padding
      return xdrs->x_ops->x_getbytes(xdrs, static_cast<char*>(bytes), n) &&
             (n_pad == 0 || xdrs->x_ops->x_getbytes(xdrs, pad, n_pad));
    }
    case XDR_FREE:
      return kTrue;
  }
  return kFalse;
}

bool_t xdr_bytes(XDR* xdrs, char** bytes, uint32_t* length, uint32_t max) {
  if (xdrs->x_op > XDR_FREE) return kFalse;
  if (!xdr_u_int(xdrs, length)) return kFalse;
  if (xdrs->x_op == XDR_FREE) {
    std::free(*bytes);
    *bytes = nullptr;
    return kTrue;
  }
  if (*length > max) return kFalse;
  if (*length == 0) return kTrue;
  if (xdrs->x_op == XDR_DECODE && *bytes == nullptr) {
    return xdr_opaque_alloc(xdrs, bytes, *length, 0);
  }
  return xdr_opaque(xdrs, *bytes, *length);
}

// ---- Strings -------------------------------------------------------------------

bool_t xdr_string(XDR* xdrs, char** text, uint32_t max) {
  uint32_t length = 0;
  switch (xdrs->x_op) {
    case XDR_FREE:
      if (*text == nullptr) return kTrue;
      [[fallthrough]];
    case XDR_ENCODE: {
      size_t n = std::strlen(*text);
      if (n > max) return kFalse;
      length = static_cast<uint32_t>(n);
      break;
    }
    case XDR_DECODE:
      break;
    default:
      return kFalse;
  }
  if (!xdr_u_int(xdrs, &length)) return kFalse;
  if (length > max) return kFalse;
  switch (xdrs->x_op) {
    case XDR_DECODE: {
      bool_t ok;
      if (*text == nullptr) {
        // size_t arithmetic: a length of 0xFFFFFFFF must not wrap to 0.
        ok = xdr_opaque_alloc(xdrs, text, size_t{length}, 1);
      } else {
        (*text)[length] = '\0';  // a caller's own buffer holds max + 1 bytes
        ok = xdr_opaque(xdrs, *text, length);
      }
      // A NUL inside would make the C string another, shorter text than the
      // one sent ("demo\0../x" read as "demo"): such a string is refused.
      return ok && std::memchr(*text, '\0', length) == nullptr;
    }
    case XDR_ENCODE:
      return xdr_opaque(xdrs, *text, length);
    default:
      std::free(*text);
      *text = nullptr;
      return kTrue;
  }
}

bool_t xdr_wrapstring(XDR* xdrs, char** text) {
  return xdr_string(xdrs, text, kXdrNoBound);
}

// ---- Arrays and vectors ----------------------------------------------------------

namespace {

// Decodes `count` elements into an array allocated zero-filled and grown as
// elements decode. On failure *count shrinks to the elements allocated
// (decoded or still zero), so the free pass never walks past the buffer.
bool_t decode_array_growing(XDR* xdrs, void** array, uint32_t* count, uint32_t elsize,
                            xdrproc_t elproc) {
  const size_t total = size_t{*count};
  size_t capacity = total * elsize <= kWholeAllocLimit ? total : kWholeAllocLimit / elsize + 1;
  char* buf = static_cast<char*>(std::calloc(capacity, elsize));
  *array = buf;
  if (buf == nullptr) {
    *count = 0;
    return kFalse;
  }
  for (size_t i = 0; i < total; ++i) {
    if (i == capacity) {
      size_t grown = capacity * 2 < total ? capacity * 2 : total;
      char* bigger = static_cast<char*>(std::realloc(buf, grown * elsize));
      if (bigger == nullptr) {
        *count = static_cast<uint32_t>(capacity);
        return kFalse;
      }
      std::memset(bigger + capacity * elsize, 0, (grown - capacity) * elsize);
      buf = bigger;
      *array = buf;
      capacity = grown;
    }
    if (!elproc(xdrs, buf + i * elsize, kXdrNoBound)) {
      *count = static_cast<uint32_t>(capacity < total ? capacity : total);
      return kFalse;
    }
  }
  return kTrue;
}

}  // namespace

bool_t xdr_array(XDR* xdrs, void** array, uint32_t* count, uint32_t max, uint32_t elsize,
                 xdrproc_t elproc) {
  if (xdrs->x_op > XDR_FREE) return kFalse;
  if (!xdr_u_int(xdrs, count)) return kFalse;
  if (xdrs->x_op != XDR_FREE && (*count > max || elsize == 0 || *count > kXdrNoBound / elsize)) {
    return kFalse;
  }
  if (*array == nullptr) {
    if (xdrs->x_op == XDR_FREE || *count == 0) return kTrue;
    if (xdrs->x_op == XDR_DECODE) return decode_array_growing(xdrs, array, count, elsize, elproc);
    return kFalse;  // encoding a non-empty array without elements
  }
  bool_t ok = kTrue;
  char* elements = static_cast<char*>(*array);
  for (uint32_t i = 0; i < *count && ok; ++i) {
    ok = elproc(xdrs, elements + size_t{i} * elsize, kXdrNoBound);
  }
  if (xdrs->x_op == XDR_FREE) {
    std::free(*array);
    *array = nullptr;
  }
  return ok;
}

bool_t xdr_vector(XDR* xdrs, void* array, uint32_t count, uint32_t elsize, xdrproc_t elproc) {
  char* elements = static_cast<char*>(array);
  for (uint32_t i = 0; i < count; ++i) {
    if (!elproc(xdrs, elements + size_t{i} * elsize, kXdrNoBound)) return kFalse;
  }
  return kTrue;
}

// ---- References and optional pointers --------------------------------------------

bool_t xdr_reference(XDR* xdrs, void** object, uint32_t size, xdrproc_t proc) {
  if (*object == nullptr) {
    switch (xdrs->x_op) {
      case XDR_FREE:
        return kTrue;
      case XDR_DECODE:
        *object = std::calloc(1, size == 0 ? 1 : size);
        if (*object == nullptr) return kFalse;
        break;
      default:
        break;
    }
  }
  bool_t ok = proc(xdrs, *object, kXdrNoBound);
  if (xdrs->x_op == XDR_FREE) {
    std::free(*object);
    *object = nullptr;
  }
  return ok;
}

bool_t xdr_pointer(XDR* xdrs, void** object, uint32_t size, xdrproc_t proc) {
  int32_t present = *object != nullptr ? 1 : 0;
  if (!xdr_bool(xdrs, &present)) return kFalse;
  if (present == 0) {
    *object = nullptr;
    return kTrue;
  }
  return xdr_reference(xdrs, object, size, proc);
}

// ---- Unions ----------------------------------------------------------------------

bool_t xdr_union(XDR* xdrs, int32_t* discriminant, void* body, const xdr_discrim* choices,
                 xdrproc_t dfault) {
  if (!xdr_enum(xdrs, discriminant)) return kFalse;
  for (const xdr_discrim* c = choices; c->proc != nullptr; ++c) {
    if (c->value == *discriminant) return c->proc(xdrs, body, kXdrNoBound);
  }
  return dfault != nullptr ? dfault(xdrs, body, kXdrNoBound) : kFalse;
}

// ---- Freeing ---------------------------------------------------------------------

void xdr_free(xdrproc_t proc, void* object) {
  XDR xdrs;
  xdrs.x_op = XDR_FREE;
  xdrs.x_ops = &kNullOps;
  (void)proc(&xdrs, object,
             kXdrNoBound);  // free mode moves nothing; a false result changes nothing
}

// ---- AUTH_UNIX credentials --------------------------------------------------------

bool_t xdr_authunix_parms(XDR* xdrs, authunix_parms* parms) {
  return xdr_u_int(xdrs, &parms->aup_time) &&
         xdr_string(xdrs, &parms->aup_machname, kAuthUnixMaxMachName) &&
         xdr_u_int(xdrs, &parms->aup_uid) && xdr_u_int(xdrs, &parms->aup_gid) &&
         xdr_array(xdrs, &parms->aup_gids, &parms->aup_len, kAuthUnixMaxGroups,
                   xdr_proc_of<xdr_u_int>);
}

}  // namespace vnh

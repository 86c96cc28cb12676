// Memory-stream helpers for codec tests and fuzz targets (library
// `xdr-fixture`): encode to bytes, decode from bytes, build expected bytes
// from units.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "rpc/xdr.h"

namespace vnh::testing {

using Bytes = std::vector<uint8_t>;

// Big-endian units, as XDR writes them.
inline Bytes Units(std::initializer_list<uint32_t> units) {
  Bytes out;
  for (uint32_t u : units) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(u >> shift));
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the codec in encode mode; an empty result with *ok false on failure.
template <typename Codec>
Bytes Encode(Codec codec, bool* ok = nullptr, size_t room = 1 << 20) {
  Bytes buffer(room);
  XDR xdrs;
  xdrmem_create(&xdrs, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_ENCODE);
  bool good = codec(&xdrs) != 0;
  if (ok != nullptr) *ok = good;
  buffer.resize(good ? xdr_getpos(&xdrs) : 0);
  return buffer;
}

// Runs the codec in decode mode; true when it succeeds and uses every byte.
template <typename Codec>
bool Decode(Codec codec, Bytes bytes) {
  XDR xdrs;
  xdrmem_create(&xdrs, bytes.data(), static_cast<uint32_t>(bytes.size()), XDR_DECODE);
  return codec(&xdrs) != 0 && xdr_getpos(&xdrs) == bytes.size();
}

// Runs the codec in free mode.
template <typename Codec>
void Free(Codec codec) {
  XDR xdrs;
  xdrmem_create(&xdrs, nullptr, 0, XDR_FREE);
  codec(&xdrs);
}

}  // namespace vnh::testing

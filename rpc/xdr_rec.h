// The record-marking stream: RPC messages on a TCP connection as records of
// one or more fragments, with this system's optional fragment scrambling.
//
// Fragment on the wire:
//
//   offset  width  contents
//   0       4      mark, big-endian: bit 31 last fragment of the record;
//                  bit 30 scrambled; bits 29-0 bytes that follow the mark
//                  (plain fragment: bits 30-0, bit 30 being 0)
//   4       4      scrambled only: the seed, big-endian, in clear (counted
//                  in the length)
//   4 / 8   rest   payload; scrambled: each byte XORed with the key stream
//
// Key stream of a scrambled fragment: k0 = seed; payload byte i is XORed with
// the low 8 bits of ki; k(i+1) = ((ki * 31817 + 86243) mod 2^32) mod 173209.
//
// Readers accept plain and scrambled fragments alike, fragment by fragment;
// the process-wide switch `xdrrec_scramble` decides only what is written.
// The stream reads and writes through two callbacks of its owner (the TCP
// connection). One stream belongs to one connection and its one thread.
#pragma once

#include <cstdint>

#include "rpc/xdr.h"

namespace vnh {

// Process-wide: 1 scrambles every fragment written. Set once at start-up,
// before any stream exists; only read afterwards.
extern uint32_t xdrrec_scramble;

// Callbacks of the owner. `read` returns the count read (at least 1) or -1;
// `write` the count written or -1. A failing callback has already marked its
// connection dead. `more` is set when the bytes end inside a record whose
// next fragment follows in a later write: the transport may hold them back
// and send both together (a reply of many fragments then costs the network
// few packets); unset, the bytes must go out now. The stream itself holds
// the whole fragments of a record back up to 64 KiB (while the record is
// written; freed at its end), so a long record costs a write per 64 KiB,
// its fragments on the wire as the area size cuts them.
using xdrrec_read_fn = int (*)(void* handle, char* buffer, int32_t length);
using xdrrec_write_fn = int (*)(void* handle, const char* buffer, int32_t length, bool more);

// Makes the stream. Sizes of 99 or less become 4000, others are rounded up
// to a multiple of 4 (at most 1 GiB: sizes come from settings). When memory runs out the stream
// gets no operations (xdrs->x_ops stays null) and must not be used. Released by xdr_destroy.
void xdrrec_create(XDR* xdrs, uint32_t sendsize, uint32_t recvsize, void* handle,
                   xdrrec_read_fn readit, xdrrec_write_fn writeit);

// Discards the rest of the current input record; the next read starts a
// new one. kFalse on a failed read or a framing error.
[[nodiscard]] bool_t xdrrec_skiprecord(XDR* xdrs);
// Discards the rest of the current input record; kTrue when no further
// input byte is already buffered (also after a failed read).
[[nodiscard]] bool_t xdrrec_eof(XDR* xdrs);
// Ends the output record; with sendnow it is written at once.
[[nodiscard]] bool_t xdrrec_endofrecord(XDR* xdrs, bool_t sendnow);

// kTrue when input of the connection has arrived but not been consumed:
// buffered bytes, or the rest of a record whose fragments are still
// coming. The TLS switch refuses to start over such input.
[[nodiscard]] bool_t xdrrec_input_pending(XDR* xdrs);
// kTrue once the input framing is broken (a scrambled mark too short to hold
// its seed). Every later read fails; the owner must end the connection.
[[nodiscard]] bool_t xdrrec_framing_failed(XDR* xdrs);

// The area sizes that xdrrec_create makes of a requested size.
uint32_t xdrrec_area_size(uint32_t requested);

// The key stream step, and the mask that a fragment's seed (the time in
// seconds when the fragment was started) is XORed with.
inline constexpr uint32_t xdrrec_next_key(uint32_t key) {
  return (key * 31817u + 86243u) % 173209u;
}
inline constexpr uint32_t kXdrrecSeedMask = 0x5C3A91E7u;

}  // namespace vnh

// The record-marking stream (see rpc/xdr_rec.h for the wire format).
// Groups in order: the private record and its sizes, its invariants, scrambling, output
// (fragments and records), input (marks, fills, reads), skipping, the
// operation table, creation and destruction.
//
// Invariants of RECSTREAM (checked by check_recstream at the entry of every
// operation, and 4 at the end of every input operation, in the builds that
// check invariants):
//  1. out_base <= frag_header < out_finger <= out_boundry; the bytes from
//     frag_header + 4 (+ 4 for the seed when scrambling) to out_finger are
//     the payload of the fragment being filled.
//  2. in_base <= in_finger <= in_boundry <= in_base + in_size; the bytes from
//     in_finger to in_boundry were read but not consumed.
//  3. fbtbc >= 0 is the count of payload bytes of the current input fragment
//     not yet consumed; it never exceeds what its mark declared.
//  4. Once framing_failed is set every input operation fails.
#include "rpc/xdr_rec.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "runtime/invariant.h"

namespace vnh {

uint32_t xdrrec_scramble = 0;

namespace {

constexpr uint32_t kLastFragment = 0x80000000u;
constexpr uint32_t kScrambledFragment = 0x40000000u;
constexpr uint32_t kScrambledLengthMask = 0x3FFFFFFFu;
constexpr uint32_t kPlainLengthMask = 0x7FFFFFFFu;
constexpr uint32_t kMarkBytes = 4;
constexpr uint32_t kSeedBytes = 4;
constexpr uint32_t kDefaultArea = 4000;
constexpr uint32_t kSmallestArea = 100;
// Areas are sized from settings, never from the wire; the cap keeps the
// callbacks' 32-bit lengths and the allocation sane.
constexpr uint32_t kLargestArea = 1u << 30;
// Whole fragments of a record are held back and written together up to
// this many bytes: a reply of many fragments costs one write per 64 KiB,
// not one per fragment. Only streams whose areas are this small or smaller
// than half of it hold (larger areas write enough at a time).
constexpr uint32_t kHeldBytes = 64 * 1024;

struct RECSTREAM {
  // fixed after creation
  void* tcp_handle = nullptr;  // the owner, handed to both callbacks
  char* the_buffer = nullptr;  // one block: output area, then input area
  xdrrec_write_fn writeit = nullptr;
  // output side
  char* out_base = nullptr;     // start of the output area
  char* out_finger = nullptr;   // next byte to write
  char* out_boundry = nullptr;  // end of the output area
  char* frag_header = nullptr;  // where the current fragment's mark goes
  uint32_t frag_sent = 0;       // a non-last fragment of this record went out
  char* held = nullptr;         // closed fragments of this record not yet written
  uint32_t held_bytes = 0;      //   (kHeldBytes allocated while a record is written)
  // input side
  xdrrec_read_fn readit = nullptr;
  uint32_t in_size = 0;        // size of the input area
  char* in_base = nullptr;     // start of the input area
  char* in_finger = nullptr;   // next unread byte
  char* in_boundry = nullptr;  // end of the bytes read
  int32_t fbtbc = 0;           // payload bytes of this fragment not yet consumed
  uint32_t frag_length = 0;    // payload bytes its mark declared (less the seed)
  uint32_t last_frag = 1;      // the current input fragment ends its record
  uint32_t sendsize = 0;       // area sizes after rounding
  uint32_t recvsize = 0;
  uint32_t out_key = 0;         // key state of the output fragment being filled
  uint32_t in_key = 0;          // key state of the current input fragment
  uint32_t in_scrambled = 0;    // the current input fragment is scrambled
  uint32_t out_scrambled = 0;   // copy of xdrrec_scramble taken at creation
  uint32_t framing_failed = 0;  // invariant 4
};

RECSTREAM* rec_of(XDR* xdrs) {
  return reinterpret_cast<RECSTREAM*>(xdrs->x_private);
}

// ---- Invariants ----------------------------------------------------------------

bool OutputAreaOrdered(const RECSTREAM* r) {
  return r->out_base <= r->frag_header && r->frag_header < r->out_finger &&
         r->out_finger <= r->out_boundry;
}

bool InputAreaOrdered(const RECSTREAM* r) {
  return r->in_base <= r->in_finger && r->in_finger <= r->in_boundry &&
         r->in_boundry <= r->in_base + r->in_size;
}

bool FragmentWithinItsMark(const RECSTREAM* r) {
  return r->fbtbc >= 0 && static_cast<uint32_t>(r->fbtbc) <= r->frag_length;
}

void check_recstream(const RECSTREAM* r) {
  if constexpr (kCheckInvariants) {
    check_invariant(OutputAreaOrdered(r),
                    "RECSTREAM 1: out_base <= frag_header < out_finger <= out_boundry");
    check_invariant(InputAreaOrdered(r),
                    "RECSTREAM 2: in_base <= in_finger <= in_boundry <= in_base + in_size");
    check_invariant(FragmentWithinItsMark(r),
                    "RECSTREAM 3: 0 <= fbtbc <= what the fragment's mark declared");
  }
}

// The result of an input operation that began with `framing_failed` as it
// was then.
bool_t InputResult(bool framing_failed_at_entry, bool_t ok) {
  if constexpr (kCheckInvariants) {
    check_invariant(!framing_failed_at_entry || !ok,
                    "RECSTREAM 4: once framing_failed is set every input operation fails");
  }
  return ok;
}

// ---- Scrambling ----------------------------------------------------------------

// XORs n bytes with the key stream from *key and leaves *key after them.
void apply_key_stream(char* bytes, size_t n, uint32_t* key) {
  uint32_t k = *key;
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ static_cast<uint8_t>(k));
    k = xdrrec_next_key(k);
  }
  *key = k;
}

uint32_t fresh_seed() {
  return static_cast<uint32_t>(std::time(nullptr)) ^ kXdrrecSeedMask;
}

// ---- Output ---------------------------------------------------------------------

// Starts a fragment at `at`: its mark slot, and a fresh seed when scrambling.
void begin_fragment(RECSTREAM* r, char* at) {
  r->frag_header = at;
  r->out_finger = at + kMarkBytes;
  if (r->out_scrambled) {
    r->out_key = fresh_seed();
    xdr_put_be32(reinterpret_cast<uint8_t*>(r->out_finger), r->out_key);
    r->out_finger += kSeedBytes;
  }
}

// Gives the current fragment its mark (scrambling its payload first).
void close_fragment(RECSTREAM* r, bool last) {
  uint32_t length = static_cast<uint32_t>(r->out_finger - (r->frag_header + kMarkBytes));
  uint32_t mark = length | (last ? kLastFragment : 0);
  if (r->out_scrambled) {
    mark |= kScrambledFragment;
    char* payload = r->frag_header + kMarkBytes + kSeedBytes;
    uint32_t key = r->out_key;
    apply_key_stream(payload, static_cast<size_t>(r->out_finger - payload), &key);
  }
  xdr_put_be32(reinterpret_cast<uint8_t*>(r->frag_header), mark);
}

bool write_out(RECSTREAM* r, const char* bytes, uint32_t n, bool more) {
  return r->writeit(r->tcp_handle, bytes, static_cast<int32_t>(n), more) == static_cast<int32_t>(n);
}

// Writes the held fragments (the record goes on after them).
bool write_held(RECSTREAM* r) {
  const uint32_t n = r->held_bytes;
  r->held_bytes = 0;
  return n == 0 || write_out(r, r->held, n, true);
}

void release_held(RECSTREAM* r) {
  std::free(r->held);
  r->held = nullptr;
  r->held_bytes = 0;
}

// Copies the n bytes of the output area (closed fragments) to the held
// ones; false when they are to be written instead (a large area, a full
// hold, no memory).
bool hold_area(RECSTREAM* r, uint32_t n) {
  if (r->sendsize > kHeldBytes / 2 || r->held_bytes + n > kHeldBytes) return false;
  if (r->held == nullptr) {
    r->held = static_cast<char*>(std::malloc(kHeldBytes));
    if (r->held == nullptr) return false;
  }
  std::memcpy(r->held + r->held_bytes, r->out_base, n);
  r->held_bytes += n;
  return true;
}

// The output area of a record that goes on: held, or written after what is
// held.
bool pass_on_area(RECSTREAM* r, uint32_t n) {
  if (hold_area(r, n)) return true;
  if (!write_held(r)) return false;
  return hold_area(r, n) || write_out(r, r->out_base, n, true);
}

// The output area that ends a record, after what is held: in one write when
// it joins the held fragments.
bool end_with_area(RECSTREAM* r, uint32_t n) {
  if (r->held_bytes > 0 && hold_area(r, n)) return write_out(r, r->held, r->held_bytes, false);
  return write_held(r) && write_out(r, r->out_base, n, false);
}

// Sends everything buffered, the current fragment closed as `last` or not;
// a fragment that does not end its record may be held (pass_on_area) until
// the record's end or the hold's size.
bool flush_out(RECSTREAM* r, bool last) {
  close_fragment(r, last);
  const auto n = static_cast<uint32_t>(r->out_finger - r->out_base);
  const bool ok = last ? end_with_area(r, n) : pass_on_area(r, n);
  if (last || !ok) release_held(r);
  if (!ok) return false;
  begin_fragment(r, r->out_base);
  return true;
}

bool_t rec_putbytes(XDR* xdrs, const char* bytes, uint32_t n) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  while (n > 0) {
    size_t room = static_cast<size_t>(r->out_boundry - r->out_finger);
    if (room == 0) {
      r->frag_sent = 1;
      if (!flush_out(r, false)) return kFalse;
      continue;
    }
    size_t chunk = n < room ? n : room;
    std::memcpy(r->out_finger, bytes, chunk);
    r->out_finger += chunk;
    bytes += chunk;
    n -= static_cast<uint32_t>(chunk);
  }
  return kTrue;
}

bool_t rec_putlong(XDR* xdrs, const uint32_t* value) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  if (r->out_boundry - r->out_finger < static_cast<ptrdiff_t>(kXdrUnit)) {
    r->frag_sent = 1;
    if (!flush_out(r, false)) return kFalse;
  }
  xdr_put_be32(reinterpret_cast<uint8_t*>(r->out_finger), *value);
  r->out_finger += kXdrUnit;
  return kTrue;
}

// ---- Input ----------------------------------------------------------------------

// Reads more input, keeping 4-byte units at the alignment they had.
bool fill_input(RECSTREAM* r) {
  size_t shift = reinterpret_cast<uintptr_t>(r->in_boundry) % kXdrUnit;
  char* where = r->in_base + shift;
  int32_t want = static_cast<int32_t>(r->in_size - shift);
  int got = r->readit(r->tcp_handle, where, want);
  if (got <= 0 || got > want) return false;
  r->in_finger = where;
  r->in_boundry = where + got;
  return true;
}

size_t buffered(const RECSTREAM* r) {
  return static_cast<size_t>(r->in_boundry - r->in_finger);
}

// Takes n raw bytes (no descrambling) from the input, refilling as needed.
bool get_input_bytes(RECSTREAM* r, char* out, size_t n) {
  while (n > 0) {
    if (buffered(r) == 0 && !fill_input(r)) return false;
    size_t chunk = n < buffered(r) ? n : buffered(r);
    std::memcpy(out, r->in_finger, chunk);
    r->in_finger += chunk;
    out += chunk;
    n -= chunk;
  }
  return true;
}

// Reads the mark (and seed) that starts the next input fragment.
bool read_fragment_mark(RECSTREAM* r) {
  uint8_t mark_bytes[kMarkBytes];
  r->in_scrambled = 0;
  if (!get_input_bytes(r, reinterpret_cast<char*>(mark_bytes), kMarkBytes)) return false;
  uint32_t mark = xdr_get_be32(mark_bytes);
  r->last_frag = (mark & kLastFragment) != 0 ? 1 : 0;
  if ((mark & kScrambledFragment) == 0) {
    r->frag_length = mark & kPlainLengthMask;
    r->fbtbc = static_cast<int32_t>(r->frag_length);
    return true;
  }
  uint32_t length = mark & kScrambledLengthMask;
  if (length < kSeedBytes) {
    // The framing is lost: nothing after this can be trusted as a mark.
    r->fbtbc = 0;
    r->framing_failed = 1;
    return false;
  }
  uint8_t seed[kSeedBytes];
  if (!get_input_bytes(r, reinterpret_cast<char*>(seed), kSeedBytes)) return false;
  r->in_key = xdr_get_be32(seed);
  r->in_scrambled = 1;
  r->frag_length = length - kSeedBytes;
  r->fbtbc = static_cast<int32_t>(r->frag_length);
  return true;
}

bool_t get_bytes(RECSTREAM* r, char* out, uint32_t n) {
  if (r->framing_failed) return kFalse;
  while (n > 0) {
    if (r->fbtbc == 0) {
      if (r->last_frag || !read_fragment_mark(r)) return kFalse;
      continue;
    }
    uint32_t chunk = n < static_cast<uint32_t>(r->fbtbc) ? n : static_cast<uint32_t>(r->fbtbc);
    if (!get_input_bytes(r, out, chunk)) return kFalse;
    if (r->in_scrambled) apply_key_stream(out, chunk, &r->in_key);
    r->fbtbc -= static_cast<int32_t>(chunk);
    out += chunk;
    n -= chunk;
  }
  return kTrue;
}

bool_t rec_getbytes(XDR* xdrs, char* out, uint32_t n) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  const bool lost = r->framing_failed != 0;
  return InputResult(lost, get_bytes(r, out, n));
}

bool_t get_long(RECSTREAM* r, uint32_t* out_value) {
  if (!r->in_scrambled && !r->framing_failed && r->fbtbc >= static_cast<int32_t>(kXdrUnit) &&
      buffered(r) >= kXdrUnit) {
    *out_value = xdr_get_be32(reinterpret_cast<const uint8_t*>(r->in_finger));
    r->in_finger += kXdrUnit;
    r->fbtbc -= static_cast<int32_t>(kXdrUnit);
    return kTrue;
  }
  uint8_t unit[kXdrUnit];
  if (!get_bytes(r, reinterpret_cast<char*>(unit), kXdrUnit)) return kFalse;
  *out_value = xdr_get_be32(unit);
  return kTrue;
}

bool_t rec_getlong(XDR* xdrs, uint32_t* out_value) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  const bool lost = r->framing_failed != 0;
  return InputResult(lost, get_long(r, out_value));
}

uint8_t* rec_inline(XDR* xdrs, uint32_t n) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (static_cast<size_t>(r->out_boundry - r->out_finger) < n) return nullptr;
      r->out_finger += n;
      return reinterpret_cast<uint8_t*>(r->out_finger - n);
    case XDR_DECODE:
      // Scrambled bytes must pass through the descrambling copy.
      if (r->in_scrambled || r->framing_failed || n > static_cast<uint32_t>(r->fbtbc) ||
          n > buffered(r)) {
        return nullptr;
      }
      r->in_finger += n;
      r->fbtbc -= static_cast<int32_t>(n);
      return reinterpret_cast<uint8_t*>(r->in_finger - n);
    default:
      return nullptr;
  }
}

// ---- Skipping --------------------------------------------------------------------

bool skip_input_bytes(RECSTREAM* r, size_t n) {
  while (n > 0) {
    if (buffered(r) == 0 && !fill_input(r)) return false;
    size_t chunk = n < buffered(r) ? n : buffered(r);
    r->in_finger += chunk;
    n -= chunk;
  }
  return true;
}

// Consumes the rest of the current record.
bool finish_record(RECSTREAM* r) {
  while (r->fbtbc > 0 || !r->last_frag) {
    if (!skip_input_bytes(r, static_cast<size_t>(r->fbtbc))) return false;
    r->fbtbc = 0;
    if (!r->last_frag && !read_fragment_mark(r)) return false;
  }
  return true;
}

// ---- Operation table ---------------------------------------------------------------

uint32_t rec_getpos(XDR*) {
  return 0xFFFFFFFFu;
}
bool_t rec_setpos(XDR*, uint32_t) {
  return kFalse;
}

void rec_destroy(XDR* xdrs) {
  RECSTREAM* r = rec_of(xdrs);
  if (r == nullptr) return;
  release_held(r);
  std::free(r->the_buffer);
  delete r;
  xdrs->x_private = nullptr;
  xdrs->x_ops = nullptr;
}

constexpr xdr_ops kRecOps = {
    .x_getlong = rec_getlong,
    .x_putlong = rec_putlong,
    .x_getbytes = rec_getbytes,
    .x_putbytes = rec_putbytes,
    .x_getpostn = rec_getpos,
    .x_setpostn = rec_setpos,
    .x_inline = rec_inline,
    .x_destroy = rec_destroy,
};

}  // namespace

// ---- Creation and the public operations ---------------------------------------------

uint32_t xdrrec_area_size(uint32_t requested) {
  if (requested < kSmallestArea) return kDefaultArea;
  if (requested > kLargestArea) return kLargestArea;
  return xdr_rndup(requested);
}

void xdrrec_create(XDR* xdrs, uint32_t sendsize, uint32_t recvsize, void* handle,
                   xdrrec_read_fn readit, xdrrec_write_fn writeit) {
  xdrs->x_ops = nullptr;
  xdrs->x_private = nullptr;
  auto* r = new (std::nothrow) RECSTREAM;
  if (r == nullptr) return;
  r->sendsize = xdrrec_area_size(sendsize);
  r->recvsize = xdrrec_area_size(recvsize);
  r->the_buffer = static_cast<char*>(std::calloc(size_t{r->sendsize} + r->recvsize + kXdrUnit, 1));
  if (r->the_buffer == nullptr) {
    delete r;
    return;
  }
  r->tcp_handle = handle;
  r->readit = readit;
  r->writeit = writeit;
  r->out_scrambled = xdrrec_scramble != 0 ? 1 : 0;
  r->out_base = r->the_buffer;
  r->out_boundry = r->out_base + r->sendsize;
  begin_fragment(r, r->out_base);
  r->in_size = r->recvsize;
  r->in_base = r->out_boundry;
  r->in_finger = r->in_boundry = r->in_base;
  xdrs->x_ops = &kRecOps;
  xdrs->x_private = reinterpret_cast<char*>(r);
  xdrs->x_public = nullptr;
  xdrs->x_base = nullptr;
  xdrs->x_handy = 0;
  check_recstream(r);
}

bool_t xdrrec_skiprecord(XDR* xdrs) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  const bool lost = r->framing_failed != 0;
  if (lost || !finish_record(r)) return InputResult(lost, kFalse);
  r->last_frag = 0;
  return InputResult(lost, kTrue);
}

bool_t xdrrec_eof(XDR* xdrs) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  if (r->framing_failed || !finish_record(r)) return kTrue;
  return buffered(r) == 0 ? kTrue : kFalse;
}

bool_t xdrrec_endofrecord(XDR* xdrs, bool_t sendnow) {
  RECSTREAM* r = rec_of(xdrs);
  check_recstream(r);
  size_t next_header = kMarkBytes + (r->out_scrambled ? kSeedBytes : 0);
  if (!sendnow && !r->frag_sent &&
      static_cast<size_t>(r->out_boundry - r->out_finger) > next_header) {
    // Close the record inside the buffer; a later send carries both.
    close_fragment(r, true);
    begin_fragment(r, r->out_finger);
    return kTrue;
  }
  r->frag_sent = 0;
  return flush_out(r, true) ? kTrue : kFalse;
}

bool_t xdrrec_input_pending(XDR* xdrs) {
  RECSTREAM* r = rec_of(xdrs);
  return buffered(r) > 0 || r->fbtbc > 0 || !r->last_frag ? kTrue : kFalse;
}

bool_t xdrrec_framing_failed(XDR* xdrs) {
  return rec_of(xdrs)->framing_failed;
}

}  // namespace vnh

// Fuzz target: a TCP byte stream through the record reader and the
// call-header decoder, as a connection reads it: for each record, skip to
// its start, decode the call header into the request's fixed credential
// areas, decode a string argument, finish the record. Bytes arrive in pieces
// whose sizes come from the input, so fragment and buffer boundaries move.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rpc/svc_int.h"
#include "rpc/xdr_rec.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t piece = 1;  // bytes per read, taken from the input's first byte
};

int read_piece(void* handle, char* buffer, int32_t length) {
  auto* f = static_cast<Feed*>(handle);
  size_t n = f->size - f->at;
  if (n == 0) return -1;
  if (n > f->piece) n = f->piece;
  if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
  std::memcpy(buffer, f->data + f->at, n);
  f->at += n;
  return static_cast<int>(n);
}

int write_nothing(void*, const char*, int32_t length, bool) {
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Feed feed{data + 1, size - 1, 0, static_cast<uint8_t>(data[0] == 0 ? 1 : data[0])};
  vnh::xdrrec_scramble = data[0] & 1;  // what the stream writes; reading accepts both
  vnh::XDR xdrs;
  vnh::xdrrec_create(&xdrs, 0, 0, &feed, read_piece, write_nothing);
  if (xdrs.x_ops == nullptr) return 0;
  for (int records = 0; records < 1000; ++records) {
    xdrs.x_op = vnh::XDR_DECODE;
    if (!vnh::xdrrec_skiprecord(&xdrs)) break;
    vnh::RequestCredentials area;
    vnh::rpc_msg msg;
    msg.rm_call.cb_cred.oa_base = area.cred_body;
    msg.rm_call.cb_verf.oa_base = area.verf_body;
    if (vnh::xdr_callmsg(&xdrs, &msg)) {
      // The bodies must have stayed in their fixed areas.
      if (msg.rm_call.cb_cred.oa_base != area.cred_body ||
          msg.rm_call.cb_cred.oa_length > vnh::MAX_AUTH_BYTES) {
        std::abort();
      }
      char* text = nullptr;
      (void)vnh::xdr_wrapstring(&xdrs, &text);
      vnh::xdr_free(vnh::xdr_proc_of<vnh::xdr_wrapstring>, &text);
    }
    if (vnh::xdrrec_framing_failed(&xdrs)) break;
    (void)vnh::xdrrec_eof(&xdrs);
  }
  vnh::xdr_destroy(&xdrs);
  return 0;
}

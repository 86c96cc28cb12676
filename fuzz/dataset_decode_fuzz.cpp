// Fuzz target: a dataset and a row-status set as a client may send them.
// Whatever decodes must encode again and decode again (the decoder never
// accepts a dataset the agent could not send on); the same bytes read from
// a record stream a few at a time, so that cells are split across its
// buffer's end, decode the same way; everything fails or succeeds without
// out-of-bounds access or leaks under the sanitizers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "server/dataset_xdr.h"
#include "server/rowstatus.h"

namespace {

using vnh::DAEDataset;
using vnh::XDR;

// Encodes a decoded dataset and decodes it again; aborts when either fails.
void CheckReEncodes(DAEDataset* ds, size_t wire_size) {
  std::vector<uint8_t> buffer(2 * wire_size + 1024);
  XDR out;
  vnh::xdrmem_create(&out, buffer.data(), static_cast<uint32_t>(buffer.size()), vnh::XDR_ENCODE);
  if (!vnh::xdr_DAEDataset(&out, ds)) std::abort();
  XDR in;
  vnh::xdrmem_create(&in, buffer.data(), vnh::xdr_getpos(&out), vnh::XDR_DECODE);
  DAEDataset again{};
  if (!vnh::xdr_DAEDataset(&in, &again)) std::abort();
  vnh::DAEDatasetClear(&again);
}

// The encoded form of a dataset, to compare two decodes by.
std::vector<uint8_t> Encoded(DAEDataset* ds, size_t wire_size) {
  std::vector<uint8_t> buffer(2 * wire_size + 1024);
  XDR out;
  vnh::xdrmem_create(&out, buffer.data(), static_cast<uint32_t>(buffer.size()), vnh::XDR_ENCODE);
  if (!vnh::xdr_DAEDataset(&out, ds)) std::abort();
  buffer.resize(vnh::xdr_getpos(&out));
  return buffer;
}

// One record (a single fragment) read back at most `piece` bytes a read.
struct RecordFeed {
  std::vector<uint8_t> record;
  size_t at = 0;
  size_t piece = 1;
  static int Read(void* handle, char* buffer, int32_t length) {
    auto* feed = static_cast<RecordFeed*>(handle);
    const size_t n =
        std::min({static_cast<size_t>(length), feed->piece, feed->record.size() - feed->at});
    if (n == 0) return -1;
    std::memcpy(buffer, feed->record.data() + feed->at, n);
    feed->at += n;
    return static_cast<int>(n);
  }
  static int Write(void*, const char*, int32_t, bool) { return -1; }
};

// Decodes the bytes from a record stream of a small buffer, read in pieces
// of 1 to 8 bytes; aborts unless it succeeds exactly when the memory stream
// did (`decoded`), with the same dataset.
void CheckRecordStreamAgrees(const std::vector<uint8_t>& bytes, DAEDataset* decoded, bool ok) {
  RecordFeed feed;
  feed.piece = bytes.empty() ? 1 : bytes[bytes.size() / 2] % 8 + 1;
  feed.record.resize(vnh::kXdrUnit + bytes.size());
  vnh::xdr_put_be32(feed.record.data(), static_cast<uint32_t>(0x80000000u | bytes.size()));
  if (!bytes.empty()) std::memcpy(feed.record.data() + vnh::kXdrUnit, bytes.data(), bytes.size());
  XDR in;
  vnh::xdrrec_create(&in, 100, 100, &feed, RecordFeed::Read, RecordFeed::Write);
  if (in.x_ops == nullptr) return;
  in.x_op = vnh::XDR_DECODE;
  DAEDataset again{};
  const bool again_ok = vnh::xdrrec_skiprecord(&in) && vnh::xdr_DAEDataset(&in, &again);
  if (again_ok != ok) std::abort();
  if (ok && Encoded(&again, bytes.size()) != Encoded(decoded, bytes.size())) std::abort();
  vnh::DAEDatasetClear(&again);
  vnh::xdr_destroy(&in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR xdrs;
  vnh::xdrmem_create(&xdrs, bytes.data(), static_cast<uint32_t>(bytes.size()), vnh::XDR_DECODE);
  DAEDataset ds{};
  const bool ok = vnh::xdr_DAEDataset(&xdrs, &ds);
  if (ok) CheckReEncodes(&ds, size);
  CheckRecordStreamAgrees(bytes, &ds, ok);
  vnh::DAEDatasetClear(&ds);

  // The same bytes after a row count, as a row-status set.
  std::vector<uint8_t> set_bytes = {0, 0, 0, 2};
  set_bytes.insert(set_bytes.end(), bytes.begin(), bytes.end());
  vnh::xdrmem_create(&xdrs, set_bytes.data(), static_cast<uint32_t>(set_bytes.size()),
                     vnh::XDR_DECODE);
  vnh::RowStatusSet set{};
  (void)vnh::xdr_RowStatusSet(&xdrs, &set);  // only the absence of faults matters here
  vnh::RowStatusSetClear(&set);
  return 0;
}

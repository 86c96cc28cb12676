// Fuzz target: a dataset and a row-status set as a client may send them.
// Whatever decodes must encode again and decode again (the decoder never
// accepts a dataset the agent could not send on); everything fails or
// succeeds without out-of-bounds access or leaks under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rpc/xdr.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  XDR xdrs;
  vnh::xdrmem_create(&xdrs, bytes.data(), static_cast<uint32_t>(bytes.size()), vnh::XDR_DECODE);
  DAEDataset ds{};
  if (vnh::xdr_DAEDataset(&xdrs, &ds)) CheckReEncodes(&ds, size);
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

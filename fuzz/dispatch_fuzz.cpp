// Fuzz target: the whole dispatcher on the null driver. The first byte is
// the procedure number, the rest the argument bytes. Every call must be
// decoded or refused, handled, answered with a result that encodes, and
// freed, without out-of-bounds access or leaks under the sanitizers.
#include <cstdint>
#include <cstdlib>

#include "harness/dispatch_fixture.h"
#include "server/dbsv_main.h"
#include "server/drv.h"

namespace vnh {

// The agent executable stacks its driver layers in its own DB_EngineInit;
// the dispatcher is fuzzed on the null driver alone.
int DB_EngineInit(DRV_Descriptor* descriptor) {
  descriptor->flags = kDrvThreaded;
  descriptor->table = &DRV_NullTable();
  return 0;
}

}  // namespace vnh

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int ready = vnh::DB_EngineInit(&vnh::dbsv_descriptor);
  (void)ready;
  if (size == 0) return 0;
  vnh::testing::FakeTransport transport;
  transport.Call(data[0], vnh::testing::Bytes(data + 1, data + size));
  if (transport.reply_stat == ~0u) std::abort();  // every call gets a reply
  if (transport.encode_failed) std::abort();      // and every result encodes
  return 0;
}

// Releasing and breaking what one client owns (see o-client.h).
#include "oracle/o-client.h"

#include <cstdlib>

#include "oracle/o-conn.h"
#include "oracle/o-handle.h"
#include "runtime/log.h"
#include "runtime/utalloc.h"
#include "server/dae_errors.h"
#include "server/drv_client.h"

namespace vnh {
namespace {

constexpr DRV_ClientOps kClientOps = {
    .End = ORA_ClientEnd,
    .Break = ORA_ClientBreak,
};

// The handles of client's live records in table, taken at one moment; the
// caller frees the array. A handle may be freed and issued to another client
// before it is used: the client's own scope then finds it unknown.
uint32_t* OwnedHandles(HandleTable* table, const DRV_Client* client, size_t* out_count) {
  ORA_Handle** records = ORA_p_PinOwnedBy(table, client, out_count);
  auto* ids = static_cast<uint32_t*>(s_alloc(*out_count + 1, sizeof(uint32_t)));
  for (size_t i = 0; i < *out_count; ++i) {
    ids[i] = records[i]->id;
    ORA_p_Unpin(records[i]);
  }
  std::free(records);
  return ids;
}

// Runs release on each handle of client's live records in table; the count
// that succeeded.
size_t ReleaseAll(HandleTable* table, DRV_Client* client, int (*release)(uint32_t handle)) {
  size_t n = 0;
  uint32_t* ids = OwnedHandles(table, client, &n);
  size_t released = 0;
  for (size_t i = 0; i < n; ++i) {
    if (release(ids[i]) == kDaeOk) ++released;
  }
  std::free(ids);
  return released;
}

}  // namespace

const DRV_ClientOps* ORA_ClientOps() {
  return &kClientOps;
}

void ORA_ClientEnd(DRV_Client* client, const DRV_MethodTable* top) {
  DRV_ClientScope scope(client);
  // Connections first: a disconnect ends the connection's cursors in every
  // layer and rolls back what is pending. Then any cursor left over, then
  // the environment references.
  const size_t conns = ReleaseAll(&ora_conn_table, client, top->Disconnect);
  const size_t cursors = ReleaseAll(&ora_cursor_table, client, top->FreeCursor);
  uint32_t terms = 0;
  while (client->env_refs.load() > 0 && top->Term(client->env.load()) == kDaeOk) ++terms;
  if (conns + cursors + terms > 0) {
    VNH_LOG(kLogInfo,
            "client %s ended: %zu connections, %zu cursors and %u initialisations released",
            client->name, conns, cursors, terms);
  }
  if (const uint32_t left = client->handles.load(); left != 0) {
    VNH_LOG(kLogWarning, "client %s ended with %u handles it could not release", client->name,
            left);
  }
}

void ORA_ClientBreak(DRV_Client* client) {
  size_t n = 0;
  ORA_Handle** records = ORA_p_PinOwnedBy(&ora_conn_table, client, &n);
  for (size_t i = 0; i < n; ++i) {
    ORA_p_BreakCall(static_cast<ORA_Conn*>(records[i]));
    ORA_p_Unpin(records[i]);
  }
  std::free(records);
}

}  // namespace vnh

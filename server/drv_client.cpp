// Clients of the agent and the thread's current client (see drv_client.h).
#include "server/drv_client.h"

#include <cstdio>
#include <new>

#include "runtime/log.h"

namespace vnh {
namespace {

// The client of the request the thread serves; null for the agent's own work.
thread_local DRV_Client* current_client = nullptr;

// Refusals logged one by one per client; the rest are counted, and the
// count is logged when the client ends (so a hostile client cannot fill the
// log).
constexpr uint32_t kRefusalsLogged = 20;

}  // namespace

DRV_Client* DRV_ClientNew(const char* name, uint32_t max_handles) {
  auto* client = new (std::nothrow) DRV_Client;
  if (client == nullptr) return nullptr;
  std::snprintf(client->name, sizeof client->name, "%s", name != nullptr ? name : "");
  client->max_handles = max_handles;
  return client;
}

void DRV_ClientAddRef(DRV_Client* client) {
  client->refs.fetch_add(1, std::memory_order_relaxed);
}

void DRV_ClientRelease(DRV_Client* client) {
  if (client == nullptr) return;
  if (client->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (const uint32_t refused = client->refused.load(); refused > kRefusalsLogged) {
    VNH_LOG(kLogWarning, "client %s: %u uses of other clients' handles refused in all",
            client->name, refused);
  }
  delete client;
}

DRV_Client* DRV_CurrentClient() {
  return current_client;
}

DRV_ClientScope::DRV_ClientScope(DRV_Client* client) : previous_(current_client) {
  current_client = client;
}

DRV_ClientScope::~DRV_ClientScope() {
  current_client = previous_;
}

bool DRV_ClientTakeHandle(DRV_Client* client, bool session) {
  // Only threads acting for this client change its counts, one request at a
  // time: a plain check before the increment cannot overshoot by more than
  // the requests of the client in flight, which is one.
  const uint32_t owned = client->handles.load();
  if (client->max_handles != 0 && owned >= client->max_handles) {
    // Logged once until the client frees a handle: a client that keeps
    // asking does not fill the log.
    if (!client->at_limit.exchange(true)) {
      VNH_LOG(kLogWarning, "client %s: limit of %u handles reached; new handles are refused",
              client->name, client->max_handles);
    }
    return false;
  }
  client->handles.fetch_add(1);
  if (session) client->sessions.fetch_add(1);
  return true;
}

void DRV_ClientDropHandle(DRV_Client* client, bool session) {
  client->handles.fetch_sub(1);
  client->at_limit.store(false);
  if (session) client->sessions.fetch_sub(1);
}

void DRV_ClientEnvTaken(DRV_Client* client, uint32_t env) {
  client->env.store(env);
  client->env_refs.fetch_add(1);
}

bool DRV_ClientEnvDropped(DRV_Client* client) {
  uint32_t refs = client->env_refs.load();
  while (refs > 0 && !client->env_refs.compare_exchange_weak(refs, refs - 1)) {
  }
  return refs > 0;
}

void DRV_ClientRefused(DRV_Client* client, uint32_t handle) {
  const uint32_t n = client->refused.fetch_add(1) + 1;
  if (n > kRefusalsLogged) return;
  VNH_LOG(kLogWarning, "client %s: handle %08X belongs to another client; refused%s", client->name,
          handle, n == kRefusalsLogged ? " (further refusals are only counted)" : "");
}

}  // namespace vnh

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

// Counts one more of what `count` counts unless the client holds `limit`
// already (0: no limit). Only threads acting for this client change its
// counts, one request at a time: a plain check before the increment cannot
// overshoot by more than the requests of the client in flight, which is
// one.
bool TakeOne(DRV_Client* client, std::atomic<uint32_t>* count, uint32_t limit,
             std::atomic<bool>* at_limit, const char* what) {
  if (limit != 0 && count->load() >= limit) {
    // Logged once until the client gives one back: a client that keeps
    // asking does not fill the log.
    if (!at_limit->exchange(true)) {
      VNH_LOG(kLogWarning, "client %s: limit of %u %s reached; new ones are refused", client->name,
              limit, what);
    }
    return false;
  }
  count->fetch_add(1);
  return true;
}

void DropOne(std::atomic<uint32_t>* count, std::atomic<bool>* at_limit) {
  count->fetch_sub(1);
  at_limit->store(false);
}

}  // namespace

DRV_Client* DRV_ClientNew(const char* name, DRV_ClientLimits limits) {
  auto* client = new (std::nothrow) DRV_Client;
  if (client == nullptr) return nullptr;
  std::snprintf(client->name, sizeof client->name, "%s", name != nullptr ? name : "");
  client->limits = limits;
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

bool DRV_ClientTakeHandle(DRV_Client* client) {
  return TakeOne(client, &client->handles, client->limits.max_handles, &client->at_limit,
                 "handles");
}

void DRV_ClientDropHandle(DRV_Client* client) {
  DropOne(&client->handles, &client->at_limit);
}

bool DRV_ClientTakeSession(DRV_Client* client) {
  return TakeOne(client, &client->sessions, client->limits.max_sessions, &client->at_session_limit,
                 "sessions and XA branches");
}

void DRV_ClientDropSession(DRV_Client* client) {
  DropOne(&client->sessions, &client->at_session_limit);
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

namespace {

// Counts a refusal of another client's record; the end of its log line, or
// null past the lines a client gets.
const char* RefusalSuffix(DRV_Client* client) {
  const uint32_t n = client->refused.fetch_add(1) + 1;
  if (n > kRefusalsLogged) return nullptr;
  return n == kRefusalsLogged ? " (further refusals are only counted)" : "";
}

}  // namespace

void DRV_ClientRefused(DRV_Client* client, uint32_t handle) {
  if (const char* suffix = RefusalSuffix(client)) {
    VNH_LOG(kLogWarning, "client %s: handle %08X belongs to another client; refused%s",
            client->name, handle, suffix);
  }
}

void DRV_ClientRefusedBranch(DRV_Client* client) {
  if (const char* suffix = RefusalSuffix(client)) {
    VNH_LOG(kLogWarning, "client %s: an XA branch of another client; refused%s", client->name,
            suffix);
  }
}

}  // namespace vnh

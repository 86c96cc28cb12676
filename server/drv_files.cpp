// Files held for clients, per client and for the process (see drv_files.h).
#include "server/drv_files.h"

#include <atomic>

namespace vnh {
namespace {

// Written at start-up before any client exists, read-only afterwards.
DRV_FileLimits limits;

std::atomic<uint64_t> held_by_all{0};

}  // namespace

void DRV_FilesSetLimits(uint64_t per_client, uint64_t total) {
  limits.per_client = per_client;
  limits.total = total;
}

const DRV_FileLimits& DRV_FileLimitsSet() {
  return limits;
}

bool DRV_FilesTake(DRV_Client* client, uint64_t n) {
  if (client == nullptr) return true;
  const uint64_t mine = client->file_bytes.fetch_add(n) + n;
  const uint64_t all = held_by_all.fetch_add(n) + n;
  if ((limits.per_client != 0 && mine > limits.per_client) ||
      (limits.total != 0 && all > limits.total)) {
    client->file_bytes.fetch_sub(n);
    held_by_all.fetch_sub(n);
    return false;
  }
  return true;
}

void DRV_FilesGive(DRV_Client* client, uint64_t n) {
  if (client == nullptr || n == 0) return;
  client->file_bytes.fetch_sub(n);
  held_by_all.fetch_sub(n);
}

uint64_t DRV_FilesHeld() {
  return held_by_all.load();
}

}  // namespace vnh

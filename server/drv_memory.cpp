// Memory held for clients, per client and for the process (see drv_memory.h).
#include "server/drv_memory.h"

#include <algorithm>
#include <atomic>

namespace vnh {
namespace {

// Written at start-up before any client exists, read-only afterwards.
DRV_MemoryLimits limits;

std::atomic<uint64_t> held_by_all{0};

std::atomic<uint64_t>& Held(DRV_Client* client, DrvMemoryUse use) {
  switch (use) {
    case DrvMemoryUse::kPieces:
      return client->memory_pieces;
    case DrvMemoryUse::kReply:
      return client->memory_reply;
    case DrvMemoryUse::kStatements:
      return client->memory_statements;
    case DrvMemoryUse::kCaches:
      break;
  }
  return client->memory_caches;
}

uint64_t HeldBy(const DRV_Client* client) {
  return client->memory_pieces.load() + client->memory_reply.load() +
         client->memory_statements.load() + client->memory_caches.load();
}

// The part of total any client may fill; the rest is kept for clients
// under their floor.
uint64_t Shared() {
  return limits.total - limits.total / 4;
}

// Whether the process may hold `after` bytes when the client then holds
// `client_after`.
bool ProcessAllows(uint64_t after, uint64_t client_after) {
  return after <= limits.total && (after <= Shared() || client_after <= limits.floor);
}

}  // namespace

void DRV_MemorySetLimits(uint64_t total, uint32_t max_connections, uint64_t pending_data,
                         uint64_t value) {
  limits.total = total;
  limits.floor = total / 4 / std::max<uint32_t>(max_connections, 1);
  limits.pending_data = pending_data;
  limits.value = value;
}

const DRV_MemoryLimits& DRV_MemoryLimitsSet() {
  return limits;
}

bool DRV_MemoryTake(DRV_Client* client, DrvMemoryUse use, uint64_t n) {
  if (client == nullptr) return true;
  if (use == DrvMemoryUse::kPieces && limits.pending_data != 0 &&
      client->memory_pieces.load() + n > limits.pending_data) {
    return false;
  }
  if (limits.total != 0) {
    const uint64_t after = held_by_all.fetch_add(n) + n;
    if (!ProcessAllows(after, HeldBy(client) + n)) {
      held_by_all.fetch_sub(n);
      return false;
    }
  }
  Held(client, use).fetch_add(n);
  return true;
}

void DRV_MemoryGive(DRV_Client* client, DrvMemoryUse use, uint64_t n) {
  if (client == nullptr || n == 0) return;
  Held(client, use).fetch_sub(n);
  if (limits.total != 0) held_by_all.fetch_sub(n);
}

uint64_t DRV_MemoryRoom(const DRV_Client* client) {
  if (client == nullptr || limits.total == 0) return UINT64_MAX;
  const uint64_t all = held_by_all.load();
  const uint64_t mine = HeldBy(client);
  const uint64_t free = all < limits.total ? limits.total - all : 0;
  const uint64_t shared_free = all < Shared() ? Shared() - all : 0;
  const uint64_t floor_left = mine < limits.floor ? limits.floor - mine : 0;
  return std::max(shared_free, std::min(free, floor_left));
}

void DRV_MemoryReplySent(DRV_Client* client) {
  // Most replies hold no rowset: they leave the process-wide count (one
  // cache line every connection's thread writes) alone.
  if (client == nullptr || client->memory_reply.load(std::memory_order_relaxed) == 0) return;
  const uint64_t n = client->memory_reply.exchange(0);
  if (limits.total != 0 && n != 0) held_by_all.fetch_sub(n);
}

uint64_t DRV_MemoryReplyMark(const DRV_Client* client) {
  return client != nullptr ? client->memory_reply.load() : 0;
}

void DRV_MemoryReplyRewind(DRV_Client* client, uint64_t mark) {
  if (client == nullptr) return;
  const uint64_t now = client->memory_reply.load();
  if (now > mark) DRV_MemoryGive(client, DrvMemoryUse::kReply, now - mark);
}

uint64_t DRV_MemoryHeld() {
  return held_by_all.load();
}

}  // namespace vnh

// Memory the agent holds for its clients, bounded per client and for the
// process: data-at-execution pieces waiting for their execution, the
// rowsets the driver fetched for a reply until that reply has been sent,
// the texts of long prepared statements while their cursors keep them, and
// the rows scrollable cursors keep in memory (cursors/dsc.h) and the rows
// read ahead of a cursor's next fetch (oracle/o-exec.h).
//
// Rules (the "Limits" settings, server/vas.h; 0 turns one off):
//   1. a client's pieces stay under `pending_data` bytes, and the pieces of
//      one value under `value`;
//   2. everything the agent holds this way stays under `total`; past three
//      quarters of it only a client that holds less than its share of the
//      last quarter (`floor`: that quarter over the connections the agent
//      accepts) may take more, so every client finds room for a small need
//      however much the others took;
//   3. work of the agent's own (no current client) is not counted.
// A refusal is the caller's to answer (code 16) and to log.
//
// Threads: counts are atomics; a client's requests run one at a time, so
// what one client holds changes on one thread at a time.
#pragma once

#include <cstdint>

#include "server/drv_client.h"

namespace vnh {

struct DRV_MemoryLimits {
  uint64_t total = 0;         // MaxMemoryBytes
  uint64_t floor = 0;         // what any client may take from the last quarter of total
  uint64_t pending_data = 0;  // MaxPendingDataBytes: a client's pieces
  uint64_t value = 0;         // MaxValueBytes: the pieces of one value
};

// What a charge is for: pieces count against the client's own bound too;
// reply charges all go back once the reply has been sent; statement and
// cache charges go back when the cursor lets go of its statement or rows.
enum class DrvMemoryUse { kPieces, kReply, kStatements, kCaches };

// Set at start-up, before any client exists: the bounds, the floor derived
// from total and the connections the agent accepts (0: no limit).
void DRV_MemorySetLimits(uint64_t total, uint32_t max_connections, uint64_t pending_data,
                         uint64_t value);
[[nodiscard]] const DRV_MemoryLimits& DRV_MemoryLimitsSet();

// Charges n bytes to client; false (nothing charged) when a bound refuses.
[[nodiscard]] bool DRV_MemoryTake(DRV_Client* client, DrvMemoryUse use, uint64_t n);
void DRV_MemoryGive(DRV_Client* client, DrvMemoryUse use, uint64_t n);
// The most the process bound lets client take now (UINT64_MAX without one).
[[nodiscard]] uint64_t DRV_MemoryRoom(const DRV_Client* client);
// Gives back what client's last reply held: called once it was sent and freed.
void DRV_MemoryReplySent(DRV_Client* client);
// What client holds for the reply being made: a mark for DRV_MemoryReplyRewind.
[[nodiscard]] uint64_t DRV_MemoryReplyMark(const DRV_Client* client);
// Gives back what client's reply took since `mark`: rowsets fetched for the
// agent's own use (a cursor's cache), freed without going into the reply.
void DRV_MemoryReplyRewind(DRV_Client* client, uint64_t mark);
// What every client holds, all together.
[[nodiscard]] uint64_t DRV_MemoryHeld();

}  // namespace vnh

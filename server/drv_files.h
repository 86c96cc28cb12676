// Bytes of the files the agent writes for its clients, bounded per client
// and for the process: the spill files of scrollable cursors' results
// (cursors/dsc.h), which would otherwise let one client fill the disk.
//
// Rules (the "Limits" settings MaxCursorFileMB and MaxCursorFileTotalMB,
// server/vas.h; 0 turns one off):
//   1. a client's files stay under `per_client` bytes;
//   2. the files of all clients stay under `total` bytes;
//   3. files of the agent's own work (no current client) are not counted.
// A refusal is the caller's to answer (code 16) and to log.
//
// Threads: counts are atomics; a charge made on one thread may be given
// back on another (a client's cursors close on its connection's thread).
#pragma once

#include <cstdint>

#include "server/drv_client.h"

namespace vnh {

struct DRV_FileLimits {
  uint64_t per_client = 0;  // MaxCursorFileMB, in bytes
  uint64_t total = 0;       // MaxCursorFileTotalMB, in bytes
};

// Set at start-up, before any client exists.
void DRV_FilesSetLimits(uint64_t per_client, uint64_t total);
[[nodiscard]] const DRV_FileLimits& DRV_FileLimitsSet();

// Charges n bytes of files to client; false (nothing charged) when a bound
// refuses. A null client is the agent's own work: always true.
[[nodiscard]] bool DRV_FilesTake(DRV_Client* client, uint64_t n);
void DRV_FilesGive(DRV_Client* client, uint64_t n);
// What every client's files hold, all together.
[[nodiscard]] uint64_t DRV_FilesHeld();

}  // namespace vnh

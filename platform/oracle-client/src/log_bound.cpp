// The write-ahead logs kept from growing without bound; see log_bound.h.
#include "log_bound.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "client_budget.h"
#include "connection.h"
#include "temp_files.h"

namespace vnh::ocisqlite {
namespace {

// The sessions of the process; an entry whose record has gone is dropped
// when the next session is listed.
struct Sessions {
  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> list;
};

Sessions& sessions() {
  static auto* s = new Sessions;  // never destroyed: a session may end during exit
  return *s;
}

std::vector<std::shared_ptr<Connection>> live_sessions() {
  Sessions& s = sessions();
  std::lock_guard lock(s.mutex);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(s.list.size());
  for (const std::weak_ptr<Connection>& entry : s.list) {
    if (std::shared_ptr<Connection> conn = entry.lock()) out.push_back(std::move(conn));
  }
  return out;
}

// Whether `conn` attaches the file `path`. Caller holds conn's call_mutex.
bool attaches(Connection* conn, const char* path) {
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(conn->db, i);
    if (name == nullptr) return false;
    const char* file = sqlite3_db_filename(conn->db, name);
    if (file != nullptr && std::strcmp(file, path) == 0) return true;
  }
}

// Reads ahead the open cursors of the sessions other than `self` that
// attach `path` and are between calls.
void end_held_snapshots(const Connection* self, const char* path) {
  for (const std::shared_ptr<Connection>& other : live_sessions()) {
    if (other.get() == self) continue;
    std::unique_lock lock(other->call_mutex, std::try_to_lock);
    if (!lock.owns_lock() || other->closed || other->db == nullptr ||
        !attaches(other.get(), path)) {
      continue;
    }
    TempFileOwner temp_files(
        client_budget_of(other.get()));  // what its statements write is its own
    drain_cursors(other.get(), nullptr);
  }
}

// SQLite's log hook: called after each commit of `db` with the frames the
// log of `schema` holds.
int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  if (frames < kCheckpointFrames) return SQLITE_OK;
  if (frames >= kHeldLogFrames) {
    const char* path = sqlite3_db_filename(db, schema);
    if (path != nullptr && *path != '\0') end_held_snapshots(static_cast<Connection*>(arg), path);
  }
  // (void): a checkpoint that cannot finish now is done by a later commit
  (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

void bound_log(const std::shared_ptr<Connection>& conn) {
  sqlite3_wal_hook(conn->db, on_commit, conn.get());
  Sessions& s = sessions();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.list, [](const std::weak_ptr<Connection>& entry) { return entry.expired(); });
  s.list.push_back(conn);
}

}  // namespace vnh::ocisqlite

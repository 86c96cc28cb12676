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

// The name under which `conn` attaches the file `path`, or null. Caller
// holds conn's call_mutex.
const char* schema_of_file(Connection* conn, const char* path) {
  for (int i = 0;; ++i) {
    const char* name = sqlite3_db_name(conn->db, i);
    if (name == nullptr) return nullptr;
    const char* file = sqlite3_db_filename(conn->db, name);
    if (file != nullptr && std::strcmp(file, path) == 0) return name;
  }
}

// Ends the transaction of an idle session that reads `schema` in it: rolled
// back, and then lost (connection.h) when it had changed something, or its
// snapshot lost when it had only read. An XA branch is the transaction
// manager's to end (a prepared one must keep its work). Caller holds conn's
// call_mutex.
void end_idle_transaction(Connection* conn, const char* schema) {
  if (conn->global_transaction || sqlite3_txn_state(conn->db, schema) != SQLITE_TXN_READ) return;
  const bool changed = transaction_wrote(conn);
  const bool lost = conn->transaction_lost || changed;  // a loss not yet told stays
  ErrorRecord ignored;
  (void)rollback_transaction(conn, &ignored);  // (void): the session learns of it at its next call
  conn->transaction_lost = lost;
  conn->snapshot_lost = !changed;
}

// Ends what the sessions other than `self` that attach `path` and are
// between calls hold of its log: their open cursors are read ahead, and
// with `transactions` their transactions that read it end.
void end_held_snapshots(const Connection* self, const char* path, bool transactions) {
  for (const std::shared_ptr<Connection>& other : live_sessions()) {
    if (other.get() == self) continue;
    std::unique_lock lock(other->call_mutex, std::try_to_lock);
    if (!lock.owns_lock() || other->closed || other->db == nullptr) continue;
    const char* schema = schema_of_file(other.get(), path);
    if (schema == nullptr) continue;
    // What its statements write while they are read ahead is its own.
    TempFileOwner temp_files(client_budget_of(other.get()));
    drain_cursors(other.get(), nullptr);
    if (transactions) end_idle_transaction(other.get(), schema);
  }
}

// SQLite's log hook: called after each commit of `db` with the frames the
// log of `schema` holds.
int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  auto* self = static_cast<Connection*>(arg);
  if (frames < kCheckpointFrames) return SQLITE_OK;
  // Once per kCheckpointFrames of log at most (log_bound.h).
  const bool looked =
      frames >= self->log_looked_at && frames < self->log_looked_at + kCheckpointFrames;
  if (frames >= kHeldLogFrames && !looked) {
    self->log_looked_at = frames;
    const char* path = sqlite3_db_filename(db, schema);
    if (path != nullptr && *path != '\0') {
      end_held_snapshots(self, path, frames >= kHeldTransactionFrames);
    }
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

// Commits that span schemas: all or nothing across the schema files they
// touched, after any crash.
//
// Each schema is an SQLite file of its own in WAL mode, and SQLite makes a
// commit atomic per file only: a process killed between the files' commits
// leaves the change in some of them. So a transaction that changed more
// than one schema commits in steps:
//  1. Its redo record: for every row it changed (a set of row ids the
//     session's pre-update hook gathers from the first change on), the
//     row's final values or its deletion; for a table past the bound on
//     the row ids gathered, every row of the table.
//  2. In each schema, within the transaction, a marker row with the record's
//     id (table OCISQLITE_COMMITS of the schema; markers of records no longer
//     pending are removed on the way).
//  3. The record, written durably to the catalog (OCISQLITE_REDO): from here
//     on the transaction is committed.
//  4. COMMIT, which commits the schema files one after the other.
//  5. The record is removed (lazily durable: a lost removal is found applied).
// No session reads the records (the authorizer, database.cpp): they hold
// rows of every schema.
// Recovery, at every log-on on the database before the session opens: each
// record in the catalog is applied to every schema that lacks its marker,
// in one transaction of that schema that also adds the marker, and is then
// removed. A crash before step 3 leaves nothing of the transaction (no file
// committed); after it, recovery finishes what the crash left.
//
// A transaction that changed one schema (the common case) commits as
// before: one COMMIT, no record. The pre-update hook only notes row ids (at
// most kMaxGatheredRows of them a transaction).
//
// Test hooks: a crash point (set_commit_crash_point, TEST_CRASH_AT) kills the
// process with SIGKILL at a step, to test recovery.
#ifndef OCISQLITE_COMMIT_LOG_H
#define OCISQLITE_COMMIT_LOG_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

struct sqlite3;

namespace vnh::ocisqlite {

struct Connection;

inline constexpr const char* kCommitRecordTable = "OCISQLITE_REDO";

// Row ids gathered per transaction before tables are recorded whole.
inline constexpr std::size_t kMaxGatheredRows = std::size_t{1} << 20;

// What a transaction changed so far, by (schema, table); guarded by the
// session's call_mutex (the hooks run inside its calls).
struct TransactionWrites {
  struct Table {
    std::vector<std::int64_t> row_ids;  // the rows changed (repeats kept); none once `whole`
    bool whole = false;                 // record every row: past the bound
  };
  std::map<std::pair<std::string, std::string>, Table> tables;
  std::size_t row_ids = 0;  // gathered in all tables
  // the table of the last change, in `tables` (none: null)
  std::pair<std::string, std::string> last_key;
  Table* last = nullptr;
};

// Where a commit across schemas may be made to crash (tests).
enum class CommitStep {
  kNone,
  kBeforeRecord,    // markers written, record not yet durable
  kBeforeCommit,    // record durable, no schema committed
  kBetweenSchemas,  // the first schema committed, the others not
  kBeforeRemoval,   // every schema committed, the record still there
  kDuringRecovery,  // recovery applied the record to one schema
};

// CREATE TABLE IF NOT EXISTS of the records' table, run on the catalog file.
const char* commit_log_table_sql();

// Installs the hooks that gather a session's changes on `conn->db`.
void gather_writes(Connection* conn);

// Whether the open transaction changed more than one schema.
[[nodiscard]] bool spans_schemas(const Connection* conn);

// Commits the session's open transaction across its schemas (steps 1-5);
// true, or false with `err` filled (before step 3 nothing is committed).
[[nodiscard]] bool commit_across_schemas(Connection* conn, ErrorRecord* err);

// Applies the records a crash left in the catalog `catalog` (a connection
// to the catalog file `path`); records a commit of this process is still
// writing are left to it. 0 or an Oracle error number (a record stays for
// the next log-on then).
[[nodiscard]] int recover_commits(sqlite3* catalog, const std::string& path);

// The crash point of the process (tests): kNone, or the step that kills it.
// kBetweenSchemas works on the connections opened after it was set
// (crash_vfs.h).
void set_commit_crash_point(CommitStep step);
// The step named `name` ("BEFORE_RECORD", ...), or kNone.
CommitStep commit_step_named(const std::string& name);

}  // namespace vnh::ocisqlite

#endif

// SQLite's temporary files under the clients' budgets; see temp_files.h.
//
// Groups, in order: the bytes held, a temporary file's methods, the VFS.
#include "temp_files.h"

#include <sqlite3.h>

#include <atomic>
#include <new>
#include <utility>

#include "client_budget.h"
#include "config.h"
#include "vfs_shim.h"

namespace vnh::ocisqlite {
namespace {

// The kinds of file SQLite makes for a statement or a session and deletes
// when done with them; anything else is a database's own file.
constexpr int kTemporaryKinds = SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                                SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB;
// Of those, a statement's scratch files: its sorts (opened as temporary
// journals) and its transient tables, dropped with the statement whatever
// they hold.
constexpr int kScratchKinds = SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB;

sqlite3_vfs* below = nullptr;  // the default VFS before this one; fixed once installed

// The budget that temporary files opened on this thread count against
// (TempFileOwner), and the bytes of the write refused last.
thread_local const std::shared_ptr<ClientBudget>* current_owner = nullptr;
thread_local std::uint64_t refused_bytes = 0;

// A temporary file: what it holds, against whose budget, and the file of
// the VFS below, in the same allocation after this record.
struct TempFile {
  sqlite3_file base;                     // methods: kTempFileMethods
  std::shared_ptr<ClientBudget> budget;  // null: counted for the process only
  std::uint64_t held = 0;                // bytes counted: the highest end written
  // What a write past a bound fails with. SQLite answers SQLITE_FULL by
  // rolling back the whole transaction unless the statement has its own
  // journal (a failed write may have left a page of a database half
  // changed): right for the files that keep a database's pages (temporary
  // database, statement journal), too much for a scratch file, whose
  // failure fails its statement alone with any other code.
  int refusal = SQLITE_FULL;
};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<TempFile*>(f) + 1);
}

// ---- The bytes held -------------------------------------------------------------

std::atomic<std::uint64_t>& process_bytes() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

void give_back(TempFile* file, std::uint64_t n) {
  process_bytes().fetch_sub(n);
  if (file->budget) file->budget->temp_bytes.fetch_sub(n);
  file->held -= n;
}

// Counts n more bytes for the file; false, counting nothing, past a bound.
bool take(TempFile* file, std::uint64_t n) {
  const std::uint64_t after = process_bytes().fetch_add(n) + n;
  const std::uint64_t client_after = file->budget ? file->budget->temp_bytes.fetch_add(n) + n : 0;
  file->held += n;
  if (client_after <= settings().temp_client_bytes.load() &&
      within_shared_total(after, client_after, settings().temp_total_bytes.load())) {
    return true;
  }
  give_back(file, n);
  return false;
}

// ---- A temporary file's methods -------------------------------------------------
// Each passes the call to the file below; write, truncate and close also count.

int x_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  auto* file = reinterpret_cast<TempFile*>(f);
  const auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(n);
  if (end > file->held && !take(file, end - file->held)) {
    refused_bytes = end - file->held;
    return file->refusal;
  }
  // A failed write may still have grown the file: its bytes stay counted
  // until a truncate or the close gives them back.
  return real(f)->pMethods->xWrite(real(f), data, n, offset);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  auto* file = reinterpret_cast<TempFile*>(f);
  const int rc = real(f)->pMethods->xTruncate(real(f), size);
  const auto kept = static_cast<std::uint64_t>(size);
  if (rc == SQLITE_OK && kept < file->held) give_back(file, file->held - kept);
  return rc;
}

int x_close(sqlite3_file* f) {
  auto* file = reinterpret_cast<TempFile*>(f);
  const int rc = real(f)->pMethods->xClose(real(f));
  give_back(file, file->held);
  file->~TempFile();
  return rc;
}

using Over = FileOver<real>;

// Version 1: a temporary file has no shared memory, and no memory-mapped
// pages (version 3's xFetch) through which it could grow uncounted.
constexpr sqlite3_io_methods kTempFileMethods = {
    .iVersion = 1,
    .xClose = x_close,
    .xRead = Over::read,
    .xWrite = x_write,
    .xTruncate = x_truncate,
    .xSync = Over::sync,
    .xFileSize = Over::file_size,
    .xLock = Over::lock,
    .xUnlock = Over::unlock,
    .xCheckReservedLock = Over::check_reserved_lock,
    .xFileControl = Over::file_control,
    .xSectorSize = Over::sector_size,
    .xDeviceCharacteristics = Over::device_characteristics,
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

// ---- The VFS --------------------------------------------------------------------
// Opening tells the kinds of file apart; every other call passes through.

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  // A database's own file is the VFS below's, with its methods: no cost.
  if ((flags & kTemporaryKinds) == 0) return below->xOpen(below, name, f, flags, out_flags);
  auto* file = new (f) TempFile{};
  if (current_owner != nullptr) file->budget = *current_owner;
  if ((flags & kScratchKinds) != 0) file->refusal = SQLITE_TOOBIG;
  const int rc = below->xOpen(below, name, real(f), flags, out_flags);
  if (real(f)->pMethods == nullptr) {
    file->~TempFile();
    f->pMethods = nullptr;
    return rc;
  }
  file->base.pMethods = &kTempFileMethods;
  return rc;
}

}  // namespace

bool install_temp_files_vfs() {
  static const bool installed = [] {
    sqlite3_initialize();
    below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) return false;
    // A database's own file is opened in place, so the VFS's file must hold
    // either kind.
    static sqlite3_vfs vfs =
        vfs_over(below, "ocisqlite-temp", static_cast<int>(sizeof(TempFile)), x_open);
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  return installed;
}

TempFileOwner::TempFileOwner(const std::shared_ptr<ClientBudget>& budget)
    : previous_(current_owner) {
  current_owner = &budget;
  refused_bytes = 0;
}

TempFileOwner::~TempFileOwner() {
  current_owner = previous_;
}

std::uint64_t take_temp_refusal() {
  return std::exchange(refused_bytes, 0);
}

std::uint64_t temp_file_bytes() {
  return process_bytes().load();
}

}  // namespace vnh::ocisqlite

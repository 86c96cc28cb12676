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

int x_read(sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), data, n, offset);
}
int x_sync(sqlite3_file* f, int flags) {
  return real(f)->pMethods->xSync(real(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int x_lock(sqlite3_file* f, int lock) {
  return real(f)->pMethods->xLock(real(f), lock);
}
int x_unlock(sqlite3_file* f, int lock) {
  return real(f)->pMethods->xUnlock(real(f), lock);
}
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int x_device_characteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1: a temporary file has no shared memory, and no memory-mapped
// pages (version 3's xFetch) through which it could grow uncounted.
constexpr sqlite3_io_methods kTempFileMethods = {
    .iVersion = 1,
    .xClose = x_close,
    .xRead = x_read,
    .xWrite = x_write,
    .xTruncate = x_truncate,
    .xSync = x_sync,
    .xFileSize = x_file_size,
    .xLock = x_lock,
    .xUnlock = x_unlock,
    .xCheckReservedLock = x_check_reserved_lock,
    .xFileControl = x_file_control,
    .xSectorSize = x_sector_size,
    .xDeviceCharacteristics = x_device_characteristics,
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

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return below->xDelete(below, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return below->xAccess(below, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return below->xFullPathname(below, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
  return below->xDlOpen(below, name);
}
void x_dl_error(sqlite3_vfs*, int n, char* out) {
  below->xDlError(below, n, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* lib, const char* name))(void) {
  return below->xDlSym(below, lib, name);
}
void x_dl_close(sqlite3_vfs*, void* lib) {
  below->xDlClose(below, lib);
}
int x_randomness(sqlite3_vfs*, int n, char* out) {
  return below->xRandomness(below, n, out);
}
int x_sleep(sqlite3_vfs*, int us) {
  return below->xSleep(below, us);
}
int x_current_time(sqlite3_vfs*, double* out) {
  return below->xCurrentTime(below, out);
}
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return below->xGetLastError(below, n, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return below->xCurrentTimeInt64(below, out);
}

}  // namespace

bool install_temp_files_vfs() {
  static const bool installed = [] {
    sqlite3_initialize();
    below = sqlite3_vfs_find(nullptr);
    if (below == nullptr) return false;
    // A database's own file is opened in place, so the VFS's file must hold
    // either kind.
    static sqlite3_vfs vfs = {
        .iVersion = 2,
        .szOsFile = static_cast<int>(sizeof(TempFile)) + below->szOsFile,
        .mxPathname = below->mxPathname,
        .pNext = nullptr,
        .zName = "ocisqlite-temp",
        .pAppData = nullptr,
        .xOpen = x_open,
        .xDelete = x_delete,
        .xAccess = x_access,
        .xFullPathname = x_full_pathname,
        .xDlOpen = x_dl_open,
        .xDlError = x_dl_error,
        .xDlSym = x_dl_sym,
        .xDlClose = x_dl_close,
        .xRandomness = x_randomness,
        .xSleep = x_sleep,
        .xCurrentTime = x_current_time,
        .xGetLastError = x_get_last_error,
        .xCurrentTimeInt64 = x_current_time_int64,
        .xSetSystemCall = nullptr,
        .xGetSystemCall = nullptr,
        .xNextSystemCall = nullptr,
    };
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

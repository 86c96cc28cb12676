// The VFS that crashes between the files of a commit; see crash_vfs.h.
#include "crash_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>

namespace vnh::ocisqlite {
namespace {

// A file of the crashing VFS: the default VFS's file after it.
struct CrashFile {
  sqlite3_file base;   // methods: kFileMethods
  bool wal = false;    // a WAL file
  sqlite3_file* real;  // the default VFS's file, in the same allocation after this record
};

sqlite3_vfs* real_vfs = nullptr;
std::atomic<bool> armed{false};
std::atomic<const CrashFile*> first_wal{nullptr};  // the WAL file the armed commit wrote first

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<CrashFile*>(f)->real;
}

int x_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  const auto* file = reinterpret_cast<const CrashFile*>(f);
  if (file->wal && armed.load()) {
    const CrashFile* expected = nullptr;
    if (!first_wal.compare_exchange_strong(expected, file) && expected != file) raise(SIGKILL);
  }
  return real(f)->pMethods->xWrite(real(f), data, n, offset);
}

int x_close(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
int x_read(sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
  return real(f)->pMethods->xRead(real(f), data, n, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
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
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real(f)->pMethods->xShmUnmap(real(f), delete_flag);
}

// Version 2: no memory-mapped reads (version 3's xFetch), which SQLite then
// does without.
constexpr sqlite3_io_methods kFileMethods = {
    2,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    nullptr,
    nullptr,
};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<CrashFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->wal = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = real_vfs->xOpen(real_vfs, name, file->real, flags, out_flags);
  file->base.pMethods = file->real->pMethods ? &kFileMethods : nullptr;
  return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return real_vfs->xDelete(real_vfs, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) {
  return real_vfs->xDlOpen(real_vfs, name);
}
void x_dl_error(sqlite3_vfs*, int n, char* out) {
  real_vfs->xDlError(real_vfs, n, out);
}
void (*x_dl_sym(sqlite3_vfs*, void* lib, const char* name))(void) {
  return real_vfs->xDlSym(real_vfs, lib, name);
}
void x_dl_close(sqlite3_vfs*, void* lib) {
  real_vfs->xDlClose(real_vfs, lib);
}
int x_randomness(sqlite3_vfs*, int n, char* out) {
  return real_vfs->xRandomness(real_vfs, n, out);
}
int x_sleep(sqlite3_vfs*, int us) {
  return real_vfs->xSleep(real_vfs, us);
}
int x_current_time(sqlite3_vfs*, double* out) {
  return real_vfs->xCurrentTime(real_vfs, out);
}
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return real_vfs->xGetLastError(real_vfs, n, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return real_vfs->xCurrentTimeInt64(real_vfs, out);
}

}  // namespace

bool install_crash_vfs() {
  static const bool installed = [] {
    sqlite3_initialize();
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr) return false;
    static sqlite3_vfs vfs = {
        2,
        static_cast<int>(sizeof(CrashFile)) + real_vfs->szOsFile,
        real_vfs->mxPathname,
        nullptr,
        "ocisqlite-crash",
        nullptr,
        x_open,
        x_delete,
        x_access,
        x_full_pathname,
        x_dl_open,
        x_dl_error,
        x_dl_sym,
        x_dl_close,
        x_randomness,
        x_sleep,
        x_current_time,
        x_get_last_error,
        x_current_time_int64,
        nullptr,
        nullptr,
        nullptr,
    };
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  return installed;
}

void arm_crash_between_files() {
  first_wal.store(nullptr);
  armed.store(true);
}

}  // namespace vnh::ocisqlite

// The VFS that crashes between the files of a commit, or fills the disk
// under one; see crash_vfs.h.
#include "crash_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>

#include "vfs_shim.h"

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
std::atomic<bool> full_armed{false};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<CrashFile*>(f)->real;
}

int x_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
  const auto* file = reinterpret_cast<const CrashFile*>(f);
  if (file->wal && full_armed.exchange(false)) return SQLITE_FULL;
  if (file->wal && armed.load()) {
    const CrashFile* expected = nullptr;
    if (!first_wal.compare_exchange_strong(expected, file) && expected != file) raise(SIGKILL);
  }
  return real(f)->pMethods->xWrite(real(f), data, n, offset);
}

int x_close(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
using Over = FileOver<real>;

// Version 2: no memory-mapped reads (version 3's xFetch), which SQLite then
// does without.
constexpr sqlite3_io_methods kFileMethods = {
    2,
    x_close,
    Over::read,
    x_write,
    Over::truncate,
    Over::sync,
    Over::file_size,
    Over::lock,
    Over::unlock,
    Over::check_reserved_lock,
    Over::file_control,
    Over::sector_size,
    Over::device_characteristics,
    Over::shm_map,
    Over::shm_lock,
    Over::shm_barrier,
    Over::shm_unmap,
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

}  // namespace

bool install_crash_vfs() {
  static const bool installed = [] {
    sqlite3_initialize();
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr) return false;
    static sqlite3_vfs vfs =
        vfs_over(real_vfs, "ocisqlite-crash", static_cast<int>(sizeof(CrashFile)), x_open);
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  return installed;
}

void arm_crash_between_files() {
  first_wal.store(nullptr);
  armed.store(true);
}

void arm_full_log_write() {
  full_armed.store(true);
}

}  // namespace vnh::ocisqlite

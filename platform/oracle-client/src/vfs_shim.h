// A VFS laid over another (the one that was SQLite's default): the
// library's VFS layers (crash_vfs.h, temp_files.h) open files their own
// way and pass every other call to the VFS below, which the layer keeps
// in its pAppData.
#ifndef OCISQLITE_VFS_SHIM_H
#define OCISQLITE_VFS_SHIM_H

#include <sqlite3.h>

namespace vnh::ocisqlite {

using VfsOpen = int (*)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*);

// A VFS named `name` over `below`: its files have `record_bytes` of the
// layer's own before the file of the VFS below, and open with `open`;
// every other method is the VFS below's.
sqlite3_vfs vfs_over(sqlite3_vfs* below, const char* name, int record_bytes, VfsOpen open);

// The methods of a layer's file that pass the call to the file below it,
// which `Below` finds; a layer writes its own for the calls it watches.
template <sqlite3_file* (*Below)(sqlite3_file*)>
struct FileOver {
  [[nodiscard]] static int read(sqlite3_file* f, void* data, int n, sqlite3_int64 offset) {
    return Below(f)->pMethods->xRead(Below(f), data, n, offset);
  }
  [[nodiscard]] static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Below(f)->pMethods->xTruncate(Below(f), size);
  }
  [[nodiscard]] static int sync(sqlite3_file* f, int flags) {
    return Below(f)->pMethods->xSync(Below(f), flags);
  }
  [[nodiscard]] static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return Below(f)->pMethods->xFileSize(Below(f), size);
  }
  [[nodiscard]] static int lock(sqlite3_file* f, int lock) {
    return Below(f)->pMethods->xLock(Below(f), lock);
  }
  [[nodiscard]] static int unlock(sqlite3_file* f, int lock) {
    return Below(f)->pMethods->xUnlock(Below(f), lock);
  }
  [[nodiscard]] static int check_reserved_lock(sqlite3_file* f, int* out) {
    return Below(f)->pMethods->xCheckReservedLock(Below(f), out);
  }
  [[nodiscard]] static int file_control(sqlite3_file* f, int op, void* arg) {
    return Below(f)->pMethods->xFileControl(Below(f), op, arg);
  }
  [[nodiscard]] static int sector_size(sqlite3_file* f) {
    return Below(f)->pMethods->xSectorSize(Below(f));
  }
  [[nodiscard]] static int device_characteristics(sqlite3_file* f) {
    return Below(f)->pMethods->xDeviceCharacteristics(Below(f));
  }
  [[nodiscard]] static int shm_map(sqlite3_file* f, int page, int size, int extend,
                                   void volatile** out) {
    return Below(f)->pMethods->xShmMap(Below(f), page, size, extend, out);
  }
  [[nodiscard]] static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return Below(f)->pMethods->xShmLock(Below(f), offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) { Below(f)->pMethods->xShmBarrier(Below(f)); }
  [[nodiscard]] static int shm_unmap(sqlite3_file* f, int delete_flag) {
    return Below(f)->pMethods->xShmUnmap(Below(f), delete_flag);
  }
};

}  // namespace vnh::ocisqlite

#endif

// The calls a VFS layer passes to the VFS below; see vfs_shim.h.
#include "vfs_shim.h"

namespace vnh::ocisqlite {
namespace {

// Every pass-through finds the next VFS down here, so this holds only for a VFS built by vfs_over,
// which stores the VFS below in pAppData.
sqlite3_vfs* below(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int x_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return below(vfs)->xDelete(below(vfs), name, sync_dir);
}
int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return below(vfs)->xAccess(below(vfs), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return below(vfs)->xFullPathname(below(vfs), name, n, out);
}
void* x_dl_open(sqlite3_vfs* vfs, const char* name) {
  return below(vfs)->xDlOpen(below(vfs), name);
}
void x_dl_error(sqlite3_vfs* vfs, int n, char* out) {
  below(vfs)->xDlError(below(vfs), n, out);
}
// Returns a function pointer, hence the nested declarator: the symbol the VFS below resolves in
// the library it opened.
void (*x_dl_sym(sqlite3_vfs* vfs, void* lib, const char* name))(void) {
  return below(vfs)->xDlSym(below(vfs), lib, name);
}
void x_dl_close(sqlite3_vfs* vfs, void* lib) {
  below(vfs)->xDlClose(below(vfs), lib);
}
int x_randomness(sqlite3_vfs* vfs, int n, char* out) {
  return below(vfs)->xRandomness(below(vfs), n, out);
}
int x_sleep(sqlite3_vfs* vfs, int us) {
  return below(vfs)->xSleep(below(vfs), us);
}
int x_current_time(sqlite3_vfs* vfs, double* out) {
  return below(vfs)->xCurrentTime(below(vfs), out);
}
int x_get_last_error(sqlite3_vfs* vfs, int n, char* out) {
  return below(vfs)->xGetLastError(below(vfs), n, out);
}
int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return below(vfs)->xCurrentTimeInt64(below(vfs), out);
}

}  // namespace

// Each file is the layer's record followed by the file of the VFS below, so szOsFile adds the two:
// a 40-byte record over files of 120 bytes gives 160. iVersion 2 carries xCurrentTimeInt64 but no
// system-call hooks. pNext is left null for sqlite3_vfs_register to link. The struct is returned
// by value, and SQLite keeps its address once registered, so the caller must store it where it
// outlives every use, as a static.
sqlite3_vfs vfs_over(sqlite3_vfs* below_vfs, const char* name, int record_bytes, VfsOpen open) {
  return {
      .iVersion = 2,
      .szOsFile = record_bytes + below_vfs->szOsFile,
      .mxPathname = below_vfs->mxPathname,
      .pNext = nullptr,
      .zName = name,
      .pAppData = below_vfs,
      .xOpen = open,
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
}

}  // namespace vnh::ocisqlite

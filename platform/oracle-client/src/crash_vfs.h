// Test seams of the disk under a COMMIT: the crash of a process between the
// schema files of one COMMIT (commit_log.h, CommitStep::kBetweenSchemas),
// and a full disk when a COMMIT writes its log.
//
// SQLite commits the files of a transaction one after the other, each in
// its WAL file, and no hook of its API runs between them. This VFS passes
// every call to the default one; while the crash is armed, the first write
// to a second WAL file (the first file's commit is written and synced then)
// ends the process with SIGKILL; while the full disk is armed, the next
// write to a WAL file fails with SQLITE_FULL, once. It is registered, as
// the default VFS, only when a test asks for one of them: connections
// opened from then on use it.
#ifndef OCISQLITE_CRASH_VFS_H
#define OCISQLITE_CRASH_VFS_H

namespace vnh::ocisqlite {

// Makes the crashing VFS the default one for connections opened from now on
// (once; later calls do nothing). False when SQLite refuses it.
[[nodiscard]] bool install_crash_vfs();

// Arms the crash for the next COMMIT of this process.
void arm_crash_between_files();

// Arms the full disk for the next write to a WAL file of this process.
void arm_full_log_write();

}  // namespace vnh::ocisqlite

#endif

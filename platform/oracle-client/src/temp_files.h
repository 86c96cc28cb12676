// SQLite's temporary files, bounded per client and for the process.
//
// Why: a statement that sorts, groups, takes DISTINCT or materialises an
// intermediate result makes SQLite write temporary files (unlinked at
// once, so invisible in the directory; freed when the statement ends or
// its session goes). Unbounded, one client's query fills the disk and
// every other client's commits fail. Oracle bounds this with the temporary
// tablespace: the statement fails with ORA-01652 and the session goes on.
//
// How: a VFS registered once as the default, over the one that was the
// default. Main databases, WAL files and journals it opens with the VFS
// below, in place and with that VFS's own methods: SQLite then calls the
// VFS below directly, and their reads and writes cost nothing more.
// Temporary files (temporary databases and their journals, statement
// journals, transient databases: the open flags tell them apart) get
// methods of its own that count the bytes each file holds (the highest end
// written; a truncate gives back, closing gives all back) against the
// budget of the client whose call opened it (TempFileOwner, set by
// CallScope on the thread that runs the call) and against the process
// total, shared by the rule of client_budget.h: per client
// settings().temp_client_bytes, for the process settings().temp_total_bytes.
// A file opened outside any call counts for the process only.
//
// A write past a bound fails and is remembered for the thread; from_sqlite
// (error.cpp) makes the statement's error ORA-01652, SQLite drops the
// statement's files, and the session stays usable. A scratch file (a sort,
// a transient table) fails its write with SQLITE_TOOBIG, so the statement
// fails alone and an open transaction stays; a file that keeps a
// database's pages (the temporary database, a statement journal) with
// SQLITE_FULL, which SQLite answers as a full disk: the statement is undone
// with its journal, or, without one, the transaction is rolled back.
#ifndef OCISQLITE_TEMP_FILES_H
#define OCISQLITE_TEMP_FILES_H

#include <cstdint>
#include <memory>

namespace vnh::ocisqlite {

struct ClientBudget;

// Makes the counting VFS SQLite's default (once; later calls do nothing).
// False when SQLite refuses it. Called before the library opens a database.
[[nodiscard]] bool install_temp_files_vfs();

// While it lives, the temporary files SQLite opens on this thread count
// against `budget` (null: the process only); the thread's last refusal is
// forgotten. Nests: the owner before it is restored at its end.
class TempFileOwner {
 public:
  explicit TempFileOwner(const std::shared_ptr<ClientBudget>& budget);
  ~TempFileOwner();
  TempFileOwner(const TempFileOwner&) = delete;
  TempFileOwner& operator=(const TempFileOwner&) = delete;

 private:
  const std::shared_ptr<ClientBudget>* previous_;
};

// The bytes of the write refused on this thread since the last TempFileOwner
// began or the last call of this function, and forgets it; 0 when none was.
std::uint64_t take_temp_refusal();

// Bytes the temporary files of the process hold now.
std::uint64_t temp_file_bytes();

}  // namespace vnh::ocisqlite

#endif

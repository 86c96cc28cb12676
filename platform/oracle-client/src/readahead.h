// Rows a cursor reads ahead of its fetches.
//
// Why: a SQLite connection has one read snapshot, held while any of its
// statements is part-way through its rows. Oracle's rules need each query
// to see the data of its own start (a new query sees what others committed
// meanwhile; an open cursor keeps its rows across the session's own changes,
// commits and rollbacks). So before a session runs a statement, the rest of
// its other open cursors is read ahead (connection.h) and the SQLite
// statements are reset.
//
// Where the rows go: into memory while the session's cursors hold at most
// kReadAheadMemoryBytes there; beyond, the cursor being read moves its rows
// to the session's spill file, an anonymous temporary file (ReadAheadStore)
// in which each cursor's rows are one segment.
//
// Budgets: a client's sessions share one budget (client_budget.h). What
// they read ahead (this session's memory and every spill file of the
// client) stays under settings().read_ahead_session_bytes, and every spill
// file of the process under settings().read_ahead_total_bytes T. Past 3/4
// of T, only a client whose files hold less than T/64 may spill more: no
// client's read-ahead takes the room a small query of another needs. A
// cursor that reaches a bound, or whose statement fails, keeps the rows
// read so far and ends with an error after them: ORA-01555 at a bound, the
// statement's own error otherwise. The fetch that reaches that point fails
// with it.
//
// A row, in memory and in the file alike (machine byte order):
//
//   offset  size  field
//   0       4     u32 bytes of the row after this word
//   4       ...   per column: u8 storage class (SQLITE_INTEGER..SQLITE_NULL)
//                 and its value: INTEGER, FLOAT 8 bytes; TEXT, BLOB a u32
//                 length and the bytes; NULL nothing
//
// Locks: a store and the cursors reading through it are used under the
// call_mutex of their session (after a failover, of the session the cursors
// moved to; the session they left no longer runs).
#ifndef OCISQLITE_READAHEAD_H
#define OCISQLITE_READAHEAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client_budget.h"
#include "convert.h"
#include "error.h"

struct sqlite3_stmt;

namespace vnh::ocisqlite {

struct Connection;

// Bytes of rows a session's cursors keep in memory; more go to its file.
inline constexpr std::uint64_t kReadAheadMemoryBytes = 256 * 1024;

// One session's rows read ahead: what its cursors hold in memory, and its
// spill file. Shared by the session and by every cursor with rows in it.
struct ReadAheadStore {
  ReadAheadStore() = default;
  ReadAheadStore(const ReadAheadStore&) = delete;
  ReadAheadStore& operator=(const ReadAheadStore&) = delete;
  ~ReadAheadStore();  // closes the file; its bytes leave the process and client counts

  std::shared_ptr<ClientBudget> budget;  // the client's budget; set at creation
  std::uint64_t memory_bytes = 0;        // rows of the cursors held in memory
  std::FILE* file = nullptr;             // tmpfile(), open while a cursor has rows in it
  std::uint64_t file_end = 0;            // bytes of the file in use (counted process-wide)
  std::map<std::uint64_t, std::uint64_t> segments;  // live segments: begin -> end
  // The last bytes read from the file, shared by the cursors (one call at
  // a time reads): `buffer` holds the file's bytes from `buffer_at`.
  std::string buffer;
  std::uint64_t buffer_at = 0;
};

// A cursor's rows read ahead, and the row it is on. Moves only; dropping it
// gives its memory and its segment back to its store.
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(ReadAhead&& other) noexcept;
  ReadAhead& operator=(ReadAhead&& other) noexcept;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // Reads the rest of `vm`, compiled on `conn` (`width` columns; the row it
  // is on first when `row_pending`) into the session's store; a failing
  // step ends the rows with its error. The statement is reset afterwards.
  // Caller holds conn's call_mutex.
  static ReadAhead Read(Connection* conn, sqlite3_stmt* vm, std::size_t width, bool row_pending);

  // Moves to the next row: 1 a row (cell() reads it), 0 the end, -1 the
  // error the rows end with (in *err).
  [[nodiscard]] int Next(ErrorRecord* err);
  // Column `col` of the current row; valid until the next Next().
  const Cell& cell(std::size_t col) const { return cells_[col]; }

 private:
  void Release();
  void EndWith(ErrorRecord error);
  [[nodiscard]] bool Append(const std::string& row);
  [[nodiscard]] bool Spill();
  [[nodiscard]] bool Flush();

  std::shared_ptr<ReadAheadStore> store_;  // null: no rows (nothing to give back)
  std::size_t width_ = 0;                  // columns of a row
  // rows held in memory, and the offset of the next one
  std::string memory_;
  std::size_t memory_next_ = 0;
  // or: rows in the segment [file_begin_, file_end_) of the store's file,
  // the offset of the next one, and rows still to be written there
  bool in_file_ = false;
  std::uint64_t file_begin_ = 0;
  std::uint64_t file_end_ = 0;
  std::uint64_t file_next_ = 0;
  std::string pending_;
  // where the rows end: with error_ after the last, or at the end of the result
  bool ends_in_error_ = false;
  ErrorRecord error_;
  // the current row: a copy of its bytes when read from the file, and its
  // columns (pointing into memory_ or row_)
  std::string row_;
  std::vector<Cell> cells_;
};

// Bytes of every spill file of the process (and rows on their way there).
std::uint64_t read_ahead_file_bytes();

}  // namespace vnh::ocisqlite

#endif

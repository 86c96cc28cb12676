// Rows read ahead of a cursor's fetches; see readahead.h.
//
// Groups, in order: process-wide bytes of the spill files and the clients'
// budgets, the row format,
// the store's file, reading ahead, reading back, giving back.
#include "readahead.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "config.h"
#include "statement_int.h"

namespace vnh::ocisqlite {
namespace {

// Rows are written to the file, and read back from it, this many bytes at a time.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

// ---- Process-wide bytes of the spill files --------------------------------------

// Bytes of every spill file of the process, rows waiting to be written
// included (reserved when a row is accepted).
std::atomic<std::uint64_t>& spilled_bytes() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

// Whether the process may hold `after` bytes of spill files while the
// store's client holds `client_after` of them (see Budgets in readahead.h).
bool within_total(std::uint64_t after, std::uint64_t client_after) {
  return within_shared_total(after, client_after, settings().read_ahead_total_bytes.load());
}

// Reserves n bytes of the store's file for the process and its client;
// false when they do not fit.
bool reserve_spill(ReadAheadStore* store, std::uint64_t n) {
  const std::uint64_t after = spilled_bytes().fetch_add(n) + n;
  const std::uint64_t client_after = store->budget->spilled.fetch_add(n) + n;
  if (within_total(after, client_after)) return true;
  spilled_bytes().fetch_sub(n);
  store->budget->spilled.fetch_sub(n);
  return false;
}

void release_spill(ReadAheadStore* store, std::uint64_t n) {
  spilled_bytes().fetch_sub(n);
  store->budget->spilled.fetch_sub(n);
}

// ---- The row format -------------------------------------------------------------

template <typename T>
void put(std::string* out, T value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T get(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The row `vm` is on, `width` columns, in the layout of readahead.h.
void encode_row(sqlite3_stmt* vm, std::size_t width, std::string* out) {
  out->clear();
  put<std::uint32_t>(out, 0);  // its length, set below
  for (std::size_t i = 0; i < width; ++i) {
    Cell c = live_cell(vm, static_cast<int>(i));
    out->push_back(static_cast<char>(c.type));
    switch (c.type) {
      case SQLITE_INTEGER:
        put(out, c.i);
        break;
      case SQLITE_FLOAT:
        put(out, c.d);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB:
        put(out, static_cast<std::uint32_t>(c.n));
        if (c.n > 0) out->append(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
        break;
      default:
        break;
    }
  }
  const auto length = static_cast<std::uint32_t>(out->size() - sizeof(std::uint32_t));
  std::memcpy(out->data(), &length, sizeof length);
}

// The columns of a row's bytes (after its length), pointing into them.
void decode_row(const char* p, std::size_t width, std::vector<Cell>* cells) {
  cells->assign(width, Cell{});
  for (Cell& c : *cells) {
    c.type = static_cast<unsigned char>(*p++);
    switch (c.type) {
      case SQLITE_INTEGER:
        c.i = get<std::int64_t>(p);
        p += sizeof(std::int64_t);
        break;
      case SQLITE_FLOAT:
        c.d = get<double>(p);
        p += sizeof(double);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB:
        c.n = static_cast<int>(get<std::uint32_t>(p));
        p += sizeof(std::uint32_t);
        c.p = reinterpret_cast<const unsigned char*>(p);
        p += c.n;
        break;
      default:
        break;
    }
  }
}

// ---- The store's file -----------------------------------------------------------

bool write_at(std::FILE* file, std::uint64_t at, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = pwrite(fileno(file), bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(at + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file's bytes [at, at + n), through the store's buffer; null when they
// cannot be read.
const char* read_at(ReadAheadStore* store, std::uint64_t at, std::size_t n) {
  std::string& buffer = store->buffer;
  if (at >= store->buffer_at && at + n <= store->buffer_at + buffer.size()) {
    return buffer.data() + (at - store->buffer_at);
  }
  const std::size_t want = std::max(n, kFileChunkBytes);
  if (want <= kFileChunkBytes && buffer.capacity() > kFileChunkBytes) {
    std::string().swap(buffer);  // the room of an earlier large row goes back
  }
  buffer.resize(want);
  std::size_t done = 0;
  while (done < want) {
    ssize_t got = pread(fileno(store->file), buffer.data() + done, want - done,
                        static_cast<off_t>(at + done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  buffer.resize(done);
  store->buffer_at = at;
  return done >= n ? buffer.data() : nullptr;
}

// Forgets the segment that begins at `begin`; the file shrinks to the end
// of the last segment still in use, and is closed with the last one (a
// session holds a descriptor only while it has rows in its file).
void drop_segment(ReadAheadStore* store, std::uint64_t begin) {
  store->segments.erase(begin);
  const std::uint64_t end = store->segments.empty() ? 0 : store->segments.rbegin()->second;
  if (end < store->file_end) {
    // (void): a file that keeps its length only costs disk until it is closed
    (void)ftruncate(fileno(store->file), static_cast<off_t>(end));
    release_spill(store, store->file_end - end);
    store->file_end = end;
  }
  store->buffer.clear();
  if (store->segments.empty() && store->file != nullptr) {
    std::fclose(store->file);
    store->file = nullptr;
  }
}

ErrorRecord over_bound() {
  return {kOraSnapshotTooOld, ora_message(kOraSnapshotTooOld, {})};
}

}  // namespace

ReadAheadStore::~ReadAheadStore() {
  if (file == nullptr) return;
  std::fclose(file);
  release_spill(this, file_end);
}

// ---- Reading ahead --------------------------------------------------------------

ReadAhead ReadAhead::Read(Connection* conn, sqlite3_stmt* vm, std::size_t width, bool row_pending) {
  if (!conn->read_ahead) {
    conn->read_ahead = std::make_shared<ReadAheadStore>();
    conn->read_ahead->budget = client_budget_of(conn);
  }
  ReadAhead ahead;
  ahead.store_ = conn->read_ahead;
  ahead.width_ = width;
  std::string row;
  bool room = true;
  if (row_pending) {
    encode_row(vm, width, &row);
    room = ahead.Append(row);
  }
  while (room) {
    const int rc = sqlite3_step(vm);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      ahead.EndWith(sqlite_error(conn, rc));
      break;
    }
    encode_row(vm, width, &row);
    room = ahead.Append(row);
  }
  if (!ahead.Flush()) ahead.EndWith(over_bound());
  sqlite3_reset(vm);
  // The cursor may stay open long: it keeps no room beyond its rows.
  ahead.memory_.shrink_to_fit();
  std::string().swap(ahead.pending_);
  return ahead;
}

void ReadAhead::EndWith(ErrorRecord error) {
  ends_in_error_ = true;
  error_ = std::move(error);
}

// Takes one row: into memory while the session's share allows, else into
// the file. False (the rows then end with ORA-01555) at a bound.
bool ReadAhead::Append(const std::string& row) {
  ReadAheadStore& store = *store_;
  const std::uint64_t n = row.size();
  if (!in_file_ && store.memory_bytes + n <= kReadAheadMemoryBytes) {
    memory_ += row;
    store.memory_bytes += n;
    return true;
  }
  // The client's files (this session's reserved bytes among them) and this
  // session's memory.
  const std::uint64_t client = store.memory_bytes + store.budget->spilled.load();
  if (client + n > settings().read_ahead_session_bytes.load() || (!in_file_ && !Spill()) ||
      !reserve_spill(&store, n)) {
    EndWith(over_bound());
    return false;
  }
  pending_ += row;
  if (pending_.size() < kFileChunkBytes) return true;
  if (Flush()) return true;
  EndWith(over_bound());
  return false;
}

// Moves the rows held in memory to a new segment at the end of the file.
bool ReadAhead::Spill() {
  ReadAheadStore& store = *store_;
  if (!reserve_spill(&store, memory_.size())) return false;
  if (store.file == nullptr) store.file = std::tmpfile();
  if (store.file == nullptr) {
    release_spill(&store, memory_.size());
    return false;
  }
  in_file_ = true;
  // The segment is listed by its first write (Flush): an empty one would
  // share its start with the next cursor's.
  file_begin_ = file_end_ = file_next_ = store.file_end;
  store.memory_bytes -= memory_.size();
  pending_ = std::move(memory_);
  memory_.clear();
  return true;
}

// Writes the pending rows at the end of the segment (the end of the file:
// a session reads one cursor ahead at a time). False when they cannot be
// written; they are then dropped.
bool ReadAhead::Flush() {
  if (pending_.empty()) return true;
  ReadAheadStore& store = *store_;
  const bool written = write_at(store.file, store.file_end, pending_);
  if (written) {
    store.file_end += pending_.size();
    file_end_ = store.file_end;
    store.segments[file_begin_] = file_end_;
  } else {
    release_spill(&store, pending_.size());
  }
  pending_.clear();
  return written;
}

// ---- Reading back ---------------------------------------------------------------

int ReadAhead::Next(ErrorRecord* err) {
  if (!in_file_ && memory_next_ < memory_.size()) {
    const char* at = memory_.data() + memory_next_;
    memory_next_ += sizeof(std::uint32_t) + get<std::uint32_t>(at);
    decode_row(at + sizeof(std::uint32_t), width_, &cells_);
    return 1;
  }
  if (in_file_ && file_next_ < file_end_) {
    const char* at = read_at(store_.get(), file_next_, sizeof(std::uint32_t));
    const std::size_t length = at ? get<std::uint32_t>(at) : 0;
    const char* bytes =
        at ? read_at(store_.get(), file_next_ + sizeof(std::uint32_t), length) : nullptr;
    if (bytes == nullptr) {
      *err = over_bound();
      file_next_ = file_end_;
      return -1;
    }
    row_.assign(bytes, length);
    file_next_ += sizeof(std::uint32_t) + length;
    decode_row(row_.data(), width_, &cells_);
    return 1;
  }
  if (!ends_in_error_) return 0;
  *err = error_;
  return -1;
}

// ---- Giving back ----------------------------------------------------------------

ReadAhead::ReadAhead(ReadAhead&& other) noexcept {
  *this = std::move(other);
}

ReadAhead& ReadAhead::operator=(ReadAhead&& other) noexcept {
  if (this == &other) return *this;
  Release();
  store_ = std::move(other.store_);  // `other` gives nothing back any more
  width_ = other.width_;
  memory_ = std::move(other.memory_);
  memory_next_ = other.memory_next_;
  in_file_ = other.in_file_;
  file_begin_ = other.file_begin_;
  file_end_ = other.file_end_;
  file_next_ = other.file_next_;
  pending_ = std::move(other.pending_);
  ends_in_error_ = other.ends_in_error_;
  error_ = std::move(other.error_);
  row_ = std::move(other.row_);
  cells_ = std::move(other.cells_);
  other.store_.reset();
  return *this;
}

ReadAhead::~ReadAhead() {
  Release();
}

void ReadAhead::Release() {
  if (!store_) return;
  store_->memory_bytes -= memory_.size();
  release_spill(store_.get(), pending_.size());
  if (in_file_ && file_end_ > file_begin_) drop_segment(store_.get(), file_begin_);
  store_.reset();
  memory_.clear();
  pending_.clear();
  in_file_ = false;
}

std::uint64_t read_ahead_file_bytes() {
  return spilled_bytes().load();
}

}  // namespace vnh::ocisqlite

// LOB locators, reads and writes; see lob.h.
//
// Groups, in order: helpers for reading a piece and for writing, then the
// public functions: filling a locator, reading, writing.
#include "lob.h"

#include <sqlite3.h>

#include <cstring>

#include "client_budget.h"
#include "config.h"
#include "connection.h"
#include "error.h"
#include "sqltext.h"

namespace vnh::ocisqlite {
namespace {

// Bytes every locator's value holds, all clients together.
std::atomic<std::uint64_t> lob_bytes_all{0};

void release_charge(LobLocator* loc) {
  if (loc->charged_to != nullptr) {
    loc->charged_to->lob_bytes.fetch_sub(loc->charged);
    lob_bytes_all.fetch_sub(loc->charged);
  }
  loc->charged_to.reset();
  loc->charged = 0;
}

// Charges a value of `bytes` to conn's client in place of what loc held:
// 0, or ORA-04030 with loc's charge as it was. Caller holds conn's
// call_mutex.
int charge_value(LobLocator* loc, Connection* conn, std::uint64_t bytes) {
  if (bytes == 0 || conn == nullptr) {
    release_charge(loc);
    return 0;
  }
  const std::shared_ptr<ClientBudget>& budget = client_budget_of(conn);
  const std::uint64_t mine = budget->lob_bytes.fetch_add(bytes) + bytes;
  const std::uint64_t all = lob_bytes_all.fetch_add(bytes) + bytes;
  if (mine > settings().lob_client_bytes.load() ||
      !within_shared_total(all, mine, settings().lob_total_bytes.load())) {
    budget->lob_bytes.fetch_sub(bytes);
    lob_bytes_all.fetch_sub(bytes);
    return kOraOutOfProcessMemory;
  }
  release_charge(loc);
  loc->charged_to = budget;
  loc->charged = bytes;
  return 0;
}

// Bytes the value of a cell takes in a locator: a CLOB's UTF-16 units take
// at most twice its UTF-8 bytes.
std::uint64_t value_bytes(const Cell& cell, bool binary) {
  if (cell.type == SQLITE_NULL || cell.n <= 0) return 0;
  return static_cast<std::uint64_t>(cell.n) * (binary ? 1 : 2);
}

bool is_high_surrogate(char16_t u) {
  return u >= 0xD800 && u < 0xDC00;
}

bool is_low_surrogate(char16_t u) {
  return u >= 0xDC00 && u < 0xE000;
}

// ---- Reading a piece --------------------------------------------------------

// UTF-8 of the character at text[pos]: a surrogate pair when one starts
// there, else one unit (a lone surrogate reads as U+FFFD). `*units` is 1 or 2.
std::string utf8_at(const std::u16string& text, std::size_t pos, std::size_t* units) {
  *units = pos + 1 < text.size() && is_high_surrogate(text[pos]) && is_low_surrogate(text[pos + 1])
               ? 2
               : 1;
  return utf16_to_utf8(text.data() + pos, *units);
}

// Copies the next units of the poll into `buf` in UTF-8, whole characters
// only; returns the bytes written. A pair the amount ends inside of is
// delivered whole.
ub4 read_utf8(const std::u16string& text, LobPoll* poll, unsigned char* buf, ub4 buf_len) {
  ub4 used = 0;
  while (poll->remaining > 0) {
    std::size_t units = 0;
    std::string c = utf8_at(text, poll->position, &units);
    if (used + c.size() > buf_len) break;
    std::memcpy(buf + used, c.data(), c.size());
    used += static_cast<ub4>(c.size());
    poll->position += units;
    poll->remaining -= std::min(units, poll->remaining);
  }
  return used;
}

// The next piece of the poll into `args.buffer`; the amount delivered in
// the read's units (bytes for UTF-8 text).
ub4 read_piece(const LobLocator* loc, LobPoll* poll, const LobReadArgs& args) {
  auto* buf = static_cast<unsigned char*>(args.buffer);
  if (loc->binary) {
    std::size_t n = std::min<std::size_t>(poll->remaining, args.buffer_len);
    std::memcpy(buf, loc->bytes.data() + poll->position, n);
    poll->position += n;
    poll->remaining -= n;
    return static_cast<ub4>(n);
  }
  if (!poll->utf16) return read_utf8(loc->text, poll, buf, args.buffer_len);
  std::size_t n = std::min<std::size_t>(poll->remaining, args.buffer_len / 2);
  std::memcpy(buf, loc->text.data() + poll->position, n * 2);
  poll->position += n;
  poll->remaining -= n;
  return static_cast<ub4>(n);
}

// Starts a poll at `args.offset`; 0 or an Oracle error number.
int start_poll(const LobLocator* loc, const LobReadArgs& args, LobPoll* poll) {
  std::size_t length = lob_length(loc);
  if (args.offset == 0) return kOraBadLobParameter;
  if (args.offset - 1 > length) return kOraNoDataFound;  // an empty read at length + 1 is fine
  std::size_t available = length - (args.offset - 1);
  poll->position = args.offset - 1;
  poll->remaining = args.amount == 0 ? available : std::min<std::size_t>(args.amount, available);
  poll->utf16 = args.utf16;
  return 0;
}

// ---- Writing ----------------------------------------------------------------

// The first `amount` units of the caller's buffer (all of it for 0), a
// character never cut in two.
std::u16string text_to_write(const LobWriteArgs& args) {
  std::u16string units;
  if (args.utf16) {
    units.resize(args.buffer_len / 2);
    std::memcpy(units.data(), args.buffer, units.size() * 2);
  } else {
    units = utf8_to_utf16(std::string_view(static_cast<const char*>(args.buffer), args.buffer_len));
  }
  std::size_t n =
      args.amount == 0 ? units.size() : std::min<std::size_t>(args.amount, units.size());
  if (n > 0 && n < units.size() && is_high_surrogate(units[n - 1])) ++n;
  units.resize(n);
  return units;
}

std::string bytes_to_write(const LobWriteArgs& args) {
  std::size_t n = args.amount == 0 ? args.buffer_len : std::min(args.amount, args.buffer_len);
  return std::string(static_cast<const char*>(args.buffer), n);
}

// `value` with `piece` written at unit `start`, a gap filled with `pad`.
template <class Str>
Str spliced(const Str& value, std::size_t start, const Str& piece, typename Str::value_type pad) {
  Str out = value;
  if (out.size() < start) out.resize(start, pad);
  if (out.size() < start + piece.size()) out.resize(start + piece.size());
  std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

// Stores `value` in the locked row of `loc`; 0 or an Oracle error number.
int update_row(Connection* conn, const LobLocator* loc, const std::string& value,
               ErrorRecord* err) {
  const LobRow& r = loc->row;
  std::string sql = "UPDATE " + quote_identifier(r.schema) + "." + quote_identifier(r.table) +
                    " SET " + quote_identifier(r.column) + " = ?1 WHERE ROWID = ?2";
  sqlite3_stmt* vm = nullptr;
  int rc = prepare_checked(conn, sql, &vm);
  if (rc == SQLITE_OK) {
    int len = static_cast<int>(value.size());
    rc = loc->binary ? sqlite3_bind_blob(vm, 1, value.data(), len, SQLITE_STATIC)
                     : sqlite3_bind_text(vm, 1, value.data(), len, SQLITE_STATIC);
  }
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(vm, 2, r.rowid);
  if (rc == SQLITE_OK) rc = sqlite3_step(vm);
  sqlite3_finalize(vm);
  if (rc != SQLITE_DONE) {
    *err = sqlite_error(conn, rc);
    return err->code;
  }
  return sqlite3_changes(conn->db) == 1 ? 0 : kOraNonexistentLob;
}

// Why `loc` cannot be written now, or 0.
int check_writable(const Connection* conn, const LobLocator* loc) {
  if (!loc->locked) return kOraRowNotLocked;
  if (!in_transaction(conn) || loc->row.transaction != conn->transaction_serial) {
    return kOraLocatorSpansTransactions;
  }
  return 0;
}

}  // namespace

// ---- Filling a locator --------------------------------------------------------

LobLocator* locator_in(const void* buffer) {
  if (auto* loc = find_as<LobLocator>(buffer, OCI_DTYPE_LOB)) return loc;
  if (!buffer) return nullptr;
  void* p = nullptr;
  std::memcpy(&p, buffer, sizeof p);
  return find_as<LobLocator>(p, OCI_DTYPE_LOB);
}

LobLocator::~LobLocator() {
  release_charge(this);
}

int fill_locator(LobLocator* loc, const Cell& cell, const ColumnInfo& col, ub2 dty,
                 const std::shared_ptr<Connection>& session, const LobRow* row) {
  if (col.data_type != dty) return kOraInconsistentTypes;
  // The old value goes whatever happens: a refused locator is left empty.
  loc->content = LobLocator::Content::Unset;
  loc->text = std::u16string();
  loc->bytes = std::string();
  release_charge(loc);
  if (int rc = charge_value(loc, session.get(), value_bytes(cell, dty == SQLT_BLOB))) return rc;
  LobLocator filled;
  filled.binary = dty == SQLT_BLOB;
  filled.charset_form = filled.binary ? 0 : col.charset_form;
  filled.content =
      cell.type == SQLITE_NULL ? LobLocator::Content::Null : LobLocator::Content::Value;
  if (filled.content == LobLocator::Content::Value) {
    if (filled.binary) {
      if (int rc = cell_bytes(cell, &filled.bytes)) return rc;
    } else {
      filled.text = utf8_to_utf16(cell_text(cell, col));
    }
  }
  loc->content = filled.content;
  loc->binary = filled.binary;
  loc->charset_form = filled.charset_form;
  loc->text = std::move(filled.text);
  loc->bytes = std::move(filled.bytes);
  loc->session = session;
  loc->locked = row != nullptr;
  loc->row = row ? *row : LobRow{};
  loc->poll = LobPoll{};
  return 0;
}

std::size_t lob_length(const LobLocator* loc) {
  return loc->binary ? loc->bytes.size() : loc->text.size();
}

int check_locator(const LobLocator* loc, const std::shared_ptr<Connection>& conn) {
  if (loc->content != LobLocator::Content::Value) return kOraInvalidLocator;
  return loc->session.lock() == conn ? 0 : kOraInvalidLocator;
}

// ---- Reading ------------------------------------------------------------------

sword lob_read(LobLocator* loc, ErrorHandle* err, const LobReadArgs& args, ub4* out_amount) {
  *out_amount = 0;
  if (!args.buffer || args.buffer_len == 0) return set_error(err, kOraBadLobParameter);
  LobPoll poll = loc->poll;
  if (!poll.active) {
    if (int rc = start_poll(loc, args, &poll)) return set_error(err, rc);
  }
  const std::size_t before = poll.remaining;
  ub4 amount = read_piece(loc, &poll, args);
  if (poll.remaining > 0 && poll.remaining == before) {
    loc->poll = LobPoll{};  // the buffer cannot hold one character
    return set_error(err, kOraBadLobParameter);
  }
  poll.active = poll.remaining > 0;
  loc->poll = poll;
  *out_amount = amount;
  return poll.active ? OCI_NEED_DATA : OCI_SUCCESS;
}

// ---- Writing ------------------------------------------------------------------

sword lob_write(Connection* conn, LobLocator* loc, ErrorHandle* err, const LobWriteArgs& args,
                ub4* out_amount) {
  *out_amount = 0;
  if (args.offset == 0 || (!args.buffer && args.buffer_len > 0)) {
    return set_error(err, kOraBadLobParameter);
  }
  if (int rc = check_writable(conn, loc)) return set_error(err, rc);
  const std::size_t start = args.offset - 1;
  const auto limit = static_cast<std::size_t>(sqlite3_limit(conn->db, SQLITE_LIMIT_LENGTH, -1));
  std::size_t written = 0;
  std::string stored;
  std::u16string text;
  if (loc->binary) {
    std::string piece = args.buffer ? bytes_to_write(args) : std::string();
    if (start + piece.size() > limit) return set_error(err, kOraLobTooLarge);
    written = piece.size();
    stored = spliced(loc->bytes, start, piece, '\0');
  } else {
    std::u16string piece = args.buffer ? text_to_write(args) : std::u16string();
    if (start + piece.size() > limit) return set_error(err, kOraLobTooLarge);
    written = piece.size();
    text = spliced(loc->text, start, piece, u' ');
    stored = utf16_to_utf8(text.data(), text.size());
    if (stored.size() > limit) return set_error(err, kOraLobTooLarge);
  }
  const std::uint64_t bytes = loc->binary ? stored.size() : text.size() * 2;
  if (int rc = charge_value(loc, conn, bytes)) return set_error(err, rc);
  drain_cursors(conn, nullptr);
  ErrorRecord e;
  if (int rc = update_row(conn, loc, stored, &e)) {
    return e.code ? set_record(err, e) : set_error(err, rc);
  }
  if (loc->binary) {
    loc->bytes = std::move(stored);
  } else {
    loc->text = std::move(text);
  }
  loc->poll = LobPoll{};
  *out_amount = static_cast<ub4>(written);
  return OCI_SUCCESS;
}

}  // namespace vnh::ocisqlite

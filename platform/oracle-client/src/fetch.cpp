// Cursors and fetch: rows into defines, LOB locators, values in pieces.
//
// Groups, in order: rows of a cursor, one row into the defines, the fetch
// loop and its pieces, piece information, public cursor functions.
//
// A fetch delivers its rows into the defines. When some defines are
// fetched in pieces (OCI_DYNAMIC_FETCH) it copies their values and stops
// with OCI_NEED_DATA; the caller then asks which define and row
// (OCIStmtGetPieceInfo), gives a buffer (OCIStmtSetPieceInfo) and fetches
// again to receive the piece, until the last piece of the last row ends
// the fetch with the status it would have had:
//
//   fetch --values in pieces--> NEED_DATA --set piece, fetch--> NEED_DATA ...
//                                   |
//                                   +--set piece, fetch (last)--> SUCCESS / NO_DATA
#include <sqlite3.h>

#include <cstring>

#include "statement_int.h"

namespace vnh::ocisqlite {
namespace {

// ---- Rows of a cursor ---------------------------------------------------------

// Positions the cursor on its next row: 1 a row, 0 the end, -1 an error.
int next_row(Statement* s, ErrorRecord* err) {
  if (s->cursor == CursorState::Buffered) return s->ahead.Next(err);
  if (s->cursor != CursorState::Live) return 0;
  if (s->row_pending) {
    s->row_pending = false;
    return 1;
  }
  int rc = sqlite3_step(s->vm);
  if (rc == SQLITE_ROW) return 1;
  if (rc != SQLITE_DONE) *err = sqlite_error(s->conn, rc);
  return rc == SQLITE_DONE ? 0 : -1;
}

Cell current_cell(Statement* s, std::size_t col) {
  if (s->cursor == CursorState::Buffered) return s->ahead.cell(col);
  return live_cell(s->vm, static_cast<int>(col));
}

// ---- One row into the defines -----------------------------------------------

// The locked row of column `col` of the current row, or null.
const LobRow* locked_row(Statement* s, std::size_t col, LobRow* scratch) {
  if (s->rowid_column < 0) return nullptr;
  std::int64_t rowid = current_cell(s, static_cast<std::size_t>(s->rowid_column)).i;
  return lob_row_at(s, col, rowid, s->lock_transaction, scratch);
}

// Fills the locator in row `row` of the LOB define `d`.
int deliver_locator(Statement* s, const Define* d, ub4 row) {
  const std::size_t col = d->position - 1;
  const char* slot =
      static_cast<const char*>(d->value) + static_cast<std::size_t>(d->value_sz) * row;
  LobLocator* loc = locator_in(slot);
  if (!loc) return kOraInvalidLocator;
  Cell cell = current_cell(s, col);
  LobRow scratch;
  if (int rc = fill_locator(loc, cell, s->columns[col], d->dty, statement_connection(s),
                            locked_row(s, col, &scratch))) {
    return rc;
  }
  bool is_null = cell.type == SQLITE_NULL;
  if (d->ind) d->ind[row] = is_null ? sb2(-1) : sb2(0);
  if (d->rlen) d->rlen[row] = static_cast<ub2>(sizeof(void*));
  if (d->rcode) d->rcode[row] = 0;
  return is_null && !d->ind ? kOraFetchedNull : 0;
}

// The slot of row 0 of define `d`.
OutSlot first_slot(const Define* d) {
  OutSlot out;
  out.dty = d->dty;
  out.value = d->value;
  out.value_sz = d->value_sz;
  out.ind = d->ind;
  out.rlen = d->rlen;
  out.rcode = d->rcode;
  out.utf16 = d->charset_id == OCI_UTF16ID;
  return out;
}

// Moves the slot of `t` to the next row of its define's arrays (no test
// for arrays the define has not: every value of a fetch passes here).
void next_slot(RowTarget* t) {
  t->out.value = static_cast<char*>(t->out.value) + t->out.value_sz;
  t->out.ind += t->ind_step;
  t->out.rlen += t->rlen_step;
  t->out.rcode += t->rcode_step;
}

// The defines every row of a fetch call is written into (all but the
// piecewise ones), in the statement's scratch, each at its slot of row 0.
std::vector<RowTarget>& row_targets(Statement* s) {
  std::vector<RowTarget>& targets = s->row_targets;
  targets.clear();
  for (const Define* d : s->defines) {
    if (!d || (d->mode & OCI_DYNAMIC_FETCH)) continue;
    const std::size_t col = d->position - 1;
    targets.push_back({d, col, &s->columns[col],
                       is_lob_type(d->dty) ? nullptr : cell_writer(d->dty), first_slot(d),
                       d->ind ? 1 : 0, d->rlen ? 1 : 0, d->rcode ? 1 : 0});
  }
  return targets;
}

bool has_piece_defines(const Statement* s) {
  for (const Define* d : s->defines) {
    if (d && (d->mode & OCI_DYNAMIC_FETCH)) return true;
  }
  return false;
}

// Writes the current row into row `row` of every target, and moves each
// target on to the next row; 0, kOraTruncated or an error.
int deliver_row(Statement* s, std::vector<RowTarget>& targets, ub4 row) {
  int result = 0;
  for (RowTarget& t : targets) {
    int rc;
    if (!t.writer) {
      rc = deliver_locator(s, t.define, row);
    } else {
      rc = write_cell(current_cell(s, t.col), *t.column, t.out, t.writer);
      next_slot(&t);
    }
    if (rc == kOraTruncated) {
      result = kOraTruncated;
    } else if (rc) {
      return rc;
    }
  }
  return result;
}

bool defines_fit(Statement* s, ErrorRecord* err) {
  bool any = false;
  for (Define* d : s->defines) {
    if (!d) continue;
    any = true;
    if (d->position > s->columns.size()) {
      *err = {kOraNotInSelectList, ora_message(kOraNotInSelectList, {})};
      return false;
    }
  }
  if (!any && !s->columns.empty()) {
    *err = {kOraNoDefine, ora_message(kOraNoDefine, {})};
    return false;
  }
  return true;
}

// ---- The fetch loop and its pieces --------------------------------------------

// Appends the current row's values of the piecewise defines; 0 or an error.
int capture_pieces(Statement* s, ub4 row, std::vector<PieceValue>* out) {
  for (std::size_t k = 0; k < s->defines.size(); ++k) {
    const Define* d = s->defines[k];
    if (!d || !(d->mode & OCI_DYNAMIC_FETCH)) continue;
    std::size_t col = d->position - 1;
    PieceValue v;
    v.row = row;
    v.define = k;
    if (int rc = piece_value(current_cell(s, col), s->columns[col], d->dty,
                             d->charset_id == OCI_UTF16ID, &v.bytes, &v.is_null)) {
      return rc;
    }
    out->push_back(std::move(v));
  }
  return 0;
}

// The status a finished fetch reports.
sword fetch_status(ErrorHandle* err, bool at_end, bool truncated) {
  if (at_end) return OCI_NO_DATA;
  return truncated ? set_warning(err, kOraTruncatedOrNull) : OCI_SUCCESS;
}

// Delivers the next piece into the buffer set for it: OCI_NEED_DATA while
// pieces remain, OCI_SUCCESS after the last, or an error.
sword deliver_piece(Statement* s, ErrorHandle* err) {
  PieceFetch& p = s->pieces;
  const PieceValue& v = p.values[p.current];
  const ub4 unit = s->defines[v.define]->charset_id == OCI_UTF16ID ? 2 : 1;
  if (!p.buf || !p.alen || *p.alen < unit) return set_error(err, kOraPieceBufferRequired);
  std::size_t n = std::min<std::size_t>(v.bytes.size() - p.offset, *p.alen);
  n -= n % unit;
  std::memcpy(p.buf, v.bytes.data() + p.offset, n);
  *p.alen = static_cast<ub4>(n);
  if (p.ind) *p.ind = v.is_null ? sb2(-1) : sb2(0);
  if (p.rcode) *p.rcode = 0;
  p.offset += n;
  p.buf = nullptr;  // each piece gets its own OCIStmtSetPieceInfo
  p.alen = nullptr;
  if (p.offset < v.bytes.size()) return OCI_NEED_DATA;
  p.offset = 0;
  return ++p.current < p.values.size() ? OCI_NEED_DATA : OCI_SUCCESS;
}

// Reads up to `nrows` rows into the defines; stops with OCI_NEED_DATA
// when values in pieces are to follow.
sword read_rows(Statement* s, ErrorHandle* err, ub4 nrows) {
  PieceFetch pieces;
  ErrorRecord e;
  std::vector<RowTarget>& targets = row_targets(s);
  const bool piecewise = has_piece_defines(s);
  ub4 row = 0;
  for (; row < nrows; ++row) {
    int more = next_row(s, &e);
    if (more < 0) {
      // The rows delivered before it count; the cursor cannot go on (a
      // SQLite statement stepped again would start over).
      close_cursor(s);
      s->cursor = CursorState::Failed;
      return set_record(err, e);
    }
    if (more == 0) break;
    int rc = deliver_row(s, targets, row);
    ++s->rows_fetched;
    ++s->row_count;
    if (rc == kOraTruncated) {
      pieces.truncated = true;
      rc = 0;
    }
    if (rc == 0 && piecewise) rc = capture_pieces(s, row, &pieces.values);
    if (rc) return set_error(err, rc);
  }
  pieces.at_end = row < nrows;
  if (pieces.at_end) close_cursor(s);
  if (pieces.values.empty()) return fetch_status(err, pieces.at_end, pieces.truncated);
  pieces.active = true;
  s->pieces = std::move(pieces);
  return OCI_NEED_DATA;
}

// The fetch call that brings a piece.
sword resume_fetch(Statement* s, ErrorHandle* err) {
  sword status = deliver_piece(s, err);
  if (status != OCI_SUCCESS) return status;
  PieceFetch done = std::move(s->pieces);
  s->pieces = PieceFetch{};
  return fetch_status(err, done.at_end, done.truncated);
}

// The piecewise define of the pending piece, or null.
Define* pending_define(const Statement* s) {
  const PieceFetch& p = s->pieces;
  if (!p.active || p.current >= p.values.size()) return nullptr;
  return s->defines[p.values[p.current].define];
}

// The session `s` is compiled on, with its call_mutex held by the caller's
// scope; null (and ORA-01002) when there is none.
std::shared_ptr<Connection> session_of(Statement* s, ErrorHandle* err) {
  std::shared_ptr<Connection> conn = statement_connection(s);
  if (!conn) (void)set_error(err, kOraFetchOutOfSequence);  // (void): the null result tells it
  return conn;
}

}  // namespace

// ---- Shared with statement.cpp and returning.cpp ------------------------------------

std::size_t result_width(const Statement* s) {
  return s->columns.size() + (s->rowid_column >= 0 ? 1 : 0);
}

Cell stored_cell(const StoredValue& v) {
  Cell c;
  c.type = v.type;
  c.i = v.i;
  c.d = v.d;
  c.p = reinterpret_cast<const unsigned char*>(v.bytes.data());
  c.n = static_cast<int>(v.bytes.size());
  return c;
}

void store_row(sqlite3_stmt* vm, std::size_t width, std::vector<StoredValue>* out) {
  for (std::size_t i = 0; i < width; ++i) {
    Cell c = live_cell(vm, static_cast<int>(i));
    StoredValue v;
    v.type = c.type;
    v.i = c.i;
    v.d = c.d;
    if (c.p) v.bytes.assign(reinterpret_cast<const char*>(c.p), static_cast<std::size_t>(c.n));
    out->push_back(std::move(v));
  }
}

const LobRow* lob_row_at(const Statement* s, std::size_t col, std::int64_t rowid,
                         std::uint64_t transaction, LobRow* scratch) {
  if (col >= s->lob_rows.size() || s->lob_rows[col].table.empty()) return nullptr;
  *scratch = s->lob_rows[col];
  scratch->rowid = rowid;
  scratch->transaction = transaction;
  return scratch;
}

void close_cursor(Statement* s) {
  if (s->vm) sqlite3_reset(s->vm);
  s->cursor = CursorState::Closed;
  s->row_pending = false;
  s->ahead = ReadAhead{};
  s->pieces = PieceFetch{};
}

sword fetch_rows(Statement* s, ErrorHandle* err, ub4 nrows) {
  if (s->pieces.active) return resume_fetch(s, err);
  s->rows_fetched = 0;
  if (s->cursor == CursorState::Failed) return set_error(err, kOraFetchOutOfSequence);
  if (nrows == 0) {  // a fetch of no rows closes the cursor
    close_cursor(s);
    return OCI_SUCCESS;
  }
  ErrorRecord e;
  if (!defines_fit(s, &e)) return set_record(err, e);
  return read_rows(s, err, nrows);
}

// ---- Piece information ----------------------------------------------------------

sword get_piece_info(Statement* s, ErrorHandle* err, PieceInfo* out) {
  std::shared_ptr<Connection> conn = session_of(s, err);
  if (!conn) return OCI_ERROR;
  std::lock_guard lock(conn->call_mutex);  // runs no SQL (connection.h)
  Define* d = s->conn == conn.get() ? pending_define(s) : nullptr;
  if (!d) return set_error(err, kOraFetchOutOfSequence);
  out->define = d;
  out->iteration = s->pieces.values[s->pieces.current].row;
  out->piece = s->pieces.offset == 0 ? OCI_FIRST_PIECE : OCI_NEXT_PIECE;
  return OCI_SUCCESS;
}

sword set_piece_info(Define* d, ErrorHandle* err, void* buf, ub4* alen, sb2* ind, ub2* rcode) {
  Statement* s = d->stmt;
  std::shared_ptr<Connection> conn = session_of(s, err);
  if (!conn) return OCI_ERROR;
  std::lock_guard lock(conn->call_mutex);  // runs no SQL (connection.h)
  if (s->conn != conn.get() || pending_define(s) != d) {
    return set_error(err, kOraFetchOutOfSequence);
  }
  PieceFetch& p = s->pieces;
  p.buf = buf;
  p.alen = alen;
  p.ind = ind;
  p.rcode = rcode;
  return OCI_SUCCESS;
}

// ---- Public cursor functions ----------------------------------------------------

void drain_statement(Statement* s) {
  if (s->cursor != CursorState::Live) return;
  s->ahead = ReadAhead::Read(s->conn, s->vm, result_width(s), s->row_pending);
  s->row_pending = false;
  s->cursor = CursorState::Buffered;
}

sword fetch_statement(Statement* s, ErrorHandle* err, ub4 nrows) {
  std::shared_ptr<Connection> conn = statement_connection(s);
  if (!conn || !s->executed || s->tr.cls != StmtClass::Query) {
    return set_error(err, kOraNotExecuted);
  }
  CallScope scope(conn.get());
  if (scope.broken()) return set_error(err, kOraCancelled);
  if (conn->closed || s->conn != conn.get()) return set_error(err, kOraNotExecuted);
  if (s->cursor_lost) return set_error(err, kOraCannotContinueFetch);
  return fetch_rows(s, err, nrows);
}

}  // namespace vnh::ocisqlite

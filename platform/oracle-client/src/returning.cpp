// INSERT, UPDATE and DELETE ... RETURNING exprs INTO :a, :b.
//
// SQLite runs the statement with "RETURNING exprs, ROWID" (sqltext.h); the
// INTO targets are binds with out-callbacks (OCIBindDynamic). After each
// iteration the values it returned go to the callbacks, target by target
// and row by row (`index` from 0; OCI_ATTR_ROWS_RETURNED on the bind tells
// how many). A LOB target (SQLT_CLOB, SQLT_BLOB) gets its locator filled,
// and writable in this transaction when the value is a column of the
// changed table. Other targets receive the value as a define would, in
// the buffer the callback hands back, of the size in its length
// (`**alenp`; 0 means the bind's value size), in one piece.
#include <sqlite3.h>

#include <climits>

#include "statement_int.h"

namespace vnh::ocisqlite {
namespace {

constexpr const char* kSavepoint = "OCISQLITE_RETURNING";

// Steps the statement to its end, keeping the returned rows; adds the
// changes to `*changes`.
bool collect_rows(Statement* s, Connection* conn, std::vector<StoredValue>* rows,
                  std::uint64_t* changes, ErrorRecord* err) {
  const std::size_t width = s->returned.size() + 1;
  int rc;
  while ((rc = sqlite3_step(s->vm)) == SQLITE_ROW) store_row(s->vm, width, rows);
  if (rc != SQLITE_DONE) {
    *err = sqlite_error(conn, rc);
    sqlite3_reset(s->vm);
    return false;
  }
  *changes = static_cast<std::uint64_t>(sqlite3_changes(conn->db));
  sqlite3_reset(s->vm);
  return true;
}

void set_indicator(void* ind, bool is_null) {
  if (ind) *static_cast<sb2*>(ind) = is_null ? sb2(-1) : sb2(0);
}

// Fills the locator the callback handed back; 0 or an Oracle error number.
int deliver_locator(const Bind* b, const Cell& cell, const ColumnInfo& col, const LobRow* row,
                    const std::shared_ptr<Connection>& session, void* buf, ub4* alen, void* ind,
                    ub2* rcode) {
  LobLocator* loc = locator_in(buf);
  if (!loc) return kOraInvalidLocator;
  if (int rc = fill_locator(loc, cell, col, b->dty, session, row)) return rc;
  set_indicator(ind, cell.type == SQLITE_NULL);
  if (alen) *alen = sizeof(void*);
  if (rcode) *rcode = 0;
  return 0;
}

// Writes a value into the buffer the callback handed back; 0 or an Oracle
// error number (a truncation is left in the return code).
int deliver_data(const Bind* b, const Cell& cell, const ColumnInfo& col, void* buf, ub4* alen,
                 void* ind, ub2* rcode) {
  if (!buf) return kOraCallbackError;
  ub2 rlen = 0;
  OutSlot out;
  out.dty = b->dty;
  out.value = buf;
  out.value_sz = alen && *alen > 0 ? static_cast<sb4>(std::min<ub4>(*alen, INT_MAX)) : b->value_sz;
  out.ind = static_cast<sb2*>(ind);
  out.rlen = &rlen;
  out.rcode = rcode;
  out.utf16 = b->charset_id == OCI_UTF16ID;
  int rc = write_cell(cell, col, out);
  if (rc && rc != kOraTruncated) return rc;
  if (alen) *alen = rlen;
  return 0;
}

// Calls the out-callback of `b` for row `index` of iteration `iter` and
// delivers the value; 0 or an Oracle error number.
int deliver_value(Bind* b, ub4 iter, ub4 index, const Cell& cell, const ColumnInfo& col,
                  const LobRow* row, const std::shared_ptr<Connection>& session) {
  void* buf = nullptr;
  ub4* alen = nullptr;
  ub1 piece = OCI_ONE_PIECE;
  void* ind = nullptr;
  ub2* rcode = nullptr;
  auto* handle = reinterpret_cast<OCIBind*>(static_cast<Handle*>(b));
  if (b->out_cb(b->out_ctx, handle, iter, index, &buf, &alen, &piece, &ind, &rcode) !=
      OCI_CONTINUE) {
    return kOraCallbackError;
  }
  if (is_lob_type(b->dty))
    return deliver_locator(b, cell, col, row, session, buf, alen, ind, rcode);
  return deliver_data(b, cell, col, buf, alen, ind, rcode);
}

// Hands the returned `rows` to the INTO targets' callbacks.
bool deliver_rows(Statement* s, Connection* conn, ub4 iter, const std::vector<StoredValue>& rows,
                  ErrorRecord* err) {
  const std::size_t width = s->returned.size() + 1;
  const std::size_t count = rows.size() / width;
  const std::size_t first_target = s->binds.size() - s->tr.into_count;
  std::shared_ptr<Connection> session = statement_connection(s);
  for (std::size_t j = 0; j < s->tr.into_count; ++j) {
    Bind* b = s->binds[first_target + j];
    b->rows_returned = static_cast<ub4>(count);
    for (std::size_t r = 0; r < count; ++r) {
      const StoredValue* values = &rows[r * width];
      LobRow scratch;
      const LobRow* row = lob_row_at(s, j, values[width - 1].i, conn->transaction_serial, &scratch);
      int rc = deliver_value(b, iter, static_cast<ub4>(r), stored_cell(values[j]), s->returned[j],
                             row, session);
      if (rc) {
        *err = {rc, ora_message(rc, {})};
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int describe_returning(Statement* s) {
  const int values = sqlite3_column_count(s->vm) - 1;  // the last is the ROWID
  const auto targets = static_cast<int>(s->tr.into_count);
  if (values < targets) return kOraTooManyValues;
  if (values > targets) return kOraNotEnoughValues;
  s->returned.clear();
  for (int i = 0; i < values; ++i) {
    const char* decl = sqlite3_column_decltype(s->vm, i);
    ColumnInfo c = decl ? type_from_decl(decl) : ColumnInfo{};
    const char* name = sqlite3_column_name(s->vm, i);
    c.name = name ? name : "";
    s->returned.push_back(std::move(c));
  }
  s->rowid_column = values;
  return 0;
}

bool returning_binds_ready(const Statement* s, ErrorRecord* err) {
  for (std::size_t k = s->binds.size() - s->tr.into_count; k < s->binds.size(); ++k) {
    const Bind* b = s->binds[k];
    int rc = !b ? kOraNotAllBound : !b->out_cb ? kOraCallbacksMissing : 0;
    if (rc) {
      *err = {rc, ora_message(rc, {})};
      return false;
    }
  }
  return true;
}

bool run_returning(Statement* s, Connection* conn, ub4 iter, ErrorRecord* err) {
  const std::string savepoint = kSavepoint;
  if (!exec_sql(conn, "SAVEPOINT " + savepoint, err)) return false;
  std::vector<StoredValue> rows;
  std::uint64_t changes = 0;
  bool ok = collect_rows(s, conn, &rows, &changes, err) && deliver_rows(s, conn, iter, rows, err);
  ErrorRecord ignored;
  if (!ok) (void)exec_sql(conn, "ROLLBACK TO " + savepoint, &ignored);  // the error is in `err`
  if (!exec_sql(conn, "RELEASE " + savepoint, ok ? err : &ignored)) return false;
  if (ok) s->row_count += changes;
  return ok;
}

}  // namespace vnh::ocisqlite

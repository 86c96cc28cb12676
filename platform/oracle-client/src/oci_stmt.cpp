// OCI entry points for statements: prepare (and the statement cache),
// execute (blocking and non-blocking), fetch, binds and defines, and the
// piece information of a fetch in pieces.
#include <new>
#include <span>

#include "config.h"
#include "failover.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

// Longest statement text taken (sqltext.h): the scanner keeps a token per
// word, so a bound on the text bounds what one prepare may allocate.
constexpr ub4 kMaxStatementLength = static_cast<ub4>(kMaxStatementBytes);
// A longer placeholder name is refused with kOraBadVariable.
constexpr sb4 kMaxPlaceholderName = 1024;
// A define position of 0 or above this gives kOraNotInSelectList.
constexpr ub4 kMaxDefinePosition = 4096;  // more select-list items than SQLite allows

// A LOB locator or REF CURSOR element is one pointer, whatever size the
// caller gave.
sb4 element_size(ub2 dty, sb4 value_sz) {
  constexpr auto kPointer = static_cast<sb4>(sizeof(void*));
  // On a 64-bit build an SQLT_RSET bind with value_sz 0 gets 8; a LOB with value_sz 16 keeps 16;
  // other types are left as given.
  return (is_lob_type(dty) || dty == SQLT_RSET) && value_sz < kPointer ? kPointer : value_sz;
}

// A view of exactly len bytes, with no terminator needed.
std::string_view text_of(const OraText* p, ub4 len) {
  return std::string_view(reinterpret_cast<const char*>(p), len);
}

ServerHandle* server_of(const SvcCtxHandle* svc) {
  return find_as<ServerHandle>(svc->server, OCI_HTYPE_SERVER);
}

// ---- Statement cache ----------------------------------------------------------

Statement* take_cached(Connection* conn, std::string_view text, std::string_view key) {
  for (auto it = conn->cache.begin(); it != conn->cache.end(); ++it) {
    Statement* s = *it;
    bool match = key.empty() ? s->text == text : s->cache_key == key;
    if (!match) continue;
    conn->cache.erase(it);
    ++conn->cache_hits;
    reregister_handle(s);
    return s;
  }
  return nullptr;
}

// The statement is cleared and unregistered, so handle lookups through an old pointer fail while
// it waits. Without a key it keeps any cache_key it had. Entries past cache_size are destroyed
// from the back: with cache_size 2 and two parked, parking a third destroys the oldest.
void park(Connection* conn, Statement* s, std::string_view key) {
  clear_for_cache(s);
  if (!key.empty()) s->cache_key = std::string(key);
  unregister_handle(s);
  conn->cache.push_front(s);
  while (conn->cache.size() > conn->cache_size) {
    destroy_parked_statement(conn->cache.back());
    conn->cache.pop_back();
  }
}

// ---- Execute ------------------------------------------------------------------

// Starts a non-blocking execution on a worker thread, or continues one.
sword execute_nonblocking(Statement* s, const std::shared_ptr<Connection>& conn, ErrorHandle* err,
                          ub4 iters, ub4 rowoff, ub4 mode) {
  // One AsyncCall per connection, so at most one statement runs non-blocking on it at a time.
  AsyncCall& a = conn->async;
  // Another statement in flight gives OCI_STILL_EXECUTING without starting anything.
  if (a.stmt && a.stmt != s) return OCI_STILL_EXECUTING;  // the session is busy
  if (!a.stmt) {
    a.stmt = s;
    a.done = false;
    // The worker holds its own reference to conn, so the connection outlives the call; it collects
    // errors in a local handle and publishes status and records under async.mutex.
    a.worker = std::thread([s, conn, iters, rowoff, mode] {
      ErrorHandle local;
      sword status = execute_statement(s, conn, &local, iters, rowoff, mode);
      std::lock_guard lock(conn->async.mutex);
      conn->async.status = status;
      conn->async.records = std::move(local.records);
      conn->async.done = true;
      conn->async.finished.notify_all();
    });
  }
  sword status;
  std::vector<ErrorRecord> records;
  // The first call starts the worker and every later call on the same statement polls here until
  // wait_async reports the result.
  if (!wait_async(conn.get(), &status, &records)) return OCI_STILL_EXECUTING;
  // The caller's records are replaced only when the run produced any.
  if (err && !records.empty()) err->records = std::move(records);
  return status;
}

// ---- Binds --------------------------------------------------------------------

struct BindArgs {
  // These pointers are stored in the Bind as given, not copied.
  void* value;
  sb4 value_sz;
  ub2 dty;
  void* ind;
  ub2* alen;
  ub2* rcode;
  // Nonzero means a PL/SQL array bind, refused by check_bind.
  ub4 maxarr_len;
  ub4 mode;
};

int check_bind(const BindArgs& a) {
  if (a.maxarr_len > 0) return kOraUnimplemented;                // PL/SQL arrays
  // A REF CURSOR bind needs only a non-null address; its size and type checks are skipped.
  if (a.dty == SQLT_RSET) return a.value ? 0 : kOraBadVariable;  // the address of an OCIStmt*
  return check_external_type(a.dty, a.value_sz);
}

void fill_bind(Bind* b, const BindArgs& a) {
  b->value = a.value;
  b->value_sz = a.value_sz;
  b->dty = a.dty;
  b->ind = static_cast<sb2*>(a.ind);
  b->alen = a.alen;
  b->rcode = a.rcode;
  b->mode = a.mode;
  // Rebinding clears callbacks set by OCIBindDynamic, so they must be set again after each bind
  // call.
  b->in_cb = nullptr;
  b->out_cb = nullptr;
}

// The bind to use for `slots` of `s`: the one already there when it binds
// exactly these slots under the same name, else a new one.
Bind* bind_for(Statement* s, std::span<const std::size_t> slots, const std::string& name) {
  // Example: :A at slots 0 and 2; binding :A again finds the old bind used exactly twice and
  // reuses it. If a positional bind took slot 2 meanwhile, the count is 1, not 2, and a new Bind
  // is made. Positional binds carry an empty name.
  Bind* old = s->binds[slots[0]];
  if (old && old->name == name) {
    std::size_t uses = 0;
    for (Bind* b : s->binds) uses += b == old;
    if (uses == slots.size()) return old;
  }
  // Allocated with nothrow so running out of memory comes back as kOraInternal; adopt_handle makes
  // the statement its owner.
  auto* b = new (std::nothrow) Bind();
  if (!b) return nullptr;
  b->type = OCI_HTYPE_BIND;
  b->env = s->env;
  b->stmt = s;
  b->name = name;
  adopt_handle(s, b);
  return b;
}

sword bind_slots(Statement* s, ErrorHandle* err, OCIBind** bindpp,
                 std::span<const std::size_t> slots, const std::string& name,
                 const BindArgs& args) {
  // A name found at no placeholder has no slots and is refused here.
  if (slots.empty()) return set_error(err, kOraBadVariable);
  if (int rc = check_bind(args)) return set_error(err, rc);
  Bind* b = bind_for(s, slots, name);
  if (!b) return set_error(err, kOraInternal, "out of memory");
  fill_bind(b, args);
  // Every slot points at the one Bind, so a name used several times is bound once.
  for (std::size_t k : slots) s->binds[k] = b;
  *bindpp = reinterpret_cast<OCIBind*>(static_cast<Handle*>(b));
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

// language and mode are ignored; a null text, a length of 0 or one above the limit is refused
// before prepare_statement rebuilds the statement from the text.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 mode) {
  (void)language, (void)mode;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s) return OCI_INVALID_HANDLE;
  if (!stmt || stmt_len == 0 || stmt_len > kMaxStatementLength) {
    return set_error(err, kOraBadStatementLength);
  }
  if (int rc = injected_error("OCIStmtPrepare", {}, {})) return set_error(err, rc);
  prepare_statement(s, text_of(stmt, stmt_len));
  return OCI_SUCCESS;
}

// Either text or a key must be given. A key is looked up on its own; a miss with
// OCI_PREP2_CACHE_SEARCHONLY or without text gives kOraNotInCache. A new statement is marked
// from_cache_api so that OCIStmtRelease may park it.
sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmtp, OCIError* errhp, const OraText* stmt,
                      ub4 stmt_len, const OraText* key, ub4 key_len, ub4 language, ub4 mode) {
  (void)language;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  if (!svc || !stmtp) return OCI_INVALID_HANDLE;
  if (stmt_len > kMaxStatementLength || key_len > kMaxStatementLength) {
    return set_error(err, kOraBadStatementLength);
  }
  std::string_view text = stmt ? text_of(stmt, stmt_len) : std::string_view();
  std::string_view cache_key = key ? text_of(key, key_len) : std::string_view();
  if (text.empty() && cache_key.empty()) return set_error(err, kOraBadStatementLength);
  std::shared_ptr<Connection> conn = connection_of(svc, err);
  if (!conn) return OCI_ERROR;
  if (int rc = injected_error("OCIStmtPrepare2", conn->db_string, conn->db_path)) {
    return set_error(err, rc);
  }
  // Held across the cache lookup and the attach, so no other call on this session changes the
  // cache or the closed flag in between.
  std::lock_guard lock(conn->call_mutex);  // runs no SQL (connection.h)
  if (conn->closed) return set_error(err, kOraNotLoggedOn);
  if (Statement* hit = take_cached(conn.get(), text, cache_key)) {
    *stmtp = reinterpret_cast<OCIStmt*>(static_cast<Handle*>(hit));
    return OCI_SUCCESS;
  }
  if ((mode & OCI_PREP2_CACHE_SEARCHONLY) || text.empty()) return set_error(err, kOraNotInCache);
  auto* s = new (std::nothrow) Statement();
  if (!s) return set_error(err, kOraInternal, "out of memory");
  s->type = OCI_HTYPE_STMT;
  s->env = svc->env;
  adopt_handle(svc->env, s);
  prepare_statement(s, text);
  s->from_cache_api = true;
  s->cache_key = std::string(cache_key);
  attach_statement(s, conn);
  *stmtp = reinterpret_cast<OCIStmt*>(static_cast<Handle*>(s));
  return OCI_SUCCESS;
}

// Only a prepared statement from OCIStmtPrepare2 with a live connection, released without
// OCI_STRLS_CACHE_DELETE, may be parked, and then only if the connection is open, its cache size
// is above zero and the statement is still attached to it; everything else is freed.
sword OCIStmtRelease(OCIStmt* stmtp, OCIError* errhp, const OraText* key, ub4 key_len, ub4 mode) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s) return OCI_INVALID_HANDLE;
  if (key_len > kMaxStatementLength) return set_error(err, kOraBadStatementLength);
  std::shared_ptr<Connection> conn = statement_connection(s);
  bool cacheable = s->from_cache_api && s->prepared && conn && !(mode & OCI_STRLS_CACHE_DELETE);
  if (cacheable) {
    // A non-blocking run of this statement is dropped and its block cursors released before the
    // lock is taken.
    if (conn->async.stmt == s) reset_async(conn.get());
    release_block_cursors(s);
    std::lock_guard lock(conn->call_mutex);  // runs no SQL (connection.h)
    if (!conn->closed && conn->cache_size > 0 && s->conn == conn.get()) {
      park(conn.get(), s, key ? text_of(key, key_len) : std::string_view());
      return OCI_SUCCESS;
    }
  }
  free_handle(s);
  return OCI_SUCCESS;
}

sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode) {
  (void)snap_in, (void)snap_out;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* svc = find_as<SvcCtxHandle>(svchp, OCI_HTYPE_SVCCTX);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!svc || !s) return OCI_INVALID_HANDLE;
  if (!s->prepared) return set_error(err, kOraNotPrepared);
  std::shared_ptr<Connection> conn = connection_of(svc, err);
  if (!conn) return OCI_ERROR;
  // Only a call that does not continue this statement's own non-blocking run injects, stalls and
  // makes a round trip.
  if (conn->async.stmt != s) {
    if (int rc = injected_error("OCIStmtExecute", conn->db_string, conn->db_path)) {
      return set_error(err, rc);
    }
    // A stall here stands for a caller that has not begun the call yet.
    injected_stall("OCIStmtExecute", conn->db_string, conn->db_path);
    // Describe-only counts as Other whatever the statement is; otherwise the statement class picks
    // the trip, e.g. a query gives RoundTrip::Query.
    RoundTrip trip = (mode & OCI_DESCRIBE_ONLY)         ? RoundTrip::Other
                     : s->tr.cls == StmtClass::Query    ? RoundTrip::Query
                     : s->tr.cls == StmtClass::Commit   ? RoundTrip::Commit
                     : s->tr.cls == StmtClass::Rollback ? RoundTrip::Rollback
                                                        : RoundTrip::Change;
    if (sword rc = reach_server(&conn, err, trip)) return rc;
  }
  // While continuing, the cursors belong to the run still going and are kept.
  if (conn->async.stmt != s) release_block_cursors(s);  // the results of the last run
  ServerHandle* srv = server_of(svc);
  // Any execution in flight on the connection sends the call down the non-blocking path, even when
  // the server is in blocking mode.
  if ((srv && srv->nonblocking) || conn->async.stmt) {
    return execute_nonblocking(s, conn, err, iters, rowoff, mode);
  }
  return execute_statement(s, conn, err, iters, rowoff, mode);
}

// Only forward fetching is taken and the scroll offset and mode are ignored; the round trip is
// made only when the statement has a connection, and it may replace conn.
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 scrollOffset,
                    ub4 mode) {
  (void)scrollOffset, (void)mode;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s) return OCI_INVALID_HANDLE;
  if (orientation != OCI_FETCH_NEXT && orientation != OCI_DEFAULT) {
    return set_error(err, kOraInvalidFetch);
  }
  if (std::shared_ptr<Connection> conn = statement_connection(s)) {
    if (int rc = injected_error("OCIStmtFetch", conn->db_string, conn->db_path)) {
      return set_error(err, rc);
    }
    if (sword rc = reach_server(&conn, err, RoundTrip::Fetch)) return rc;
  }
  return fetch_statement(s, err, nrows);
}

sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode) {
  return OCIStmtFetch2(stmtp, errhp, nrows, orientation, 0, mode);
}

sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position, void* valuep,
                   sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                   ub4* curelep, ub4 mode) {
  (void)curelep;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s || !bindpp) return OCI_INVALID_HANDLE;
  if (!s->prepared) return set_error(err, kOraNotPrepared);
  // Positions start at 1: a position of 3 on a statement with two placeholders gives
  // kOraBadVariable.
  if (position == 0 || position > s->binds.size()) return set_error(err, kOraBadVariable);
  BindArgs args{valuep, element_size(dty, value_sz), dty, indp, alenp, rcodep, maxarr_len, mode};
  const std::size_t slot = position - 1;
  return bind_slots(s, err, bindpp, {&slot, 1}, {}, args);
}

sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, const OraText* placeholder,
                    sb4 placeh_len, void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                    ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode) {
  (void)curelep;
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s || !bindpp) return OCI_INVALID_HANDLE;
  if (!s->prepared) return set_error(err, kOraNotPrepared);
  if (!placeholder || placeh_len <= 0 || placeh_len > kMaxPlaceholderName) {
    return set_error(err, kOraBadVariable);
  }
  std::string name(reinterpret_cast<const char*>(placeholder),
                   static_cast<std::size_t>(placeh_len));
  // One leading colon is dropped and the rest upper-cased, so ":id" and "ID" both bind placeholder
  // ID at every place it occurs.
  if (name[0] == ':') name.erase(0, 1);
  name = upper(name);
  std::vector<std::size_t> slots;
  for (std::size_t k = 0; k < s->tr.placeholders.size(); ++k) {
    if (s->tr.placeholders[k] == name) slots.push_back(k);
  }
  BindArgs args{valuep, element_size(dty, value_sz), dty, indp, alenp, rcodep, maxarr_len, mode};
  return bind_slots(s, err, bindpp, slots, name, args);
}

sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, void* ictxp, OCICallbackInBind icbfp,
                     void* octxp, OCICallbackOutBind ocbfp) {
  (void)errhp;
  // Only stores the callbacks on the bind; a later bind call on the same name or position clears
  // them.
  auto* b = find_as<Bind>(bindp, OCI_HTYPE_BIND);
  if (!b) return OCI_INVALID_HANDLE;
  b->in_ctx = ictxp;
  b->in_cb = icbfp;
  b->out_ctx = octxp;
  b->out_cb = ocbfp;
  return OCI_SUCCESS;
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                     void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep,
                     ub4 mode) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s || !defnpp) return OCI_INVALID_HANDLE;
  // Positions start at 1; defines are made per position and reused when that position is defined
  // again.
  if (position == 0 || position > kMaxDefinePosition) return set_error(err, kOraNotInSelectList);
  // In pieces (OCI_DYNAMIC_FETCH) the buffer comes with each piece.
  const bool in_pieces = (mode & OCI_DYNAMIC_FETCH) != 0;
  // Fetching in pieces is only for piece types, and its buffer may be null since each piece brings
  // one.
  if (in_pieces && !is_piece_type(dty)) return set_error(err, kOraUnsupportedType);
  value_sz = element_size(dty, value_sz);
  // Outside pieces a null buffer is taken only with value_sz 0 and a type that is not a LOB.
  if (!in_pieces && !valuep && (value_sz > 0 || is_lob_type(dty))) {
    return set_error(err, kOraUnsupportedType);
  }
  if (int rc = check_output_type(dty, value_sz)) return set_error(err, rc);
  // Defining position 5 first grows the list to five, leaving 1 to 4 null until they are defined.
  if (s->defines.size() < position) s->defines.resize(position, nullptr);
  Define*& d = s->defines[position - 1];
  if (!d) {
    d = new (std::nothrow) Define();
    if (!d) return set_error(err, kOraInternal, "out of memory");
    d->type = OCI_HTYPE_DEFINE;
    d->env = s->env;
    d->stmt = s;
    d->position = position;
    adopt_handle(s, d);
  }
  d->value = valuep;
  d->value_sz = value_sz;
  d->dty = dty;
  d->ind = static_cast<sb2*>(indp);
  d->rlen = rlenp;
  d->rcode = rcodep;
  d->mode = mode;
  *defnpp = reinterpret_cast<OCIDefine*>(static_cast<Handle*>(d));
  return OCI_SUCCESS;
}

sword OCIStmtGetNextResult(OCIStmt* stmthp, OCIError* errhp, void** result, ub4* rtype, ub4 mode) {
  (void)errhp, (void)mode;
  auto* s = find_as<Statement>(stmthp, OCI_HTYPE_STMT);
  if (!s || !result) return OCI_INVALID_HANDLE;
  // Results are handed out once each, in order; next_result never goes back, so after the last one
  // every call gives OCI_NO_DATA.
  while (s->next_result < s->implicit_results.size()) {
    Handle* next = find_handle(s->implicit_results[s->next_result++], {OCI_HTYPE_STMT});
    if (!next) continue;  // freed by the caller meanwhile
    *result = next;
    // Every result is reported as a select.
    if (rtype) *rtype = OCI_RESULT_TYPE_SELECT;
    return OCI_SUCCESS;
  }
  return OCI_NO_DATA;
}

// The piece always belongs to a define handle and is reported as output with index 0.
sword OCIStmtGetPieceInfo(OCIStmt* stmtp, OCIError* errhp, void** hndlpp, ub4* typep, ub1* in_outp,
                          ub4* iterp, ub4* idxp, ub1* piecep) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  auto* s = find_as<Statement>(stmtp, OCI_HTYPE_STMT);
  if (!s || !hndlpp) return OCI_INVALID_HANDLE;
  PieceInfo info;
  if (sword rc = get_piece_info(s, err, &info)) return rc;
  *hndlpp = static_cast<Handle*>(info.define);
  if (typep) *typep = OCI_HTYPE_DEFINE;
  if (in_outp) *in_outp = OCI_PARAM_OUT;
  if (iterp) *iterp = info.iteration;
  if (idxp) *idxp = 0;
  if (piecep) *piecep = info.piece;
  return OCI_SUCCESS;
}

sword OCIStmtSetPieceInfo(void* hndlp, ub4 type, OCIError* errhp, const void* bufp, ub4* alenp,
                          ub1 piece, const void* indp, ub2* rcodep) {
  (void)piece;  // the library knows which piece comes next
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  // A valid bind handle gives kOraUnimplemented; anything that is not a bind is checked against
  // the define type.
  if (type == OCI_HTYPE_BIND) {  // input in pieces is not offered
    return find_handle(hndlp, {OCI_HTYPE_BIND}) ? set_error(err, kOraUnimplemented)
                                                : OCI_INVALID_HANDLE;
  }
  auto* d = type == OCI_HTYPE_DEFINE ? find_as<Define>(hndlp, OCI_HTYPE_DEFINE) : nullptr;
  if (!d) return OCI_INVALID_HANDLE;
  return set_piece_info(d, err, const_cast<void*>(bufp), alenp,
                        static_cast<sb2*>(const_cast<void*>(indp)), rcodep);
}

}  // extern "C"

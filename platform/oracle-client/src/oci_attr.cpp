// OCIAttrGet and OCIAttrSet: one function per handle type, each a table of
// the attributes that type has.
#include <cstring>

#include "client_budget.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

// Copies exactly sizeof(T) bytes into the caller's buffer, so the type named at each call site
// sets the width written: put<ub2> writes 2 bytes, put<ub4> writes 4. The buffer must be at least
// that large. When sizep is given it receives the same byte count.
template <class T>
sword put(void* attributep, ub4* sizep, T value) {
  std::memcpy(attributep, &value, sizeof value);
  if (sizep) *sizep = sizeof value;
  return OCI_SUCCESS;
}

// Text attributes hand out a pointer into the handle, valid while it lives.
sword put_text(void* attributep, ub4* sizep, const std::string& text) {
  // The caller's buffer receives the address of the string's characters, not a copy of them.
  // *sizep gets the text length without the terminator, so "SCOTT" reports 5.
  const OraText* p = reinterpret_cast<const OraText*>(text.c_str());
  std::memcpy(attributep, &p, sizeof p);
  if (sizep) *sizep = static_cast<ub4>(text.size());
  return OCI_SUCCESS;
}

// Writes the pointer value itself into the caller's buffer, so the caller receives a handle, and
// *sizep gets the size of a pointer.
sword put_handle(void* attributep, ub4* sizep, const void* h) {
  std::memcpy(attributep, &h, sizeof h);
  if (sizep) *sizep = sizeof h;
  return OCI_SUCCESS;
}

// A null attributep yields a value-initialized T (zero for the integer types). The setters
// therefore read a missing value as 0 rather than failing.
template <class T>
T read(const void* attributep) {
  T value{};
  if (attributep) std::memcpy(&value, attributep, sizeof value);
  return value;
}

// Takes exactly `size` bytes, so embedded zero bytes are kept and no terminator is needed. A null
// pointer gives an empty string whatever `size` is.
std::string read_text(const void* attributep, ub4 size) {
  if (!attributep) return {};
  return std::string(static_cast<const char*>(attributep), size);
}

// Every attribute a handle type does not list ends here: the error handle records the
// illegal-attribute error with no arguments, and its status is returned.
sword illegal(ErrorHandle* err) {
  return set_error(err, kOraIllegalAttribute, {});
}

// ---- Get ----------------------------------------------------------------------

sword get_svcctx(SvcCtxHandle* svc, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  // SERVER, SESSION and TRANS hand out what find_handle returns for the stored pointer under the
  // expected handle type, not the raw field.
  switch (attr) {
    case OCI_ATTR_SERVER:
      return put_handle(a, sizep, find_handle(svc->server, {OCI_HTYPE_SERVER}));
    case OCI_ATTR_SESSION:
      return put_handle(a, sizep, find_handle(svc->session, {OCI_HTYPE_SESSION}));
    case OCI_ATTR_TRANS:
      return put_handle(a, sizep, find_handle(svc->trans, {OCI_HTYPE_TRANS}));
    case OCI_ATTR_ENV:
      return put_handle(a, sizep, svc->env);
    // With no live connection the value last set on the service context is reported. Once
    // connected, the connection's own cache size is read under its call mutex, so a concurrent
    // statement call cannot change it mid-read.
    case OCI_ATTR_STMTCACHESIZE: {
      std::shared_ptr<Connection> conn = connection_of(svc, nullptr);
      if (!conn) return put<ub4>(a, sizep, svc->stmt_cache_size);
      std::lock_guard lock(conn->call_mutex);
      return put<ub4>(a, sizep, conn->cache_size);
    }
    default:
      return illegal(err);
  }
}

sword get_server(ServerHandle* srv, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_NONBLOCKING_MODE:
      return put<ub1>(a, sizep, srv->nonblocking ? 1 : 0);
    case OCI_ATTR_SERVER_STATUS: {
      std::shared_ptr<Connection> conn = connection_of(srv, nullptr);
      // Reported as not connected when the server was never given a database path, or when its
      // connection has flagged the server as gone. A path with no connection yet still counts as
      // normal.
      bool gone = srv->db_path.empty() || (conn && conn->server_gone);
      return put<ub4>(a, sizep, gone ? OCI_SERVER_NOT_CONNECTED : OCI_SERVER_NORMAL);
    }
    case OCI_ATTR_FOCBK:
      return put<OCIFocbkStruct>(a, sizep, srv->failover);
    case OCI_ATTR_ENV:
      return put_handle(a, sizep, srv->env);
    default:
      return illegal(err);
  }
}

sword get_statement(Statement* s, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    // Both attributes answer with the same counter, truncated to ub4.
    case OCI_ATTR_ROW_COUNT:
    case OCI_ATTR_CURRENT_POSITION:
      return put<ub4>(a, sizep, static_cast<ub4>(s->row_count));
    case OCI_ATTR_ROWS_FETCHED:
      return put<ub4>(a, sizep, s->rows_fetched);
    case OCI_ATTR_PARAM_COUNT:
      // Fails with the not-executed error until the statement has been compiled or executed,
      // because the column list is filled only then.
      if (!s->compiled && !s->executed) return set_error(err, kOraNotExecuted);
      return put<ub4>(a, sizep, static_cast<ub4>(s->columns.size()));
    case OCI_ATTR_STMT_TYPE:
      // Reads as OCI_STMT_UNKNOWN until the statement is prepared, so a stale tr.stmt_type is
      // never exposed.
      return put<ub2>(a, sizep, s->prepared ? s->tr.stmt_type : ub2(OCI_STMT_UNKNOWN));
    case OCI_ATTR_BIND_COUNT:
      return put<ub4>(a, sizep, static_cast<ub4>(s->binds.size()));
    case OCI_ATTR_PREFETCH_ROWS:
      return put<ub4>(a, sizep, s->prefetch_rows);
    case OCI_ATTR_PREFETCH_MEMORY:
      return put<ub4>(a, sizep, s->prefetch_memory);
    case OCI_ATTR_STATEMENT:
      return put_text(a, sizep, s->text);
    case OCI_ATTR_IMPLICIT_RESULT_COUNT:
      return put<ub4>(a, sizep, static_cast<ub4>(s->implicit_results.size()));
    case OCI_ATTR_ENV:
      return put_handle(a, sizep, s->env);
    default:
      return illegal(err);
  }
}

// A table, view, procedure, function, package or list from OCIDescribeAny.
sword get_object_param(ParamHandle* p, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  // Procedures and functions are the only object types that have an argument list.
  const bool program = p->ptype == OCI_PTYPE_PROC || p->ptype == OCI_PTYPE_FUNC;
  switch (attr) {
    case OCI_ATTR_PTYPE:
      return put<ub1>(a, sizep, p->ptype);
    case OCI_ATTR_NUM_COLS:
    case OCI_ATTR_NUM_PARAMS: {
      // Package and list parameters flagged program_list count their elements; all others count
      // columns. The same number answers both NUM_COLS and NUM_PARAMS.
      std::size_t n = p->program_list ? p->elements.size() : p->columns.size();
      return put<ub2>(a, sizep, static_cast<ub2>(n));
    }
    case OCI_ATTR_LIST_COLUMNS:
      // Each list attribute is refused unless the parameter's type has that kind of list: columns
      // for tables and views, arguments for programs, subprograms for packages.
      if (p->ptype != OCI_PTYPE_TABLE && p->ptype != OCI_PTYPE_VIEW) return illegal(err);
      return put_handle(a, sizep, p->list);
    case OCI_ATTR_LIST_ARGUMENTS:
      if (!program) return illegal(err);
      return put_handle(a, sizep, p->arguments);
    case OCI_ATTR_LIST_SUBPROGRAMS:
      if (p->ptype != OCI_PTYPE_PKG) return illegal(err);
      return put_handle(a, sizep, p->subprograms);
    case OCI_ATTR_NAME:
    case OCI_ATTR_OBJ_NAME:
      // A list parameter has no name of its own. OBJ_SCHEMA below is answered for every parameter
      // type.
      if (p->ptype == OCI_PTYPE_LIST) return illegal(err);
      return put_text(a, sizep, p->object_name);
    case OCI_ATTR_OBJ_SCHEMA:
      return put_text(a, sizep, p->object_schema);
    default:
      return illegal(err);
  }
}

// An argument of a procedure or function (its type is in `column`).
sword get_argument_param(ParamHandle* p, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_POSITION:
      return put<ub2>(a, sizep, p->argument.position);
    case OCI_ATTR_IOMODE:
      return put<OCITypeParamMode>(a, sizep, static_cast<OCITypeParamMode>(p->argument.iomode));
    case OCI_ATTR_HAS_DEFAULT:
      return put<ub1>(a, sizep, p->argument.has_default);
    case OCI_ATTR_RADIX:
      return put<ub1>(a, sizep, p->argument.radix);
    case OCI_ATTR_LEVEL:
      // Arguments are always reported at level 0.
      return put<ub2>(a, sizep, 0);
    default:
      return illegal(err);
  }
}

sword get_param(ParamHandle* p, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  // Only column and argument parameters carry a ColumnInfo. Every other parameter type is answered
  // as a described object.
  if (p->ptype != OCI_PTYPE_COL && p->ptype != OCI_PTYPE_ARG) {
    return get_object_param(p, a, sizep, attr, err);
  }
  const ColumnInfo& c = p->column;
  switch (attr) {
    case OCI_ATTR_PTYPE:
      return put<ub1>(a, sizep, p->ptype);
    case OCI_ATTR_NAME:
      return put_text(a, sizep, c.name);
    case OCI_ATTR_DATA_TYPE:
      return put<ub2>(a, sizep, c.data_type);
    case OCI_ATTR_DATA_SIZE:
      return put<ub2>(a, sizep, c.data_size);
    // The character length is reported as the byte size, and CHAR_USED is always 0, so lengths
    // read as byte semantics.
    case OCI_ATTR_CHAR_SIZE:
      return put<ub2>(a, sizep, c.data_size);
    case OCI_ATTR_CHAR_USED:
      return put<ub1>(a, sizep, 0);
    case OCI_ATTR_PRECISION:
      // A ub1 for explicitly described columns, an sb2 for select lists.
      if (p->explicit_describe) return put<ub1>(a, sizep, static_cast<ub1>(c.precision));
      return put<sb2>(a, sizep, c.precision);
    case OCI_ATTR_SCALE:
      return put<sb1>(a, sizep, c.scale);
    case OCI_ATTR_IS_NULL:
      return put<ub1>(a, sizep, c.nullable);
    case OCI_ATTR_CHARSET_FORM:
      return put<ub1>(a, sizep, c.charset_form);
    case OCI_ATTR_CHARSET_ID:
      // NCHAR columns report UTF-16; every other charset form reports 871.
      return put<ub2>(a, sizep, c.charset_form == SQLCS_NCHAR ? OCI_UTF16ID : 871);  // 871: UTF8
    case OCI_ATTR_SCHEMA_NAME:
      return put_text(a, sizep, c.schema);
    case OCI_ATTR_TYPE_NAME:
      return put_text(a, sizep, c.type_name);
    default:
      // Only argument parameters fall through to the argument-specific attributes; a column asked
      // for one of them gets the illegal-attribute error.
      if (p->ptype == OCI_PTYPE_ARG) return get_argument_param(p, a, sizep, attr, err);
      return illegal(err);
  }
}

sword get_cpool(CPoolHandle* cp, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  // NOWAIT and TIMEOUT are answered from the handle alone, so they work before a pool exists. The
  // counters below need the pool and are read under its mutex, so they form one consistent
  // snapshot.
  Pool* pool = cp->pool.get();
  switch (attr) {
    case OCI_ATTR_CONN_NOWAIT:
      return put<ub1>(a, sizep, cp->nowait ? 1 : 0);
    case OCI_ATTR_CONN_TIMEOUT:
      return put<ub4>(a, sizep, 0);
    default:
      break;
  }
  if (!pool) return illegal(err);
  std::lock_guard lock(pool->mutex);
  switch (attr) {
    case OCI_ATTR_CONN_BUSY_COUNT:
      return put<ub4>(a, sizep, pool->busy);
    case OCI_ATTR_CONN_OPEN_COUNT:
      // Open connections are the busy count, raised to the pool minimum. Busy 3 with min 5 reports
      // 5; busy 7 with min 5 reports 7.
      return put<ub4>(a, sizep, std::max(pool->busy, pool->min));
    case OCI_ATTR_CONN_MIN:
      return put<ub4>(a, sizep, pool->min);
    case OCI_ATTR_CONN_MAX:
      return put<ub4>(a, sizep, pool->max);
    case OCI_ATTR_CONN_INCR:
      return put<ub4>(a, sizep, pool->incr);
    default:
      return illegal(err);
  }
}

template <class T>
sword get_charset(T* h, void* a, ub4* sizep, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_CHARSET_ID:
      // An unset charset id of 0 is reported as 871, matching the column default above.
      return put<ub2>(a, sizep, h->charset_id ? h->charset_id : 871);
    case OCI_ATTR_CHARSET_FORM:
      return put<ub1>(a, sizep, h->charset_form);
    default:
      return illegal(err);
  }
}

// ---- Set ----------------------------------------------------------------------

sword set_svcctx(SvcCtxHandle* svc, void* a, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_SERVER:
      svc->server = static_cast<Handle*>(a);
      return OCI_SUCCESS;
    case OCI_ATTR_SESSION:
      svc->session = static_cast<Handle*>(a);
      return OCI_SUCCESS;
    case OCI_ATTR_TRANS:
      svc->trans = static_cast<Handle*>(a);
      return OCI_SUCCESS;
    case OCI_ATTR_STMTCACHESIZE: {
      // The size is stored on the service context first, so it survives when no connection exists
      // yet. It is also what the getter reports in that case.
      svc->stmt_cache_size = read<ub4>(a);
      std::shared_ptr<Connection> conn = connection_of(svc, nullptr);
      if (!conn) return OCI_SUCCESS;
      std::lock_guard lock(conn->call_mutex);
      conn->cache_size = svc->stmt_cache_size;
      // Shrinking the cache destroys parked statements from the back until the count fits. A cache
      // of 5 set to 2 destroys the last 3; a size of 0 empties it.
      while (conn->cache.size() > conn->cache_size) {
        destroy_parked_statement(conn->cache.back());
        conn->cache.pop_back();
      }
      return OCI_SUCCESS;
    }
    default:
      return illegal(err);
  }
}

sword set_server(ServerHandle* srv, void* a, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_NONBLOCKING_MODE:
      // Each set flips the mode and ignores attributep, so setting it twice restores the original
      // state.
      srv->nonblocking = !srv->nonblocking;
      return OCI_SUCCESS;
    case OCI_ATTR_FOCBK:
      if (!a) return illegal(err);
      srv->failover = read<OCIFocbkStruct>(a);
      return OCI_SUCCESS;
    default:
      return illegal(err);
  }
}

sword set_session(SessionHandle* ses, void* a, ub4 size, ub4 attr, ErrorHandle* err) {
  constexpr ub4 kMaxCredential = 1024;
  constexpr ub4 kMaxClientIdentifier = 64;  // as Oracle keeps it
  // The length limit is checked before the attribute is known. Any value over 1024 bytes,
  // whichever attribute it is for, fails with logon denied instead of the illegal-attribute error.
  if (size > kMaxCredential) return set_error(err, kOraLogonDenied);
  switch (attr) {
    case OCI_ATTR_USERNAME:
      ses->username = read_text(a, size);
      return OCI_SUCCESS;
    case OCI_ATTR_PASSWORD:
      ses->password = read_text(a, size);
      return OCI_SUCCESS;
    case OCI_ATTR_CLIENT_IDENTIFIER: {
      // A client identifier of 65 to 1024 bytes is refused as illegal and leaves the stored one
      // unchanged.
      if (size > kMaxClientIdentifier) return illegal(err);
      ses->client_identifier = read_text(a, size);
      std::shared_ptr<Connection> conn;
      {
        // The connection pointer is copied under the session's mutex, but rename_client runs after
        // the lock is released, so the rename does not hold the session lock.
        std::lock_guard lock(ses->connection_mutex);
        conn = ses->connection;
      }
      // If the session has no connection yet, only the stored identifier changes.
      if (conn) rename_client(conn.get(), ses->client_identifier);  // a session begun already
      return OCI_SUCCESS;
    }
    default:
      return illegal(err);
  }
}

sword set_statement(Statement* s, void* a, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_PREFETCH_ROWS:
      s->prefetch_rows = read<ub4>(a);
      return OCI_SUCCESS;
    case OCI_ATTR_PREFETCH_MEMORY:
      s->prefetch_memory = read<ub4>(a);
      return OCI_SUCCESS;
    default:
      return illegal(err);
  }
}

template <class T>
sword set_charset(T* h, void* a, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_CHARSET_ID:
      h->charset_id = read<ub2>(a);
      return OCI_SUCCESS;
    case OCI_ATTR_CHARSET_FORM:
      h->charset_form = read<ub1>(a);
      return OCI_SUCCESS;
    default:
      return illegal(err);
  }
}

sword set_cpool(CPoolHandle* cp, void* a, ub4 attr, ErrorHandle* err) {
  switch (attr) {
    case OCI_ATTR_CONN_NOWAIT:
      // A null attributep means nowait is on. The new value is also copied into an existing pool
      // under its mutex, since the pool keeps its own flag.
      cp->nowait = a ? read<ub1>(a) != 0 : true;
      if (cp->pool) {
        std::lock_guard lock(cp->pool->mutex);
        cp->pool->nowait = cp->nowait;
      }
      return OCI_SUCCESS;
    case OCI_ATTR_CONN_TIMEOUT:
      return OCI_SUCCESS;  // idle connections are not kept
    default:
      return illegal(err);
  }
}

}  // namespace

extern "C" {

sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp) {
  // Both the error handle and the target are looked up by their expected handle types. A target
  // that does not resolve, or a null output buffer, returns OCI_INVALID_HANDLE without touching
  // the error handle.
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  Handle* h = find_handle(trgthndlp, {trghndltyp});
  if (!h || !attributep) return OCI_INVALID_HANDLE;
  switch (trghndltyp) {
    case OCI_HTYPE_SVCCTX:
      return get_svcctx(static_cast<SvcCtxHandle*>(h), attributep, sizep, attrtype, err);
    case OCI_HTYPE_SERVER:
      return get_server(static_cast<ServerHandle*>(h), attributep, sizep, attrtype, err);
    case OCI_HTYPE_SESSION:
      // The only session attribute that can be read is the username.
      if (attrtype != OCI_ATTR_USERNAME) return illegal(err);
      return put_text(attributep, sizep, static_cast<SessionHandle*>(h)->username);
    case OCI_HTYPE_STMT:
      return get_statement(static_cast<Statement*>(h), attributep, sizep, attrtype, err);
    case OCI_DTYPE_PARAM:
      return get_param(static_cast<ParamHandle*>(h), attributep, sizep, attrtype, err);
    case OCI_HTYPE_DESCRIBE:
      if (attrtype != OCI_ATTR_PARAM) return illegal(err);
      // A describe handle offers only its root parameter, which is the entry point into the
      // parameter tree walked by get_param.
      return put_handle(attributep, sizep, static_cast<DescribeHandle*>(h)->root);
    case OCI_HTYPE_CPOOL:
      return get_cpool(static_cast<CPoolHandle*>(h), attributep, sizep, attrtype, err);
    case OCI_HTYPE_BIND:
      // ROWS_RETURNED is the one bind-specific attribute; every other bind attribute is treated as
      // a charset attribute.
      if (attrtype == OCI_ATTR_ROWS_RETURNED) {
        return put<ub4>(attributep, sizep, static_cast<Bind*>(h)->rows_returned);
      }
      return get_charset(static_cast<Bind*>(h), attributep, sizep, attrtype, err);
    case OCI_HTYPE_DEFINE:
      return get_charset(static_cast<Define*>(h), attributep, sizep, attrtype, err);
    default:
      return illegal(err);
  }
}

sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  Handle* h = find_handle(trgthndlp, {trghndltyp});
  // Unlike the getter, a null attributep is not rejected here. The setters read it as zero, empty
  // or nowait-on, and for FOCBK as illegal.
  if (!h) return OCI_INVALID_HANDLE;
  switch (trghndltyp) {
    case OCI_HTYPE_SVCCTX:
      return set_svcctx(static_cast<SvcCtxHandle*>(h), attributep, attrtype, err);
    case OCI_HTYPE_SERVER:
      return set_server(static_cast<ServerHandle*>(h), attributep, attrtype, err);
    case OCI_HTYPE_SESSION:
      return set_session(static_cast<SessionHandle*>(h), attributep, size, attrtype, err);
    case OCI_HTYPE_STMT:
      return set_statement(static_cast<Statement*>(h), attributep, attrtype, err);
    case OCI_HTYPE_CPOOL:
      return set_cpool(static_cast<CPoolHandle*>(h), attributep, attrtype, err);
    case OCI_HTYPE_BIND:
      if (attrtype == OCI_ATTR_MAXDATA_SIZE) {
        // A null attributep sets the maximum data size to 0.
        static_cast<Bind*>(h)->maxdata_size = read<ub4>(attributep);
        return OCI_SUCCESS;
      }
      return set_charset(static_cast<Bind*>(h), attributep, attrtype, err);
    case OCI_HTYPE_DEFINE:
      return set_charset(static_cast<Define*>(h), attributep, attrtype, err);
    case OCI_HTYPE_ENV:
      return OCI_SUCCESS;  // environment attributes are accepted and ignored
    default:
      return illegal(err);
  }
}

}  // extern "C"

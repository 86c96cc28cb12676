// The handle and descriptor records other than statements (statement.h) and
// the live session connection (connection.h).
//
// Lifetimes: every record is created by OCIHandleAlloc or OCIDescriptorAlloc
// (parameters by OCIParamGet) and freed by the matching free call or with
// its parent. Records refer to each other only by pointers that are looked
// up in the registry again before use (a service context's server and
// session), so freeing them in any order is safe.
#ifndef OCISQLITE_RECORDS_H
#define OCISQLITE_RECORDS_H

#include <memory>
#include <string>
#include <vector>

#include "coltype.h"
#include "error.h"
#include "handle.h"

namespace vnh::ocisqlite {

struct Connection;
struct Pool;

struct EnvHandle : Handle {
  ub4 mode = 0;        // OCIEnvCreate mode
  ErrorHandle errors;  // records of failures reported through the environment (not registered)
};

struct ServerHandle : Handle {
  std::string db_string;       // as given to OCIServerAttach (the pool's for OCI_CPOOL)
  std::string db_path;         // the SQLite catalog file it resolved to; empty = not attached
  bool may_create = false;     // a missing catalog may be created by the first log-on
  std::shared_ptr<Pool> pool;  // set by an OCI_CPOOL attach
  bool nonblocking = false;    // OCI_ATTR_NONBLOCKING_MODE
  OCIFocbkStruct failover{};   // OCI_ATTR_FOCBK, kept for the failover support
  Handle* session = nullptr;   // the session begun on this server (looked up before use)
};

struct SessionHandle : Handle {
  std::string username;           // OCI_ATTR_USERNAME as set
  std::string password;           // OCI_ATTR_PASSWORD as set
  std::string client_identifier;  // OCI_ATTR_CLIENT_IDENTIFIER as set (readahead.h)
  std::mutex connection_mutex;  // guards `connection` (the session's own lock, not the registry's)
  std::shared_ptr<Connection>
      connection;              // from OCISessionBegin to OCISessionEnd; guarded by connection_mutex
  std::shared_ptr<Pool> pool;  // the pool whose slot this session holds
  Handle* server = nullptr;    // server it was begun on
  Handle* svcctx = nullptr;    // service context it was begun through (looked up before use)
  void close() override;       // ends a session still begun
  ~SessionHandle() override;
};

struct SvcCtxHandle : Handle {
  Handle* server = nullptr;   // OCI_ATTR_SERVER (looked up before use)
  Handle* session = nullptr;  // OCI_ATTR_SESSION (looked up before use)
  Handle* trans = nullptr;    // OCI_ATTR_TRANS
  ub4 stmt_cache_size = 0;    // OCI_ATTR_STMTCACHESIZE asked before the session began
};

struct TransHandle : Handle {};

struct CPoolHandle : Handle {
  std::shared_ptr<Pool> pool;  // created by OCIConnectionPoolCreate
  bool nowait = false;         // OCI_ATTR_CONN_NOWAIT set before creation
  void close() override;       // unregisters the pool name
};

// What OCIAttrGet reports of a procedure or function argument beyond its
// type (held in ParamHandle::column).
struct ArgumentDesc {
  ub2 position = 0;
  ub4 iomode = OCI_TYPEPARAM_IN;
  ub1 has_default = 0;
  ub1 radix = 0;
};

// A parameter descriptor: a select-list column (implicit describe), or from
// OCIDescribeAny a table or view, its column list, or one of its columns;
// a procedure, function or package, its argument or subprogram list, or
// one of its arguments.
struct ParamHandle : Handle {
  ub1 ptype = OCI_PTYPE_COL;       // OCI_ATTR_PTYPE
  bool explicit_describe = false;  // made by OCIDescribeAny: precision is a ub1
  ColumnInfo column;               // a column or argument: what OCIAttrGet reports
  ArgumentDesc argument;           // an argument (OCI_PTYPE_ARG)
  std::string object_name;         // a table, view or program: its name and owner
  std::string object_schema;
  std::vector<ColumnInfo> columns;  // a table, view or column list: the columns
  Handle* list = nullptr;           // a table or view: its column list (a child)
  std::vector<Handle*> items;       // a column list: descriptors made on demand (children)
  // programs: the argument list of a procedure or function, the subprogram
  // list of a package (children); a list's elements (children) and the
  // position OCIParamGet gives the first (0 for a function's arguments,
  // whose first element is the result, and for subprograms; else 1)
  Handle* arguments = nullptr;
  Handle* subprograms = nullptr;
  bool program_list = false;
  std::vector<Handle*> elements;
  ub4 first_position = 1;
};

// A describe handle holds the descriptor of the object last described.
struct DescribeHandle : Handle {
  Handle* root = nullptr;  // OCI_ATTR_PARAM; a child, replaced by the next describe
};

// TIMESTAMP, DATE and TIME descriptors.
struct DateTimeDesc : Handle {
  sb2 year = 1;
  ub1 month = 1, day = 1, hour = 0, minute = 0, second = 0;
  ub4 fraction_ns = 0;
};

// The connection of the session behind a service context or server handle,
// or null (with `err` set to ORA-01012).
std::shared_ptr<Connection> connection_of(const Handle* svcctx_or_server, ErrorHandle* err);

// Ends a begun session: closes its connection, gives back its pool slot.
void end_session(SessionHandle* session);

// Makes `next` the connection of the begun `session` (a failover's, an XA
// branch's); returns the one it had.
std::shared_ptr<Connection> replace_connection(SessionHandle* session,
                                               std::shared_ptr<Connection> next);

}  // namespace vnh::ocisqlite

#endif

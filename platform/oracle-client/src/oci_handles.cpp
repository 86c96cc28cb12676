// OCI entry points for environments, handles, descriptors, parameters and
// error records.
#include <cstdio>
#include <cstring>
#include <new>

#include "config.h"
#include "lob.h"
#include "records.h"
#include "statement.h"

using namespace vnh::ocisqlite;

namespace {

// Types missing here, including ENV, BIND and DEFINE, yield null, which allocate reports as an
// unsupported type.
Handle* new_handle(ub4 type) {
  switch (type) {
    case OCI_HTYPE_ERROR:
      return new (std::nothrow) ErrorHandle();
    case OCI_HTYPE_SVCCTX:
      return new (std::nothrow) SvcCtxHandle();
    case OCI_HTYPE_STMT:
      return new (std::nothrow) Statement();
    case OCI_HTYPE_DESCRIBE:
      return new (std::nothrow) DescribeHandle();
    case OCI_HTYPE_SERVER:
      return new (std::nothrow) ServerHandle();
    case OCI_HTYPE_SESSION:
      return new (std::nothrow) SessionHandle();
    case OCI_HTYPE_TRANS:
      return new (std::nothrow) TransHandle();
    case OCI_HTYPE_CPOOL:
      return new (std::nothrow) CPoolHandle();
    default:
      return nullptr;
  }
}

// All five date-time types share DateTimeDesc. The requested type is stored in the handle by
// allocate, so lookups by type still tell them apart.
Handle* new_descriptor(ub4 type) {
  switch (type) {
    case OCI_DTYPE_TIMESTAMP:
    case OCI_DTYPE_TIMESTAMP_TZ:
    case OCI_DTYPE_TIMESTAMP_LTZ:
    case OCI_DTYPE_DATE:
    case OCI_DTYPE_TIME:
      return new (std::nothrow) DateTimeDesc();
    case OCI_DTYPE_LOB:
      return new (std::nothrow) LobLocator();
    default:
      return nullptr;
  }
}

// Any handle or descriptor: its environment.
EnvHandle* env_of(const void* parent) {
  // Only these handle types resolve to an environment; any other parent, descriptors included,
  // yields null.
  Handle* h = find_handle(parent, {OCI_HTYPE_ENV, OCI_HTYPE_ERROR, OCI_HTYPE_SVCCTX, OCI_HTYPE_STMT,
                                   OCI_HTYPE_SERVER, OCI_HTYPE_SESSION});
  return h ? h->env : nullptr;
}

// Takes `h` from the caller: it is deleted when the parent or `out` is bad, and adopted by the
// environment on success. The parent is checked first, so a bad parent with an unknown type gives
// OCI_INVALID_HANDLE.
sword allocate(const void* parenth, void** out, Handle* h, ub4 type, size_t xtramem_sz,
               void** usrmempp) {
  EnvHandle* env = env_of(parenth);
  if (!env || !out) {
    delete h;
    return OCI_INVALID_HANDLE;
  }
  // An unknown type is recorded on the environment's own error handle, readable through
  // OCIErrorGet with OCI_HTYPE_ENV.
  if (!h) return set_error(&env->errors, kOraUnsupportedType);
  // Extra user memory is not offered: callers that ask get none.
  if (usrmempp) *usrmempp = nullptr;
  (void)xtramem_sz;
  h->type = type;
  h->env = env;
  adopt_handle(env, h);
  *out = h;
  return OCI_SUCCESS;
}

sword param_of_statement(Statement* s, ErrorHandle* err, void** out, ub4 pos) {
  // Only a compiled query has columns; any other statement reports not executed.
  if (!s->compiled || s->tr.cls != StmtClass::Query) return set_error(err, kOraNotExecuted);
  if (pos == 0 || pos > s->columns.size()) return set_error(err, kOraNoDescriptor);
  // Slots grow lazily to the column count; `pos` is 1-based, so position 3 uses `params[2]`.
  if (s->params.size() < s->columns.size()) s->params.resize(s->columns.size(), nullptr);
  Handle*& slot = s->params[pos - 1];
  // A slot is reused when find_handle still finds a param handle there; otherwise, including on
  // first use, a new one is made.
  if (!find_handle(slot, {OCI_DTYPE_PARAM})) {
    auto* p = new (std::nothrow) ParamHandle();
    if (!p) return set_error(err, kOraInternal, "out of memory");
    p->type = OCI_DTYPE_PARAM;
    p->env = s->env;
    adopt_handle(s, p);
    slot = p;
  }
  // Column data is refreshed on every call, so a reused param reflects the statement's current
  // columns.
  static_cast<ParamHandle*>(slot)->column = s->columns[pos - 1];
  *out = slot;
  return OCI_SUCCESS;
}

// Element `pos` of an argument or subprogram list from OCIDescribeAny.
sword param_of_program_list(ParamHandle* list, ErrorHandle* err, void** out, ub4 pos) {
  // Checked before subtracting, so `pos - first_position` cannot wrap. With `first_position` 1 and
  // two elements, positions 0 and 3 both fail.
  if (pos < list->first_position || pos - list->first_position >= list->elements.size()) {
    return set_error(err, kOraNoDescriptor);
  }
  *out = list->elements[pos - list->first_position];
  return OCI_SUCCESS;
}

// Column `pos` of a column list from OCIDescribeAny.
sword param_of_list(ParamHandle* list, ErrorHandle* err, void** out, ub4 pos) {
  // Only list params are indexable; a table or program root must be reached through its list
  // first.
  if (list->ptype != OCI_PTYPE_LIST) return set_error(err, kOraUnimplemented);
  if (list->program_list) return param_of_program_list(list, err, out, pos);
  if (pos == 0 || pos > list->columns.size()) return set_error(err, kOraNoDescriptor);
  if (list->items.size() < list->columns.size()) list->items.resize(list->columns.size(), nullptr);
  Handle*& slot = list->items[pos - 1];
  if (!find_handle(slot, {OCI_DTYPE_PARAM})) {
    auto* p = new (std::nothrow) ParamHandle();
    if (!p) return set_error(err, kOraInternal, "out of memory");
    p->type = OCI_DTYPE_PARAM;
    p->env = list->env;
    p->explicit_describe = true;
    // Unlike statement params, column data is copied only when the slot is first filled.
    p->column = list->columns[pos - 1];
    adopt_handle(list, p);
    slot = p;
  }
  *out = slot;
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void*, size_t),
                   void* (*ralocfp)(void*, void*, size_t), void (*mfreefp)(void*, void*),
                   size_t xtramem_sz, void** usrmempp) {
  (void)ctxp, (void)malocfp, (void)ralocfp, (void)mfreefp, (void)xtramem_sz;
  if (!envp) return OCI_INVALID_HANDLE;
  auto* env = new (std::nothrow) EnvHandle();
  if (!env) return OCI_ERROR;
  env->type = OCI_HTYPE_ENV;
  // An environment is its own `env`, so env_of works on it like any child handle.
  env->env = env;
  env->mode = mode;
  // Errors raised before any error handle exists are recorded on this embedded handle.
  env->errors.type = OCI_HTYPE_ERROR;
  adopt_handle(nullptr, env);
  if (usrmempp) *usrmempp = nullptr;
  *envp = reinterpret_cast<OCIEnv*>(static_cast<Handle*>(env));
  return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, const ub4 type, const size_t xtramem_sz,
                     void** usrmempp) {
  return allocate(parenth, hndlpp, new_handle(type), type, xtramem_sz, usrmempp);
}

sword OCIHandleFree(void* hndlp, const ub4 type) {
  // Bind and define handles are refused here.
  if (type == OCI_HTYPE_BIND || type == OCI_HTYPE_DEFINE) return OCI_INVALID_HANDLE;
  // The handle must be of exactly the type passed in.
  Handle* h = find_handle(hndlp, {type});
  if (!h) return OCI_INVALID_HANDLE;
  free_handle(h);
  return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void* parenth, void** descpp, const ub4 type,
                         const size_t xtramem_sz, void** usrmempp) {
  // The injected_error hook can make allocation fail on demand.
  if (injected_error("OCIDescriptorAlloc", {}, {}) != 0) return OCI_ERROR;  // a test's fault
  return allocate(parenth, descpp, new_descriptor(type), type, xtramem_sz, usrmempp);
}

sword OCIDescriptorFree(void* descp, const ub4 type) {
  Handle* h = find_handle(descp, {type});
  if (!h) return OCI_INVALID_HANDLE;
  free_handle(h);
  return OCI_SUCCESS;
}

sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
  auto* err = find_as<ErrorHandle>(errhp, OCI_HTYPE_ERROR);
  Handle* h = find_handle(hndlp, {htype});
  if (!h || !parmdpp) return OCI_INVALID_HANDLE;
  if (htype == OCI_HTYPE_STMT) {
    return param_of_statement(static_cast<Statement*>(h), err, parmdpp, pos);
  }
  // OCI_DTYPE_PARAM is the handle type for lists from OCIDescribeAny.
  if (htype == OCI_DTYPE_PARAM) {
    return param_of_list(static_cast<ParamHandle*>(h), err, parmdpp, pos);
  }
  return set_error(err, kOraUnimplemented);
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp,
                  ub4 bufsiz, ub4 type) {
  (void)sqlstate;  // not filled since release 8, as documented for OCI
  ErrorHandle* err = nullptr;
  if (type == OCI_HTYPE_ERROR) {
    err = find_as<ErrorHandle>(hndlp, OCI_HTYPE_ERROR);
  } else if (type == OCI_HTYPE_ENV) {
    auto* env = find_as<EnvHandle>(hndlp, OCI_HTYPE_ENV);
    if (env) err = &env->errors;
  }
  if (!err) return OCI_INVALID_HANDLE;
  // `recordno` is 1-based; 0 or a number past the last record gives OCI_NO_DATA.
  if (recordno == 0 || recordno > err->records.size()) return OCI_NO_DATA;
  const ErrorRecord& r = err->records[recordno - 1];
  if (errcodep) *errcodep = r.code;
  if (bufp && bufsiz > 0) {
    // For example, code 42 prints "ORA-00042: text" plus a newline. snprintf truncates to `bufsiz
    // - 1` bytes and always terminates.
    std::snprintf(reinterpret_cast<char*>(bufp), bufsiz, "ORA-%05d: %s\n", r.code,
                  r.message.c_str());
  }
  return OCI_SUCCESS;
}

}  // extern "C"

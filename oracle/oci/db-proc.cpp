// Describing a stored-procedure call (see db-proc.h). In this file, in order:
//   1. the call text: return value, name, argument list, marker map;
//   2. the arguments from the data dictionary (OCIDescribeAny);
//   3. renumbering past REF CURSOR arguments, direction counts;
//   4. DB_DescribeProc and the parameter descriptions.
// The block, binds, execution and result sets are in db-procexec.cpp.
#include "oracle/oci/db-proc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oracle/oci/db-types.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// At most this many characters of a name are read (schema, package and
// procedure with their dots).
constexpr size_t kMaxNameText = 220;
// A marker ":N" has at most this many digits (markers are numbered up to 65535).
constexpr size_t kMaxMarkerDigits = 5;

bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Logs message (a literal) at level and posts code on the cursor.
int Refuse(DB_Curs* curs, int code, int level, const char* message) {
  VNH_LOG(level, "%s", message);
  DIAG_PushCode(curs->shared->diag, code);
  return code;
}

int TooComplex(DB_Curs* curs) {
  return Refuse(curs, kDaeGeneralError, kLogNotice, "The stored procedure call is too complex");
}

const char* CallText(const DB_Curs* curs) {
  return curs->shared->sql;
}

// ---- 1. The call text -------------------------------------------------------------

// The number of a marker written as ":N" (exactly, blanks aside), or 0.
uint32_t MarkerNumber(const char* text, uint32_t length) {
  if (length < 2 || length > kMaxMarkerDigits + 1 || text[0] != ':') return 0;
  uint32_t number = 0;
  for (uint32_t i = 1; i < length; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    number = number * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return number;
}

// The assignment of a call with a return value, up to its "=": the first
// marker, ":1 :" as the translator writes ":1 := f(...)".
bool AssignsFirstMarker(const char* text) {
  const char* p = SkipBlanks(text);
  const char* end = p + 1;
  while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
  if (MarkerNumber(p, static_cast<uint32_t>(end - p)) != 1) return false;
  end = SkipBlanks(end);
  if (*end == ':') end = SkipBlanks(end + 1);
  return *end == '=';
}

// Reads one argument from p (blanks skipped): up to a "," or ")" outside
// quotes and parentheses. *out_end is where it stopped; false when the text
// ends first.
bool ReadArgument(const char* p, const char** out_end) {
  char quote = 0;
  int depth = 0;
  for (;; ++p) {
    const char c = *p;
    if (c == '\0') return false;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if ((c == ')' || c == ',') && depth == 0) {
      *out_end = p;
      return true;
    }
  }
}

int StoreMap(DB_Curs* curs, const int32_t* map, uint16_t n) {
  std::free(curs->marker_map);
  curs->marker_map = nullptr;
  curs->proc.n_markers = 0;
  if (n == 0) return kDaeOk;
  curs->marker_map = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t)));
  if (curs->marker_map == nullptr)
    return Refuse(curs, kDaeNoMemory, kLogError, "db_ProcMapMarkers: out of memory");
  std::memcpy(curs->marker_map, map, n * sizeof(int32_t));
  curs->proc.n_markers = n;
  return kDaeOk;
}

// Copies up to n characters (cut at a NUL) into a field of size bytes;
// false when they do not fit.
bool CopyPart(char* field, size_t size, const char* text, size_t n) {
  if (n >= size) return false;
  std::memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

// ---- 2. The arguments ---------------------------------------------------------------

// Frees the describe handle and the name text of one description.
struct DescribeScope {
  OCIDescribe* dsc = nullptr;
  char* name = nullptr;
  ~DescribeScope() {
    if (dsc != nullptr) (void)OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    std::free(name);
  }
};

// One attribute of a describe parameter.
// A failed read is reported as OCI_ERROR (its records drained) by the callers.
template <class T>
bool ParamAttr(DB_Curs* curs, void* param, T* value, ub4 attr) {
  return OCIAttrGet(param, OCI_DTYPE_PARAM, value, nullptr, attr, curs->err.errhp) == OCI_SUCCESS;
}

sword DescribeAs(DB_Curs* curs, OCIDescribe* dsc, const char* name, ub1 type) {
  return OCIDescribeAny(curs->conn->h.svchp, curs->err.errhp, const_cast<char*>(name),
                        static_cast<ub4>(std::strlen(name)), OCI_OTYPE_NAME, OCI_DEFAULT, type,
                        dsc);
}

// Whether a described subprogram name is the call's procedure name: a
// quoted name exactly, another one ignoring case.
bool SameName(const char* call_name, const OraText* described, ub4 length) {
  const size_t n = std::strlen(call_name);
  if (n >= 2 && call_name[0] == '"' && call_name[n - 1] == '"') {
    return length == n - 2 && std::memcmp(call_name + 1, described, length) == 0;
  }
  return length == n && str_ncasecmp(call_name, reinterpret_cast<const char*>(described), n) == 0;
}

enum class Found { kYes, kNoPackage, kFailed };

// The subprogram of a package: its describe parameter in *out_object.
Found PackagedSubprogram(DB_Curs* curs, OCIDescribe* dsc, const char* package, void** out_object) {
  if (DescribeAs(curs, dsc, package, OCI_PTYPE_PKG) != OCI_SUCCESS) return Found::kNoPackage;
  void* root = nullptr;
  void* list = nullptr;
  ub2 n = 0;
  if (OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &root, nullptr, OCI_ATTR_PARAM, curs->err.errhp) !=
          OCI_SUCCESS ||
      !ParamAttr(curs, root, &list, OCI_ATTR_LIST_SUBPROGRAMS) ||
      !ParamAttr(curs, list, &n, OCI_ATTR_NUM_PARAMS)) {
    (void)db_CursFailure(curs, OCI_ERROR, "db_GetPackagedSubProgHandl", "OCIAttrGet");
    return Found::kFailed;
  }
  for (ub2 i = 0; i < n; ++i) {
    void* sub = nullptr;
    OraText* name = nullptr;
    ub4 length = 0;
    if (OCIParamGet(list, OCI_DTYPE_PARAM, curs->err.errhp, &sub, i) != OCI_SUCCESS ||
        OCIAttrGet(sub, OCI_DTYPE_PARAM, &name, &length, OCI_ATTR_NAME, curs->err.errhp) !=
            OCI_SUCCESS) {
      (void)db_CursFailure(curs, OCI_ERROR, "db_GetPackagedSubProgHandl", "OCIAttrGet");
      return Found::kFailed;
    }
    if (SameName(curs->proc.name, name, length)) {
      *out_object = sub;
      return Found::kYes;
    }
  }
  VNH_LOG(kLogError, "db_GetPackagedSubProgHandl failed: subprogram not found");
  return Found::kFailed;
}

// A standalone procedure or function: described as a function first when
// the call assigns its result.
bool StandaloneProgram(DB_Curs* curs, OCIDescribe* dsc, const char* name, void** out_object) {
  const bool function_first = curs->proc.has_return_value != 0;
  const ub1 first = function_first ? OCI_PTYPE_FUNC : OCI_PTYPE_PROC;
  const ub1 second = function_first ? OCI_PTYPE_PROC : OCI_PTYPE_FUNC;
  if (DescribeAs(curs, dsc, name, first) != OCI_SUCCESS &&
      DescribeAs(curs, dsc, name, second) != OCI_SUCCESS) {
    (void)db_CursFailure(curs, OCI_ERROR, "db_GetProcArgDescs", "OCIDescribeAny");
    return false;
  }
  if (OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, out_object, nullptr, OCI_ATTR_PARAM, curs->err.errhp) !=
      OCI_SUCCESS) {
    (void)db_CursFailure(curs, OCI_ERROR, "db_GetProcArgDescs", "OCIAttrGet");
    return false;
  }
  return true;
}

// The program the call names. With a package part: the package's
// subprogram; a name of two parts that names no package is a schema and a
// standalone program.
int FindProgram(DB_Curs* curs, OCIDescribe* dsc, const char* name_text, void** out_object) {
  const DB_ProcCall& proc = curs->proc;
  if (proc.package[0] != '\0') {
    char package[2 * kDbProcPartSize + 1];
    std::snprintf(package, sizeof package, "%s%s%s", proc.schema, proc.schema[0] ? "." : "",
                  proc.package);
    const Found found = PackagedSubprogram(curs, dsc, package, out_object);
    if (found == Found::kYes) return kDaeOk;
    if (found == Found::kFailed || proc.schema[0] != '\0') {
      if (found == Found::kNoPackage) {
        (void)db_CursFailure(curs, OCI_ERROR, "db_GetPackagedSubProgHandl", "OCIDescribeAny");
      }
      return kDaeGeneralError;
    }
  }
  return StandaloneProgram(curs, dsc, name_text, out_object) ? kDaeOk : kDaeGeneralError;
}

// The name of an argument, in UTF-8 for a Unicode client.
bool ArgumentName(DB_Curs* curs, void* arg, OciColDesc* d) {
  OraText* name = nullptr;
  ub4 length = 0;
  if (OCIAttrGet(arg, OCI_DTYPE_PARAM, &name, &length, OCI_ATTR_NAME, curs->err.errhp) !=
      OCI_SUCCESS) {
    return false;
  }
  const size_t n =
      name == nullptr ? 0 : (length < kOciColNameSize - 1 ? length : kOciColNameSize - 1);
  if (n > 0) std::memcpy(d->name, name, n);
  d->name[n] = '\0';
  if (curs->err.unicode == 0) return true;
  char converted[kOciColNameSize];
  size_t out_length = 0;
  if (db_CharSetToUtf8(curs->err.env, d->name, converted, sizeof converted, &out_length) != 0) {
    return false;
  }
  std::memcpy(d->name, converted, out_length + 1);
  return true;
}

// Character and RAW arguments describe without a size: their values may
// take kDbProcOutSize bytes.
uint16_t ArgumentSize(uint16_t oracle_type, ub2 size) {
  const bool sized_by_value =
      oracle_type == kOraVarchar2 || oracle_type == kOraChar || oracle_type == kOraRaw;
  if (size == 0 && sized_by_value) return static_cast<uint16_t>(kDbProcOutSize);
  return size == 0 ? 1 : size;
}

bool ReadArgument(DB_Curs* curs, void* arg, uint32_t position, OciColDesc* d) {
  OCITypeParamMode mode = OCI_TYPEPARAM_IN;
  ub2 type = 0;
  ub2 size = 0;
  ub1 precision = 0;
  sb1 scale = 0;
  ub1 null_ok = 0;
  if (!ArgumentName(curs, arg, d) || !ParamAttr(curs, arg, &mode, OCI_ATTR_IOMODE) ||
      !ParamAttr(curs, arg, &type, OCI_ATTR_DATA_TYPE) ||
      !ParamAttr(curs, arg, &precision, OCI_ATTR_PRECISION) ||
      !ParamAttr(curs, arg, &scale, OCI_ATTR_SCALE) ||
      !ParamAttr(curs, arg, &size, OCI_ATTR_DATA_SIZE) ||
      !ParamAttr(curs, arg, &null_ok, OCI_ATTR_IS_NULL)) {
    return false;
  }
  d->arg_position = position;
  d->direction = mode == OCI_TYPEPARAM_OUT     ? kDbDirOut
                 : mode == OCI_TYPEPARAM_INOUT ? kDbDirInOut
                                               : kDbDirIn;
  d->data_type = type;
  d->data_size = ArgumentSize(type, size);
  d->precision = precision;
  d->scale = scale;
  d->null_ok = null_ok;
  return true;
}

// Reads the arguments of the described program into curs->proc_params.
int ReadArguments(DB_Curs* curs, void* object) {
  ub1 ptype = 0;
  void* list = nullptr;
  ub2 n = 0;
  if (!ParamAttr(curs, object, &ptype, OCI_ATTR_PTYPE) ||
      !ParamAttr(curs, object, &list, OCI_ATTR_LIST_ARGUMENTS) ||
      !ParamAttr(curs, list, &n, OCI_ATTR_NUM_PARAMS)) {
    return db_CursFailure(curs, OCI_ERROR, "db_GetProcArgDescs", "OCIAttrGet");
  }
  const bool function = ptype == OCI_PTYPE_FUNC;
  if (!function && n == UINT16_MAX) {  // n + 1 entries would not fit the count
    return db_CursFailure(curs, OCI_ERROR, "db_GetProcArgDescs", "OCIAttrGet",
                          "OCI_ATTR_NUM_PARAMS: too many arguments");
  }
  auto* descs = new (std::nothrow) OciColDesc[size_t{n} + 1];
  if (descs == nullptr) return kDaeNoMemory;
  // A function's arguments are its result (position 0) and 1 to n-1; a
  // procedure's are 1 to n, entry 0 staying empty.
  const uint32_t first = function ? 0 : 1;
  const uint32_t count = function ? n : uint32_t{n} + 1;
  uint16_t cursors = 0;
  for (uint32_t pos = first; pos < count; ++pos) {
    void* arg = nullptr;
    if (OCIParamGet(list, OCI_DTYPE_PARAM, curs->err.errhp, &arg, pos) != OCI_SUCCESS ||
        !ReadArgument(curs, arg, pos, &descs[pos])) {
      delete[] descs;
      return db_CursFailure(curs, OCI_ERROR, "db_GetProcArgDescs", "OCIAttrGet");
    }
    if (db_IsCursorType(descs[pos].data_type)) ++cursors;
  }
  db_ProcParamDescsFree(curs);
  curs->proc_params = descs;
  curs->n_proc_params = static_cast<uint16_t>(count);
  curs->proc.is_function = function ? 1 : 0;
  curs->proc.n_cursor_args = cursors;
  return kDaeOk;
}

// ---- 4. Parameter descriptions ------------------------------------------------------

// The marker stands for the result a call assigns of something that is not
// a function: an output the call leaves NULL.
bool IsDroppedResult(const DB_Curs* curs, uint16_t marker) {
  return marker == 0 && curs->proc.has_return_value != 0 && curs->proc.is_function == 0;
}

// A marker the call text puts where a REF CURSOR argument stands: such an
// argument comes back as a result set, never as a parameter.
int RefuseCursorMarkers(DB_Curs* curs) {
  for (uint16_t i = 0; i < curs->proc.n_markers; ++i) {
    const OciColDesc* arg = db_ProcMarkerArg(curs, i);
    if (arg != nullptr && db_IsCursorType(arg->data_type)) {
      return Refuse(curs, kDaeNotCapable, kLogError,
                    "DB_DescribeProc: a parameter marker stands for a REF CURSOR argument");
    }
  }
  return kDaeOk;
}

// One description per marker: the argument's type as a column of it would
// show, named "*I", "*O" or "*B" by direction.
int DescribeMarkers(DB_Curs* curs, uint16_t n_params) {
  DB_CursShared* shared = curs->shared;
  if (int rc = db_ParamInfoAlloc(shared, n_params); rc != kDaeOk) {
    return Refuse(curs, rc, kLogError, "DB_DescribeProc: out of memory");
  }
  const bool jetfix = curs->conn->config.jetfix != 0;
  for (uint16_t i = 0; i < n_params && i < curs->proc.n_markers; ++i) {
    DAEColDesc* desc = &shared->param_info[i];
    if (IsDroppedResult(curs, i)) {
      std::snprintf(desc->name, sizeof desc->name, "*O");
      continue;
    }
    // A marker beyond the arguments keeps the default: the server refuses
    // the call when it runs.
    const OciColDesc* arg = db_ProcMarkerArg(curs, i);
    if (arg == nullptr) continue;
    // The mapping also decides the define type the output is bound with.
    auto* mapped = &curs->proc_params[arg->arg_position];
    if (db_MapColType(desc, i + 1u, mapped, jetfix, shared->wide_numbers != 0,
                      curs->err.unicode != 0) != kDaeOk) {
      DIAG_PushCode(shared->diag, kDaeGeneralError);
      return kDaeGeneralError;
    }
  }
  return kDaeOk;
}

}  // namespace

// ---- 1. The call text --------------------------------------------------------------

int db_ProcHasReturnValue(const char* text) {
  const char* p = SkipBlanks(text);
  if (*p != ':') return 0;
  return std::strchr(p, '=') != nullptr ? 1 : kDaeSyntaxError;
}

int db_ProcGetName(DB_Curs* curs, const char* text) {
  DB_ProcCall* proc = &curs->proc;
  const char* start = SkipBlanks(text);
  if (proc->has_return_value != 0) {
    const char* equals = std::strchr(text, '=');
    start = equals != nullptr ? SkipBlanks(equals + 1) : text + std::strlen(text);
  }
  const char* end = start;
  while (*end != '\0' && !IsBlank(*end) && *end != '(') ++end;
  const size_t length = static_cast<size_t>(end - start);
  proc->name_start = static_cast<uint32_t>(start - text);
  proc->name_length = static_cast<uint32_t>(length);
  proc->name[0] = proc->package[0] = proc->schema[0] = '\0';
  if (length == 0 || length > kMaxNameText) {
    VNH_LOG(kLogError, "db_ProcGetName: a procedure name of %zu characters", length);
    return kDaeSyntaxError;
  }
  // The part after the last "." is the procedure; before it the package,
  // and before that the schema.
  char copy[kMaxNameText + 1];
  std::memcpy(copy, start, length);
  copy[length] = '\0';
  char* last = std::strrchr(copy, '.');
  const char* name = copy;
  const char* package = "";
  const char* schema = "";
  bool parts_named = true;  // no part between dots is empty
  if (last != nullptr) {
    *last = '\0';
    name = last + 1;
    char* before = std::strrchr(copy, '.');
    if (before != nullptr) {
      *before = '\0';
      schema = copy;
      parts_named = schema[0] != '\0';
    }
    package = before != nullptr ? before + 1 : copy;
    parts_named = parts_named && package[0] != '\0';
  }
  parts_named = parts_named && name[0] != '\0';
  if (!parts_named || !CopyPart(proc->name, kDbProcNameSize, name, std::strlen(name)) ||
      !CopyPart(proc->package, kDbProcPartSize, package, std::strlen(package)) ||
      !CopyPart(proc->schema, kDbProcPartSize, schema, std::strlen(schema))) {
    VNH_LOG(kLogError, "db_ProcGetName: a name part is empty or too long in %.*s",
            static_cast<int>(length), start);
    proc->name[0] = proc->package[0] = proc->schema[0] = '\0';
    return kDaeSyntaxError;
  }
  return kDaeOk;
}

int db_ProcSplitArgs(const char* text, uint32_t name_end, DB_CallArgs* out) {
  out->has_list = false;
  out->count = 0;
  const char* p = SkipBlanks(text + name_end);
  if (*p == '\0') return kDaeOk;
  if (*p != '(') return kDaeSyntaxError;
  out->has_list = true;
  for (++p;;) {
    p = SkipBlanks(p);
    const char* end = nullptr;
    if (!ReadArgument(p, &end)) return kDaeSyntaxError;
    const char* last = end;
    while (last > p && IsBlank(last[-1])) --last;
    if (last > p) {
      if (out->count == kDbProcMaxMarkers) return kDaeNotCapable;
      out->args[out->count++] = {static_cast<uint32_t>(p - text), static_cast<uint32_t>(last - p)};
    }
    p = end + 1;
    if (*end == ')') break;
  }
  return *SkipBlanks(p) == '\0' ? kDaeOk : kDaeSyntaxError;
}

int db_ProcMapMarkers(DB_Curs* curs, const char* text, uint16_t n_params) {
  DB_ProcCall* proc = &curs->proc;
  int32_t map[kDbProcMaxMarkers];
  uint16_t n = 0;
  if (proc->has_return_value != 0) {
    if (!AssignsFirstMarker(text)) return TooComplex(curs);
    map[n++] = 0;
  }
  DB_CallArgs args;
  int rc = db_ProcSplitArgs(text, proc->name_start + proc->name_length, &args);
  if (rc == kDaeNotCapable) return Refuse(curs, rc, kLogDebug, "Internal table overflow");
  if (rc != kDaeOk) return Refuse(curs, rc, kLogError, "db_ProcMapMarkers: malformed call text");
  proc->n_args_written = args.count;
  for (uint16_t a = 0; a < args.count; ++a) {
    const uint32_t number = MarkerNumber(text + args.args[a].start, args.args[a].length);
    if (number == 0) continue;
    if (n == kDbProcMaxMarkers)
      return Refuse(curs, kDaeNotCapable, kLogDebug, "Internal table overflow");
    // The translator numbers markers in textual order; any other number
    // was written by the client and binds nothing we know.
    if (number != n + 1u) return TooComplex(curs);
    map[n++] = a + 1;
  }
  if (n != n_params) return TooComplex(curs);
  return StoreMap(curs, map, n);
}

// ---- 2. The arguments ------------------------------------------------------------------

int db_GetProcArgDescs(DB_Curs* curs) {
  curs->proc.n_cursor_args = 0;
  const char* text = CallText(curs);
  DescribeScope scope;
  scope.name =
      text != nullptr ? strndup(text + curs->proc.name_start, curs->proc.name_length) : nullptr;
  if (scope.name == nullptr) return kDaeNoMemory;
  if (OCIHandleAlloc(curs->err.env, reinterpret_cast<void**>(&scope.dsc), OCI_HTYPE_DESCRIBE, 0,
                     nullptr) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "db_GetProcArgDescs: OCIHandleAlloc() failed.");
    return kDaeGeneralError;
  }
  void* object = nullptr;
  const int rc = FindProgram(curs, scope.dsc, scope.name, &object);
  return rc != kDaeOk ? rc : ReadArguments(curs, object);
}

bool db_IsCursorType(uint16_t oracle_type) {
  return oracle_type == kOraCursor || oracle_type == kOraResultSet;
}

// ---- 3. Renumbering and counts ------------------------------------------------------------

int db_ProcRenumberMarkers(DB_Curs* curs) {
  if (curs->proc.n_cursor_args == 0) return kDaeOk;
  const uint16_t first = curs->proc.is_function != 0 ? 0 : 1;
  for (uint16_t a = first; a < curs->n_proc_params; ++a) {
    const OciColDesc& arg = curs->proc_params[a];
    if (!db_IsCursorType(arg.data_type)) continue;
    for (uint16_t i = 0; i < curs->proc.n_markers; ++i) {
      if (curs->marker_map[i] >= static_cast<int32_t>(arg.arg_position)) ++curs->marker_map[i];
    }
  }
  return kDaeOk;
}

int db_ProcCountParamDirs(DB_Curs* curs) {
  DB_ProcCall* counts = &curs->proc;
  counts->n_out = counts->n_in = counts->n_inout = 0;
  for (uint16_t i = 0; i < curs->proc.n_markers; ++i) {
    const OciColDesc* arg = db_ProcMarkerArg(curs, i);
    if (arg == nullptr) continue;
    if (arg->direction == kDbDirIn) {
      ++counts->n_in;
    } else if (arg->direction == kDbDirOut) {
      ++counts->n_out;
    } else {
      ++counts->n_inout;
    }
  }
  if (curs->proc.has_return_value != 0 && curs->proc.is_function == 0) ++counts->n_out;
  return kDaeOk;
}

const OciColDesc* db_ProcMarkerArg(const DB_Curs* curs, uint16_t marker) {
  if (marker >= curs->proc.n_markers || IsDroppedResult(curs, marker)) return nullptr;
  const int32_t position = curs->marker_map[marker];
  const int32_t first = curs->proc.is_function != 0 ? 0 : 1;
  if (position < first || position >= curs->n_proc_params) return nullptr;
  return &curs->proc_params[position];
}

// ---- 4. DB_DescribeProc ---------------------------------------------------------------------

int DB_DescribeProc(DB_Curs* curs, const char* call_text, uint16_t n_params) {
  (void)DB_Curs_FreeDescs(curs);
  curs->kind = kDbKindOther;
  curs->flags &= static_cast<uint16_t>(~kDbCursExecuted);
  curs->described = 0;
  if (call_text == nullptr) {
    return Refuse(curs, kDaeSyntaxError, kLogError, "DB_DescribeProc: no call text");
  }
  if (int rc = db_StmtTextSet(curs->shared, call_text, n_params); rc != kDaeOk) {
    return Refuse(curs, rc, kLogError, "DB_DescribeProc: out of memory");
  }
  const char* text = CallText(curs);
  // A colon without an assignment is no call of ours: refused here rather
  // than read as a return value.
  int rc = db_ProcHasReturnValue(text);
  if (rc == kDaeSyntaxError) {
    return Refuse(curs, rc, kLogError,
                  "DB_DescribeProc: a call text begins with ':' and has no '='");
  }
  curs->proc.has_return_value = static_cast<uint8_t>(rc);
  rc = db_ProcGetName(curs, text);
  if (rc != kDaeOk) {
    DIAG_PushCode(curs->shared->diag, rc);
    return rc;
  }
  rc = db_ProcMapMarkers(curs, text, n_params);
  if (rc == kDaeOk) rc = db_GetProcArgDescs(curs);
  if (rc == kDaeNoMemory) DIAG_PushCode(curs->shared->diag, rc);
  if (rc != kDaeOk) return rc;
  // A call that writes as many arguments as the program has names its REF
  // CURSOR arguments itself; otherwise they are left out and get
  // placeholders of their own in the block.
  const uint16_t n_args = static_cast<uint16_t>(curs->n_proc_params - 1);
  curs->refcursors_named =
      curs->proc.n_cursor_args > 0 && curs->proc.n_args_written == n_args ? 1 : 0;
  if (curs->refcursors_named == 0) (void)db_ProcRenumberMarkers(curs);
  rc = RefuseCursorMarkers(curs);
  if (rc != kDaeOk) return rc;
  (void)db_ProcCountParamDirs(curs);
  return DescribeMarkers(curs, n_params);
}

}  // namespace vnh

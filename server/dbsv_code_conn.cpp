// Handlers of the environment, connection, information and option
// procedures: get-info (1), set-option with its two TLS requests (2),
// get-errors (3), initialise and terminate (4, 5), connect with its joined
// diagnostics (6), disconnect (7), cursor allocation, freeing and names
// (8 to 11), native SQL (18), commit and rollback (22, 23), the type map
// (24) and savepoints (51).
#include <cstdlib>
#include <cstring>

#include "rpc/svc_ssl.h"
#include "runtime/log.h"
#include "runtime/strutil.h"
#include "server/dae_errors.h"
#include "server/dbsv_handlers.h"
#include "server/vas.h"
#include "server/wire_alloc.h"

namespace vnh {
namespace {

// Buffers handed to the slots that write a text (sizes the clients expect).
constexpr uint32_t kInfoBufferBytes = 4096;
constexpr uint32_t kCursorNameBufferBytes = 64;
constexpr uint32_t kNativeSqlBufferBytes = 4096;

// Set-option codes served here rather than by the driver.
constexpr uint32_t kOptionSwitchToTls = 0x10030002;  // this connection
constexpr uint32_t kOptionTlsKeyFile = 0x11030001;   // the process's server context

// Value type of an info or option code (bits 24 to 27): 1 text, 2 number.
constexpr int ValueTypeOf(uint32_t code) {
  return static_cast<int>((code >> 24) & 0xF);
}

// A heap copy of the text a slot left in a buffer of size bytes (cut at
// its last byte when the slot wrote no NUL); null when memory runs out.
char* CopyBufferText(char* buffer, uint32_t size) {
  buffer[size - 1] = '\0';
  return wire_strdup(buffer);
}

// ---- TLS requests --------------------------------------------------------------

int SwitchToTls(SVCXPRT* xprt) {
  SSL_CTX* context = svc_ssl_server_ctx();
  if (context == nullptr) return kDaeNotSupported;
  // The transport answers this request in clear and shakes hands after it.
  return SVC_CONTROL(xprt, SVCCTL_SET_SSL_CTX, context) ? kDaeOk : kDaeCommLinkFailure;
}

// The canonical path of a key file inside the directories the settings
// allow ("SSLKeyDirectories"; none by default), or null (logged).
char* AllowedKeyFile(const char* path) {
  char* directories = nullptr;
  (void)vas_get(kVasSslKeyDirectories, &directories, kVasHeapText, 0);  // mode 1: never fails
  char* canonical = path_within(path, directories);
  if (canonical == nullptr) {
    VNH_LOG(kLogError, "SSL key file '%s' is not in a directory of SSLKeyDirectories", path);
  }
  std::free(directories);
  return canonical;
}

int NameTlsKeyFile(SVCXPRT* xprt, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    VNH_LOG(kLogError, "no SSLKeyFile specified");
    return kDaeInvalidArgument;
  }
  if (svc_ssl_server_ctx() != nullptr) return kDaeSequenceError;
  int32_t capable = 0;
  if (!SVC_CONTROL(xprt, SVCCTL_SSL_CAPABLE, &capable) || capable == 0) return kDaeNotSupported;
  // A client names the file: only one inside the allowed directories is
  // read, and never in a way that blocks (svc_ssl.h). Of two racing
  // requests one gets 22.
  SslInstall installed = SslInstall::kFailed;
  if (char* allowed = AllowedKeyFile(path)) {
    installed = svc_ssl_server_ctx_install(allowed);
    std::free(allowed);
  }
  switch (installed) {
    case SslInstall::kInstalled:
      return kDaeOk;
    case SslInstall::kExists:
      return kDaeSequenceError;
    case SslInstall::kFailed:
      break;
  }
  VNH_LOG(kLogError, "unable to initialize SSL from '%s'", path);
  return kDaeGeneralError;
}

// A driver option: the value must be of the kind the code's value type names.
int SetDriverOption(SetOptionArgs* args) {
  switch (ValueTypeOf(args->code)) {
    case kValueText:
      if (args->kind != kValueText || args->text == nullptr) return kDaeInvalidArgument;
      return DrvTop().SetOption(args->handle, args->code, args->text);
    case kValueNumber: {
      if (args->kind != kValueNumber) return kDaeInvalidArgument;
      uint32_t value = static_cast<uint32_t>(args->number);
      return DrvTop().SetOption(args->handle, args->code, &value);
    }
    default:
      return kDaeNotSupported;
  }
}

// ---- Joined diagnostics of a failed connect --------------------------------------

// The texts of the list, in order, one newline between two; null entries
// are left out. Null when the first text is missing or memory runs out.
char* JoinLines(const StrList& list) {
  if (list.count == 0 || list.texts == nullptr || list.texts[0] == nullptr) return nullptr;
  size_t total = 1;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.texts[i] != nullptr) total += std::strlen(list.texts[i]) + 1;
  }
  auto* joined = static_cast<char*>(wire_malloc(total));
  if (joined == nullptr) return nullptr;
  char* end = joined;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.texts[i] == nullptr) continue;
    if (i > 0) *end++ = '\n';  // the first text is never null
    size_t length = std::strlen(list.texts[i]);
    std::memcpy(end, list.texts[i], length);
    end += length;
  }
  *end = '\0';
  return joined;
}

char* EnvironmentDiagnostics(uint32_t env) {
  StrList list{};
  char* joined = nullptr;
  if (DrvTop().GetErrors(env, &list) == kDaeOk) joined = JoinLines(list);
  FreeStrArray(&list);
  return joined;
}

// ---- The type map ------------------------------------------------------------------

// The slot's rows (its own static storage) copied to the heap, or null.
DRV_TypeMapRow* CopyTypeMapRows(const DRV_TypeMap& map) {
  if (map.count == 0 || map.rows == nullptr || map.count > kProtoMaxTypeMapRows) return nullptr;
  auto* copy = wire_alloc_array<DRV_TypeMapRow>(map.count);
  if (copy != nullptr) std::memcpy(copy, map.rows, map.count * sizeof(DRV_TypeMapRow));
  return copy;
}

}  // namespace

// ---- Handlers --------------------------------------------------------------------------

void dbsv_GetInfo_2(svc_req*, GetInfoArgs* args, GetInfoRes* res) {
  char buffer[kInfoBufferBytes] = {};
  res->status = DrvTop().GetInfo(args->handle, args->code, buffer, kInfoBufferBytes, nullptr);
  switch (ValueTypeOf(args->code)) {
    case kValueText:
      res->kind = kValueText;
      res->text = CopyBufferText(buffer, kInfoBufferBytes);
      if (res->text == nullptr) res->status = kDaeNoMemory;
      break;
    case kValueNumber:
      res->kind = kValueNumber;
      std::memcpy(&res->number, buffer, sizeof res->number);
      break;
    default:
      res->kind = kValueNone;
      break;
  }
}

void dbsv_SetOption_2(svc_req* request, SetOptionArgs* args, StatusRes* res) {
  switch (args->code) {
    case kOptionSwitchToTls:
      res->status = SwitchToTls(request->rq_xprt);
      break;
    case kOptionTlsKeyFile:
      res->status =
          NameTlsKeyFile(request->rq_xprt, args->kind == kValueText ? args->text : nullptr);
      break;
    default:
      res->status = SetDriverOption(args);
      break;
  }
}

void dbsv_GetErrors_2(svc_req*, HandleArgs* args, GetErrorsRes* res) {
  res->status = DrvTop().GetErrors(args->handle, &res->list);
  if (res->list.texts == nullptr) res->list.count = 0;
}

void dbsv_Init_2(svc_req*, StrPair* args, StatusHandleRes* res) {
  res->status = DrvTop().Init(args, &res->handle);
}

void dbsv_Term_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().Term(args->handle);
}

void dbsv_Connect_2(svc_req*, ConnectRequestArgs* args, ConnectRes* res) {
  res->status = DrvTop().Connect(args->env, args->info, &res->conn);
  if (res->status != kDaeOk) res->message = EnvironmentDiagnostics(args->env);
}

void dbsv_Disconnect_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().Disconnect(args->handle);
}

void dbsv_AllocCursor_2(svc_req*, HandleArgs* args, StatusHandleRes* res) {
  res->status = DrvTop().AllocCursor(args->handle, &res->handle);
}

void dbsv_FreeCursor_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().FreeCursor(args->handle);
}

void dbsv_GetCursorName_2(svc_req*, HandleArgs* args, StatusTextRes* res) {
  char buffer[kCursorNameBufferBytes] = {};
  res->status = DrvTop().GetCursorName(args->handle, buffer, kCursorNameBufferBytes, nullptr);
  res->text = CopyBufferText(buffer, kCursorNameBufferBytes);
  if (res->text == nullptr) res->status = kDaeNoMemory;
}

void dbsv_SetCursorName_2(svc_req*, HandleTextArgs* args, StatusRes* res) {
  res->status = DrvTop().SetCursorName(args->handle, args->text);
}

void dbsv_NativeSQL_2(svc_req*, HandleTextArgs* args, StatusTextRes* res) {
  char buffer[kNativeSqlBufferBytes] = {};
  res->status =
      DrvTop().NativeSQL(args->handle, args->text, buffer, kNativeSqlBufferBytes, nullptr);
  res->text = CopyBufferText(buffer, kNativeSqlBufferBytes);
  if (res->text == nullptr) res->status = kDaeNoMemory;
}

void dbsv_Commit_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().Commit(args->handle);
}

void dbsv_Rollback_2(svc_req*, HandleArgs* args, StatusRes* res) {
  res->status = DrvTop().Rollback(args->handle);
}

void dbsv_GetTypeMap_2(svc_req*, TypeMapArgs* args, TypeMapRes* res) {
  auto* map = wire_alloc_array<DRV_TypeMap>(1);
  if (map == nullptr) {
    res->status = kDaeNoMemory;
    return;
  }
  map->kind = args->kind;
  res->status = DrvTop().GetTypeMap(args->handle, map);
  // Only kind 1 has a wire form; another kind goes back as no map.
  if (map->kind != 1) {
    std::free(map);
    return;
  }
  // The slot's rows are its own static storage: the reply carries a copy.
  map->rows = CopyTypeMapRows(*map);
  if (map->rows == nullptr) map->count = 0;
  res->map = map;
}

void dbsv_Savepoint_2(svc_req*, SavepointArgs* args, StatusRes* res) {
  res->status = DrvTop().Savepoint(args->conn, args->operation, args->name);
}

}  // namespace vnh

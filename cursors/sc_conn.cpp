// Connect and disconnect through the scrollable-cursor layer: a copy of
// each connect request in its environment's list (the row-version side
// connections log on with it), the connection's key-column cache, and the
// scroll states of the connection's cursors.
//
// The lists hang off ORA_Env::scs_conn_list; every list of every
// environment is guarded by conn_list_mutex (a leaf lock, taken under a
// connection's layer lock).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cursors/sc_s_int.h"
#include "oracle/o-conn.h"
#include "runtime/array.h"
#include "runtime/hash.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

constexpr int32_t kKeyCacheBuckets = 101;
constexpr int32_t kKeyCacheKeyBytes = 16;  // MD5 digests of table names

// One connect request kept for its connection.
struct scs_ConnInfo {
  ConnectInfo request{};  // the copied fields own their strings (malloc)
  uint32_t conn = 0;      // the connection's handle
  scs_ConnInfo* next = nullptr;
};

constinit std::mutex conn_list_mutex;

// A copy of text, or null for none; *ok false when the copy failed.
char* CopyText(const char* text, bool* ok) {
  if (text == nullptr) return nullptr;
  char* copy = strdup(text);
  if (copy == nullptr) *ok = false;
  return copy;
}

// Frees the strings of a request and empties it.
void FreeRequest(ConnectInfo* r) {
  for (char* text : {r->spare_text1, r->client_tag, r->spare_text3, r->oracle_sid, r->spare_text5,
                     r->connect_string, r->user, r->password, r->spare_text11}) {
    std::free(text);
  }
  *r = ConnectInfo{};
}

void FreeInfo(scs_ConnInfo* info) {
  FreeRequest(&info->request);
  delete info;
}

// The six leading texts, the read-only word, user and password, the u16
// after them and the last text; false (nothing kept) when memory runs out.
bool CopyRequest(const ConnectInfo* from, ConnectInfo* r) {
  *r = ConnectInfo{};
  if (from == nullptr) return true;
  bool ok = true;
  r->spare_text1 = CopyText(from->spare_text1, &ok);
  r->client_tag = CopyText(from->client_tag, &ok);
  r->spare_text3 = CopyText(from->spare_text3, &ok);
  r->oracle_sid = CopyText(from->oracle_sid, &ok);
  r->spare_text5 = CopyText(from->spare_text5, &ok);
  r->connect_string = CopyText(from->connect_string, &ok);
  r->read_only = from->read_only;
  r->user = CopyText(from->user, &ok);
  r->password = CopyText(from->password, &ok);
  r->spare_u16_10 = from->spare_u16_10;
  r->spare_text11 = CopyText(from->spare_text11, &ok);
  if (!ok) FreeRequest(r);
  return ok;
}

scs_ConnInfo* CopyInfo(const ConnectInfo* from, uint32_t conn) {
  auto* info = new (std::nothrow) scs_ConnInfo;
  if (info == nullptr) return nullptr;
  info->conn = conn;
  if (!CopyRequest(from, &info->request)) {
    delete info;
    return nullptr;
  }
  return info;
}

void AppendInfo(ORA_Env* env, scs_ConnInfo* info) {
  std::lock_guard lock(conn_list_mutex);
  auto** link = reinterpret_cast<scs_ConnInfo**>(&env->scs_conn_list);
  while (*link != nullptr) link = &(*link)->next;
  *link = info;
}

// Unlinks the node of conn, wherever it stands; null when there is none.
scs_ConnInfo* UnlinkInfo(ORA_Env* env, uint32_t conn) {
  std::lock_guard lock(conn_list_mutex);
  auto** link = reinterpret_cast<scs_ConnInfo**>(&env->scs_conn_list);
  while (*link != nullptr && (*link)->conn != conn) link = &(*link)->next;
  scs_ConnInfo* found = *link;
  if (found != nullptr) *link = found->next;
  return found;
}

void DestroyCacheValue(void* value, const void*, void*) {
  auto* columns = static_cast<GA_Array*>(value);
  GA_Destroy(&columns, nullptr);
}

void DestroyKeyCache(void* cache) {
  auto* table = static_cast<HashTable*>(cache);
  if (table == nullptr) return;
  (void)hash_foreach(table, DestroyCacheValue, nullptr);  // (void): always 0
  hash_destroy(table);
}

// What the layer keeps for a new connection: 0 or 16 (nothing kept).
int KeepConnection(uint32_t env_id, uint32_t conn, const ConnectInfo* request) {
  ORA_ConnGuard record;
  if (!record.Acquire(&ora_conn_table, conn)) return kDaeInvalidArgument;
  scs_ConnInfo* info = CopyInfo(request, conn);
  HashTable* cache = hash_create(kKeyCacheBuckets, kKeyCacheKeyBytes);
  if (info == nullptr || cache == nullptr) {
    if (info != nullptr) FreeInfo(info);
    if (cache != nullptr) hash_destroy(cache);
    return kDaeNoMemory;
  }
  AppendInfo(record->env, info);
  record->env_handle = env_id;
  record->key_col_cache = cache;
  return kDaeOk;
}

// Forgets what KeepConnection kept; false when the connection is unknown.
bool ForgetConnection(uint32_t conn) {
  ORA_ConnGuard record;
  if (!record.Acquire(&ora_conn_table, conn)) return false;
  scs_ConnInfo* info = UnlinkInfo(record->env, conn);
  if (info != nullptr) FreeInfo(info);
  DestroyKeyCache(record->key_col_cache);
  record->key_col_cache = nullptr;
  return true;
}

}  // namespace

bool scs_p_CopyConnectRequest(uint32_t conn, ConnectInfo* out, uint32_t* out_env) {
  uint32_t env = 0;
  ORA_Env* env_record = nullptr;
  {
    ORA_ConnGuard record;
    if (!record.Acquire(&ora_conn_table, conn)) return false;
    env = record->env_handle;
    env_record = record->env;
  }
  // The connection is pinned by the caller's operation on it, and with it
  // its environment and the list the environment holds.
  bool copied = false;
  {
    std::lock_guard lock(conn_list_mutex);
    const auto* info = static_cast<const scs_ConnInfo*>(env_record->scs_conn_list);
    while (info != nullptr && info->conn != conn) info = info->next;
    copied = info != nullptr && CopyRequest(&info->request, out);
  }
  if (copied) *out_env = env;
  return copied;
}

void scs_p_FreeConnectRequest(ConnectInfo* request) {
  if (request != nullptr) FreeRequest(request);
}

int scs_Connect(uint32_t env, ConnectInfo* request, uint32_t* out_conn) {
  int rc = ScsDown().Connect(env, request, out_conn);
  if (rc != kDaeOk) return rc;
  const uint32_t conn = *out_conn;
  ScsConnLock lock(conn);
  rc = KeepConnection(env, conn, request);
  if (rc != kDaeOk) {
    // A connect reported as failed must not leave a session behind.
    (void)ScsDown().Disconnect(conn);  // (void): the failure reported is rc
    *out_conn = 0;
  }
  return rc;
}

int scs_Disconnect(uint32_t conn) {
  ScsConnLock lock(conn);
  if (!ForgetConnection(conn)) return kDaeInvalidArgument;
  scs_p_DropConnStates(conn);
  return ScsDown().Disconnect(conn);
}

}  // namespace vnh

// The OCI server record, the OCI settings, and the connection-pool registry
// (see db-serv.h).
//
// Groups, in order: settings, pool registry, server record.
#include "oracle/oci/db-serv.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "runtime/log.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

// ---- Settings ---------------------------------------------------------------

constexpr uint64_t kDefaultPrefetchRows = 100;

// The value of an OCI setting, or null when unset. Caller holds db_EnvironLock.
const char* Setting(const char* name) {
  return std::getenv(name);
}

// A count setting: unset or below 0 leaves value; above limit gives limit.
template <typename T>
void ReadCount(const char* name, uint64_t limit, T* value) {
  const char* text = Setting(name);
  if (text == nullptr) return;
  const int64_t n = db_ParseDecimal(text);
  if (n < 0) return;
  *value = static_cast<T>(std::min(static_cast<uint64_t>(n), limit));
}

void ReadPoolSettings(DB_OciSettings* s) {
  ReadCount("OCI_CONNPOOL_INCR", UINT32_MAX, &s->pool_incr);
  s->pool_max = s->pool_min + 1;
  if (const char* text = Setting("OCI_CONNPOOL_MAX")) {
    const int64_t n = db_ParseDecimal(text);
    if (n >= 0) {
      // 64-bit arithmetic: the increment has no upper bound of its own.
      const uint64_t floor = uint64_t{s->pool_min} + s->pool_incr;
      s->pool_max = static_cast<uint32_t>(
          std::min<uint64_t>(std::max(static_cast<uint64_t>(n), floor), kDbMaxPoolSize));
    }
  }
  if (const char* text = Setting("OCI_CONNPOOL_WAIT")) {
    s->pool_wait = (text[0] == 'N' || text[0] == 'n' || text[0] == '0') ? 0 : 1;
  }
  if (const char* text = Setting("OCI_CONNPOOL_LINGER")) {
    const int64_t n = db_ParseDecimal(text);
    if (n > 0) s->pool_linger = static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
  }
}

// ---- Pool registry ----------------------------------------------------------

void PoolKey(const char* db_string, uint8_t key[kMd5DigestSize]) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, db_string, static_cast<uint32_t>(std::strlen(db_string)));
  MD5Final(key, &context);
}

// Destroys the OCI pool and frees the record (already out of the registry).
// False when OCIConnectionPoolDestroy failed.
bool DestroyPool(OciConnPool* pool, DB_ErrRec* err) {
  bool ok = true;
  if (pool->poolhp != nullptr) {
    if (OCIConnectionPoolDestroy(pool->poolhp, err->errhp, OCI_DEFAULT) != OCI_SUCCESS) {
      char text[kDbErrTextSize];
      VNH_LOG(kLogError, "ociConnPool_destroy failed");
      VNH_LOG(kLogError, "%s", db_FirstErrorText(err, text));
      ok = false;
    }
    (void)OCIHandleFree(pool->poolhp, OCI_HTYPE_CPOOL);  // nothing to do when it fails
  }
  std::free(pool->name);
  delete pool;
  return ok;
}

// Waits out the linger time of a pool whose count fell to 0. Holds lock on
// entry and on return. True when this release is the one to destroy it: the
// last lingering release to wake, finding the count still 0.
bool LingerDecides(OciConnPool* pool, std::unique_lock<std::mutex>& lock) {
  const uint32_t seconds = pool->linger_seconds;  // read under the lock
  if (seconds == 0) return true;
  ++pool->lingering;
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  lock.lock();
  --pool->lingering;
  return pool->refs == 0 && pool->lingering == 0;
}

sb4 SignedLen(const char* text) {
  return static_cast<sb4>(db_TextLen(text));
}

// Who the pool's own sessions log on as, and where.
struct PoolLogon {
  const char* db_string;
  const char* user;
  const char* password;
};

// Creates the OCI pool on pool->poolhp and keeps its name. Null, or the log
// line of the failure; the OCI pool is not running after a failure.
const char* StartPool(DB_Serv* serv, const DB_OciSettings& settings, DB_ErrRec* err,
                      ORA_DiagList* diag, const PoolLogon& logon, OciConnPool* pool) {
  OraText* name = nullptr;
  sb4 name_len = 0;
  sword status = OCIConnectionPoolCreate(
      serv->env, err->errhp, pool->poolhp, &name, &name_len, db_Text(logon.db_string),
      SignedLen(logon.db_string), settings.pool_min, settings.pool_max, settings.pool_incr,
      db_Text(logon.user), SignedLen(logon.user), db_Text(logon.password),
      SignedLen(logon.password), OCI_DEFAULT);
  if (!db_CallOk(status, err, diag, "OciConnPool_Create", "OCIConnectionPoolCreate")) {
    return "OciConnPool_Create: OCIConnectionPoolCreate failed.";
  }
  const char* failure = nullptr;
  if (settings.pool_wait == 0) {
    ub1 nowait = 1;
    status = OCIAttrSet(pool->poolhp, OCI_HTYPE_CPOOL, &nowait, sizeof nowait, OCI_ATTR_CONN_NOWAIT,
                        err->errhp);
    if (!db_CallOk(status, err, diag, "OciConnPool_Create", "OCIAttrSet")) {
      failure = "OciConnPool_Create: OCIAttrSet(OCI_ATTR_CONN_NOWAIT) failed.";
    }
  }
  if (failure == nullptr) {
    pool->name = strndup(reinterpret_cast<const char*>(name),
                         static_cast<size_t>(std::max<sb4>(name_len, 0)));
    if (pool->name == nullptr) failure = "OciConnPool_Create: out of memory.";
  }
  if (failure != nullptr) (void)OCIConnectionPoolDestroy(pool->poolhp, err->errhp, OCI_DEFAULT);
  return failure;
}

// Allocates the pool handle and creates the OCI pool on it; on failure logs
// it and leaves no handle.
bool CreateOciPool(DB_Serv* serv, const DB_OciSettings& settings, DB_ErrRec* err,
                   ORA_DiagList* diag, const PoolLogon& logon, OciConnPool* pool) {
  if (OCIHandleAlloc(serv->env, reinterpret_cast<void**>(&pool->poolhp), OCI_HTYPE_CPOOL, 0,
                     nullptr) != OCI_SUCCESS) {
    VNH_LOG(kLogError, "OciConnPool_Create: Couldn't allocate OCI connection pool handle.");
    pool->poolhp = nullptr;
    return false;
  }
  if (const char* failure = StartPool(serv, settings, err, diag, logon, pool)) {
    VNH_LOG(kLogError, "%s", failure);
    (void)OCIHandleFree(pool->poolhp, OCI_HTYPE_CPOOL);
    pool->poolhp = nullptr;
    return false;
  }
  return true;
}

// The registered pool of `key`, waiting while its creation runs (holds
// lock on entry and on return); null when none is registered.
OciConnPool* FindStarted(DB_PoolList* list, const uint8_t key[kMd5DigestSize],
                         std::unique_lock<std::mutex>& lock) {
  for (;;) {
    auto* pool = static_cast<OciConnPool*>(hash_get(list->table, key));
    if (pool == nullptr || !pool->starting) return pool;
    list->started.wait(lock);
  }
}

// Registers a pool record whose creation is about to start (one reference,
// held by the creator); null when memory runs out. Caller holds the mutex.
OciConnPool* RegisterStarting(DB_PoolList* list, const uint8_t key[kMd5DigestSize],
                              uint32_t linger_seconds) {
  auto* pool = new (std::nothrow) OciConnPool;
  if (pool == nullptr) return nullptr;
  std::memcpy(pool->key, key, kMd5DigestSize);
  pool->registry = list;
  pool->linger_seconds = linger_seconds;
  if (hash_put(list->table, pool->key, pool) != nullptr) return pool;
  delete pool;
  return nullptr;
}

void DestroyEach(void* value, const void* /*key*/, void* err) {
  (void)DestroyPool(static_cast<OciConnPool*>(value), static_cast<DB_ErrRec*>(err));
}

// ---- Server record ----------------------------------------------------------

void FreeServ(DB_Serv* serv) {
  if (serv->err.errhp != nullptr) (void)OCIHandleFree(serv->err.errhp, OCI_HTYPE_ERROR);
  if (serv->env != nullptr) (void)OCIHandleFree(serv->env, OCI_HTYPE_ENV);
  delete serv;
}

}  // namespace

DB_OciSettings db_ReadOciSettings() {
  std::lock_guard lock(db_EnvironLock());
  DB_OciSettings s;
  if (Setting("OCI_PREFETCH_ROWS") == nullptr) s.prefetch_rows = kDefaultPrefetchRows;
  ReadCount("OCI_PREFETCH_ROWS", kDbMaxPrefetchRows, &s.prefetch_rows);
  ReadCount("OCI_PREFETCH_MEMORY", kDbMaxPrefetchMemory, &s.prefetch_memory);
  ReadCount("OCI_STMTCACHESIZE", kDbMaxStmtCacheSize, &s.stmt_cache_size);
  ReadCount("OCI_CONNPOOL_MIN", kDbMaxPoolSize, &s.pool_min);
  if (s.pool_min >= 1) ReadPoolSettings(&s);
  return s;
}

int db_PoolListInit(DB_PoolList* list) {
  list->table = hash_create(101, kMd5DigestSize);
  return list->table != nullptr ? kDaeOk : kDaeGeneralError;
}

void db_PoolListFree(DB_PoolList* list, DB_ErrRec* err) {
  std::lock_guard lock(list->mutex);
  if (list->table == nullptr) return;
  (void)hash_foreach(list->table, DestroyEach, err);
  hash_destroy(list->table);
  list->table = nullptr;
}

OciConnPool* db_PoolFind(DB_PoolList* list, const char* db_string) {
  uint8_t key[kMd5DigestSize];
  PoolKey(db_string, key);
  std::unique_lock lock(list->mutex);
  OciConnPool* pool = FindStarted(list, key, lock);
  if (pool != nullptr) ++pool->refs;
  return pool;
}

int db_PoolRelease(OciConnPool* pool, DB_ErrRec* err) {
  DB_PoolList* registry = pool->registry;
  std::unique_lock lock(registry->mutex);
  if (pool->refs > 0) --pool->refs;
  if (pool->refs > 0 || !LingerDecides(pool, lock)) return 1;
  (void)hash_remove(registry->table, pool->key);
  return DestroyPool(pool, err) ? 1 : 0;
}

OciConnPool* OciConnPool_Create(DB_Serv* serv, const DB_OciSettings& settings, DB_ErrRec* err,
                                ORA_DiagList* diag, const char* db_string, const char* user,
                                const char* password) {
  DB_PoolList* registry = &serv->pools;
  uint8_t key[kMd5DigestSize];
  PoolKey(db_string, key);
  OciConnPool* pool = nullptr;
  {
    std::unique_lock lock(registry->mutex);
    if (OciConnPool* found = FindStarted(registry, key, lock)) {
      ++found->refs;
      return found;
    }
    pool = RegisterStarting(registry, key, settings.pool_linger);
    if (pool == nullptr) return nullptr;
  }
  const bool started = CreateOciPool(serv, settings, err, diag, {db_string, user, password}, pool);
  std::lock_guard lock(registry->mutex);
  pool->starting = false;
  registry->started.notify_all();
  if (started) return pool;
  (void)hash_remove(registry->table, pool->key);
  delete pool;  // its handle is freed already
  return nullptr;
}

int db_PoolCount(DB_PoolList* list) {
  std::lock_guard lock(list->mutex);
  return list->table != nullptr ? list->table->entries : 0;
}

int DB_Serv_New(std::mutex* env_mutex, ORA_DiagList* env_diag, DB_Serv** out_serv) {
  *out_serv = nullptr;
  auto* serv = new (std::nothrow) DB_Serv;
  if (serv == nullptr) return kDaeNoMemory;
  serv->env_mutex = env_mutex;
  serv->env_diag = env_diag;
  const char* failure = nullptr;
  if (OCIEnvCreate(&serv->env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0,
                   nullptr) != OCI_SUCCESS) {
    failure = "DB_Serv_New: Couldn't initialize OCI environment handle.";
  } else if (OCIHandleAlloc(serv->env, reinterpret_cast<void**>(&serv->err.errhp), OCI_HTYPE_ERROR,
                            0, nullptr) != OCI_SUCCESS) {
    failure = "DB_Serv_New: Couldn't allocate OCI error handle.";
  } else if (db_PoolListInit(&serv->pools) != kDaeOk) {
    failure = "DB_Serv_New: Couldn't allocate OCI connection pool list.";
  }
  if (failure != nullptr) {
    VNH_LOG(kLogError, "%s", failure);
    FreeServ(serv);
    return kDaeGeneralError;
  }
  serv->err.env = serv->env;
  serv->settings = db_ReadOciSettings();
  *out_serv = serv;
  return kDaeOk;
}

void DB_Serv_Delete(DB_Serv* serv) {
  if (serv == nullptr) return;
  db_PoolListFree(&serv->pools, &serv->err);
  FreeServ(serv);
}

}  // namespace vnh

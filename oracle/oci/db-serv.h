// The process-wide OCI server record and the registry of OCI connection
// pools.
//
// DB_Serv_New runs once per driver environment (the first initialise
// request): it creates the OCI environment and error handle, the pool
// registry, and reads the OCI settings. Every log-on through a pool finds or
// creates the pool of its database string here; the last release of a pool
// destroys it, after its linger time. DB_Serv_Delete runs when the driver
// environment goes, after its last connection.
#pragma once

#include <cstdint>

#include "oracle/oci/db-private.h"

namespace vnh {

// Creates the server record of a driver environment, with that
// environment's mutex and diagnostics (DB_Serv): 0, kDaeNoMemory, or
// kDaeGeneralError (nothing is left allocated then). Reads the OCI settings.
[[nodiscard]] int DB_Serv_New(std::mutex* env_mutex, ORA_DiagList* env_diag, DB_Serv** out_serv);

// Destroys every registered pool, the registry, the error handle and the
// environment, and frees the record. Null does nothing.
void DB_Serv_Delete(DB_Serv* serv);

// The OCI settings as the process environment gives them now (the rules are
// in db-private.h beside DB_OciSettings).
[[nodiscard]] DB_OciSettings db_ReadOciSettings();

// ---- Pool registry ----------------------------------------------------------

// 0, or kDaeGeneralError when the table cannot be made.
[[nodiscard]] int db_PoolListInit(DB_PoolList* list);

// Destroys every pool still registered (errors logged) and the table.
void db_PoolListFree(DB_PoolList* list, DB_ErrRec* err);

// The pool of db_string with one more reference, or null when none is
// registered; waits while another log-on creates it (null when that
// fails). Finding and referencing happen under the registry mutex, so a
// pool cannot be destroyed between the two.
[[nodiscard]] OciConnPool* db_PoolFind(DB_PoolList* list, const char* db_string);

// Drops one reference. At 0 the pool lingers for its linger time (slept
// outside the registry mutex); it is destroyed by the last lingering release
// that finds the count still 0. 1, or 0 when its destroy failed.
int db_PoolRelease(OciConnPool* pool, DB_ErrRec* err);

// The pool of db_string with one more reference: the registered one, found
// as db_PoolFind finds it, else one this call registers and then creates
// in serv's environment with the connection's pool settings. The creation
// holds no lock: log-ons to other database strings go on meanwhile, those
// to this one wait for it, and after a failed creation the next of them
// tries its own. Null on any failure (OCI errors drained into diag).
[[nodiscard]] OciConnPool* OciConnPool_Create(DB_Serv* serv, const DB_OciSettings& settings,
                                              DB_ErrRec* err, ORA_DiagList* diag,
                                              const char* db_string, const char* user,
                                              const char* password);

// Number of registered pools (tests and logging).
[[nodiscard]] int db_PoolCount(DB_PoolList* list);

}  // namespace vnh

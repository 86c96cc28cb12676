// Fuzz target: statement texts as they reach the Oracle client library,
// through the dialect's rewrites and SQLite's compiler (describe only, so
// nothing runs). A session on a scratch database is opened once. Checks that
// every text ends in a status, never a crash, a hang or a leak (the
// sanitizers watch memory).
#include <oci.h>
#include <ocisqlite_hooks.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Holds the temporary directory and the environment, error and service handles shared by every
// fuzz input.
struct ScratchSession {
  std::string dir;
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCISvcCtx* svc = nullptr;

  ScratchSession() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ocisqlite-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so dir gets the name it actually created.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    std::string db = dir + "/fuzz.db";
    if (vnh::ocisqlite::create_database(db.c_str()) != 0) std::abort();
    // The database is created and its directory allowed before OCIServerAttach, which takes the
    // database path as its connect string.
    vnh::ocisqlite::allow_database_directory(dir.c_str());
    OCIServer* srv = nullptr;
    OCISession* ses = nullptr;
    OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
    if (OCIServerAttach(srv, err, reinterpret_cast<const OraText*>(db.c_str()),
                        static_cast<sb4>(db.size()), OCI_DEFAULT) != OCI_SUCCESS) {
      std::abort();
    }
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    // The lengths 6 and 7 are the byte counts of the user name and password strings.
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("SYSTEM"), 6, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("MANAGER"), 7, OCI_ATTR_PASSWORD, err);
    if (OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT) != OCI_SUCCESS) std::abort();
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    // Table T gives fuzzed statements a real table with number, text and date columns to describe;
    // the statuses of its prepare and execute are not checked.
    const char* table = "CREATE TABLE T (A NUMBER(5,2), B VARCHAR2(10), D DATE)";
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err, reinterpret_cast<const OraText*>(table),
                   static_cast<ub4>(std::strlen(table)), OCI_NTV_SYNTAX, OCI_DEFAULT);
    OCIStmtExecute(svc, st, err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
  }
  // Only the environment handle is freed explicitly before the scratch directory is removed.
  ~ScratchSession() {
    OCIHandleFree(env, OCI_HTYPE_ENV);
    std::filesystem::remove_all(dir);
  }
};

// The function-local static builds the session on the first input only and reuses it afterwards.
ScratchSession& session() {
  static ScratchSession s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchSession& s = session();
  OCIStmt* st = nullptr;
  OCIHandleAlloc(s.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  // The input goes in with its explicit length, so it need not be NUL-terminated.
  sword rc = OCIStmtPrepare(st, s.err, reinterpret_cast<const OraText*>(data),
                            static_cast<ub4>(size), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (rc == OCI_SUCCESS) {
    // An iteration count of 0 with OCI_DESCRIBE_ONLY compiles and describes without running; any
    // status besides success, success with info or error aborts.
    rc = OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY);
    if (rc != OCI_SUCCESS && rc != OCI_ERROR && rc != OCI_SUCCESS_WITH_INFO) std::abort();
  }
  // The statement handle is freed on every input, whether or not prepare succeeded.
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return 0;
}

// Builds the fixture database of harness/fixture.sql through the
// project's Oracle client library, for tests of the driver and of the agent.
//
//   std::string error = vnh::fixture::build_fixture_db(dir + "/fixture.db");
//   ASSERT_EQ("", error);
//
// The database string is then the path of the new catalog (in this process;
// an agent started by the test reaches it by a name in its database
// directory, see agent_fixture.h); the users are
// SYSTEM/MANAGER, SCOTT/TIGER and HR/HR. LOB and LONG columns: SCOTT.DOCS
// (CLOB, LONG) and HR.MEDIA (NCLOB, BLOB, LONG RAW). Stored programs of SCOTT:
// EMP_COUNT, RAISE_SALARY, SWAP_TEXT, DEPT_EMPS, EMPS_AND_DEPTS, DEPT_RESULTS,
// NO_ARGS and the package EMP_PKG (see fixture.sql). Programs that include
// this header link the library `fixture-db` (it brings `oracle-client`) and
// define VNH_SOURCE_DIR, where the scripts are read.
#ifndef HARNESS_FIXTURE_DB_H
#define HARNESS_FIXTURE_DB_H

#include <oci.h>
#include <ocisqlite_hooks.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vnh::fixture {

inline constexpr const char* kScriptPath = VNH_SOURCE_DIR "/harness/fixture.sql";
// The classic SCOTT schema (DEPT, EMP, BONUS, SALGRADE) with its well-known rows.
inline constexpr const char* kScottScriptPath = VNH_SOURCE_DIR "/harness/scott.sql";

// One OCI session for the loader, on an environment of its own.
class ScriptSession {
 public:
  ScriptSession() {
    OCIEnvCreate(&env_, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env_, reinterpret_cast<void**>(&err_), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env_, reinterpret_cast<void**>(&srv_), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env_, reinterpret_cast<void**>(&svc_), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env_, reinterpret_cast<void**>(&ses_), OCI_HTYPE_SESSION, 0, nullptr);
  }
  ~ScriptSession() { OCIHandleFree(env_, OCI_HTYPE_ENV); }  // ends the session with it
  ScriptSession(const ScriptSession&) = delete;
  ScriptSession& operator=(const ScriptSession&) = delete;

  // "" or the error text.
  std::string logon(const std::string& db, std::string user, std::string password) {
    sword rc = OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(db.c_str()),
                               static_cast<sb4>(db.size()), OCI_DEFAULT);
    if (rc == OCI_SUCCESS) {
      OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
      OCIAttrSet(ses_, OCI_HTYPE_SESSION, user.data(), static_cast<ub4>(user.size()),
                 OCI_ATTR_USERNAME, err_);
      OCIAttrSet(ses_, OCI_HTYPE_SESSION, password.data(), static_cast<ub4>(password.size()),
                 OCI_ATTR_PASSWORD, err_);
      rc = OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT);
    }
    if (rc == OCI_SUCCESS) OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
    return rc == OCI_SUCCESS ? std::string() : "logon " + user + ": " + error();
  }

  // "" or the error text.
  std::string run(const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env_, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    sword rc = OCIStmtPrepare(st, err_, reinterpret_cast<const OraText*>(sql.c_str()),
                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtExecute(svc_, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    std::string out = rc == OCI_SUCCESS ? std::string() : error() + " in: " + sql;
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return out;
  }

 private:
  std::string error() {
    OraText buf[1024] = {};
    sb4 code = 0;
    OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
    return reinterpret_cast<char*>(buf);
  }

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
};

// Whether `line` begins a stored program ("CREATE [OR REPLACE] PROCEDURE",
// FUNCTION or PACKAGE [BODY]), whose text runs to a line holding only "/".
inline bool begins_program(const std::string& line) {
  for (const char* head :
       {"CREATE OR REPLACE PROCEDURE", "CREATE OR REPLACE FUNCTION", "CREATE OR REPLACE PACKAGE",
        "CREATE PROCEDURE", "CREATE FUNCTION", "CREATE PACKAGE"}) {
    if (line.rfind(head, 0) == 0) return true;
  }
  return false;
}

// The statements of a script: each ends with ";" at the end of a line, a
// stored program with a line holding only "/" (its text keeps its ";");
// "CONNECT user/password" lines stand alone; "--" lines are comments.
inline std::vector<std::string> script_statements(std::istream& in) {
  std::vector<std::string> out;
  std::string line, current;
  bool program = false;
  while (std::getline(in, line)) {
    std::size_t first = line.find_first_not_of(" \t");
    if (program) {
      if (first != std::string::npos && line.compare(first, 1, "/") == 0 &&
          line.find_first_not_of(" \t\r", first + 1) == std::string::npos) {
        out.push_back(current);
        current.clear();
        program = false;
      } else {
        current += "\n" + line;
      }
      continue;
    }
    if (first == std::string::npos || line.compare(first, 2, "--") == 0) continue;
    if (current.empty() && line.compare(first, 8, "CONNECT ") == 0) {
      out.push_back(line.substr(first));
      continue;
    }
    if (current.empty() && begins_program(line.substr(first))) {
      current = line.substr(first);
      program = true;
      continue;
    }
    std::size_t last = line.find_last_not_of(" \t\r");
    bool ends = line[last] == ';';
    current += (current.empty() ? "" : "\n") + line.substr(0, ends ? last : last + 1);
    if (ends) {
      out.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// Creates the database at `db_path` (which must not exist yet) and runs the
// script (the fixture script by default) in it; "" or the first error. The
// database's directory is allowed for paths in this process, so that the
// test's own sessions name the database by `db_path`.
inline std::string build_fixture_db(const std::string& db_path,
                                    const char* script_path = kScriptPath) {
  if (int rc = vnh::ocisqlite::create_database(db_path.c_str())) {
    return "create_database failed: ORA-" + std::to_string(rc);
  }
  vnh::ocisqlite::allow_database_directory(
      std::filesystem::path(db_path).parent_path().string().c_str());
  std::ifstream script(script_path);
  if (!script) return std::string("cannot read ") + script_path;
  auto session = std::make_unique<ScriptSession>();
  if (std::string e = session->logon(db_path, "SYSTEM", "MANAGER"); !e.empty()) return e;
  for (const std::string& statement : script_statements(script)) {
    std::string e;
    if (statement.rfind("CONNECT ", 0) == 0) {
      std::string credentials = statement.substr(8);
      std::size_t slash = credentials.find('/');
      if (slash == std::string::npos) return "bad CONNECT line: " + statement;
      session = std::make_unique<ScriptSession>();
      e = session->logon(db_path, credentials.substr(0, slash), credentials.substr(slash + 1));
    } else {
      e = session->run(statement);
    }
    if (!e.empty()) return e;
  }
  return {};
}

// The fixture database in a new temporary directory, removed with this
// object. error() is "" when the database was built.
class ScratchFixtureDb {
 public:
  explicit ScratchFixtureDb(const std::string& prefix = "fixture",
                            const char* script_path = kScriptPath) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) {
      error_ = "cannot make a temporary directory";
      return;
    }
    dir_ = tmpl;
    path_ = dir_ + "/fixture.db";
    error_ = build_fixture_db(path_, script_path);
  }
  ~ScratchFixtureDb() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ScratchFixtureDb(const ScratchFixtureDb&) = delete;
  ScratchFixtureDb& operator=(const ScratchFixtureDb&) = delete;

  const std::string& path() const { return path_; }  // the database string
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  std::string path_;
  std::string error_;
};

}  // namespace vnh::fixture

#endif

// Test fixture for the SQLite-backed OCI library: a scratch database per
// test and a small session helper that runs SQL and reads results as text.
#ifndef TESTS_ORACLE_CLIENT_OCI_FIXTURE_H
#define TESTS_ORACLE_CLIENT_OCI_FIXTURE_H

#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ocitest {

using Rows = std::vector<std::vector<std::string>>;
// An expression selected from DUAL and the value it must give.
struct EvalCase {
  std::string expr;
  const char* expected;  // the value as text, "NULL", or "ORA-n" for an error
};

// The name and the data type of each select-list item, in order.
using NamesAndTypes = std::vector<std::pair<std::string, ub2>>;

// One OCI session on its own environment.
class Session {
 public:
  Session() {
    OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
  }
  ~Session() { OCIHandleFree(env, OCI_HTYPE_ENV); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  sword logon(const std::string& db, const std::string& user, const std::string& password,
              ub4 mode = OCI_DEFAULT, ub4 attach_mode = OCI_DEFAULT) {
    sword rc = OCIServerAttach(srv, err, reinterpret_cast<const OraText*>(db.c_str()),
                               static_cast<sb4>(db.size()), attach_mode);
    if (rc != OCI_SUCCESS) return rc;
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(user.c_str()),
               static_cast<ub4>(user.size()), OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>(password.c_str()),
               static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD, err);
    rc = OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, mode);
    if (rc == OCI_SUCCESS) OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
    return rc;
  }

  OCIStmt* prepare(const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    EXPECT_EQ(OCI_SUCCESS,
              OCIStmtPrepare(st, err, reinterpret_cast<const OraText*>(sql.c_str()),
                             static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT))
        << sql << ": " << error();
    return st;
  }

  // Runs a statement without results; returns the OCI status.
  sword exec(const std::string& sql, ub4 mode = OCI_DEFAULT) {
    OCIStmt* st = prepare(sql);
    ub4 iters = is_query(sql) ? 0 : 1;
    sword rc = OCIStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, mode);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }

  void ok(const std::string& sql) { ASSERT_EQ(OCI_SUCCESS, exec(sql)) << sql << ": " << error(); }

  // All rows of a query, each column as text ("NULL" for NULL).
  Rows query(const std::string& sql) {
    Rows rows;
    OCIStmt* st = prepare(sql);
    sword rc = OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCI_SUCCESS, rc) << sql << ": " << error();
    if (rc == OCI_SUCCESS) rows = fetch_all(st);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rows;
  }

  Rows fetch_all(OCIStmt* st) {
    ub4 ncols = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, err);
    std::vector<std::vector<char>> bufs(ncols, std::vector<char>(4001));
    std::vector<sb2> inds(ncols);
    for (ub4 c = 0; c < ncols; ++c) {
      OCIDefine* d = nullptr;
      OCIDefineByPos(st, &d, err, c + 1, bufs[c].data(), 4001, SQLT_STR, &inds[c], nullptr, nullptr,
                     OCI_DEFAULT);
    }
    Rows rows;
    sword rc;
    while ((rc = OCIStmtFetch(st, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS) {
      std::vector<std::string> row;
      for (ub4 c = 0; c < ncols; ++c) row.push_back(inds[c] == -1 ? "NULL" : bufs[c].data());
      rows.push_back(row);
    }
    EXPECT_EQ(OCI_NO_DATA, rc) << error();
    return rows;
  }

  // The value of `expr` selected from DUAL as text ("NULL" for NULL), or
  // "ORA-n" when the statement fails.
  std::string eval(const std::string& expr) {
    OCIStmt* st = prepare("SELECT " + expr + " FROM DUAL");
    std::string out;
    if (OCIStmtExecute(svc, st, err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      out = "ORA-" + std::to_string(error_code());
    } else {
      Rows rows = fetch_all(st);
      out = rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return out;
  }

  // The name and data type of every select-list item of a described statement.
  NamesAndTypes names_and_types(OCIStmt* st) {
    ub4 ncols = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &ncols, nullptr, OCI_ATTR_PARAM_COUNT, err);
    NamesAndTypes out;
    for (ub4 i = 1; i <= ncols; ++i) {
      OCIParam* p = nullptr;
      EXPECT_EQ(OCI_SUCCESS, OCIParamGet(st, OCI_HTYPE_STMT, err, reinterpret_cast<void**>(&p), i));
      OraText* name = nullptr;
      ub4 len = 0;
      ub2 type = 0;
      OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err);
      out.emplace_back(std::string(reinterpret_cast<char*>(name), len), type);
    }
    return out;
  }

  // The first error record as "ORA-nnnnn: text" without the line feed.
  std::string error() const {
    OraText buf[1024] = {};
    sb4 code = 0;
    if (OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS) {
      return {};
    }
    std::string s(reinterpret_cast<char*>(buf));
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  int error_code() const {
    OraText buf[16];
    sb4 code = 0;
    OCIErrorGet(err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
    return code;
  }

  static bool is_query(const std::string& sql) {
    std::string head = sql.substr(0, 6);
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return head == "SELECT" || head.rfind("WITH", 0) == 0;
  }

  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;
};

// A scratch directory holding the test's database "<dir>/test.db", which
// sessions name by its path (the directory is allowed for that).
class OciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ocitest-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    dir_ = tmpl;
    db_ = dir_ + "/test.db";
    vnh::ocisqlite::allow_database_directory(dir_.c_str());  // db_ is named by its path
    vnh::ocisqlite::set_busy_timeout_ms(200);
    ASSERT_EQ(0, vnh::ocisqlite::create_database(db_.c_str()));
  }
  void TearDown() override {
    vnh::ocisqlite::clear_injected_errors();
    std::filesystem::remove_all(dir_);
  }

  // A session logged on as SYSTEM (or another user made with add_user).
  void logon(Session& s, const std::string& user = "SYSTEM", const std::string& pw = "MANAGER") {
    ASSERT_EQ(OCI_SUCCESS, s.logon(db_, user, pw)) << s.error();
  }
  void add_user(const std::string& user, const std::string& pw) {
    ASSERT_EQ(0, vnh::ocisqlite::create_user(db_.c_str(), user.c_str(), pw.c_str()));
  }
  // Through s, committed: D, the digits 0 to 9; T, N from 1 to 10,000 in
  // order and PAD, 100 characters (rows of about 110 bytes, enough to spill
  // what reads them ahead or sorts them).
  static void make_padded_rows(Session& s) {
    s.ok("CREATE TABLE D (N NUMBER)");
    for (int i = 0; i < 10; ++i) s.ok("INSERT INTO D VALUES (" + std::to_string(i) + ")");
    s.ok("CREATE TABLE T (N NUMBER, PAD VARCHAR2(100))");
    s.ok("INSERT INTO T SELECT A.N * 1000 + B.N * 100 + C.N * 10 + E.N + 1, '" +
         std::string(100, 'p') + "' FROM D A, D B, D C, D E ORDER BY 1");
    s.ok("COMMIT");
  }

  std::string dir_;
  std::string db_;
};

}  // namespace ocitest

#endif

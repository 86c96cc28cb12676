// Fetch and insert throughput through OCI against SQLite itself, in the
// same run.
//
// Fetch: both sides read the same table (an integer, a 30-character text
// and a number with a fraction) and copy every value into 100-row arrays;
// the OCI side through OCIStmtFetch with three defines, the baseline
// through sqlite3_step and sqlite3_column_* on the same database file.
// Wide fetch: the rows of the agent's row-path benchmark (an integer, a
// number with a fraction, a 30-character text, a date, a double) into the
// define types the agent gives them (length-prefixed text for the numbers
// and the text, the 7-byte date, a binary double) in 1,000-row arrays,
// against sqlite3_step reading every value of the same rows.
// Insert: both sides write a quarter as many rows (an integer, a text, a
// number with a fraction and a date) in one transaction; the OCI side in
// 100-row array binds into a table of the dialect's NUMBER, VARCHAR2 and
// DATE columns, the baseline with one prepared sqlite3 statement into a
// table of plain columns. Prints rows per second for each and their ratios
// (fetch target: OCI at least 70% of direct).
//
//   oci_fetch_bench [rows] [rounds]
#include <oci.h>
#include <ocisqlite_hooks.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int kBatch = 100;
constexpr int kNameSize = 31;

struct RowArrays {
  long long id[kBatch];
  char name[kBatch][kNameSize];
  double amount[kBatch];
  sb2 ind[3][kBatch];
  ub2 len[3][kBatch];
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool check(sword rc, OCIError* err, const char* what) {
  if (rc == OCI_SUCCESS || rc == OCI_NO_DATA) return true;
  OraText msg[512] = {};
  sb4 code = 0;
  OCIErrorGet(err, 1, nullptr, &code, msg, sizeof msg, OCI_HTYPE_ERROR);
  std::fprintf(stderr, "%s failed: %s", what, reinterpret_cast<char*>(msg));
  return false;
}

struct Oci {
  OCIEnv* env = nullptr;
  OCIError* err = nullptr;
  OCIServer* srv = nullptr;
  OCISvcCtx* svc = nullptr;
  OCISession* ses = nullptr;

  bool logon(const std::string& db) {
    OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&err), OCI_HTYPE_ERROR, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&srv), OCI_HTYPE_SERVER, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    OCIHandleAlloc(env, reinterpret_cast<void**>(&ses), OCI_HTYPE_SESSION, 0, nullptr);
    if (!check(OCIServerAttach(srv, err, reinterpret_cast<const OraText*>(db.c_str()),
                               static_cast<sb4>(db.size()), OCI_DEFAULT),
               err, "attach")) {
      return false;
    }
    OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("SYSTEM"), 6, OCI_ATTR_USERNAME, err);
    OCIAttrSet(ses, OCI_HTYPE_SESSION, const_cast<char*>("MANAGER"), 7, OCI_ATTR_PASSWORD, err);
    return check(OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT), err, "logon");
  }

  bool run(const std::string& sql, ub4 iters = 1) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    OCIStmtPrepare(st, err, reinterpret_cast<const OraText*>(sql.c_str()),
                   static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    bool ok = check(OCIStmtExecute(svc, st, err, iters, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS),
                    err, sql.c_str());
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return ok;
  }
};

const char* kQuery = "SELECT id, name, amount FROM bench_rows";

// Fetches every row of executed statement `st`, `batch` rows a call, and
// frees it; the rows fetched, or -1.
long long fetch_all(Oci& oci, OCIStmt* st, ub4 batch) {
  long long rows = 0;
  sword rc;
  do {
    rc = OCIStmtFetch(st, oci.err, batch, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (!check(rc, oci.err, "fetch")) return -1;
    ub4 got = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &got, nullptr, OCI_ATTR_ROWS_FETCHED, oci.err);
    rows += got;
  } while (rc == OCI_SUCCESS);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return rows;
}

// Rows fetched through OCI.
long long fetch_oci(Oci& oci, RowArrays* a) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(oci.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  OCIStmtPrepare(st, oci.err, reinterpret_cast<const OraText*>(kQuery), std::strlen(kQuery),
                 OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (!check(OCIStmtExecute(oci.svc, st, oci.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), oci.err,
             "execute")) {
    return -1;
  }
  OCIDefine* d[3] = {};
  OCIDefineByPos(st, &d[0], oci.err, 1, a->id, sizeof a->id[0], SQLT_INT, a->ind[0], a->len[0],
                 nullptr, OCI_DEFAULT);
  OCIDefineByPos(st, &d[1], oci.err, 2, a->name, kNameSize, SQLT_STR, a->ind[1], a->len[1], nullptr,
                 OCI_DEFAULT);
  OCIDefineByPos(st, &d[2], oci.err, 3, a->amount, sizeof a->amount[0], SQLT_FLT, a->ind[2],
                 a->len[2], nullptr, OCI_DEFAULT);
  return fetch_all(oci, st, kBatch);
}

// The same rows through sqlite3_step, copied into the same arrays.
long long fetch_direct(sqlite3* db, RowArrays* a) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kQuery, -1, &st, nullptr) != SQLITE_OK) return -1;
  long long rows = 0;
  int slot = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    a->id[slot] = sqlite3_column_int64(st, 0);
    const unsigned char* text = sqlite3_column_text(st, 1);
    int n = std::min(sqlite3_column_bytes(st, 1), kNameSize - 1);
    std::memcpy(a->name[slot], text, static_cast<std::size_t>(n));
    a->name[slot][n] = '\0';
    a->len[1][slot] = static_cast<ub2>(n);
    a->amount[slot] = sqlite3_column_double(st, 2);
    slot = (slot + 1) % kBatch;
    ++rows;
  }
  sqlite3_finalize(st);
  return rows;
}

// The rows of the wide fetch, as the agent defines them: the numbers and
// the text with a 2-byte length before them.
constexpr int kWideBatch = 1000;
constexpr int kNumberSize = 2 + 44;
constexpr int kTextSize = 2 + 60;

struct WideArrays {
  char id[kWideBatch][kNumberSize];
  char amount[kWideBatch][kNumberSize];
  char name[kWideBatch][kTextSize];
  unsigned char created[kWideBatch][7];
  double ratio[kWideBatch];
  sb2 ind[5][kWideBatch];
  ub2 len[5][kWideBatch];
  ub2 rcode[5][kWideBatch];
};

const char* kWideQuery = "SELECT id, amount, name, created, ratio FROM bench_wide";

long long fetch_oci_wide(Oci& oci, WideArrays* a) {
  OCIStmt* st = nullptr;
  OCIHandleAlloc(oci.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  OCIStmtPrepare(st, oci.err, reinterpret_cast<const OraText*>(kWideQuery), std::strlen(kWideQuery),
                 OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (!check(OCIStmtExecute(oci.svc, st, oci.err, 0, 0, nullptr, nullptr, OCI_DEFAULT), oci.err,
             "execute")) {
    return -1;
  }
  struct Column {
    void* value;
    sb4 size;
    ub2 dty;
  };
  const Column columns[5] = {{a->id, kNumberSize, SQLT_VCS},
                             {a->amount, kNumberSize, SQLT_VCS},
                             {a->name, kTextSize, SQLT_VCS},
                             {a->created, 7, SQLT_DAT},
                             {a->ratio, sizeof a->ratio[0], SQLT_BDOUBLE}};
  OCIDefine* d[5] = {};
  for (ub4 k = 0; k < 5; ++k) {
    OCIDefineByPos(st, &d[k], oci.err, k + 1, columns[k].value, columns[k].size, columns[k].dty,
                   a->ind[k], a->len[k], a->rcode[k], OCI_DEFAULT);
  }
  return fetch_all(oci, st, kWideBatch);
}

// Copies a text value with its length before it, as the OCI side gets it.
void copy_prefixed(sqlite3_stmt* st, int col, char* out, int size) {
  const unsigned char* text = sqlite3_column_text(st, col);
  const ub2 n = static_cast<ub2>(std::min(sqlite3_column_bytes(st, col), size - 2));
  std::memcpy(out, &n, 2);
  std::memcpy(out + 2, text, n);
}

long long fetch_direct_wide(sqlite3* db, WideArrays* a) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kWideQuery, -1, &st, nullptr) != SQLITE_OK) return -1;
  long long rows = 0;
  int slot = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    copy_prefixed(st, 0, a->id[slot], kNumberSize);
    copy_prefixed(st, 1, a->amount[slot], kNumberSize);
    copy_prefixed(st, 2, a->name[slot], kTextSize);
    const unsigned char* date = sqlite3_column_text(st, 3);
    if (date && sqlite3_column_bytes(st, 3) >= 7) std::memcpy(a->created[slot], date, 7);
    a->ratio[slot] = sqlite3_column_double(st, 4);
    slot = (slot + 1) % kWideBatch;
    ++rows;
  }
  sqlite3_finalize(st);
  return rows;
}

// Rows for the insert measure: id, name, amount, date (7 bytes).
struct InsertArrays {
  long long id[kBatch];
  char name[kBatch][kNameSize];
  double amount[kBatch];
  unsigned char date[kBatch][7];
};

void fill_insert_rows(long long first, InsertArrays* a) {
  for (int r = 0; r < kBatch; ++r) {
    const long long i = first + r;
    a->id[r] = i;
    char name[64];
    std::snprintf(name, sizeof name, "customer name %lld", i);
    std::snprintf(a->name[r], kNameSize, "%.30s", name);
    a->amount[r] = static_cast<double>(i % 100000) + static_cast<double>(i % 97) / 100;
    const unsigned char date[7] = {120,
                                   static_cast<unsigned char>(100 + i % 20),
                                   static_cast<unsigned char>(1 + i % 12),
                                   static_cast<unsigned char>(1 + i % 28),
                                   1,
                                   1,
                                   1};
    std::memcpy(a->date[r], date, sizeof date);
  }
}

// `rows` rows inserted through OCI in 100-row array binds, one transaction.
bool insert_oci(Oci& oci, long long rows, InsertArrays* a) {
  static const char kInsert[] = "INSERT INTO bench_insert VALUES (:1, :2, :3, :4)";
  OCIStmt* st = nullptr;
  OCIHandleAlloc(oci.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
  OCIStmtPrepare(st, oci.err, reinterpret_cast<const OraText*>(kInsert), sizeof kInsert - 1,
                 OCI_NTV_SYNTAX, OCI_DEFAULT);
  OCIBind* b[4] = {};
  OCIBindByPos(st, &b[0], oci.err, 1, a->id, sizeof a->id[0], SQLT_INT, nullptr, nullptr, nullptr,
               0, nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b[1], oci.err, 2, a->name, kNameSize, SQLT_STR, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b[2], oci.err, 3, a->amount, sizeof a->amount[0], SQLT_FLT, nullptr, nullptr,
               nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b[3], oci.err, 4, a->date, sizeof a->date[0], SQLT_DAT, nullptr, nullptr,
               nullptr, 0, nullptr, OCI_DEFAULT);
  bool ok = true;
  for (long long first = 0; ok && first < rows; first += kBatch) {
    fill_insert_rows(first, a);
    ok = check(OCIStmtExecute(oci.svc, st, oci.err, kBatch, 0, nullptr, nullptr, OCI_DEFAULT),
               oci.err, "insert");
  }
  OCIHandleFree(st, OCI_HTYPE_STMT);
  return ok && check(OCITransCommit(oci.svc, oci.err, OCI_DEFAULT), oci.err, "commit");
}

// The same rows through one prepared sqlite3 statement, one transaction.
bool insert_direct(sqlite3* db, long long rows, InsertArrays* a) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO bench_insert VALUES (?1, ?2, ?3, ?4)", -1, &st,
                         nullptr) != SQLITE_OK) {
    return false;
  }
  bool ok = true;
  for (long long first = 0; ok && first < rows; first += kBatch) {
    fill_insert_rows(first, a);
    for (int r = 0; ok && r < kBatch; ++r) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d 00:00:00", 2000 + a->date[r][1] - 100,
                    a->date[r][2], a->date[r][3]);
      sqlite3_bind_int64(st, 1, a->id[r]);
      sqlite3_bind_text(st, 2, a->name[r], -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, a->amount[r]);
      sqlite3_bind_text(st, 4, date, -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
    }
  }
  sqlite3_finalize(st);
  return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

// A query of the integers 1..rows as the column I of N. The counter is the
// text of a sum, which compares with a number by value only as a sum: hence
// "I + 0" (with a bare "I < rows" the text is larger than any number and
// the recursion stops after the second row).
std::string first_integers(long long rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i + 0 < " +
         std::to_string(rows) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  long long rows = argc > 1 ? std::atoll(argv[1]) : 200000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rows <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: oci_fetch_bench [rows > 0] [rounds > 0]\n");
    return 2;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "oci-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  std::string db = dir + "/bench.db";
  Oci oci;
  vnh::ocisqlite::allow_database_directory(dir.c_str());
  if (vnh::ocisqlite::create_database(db.c_str()) != 0 || !oci.logon(db) ||
      !oci.run("CREATE TABLE bench_rows (id NUMBER(10), name VARCHAR2(30), amount NUMBER(12,2))") ||
      !oci.run("INSERT INTO bench_rows " + first_integers(rows) +
               " SELECT i, 'customer name ' || i, i * 1.25 FROM n")) {
    return 1;
  }
  if (!oci.run("CREATE TABLE bench_wide (id NUMBER(10), amount NUMBER(12,2), name VARCHAR2(30), "
               "created DATE, ratio BINARY_DOUBLE)") ||
      !oci.run("INSERT INTO bench_wide " + first_integers(rows) +
               " SELECT i, MOD(i, 100000) + MOD(i, 97) / 100, 'customer name ' || i, "
               "TO_DATE('2000-01-01', 'YYYY-MM-DD') + MOD(i, 7300), i / 7 FROM n")) {
    return 1;
  }
  sqlite3* direct = nullptr;
  sqlite3_open_v2((db + "-schemas/SYSTEM.db").c_str(), &direct, SQLITE_OPEN_READONLY, nullptr);
  sqlite3* direct_insert = nullptr;
  const long long insert_rows = std::max<long long>(kBatch, rows / 4 / kBatch * kBatch);
  if (!oci.run("CREATE TABLE bench_insert (id NUMBER(10), name VARCHAR2(30), "
               "amount NUMBER(12,2), created DATE)") ||
      sqlite3_open((dir + "/direct.db").c_str(), &direct_insert) != SQLITE_OK ||
      sqlite3_exec(direct_insert,
                   "PRAGMA journal_mode=WAL; CREATE TABLE bench_insert (id INTEGER, name TEXT, "
                   "amount REAL, created TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 1;
  }
  static RowArrays arrays;
  static InsertArrays insert_arrays;
  static WideArrays wide_arrays;
  double best_oci_wide = 1e9, best_direct_wide = 1e9;
  double best_oci = 1e9, best_direct = 1e9, best_oci_insert = 1e9, best_direct_insert = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (fetch_direct(direct, &arrays) != rows) return 1;
    best_direct = std::min(best_direct, seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (fetch_oci(oci, &arrays) != rows) return 1;
    best_oci = std::min(best_oci, seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (fetch_direct_wide(direct, &wide_arrays) != rows) return 1;
    best_direct_wide = std::min(best_direct_wide, seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (fetch_oci_wide(oci, &wide_arrays) != rows) return 1;
    best_oci_wide = std::min(best_oci_wide, seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (!insert_direct(direct_insert, insert_rows, &insert_arrays)) return 1;
    best_direct_insert = std::min(best_direct_insert, seconds_since(start));
    start = std::chrono::steady_clock::now();
    if (!insert_oci(oci, insert_rows, &insert_arrays)) return 1;
    best_oci_insert = std::min(best_oci_insert, seconds_since(start));
    if (!oci.run("DELETE FROM bench_insert") ||
        sqlite3_exec(direct_insert, "DELETE FROM bench_insert", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      return 1;
    }
  }
  sqlite3_close(direct);
  sqlite3_close(direct_insert);
  OCIHandleFree(oci.env, OCI_HTYPE_ENV);
  std::filesystem::remove_all(dir);
  double direct_rate = static_cast<double>(rows) / best_direct;
  double oci_rate = static_cast<double>(rows) / best_oci;
  std::printf("rows: %lld, best of %d rounds\n", rows, rounds);
  std::printf("sqlite3_step direct:      %12.0f rows/s\n", direct_rate);
  std::printf("OCIStmtFetch, 100 rows:   %12.0f rows/s\n", oci_rate);
  std::printf("ratio OCI / direct:       %12.2f\n", oci_rate / direct_rate);
  const double direct_wide_rate = static_cast<double>(rows) / best_direct_wide;
  const double oci_wide_rate = static_cast<double>(rows) / best_oci_wide;
  std::printf("wide fetch: 5 columns as the agent defines them, best of %d rounds\n", rounds);
  std::printf("sqlite3_step direct:      %12.0f rows/s\n", direct_wide_rate);
  std::printf("OCIStmtFetch, 1000 rows:  %12.0f rows/s\n", oci_wide_rate);
  std::printf("ratio OCI / direct:       %12.2f\n", oci_wide_rate / direct_wide_rate);
  const double direct_insert_rate = static_cast<double>(insert_rows) / best_direct_insert;
  const double oci_insert_rate = static_cast<double>(insert_rows) / best_oci_insert;
  std::printf("insert: %lld rows, best of %d rounds\n", insert_rows, rounds);
  std::printf("sqlite3_step direct:      %12.0f rows/s\n", direct_insert_rate);
  std::printf("OCI array binds of 100:   %12.0f rows/s\n", oci_insert_rate);
  std::printf("ratio OCI / direct:       %12.2f\n", oci_insert_rate / direct_insert_rate);
  return 0;
}

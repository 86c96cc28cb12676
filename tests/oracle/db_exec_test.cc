// The OCI statement layer on a scratch database: binds of every bindable
// client type and the values fetched back, array binds, defines and
// conversions, truncation, describe failures and the error mapping on a
// cursor, serializable transactions, time-out and cancel of a slow query.
//
// The driver connection comes from the method table (initialise, connect);
// the statement layer is then driven directly, as the cursor operations do.
#include <gtest/gtest.h>
#include <oci.h>
#include <ocisqlite_hooks.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/wait_until.h"
#include "oracle-client/oci_fixture.h"
#include "oracle/o-conn.h"
#include "oracle/o-exec.h"
#include "oracle/o-sql.h"
#include "oracle/o-table.h"
#include "oracle/oci/db-conn.h"
#include "oracle/oci/db-exec.h"
#include "oracle/oci/db-types.h"
#include "runtime/ucs.h"
#include "server/dae_errors.h"

namespace vnh {
namespace {

const DRV_MethodTable& T() {
  return *ORA_BaseTable();
}

// The client tag of a Unicode client.
constexpr char kUnicodeTag[] = {'W', 0x7F, 0x01, 0x01, 0};

// ---- Parameter datasets -----------------------------------------------------------

// One parameter column: its client type, width and a value per row (nullopt
// for NULL). Values of the cell types (15, 16, 26) are the bytes the cell
// points to.
struct Param {
  uint32_t type;
  uint32_t width;
  std::vector<std::optional<std::string>> rows;
};

template <class T>
std::string Raw(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// {u16 or u32 length; bytes} cells.
std::string Counted16(const std::string& s) {
  return Raw(static_cast<uint16_t>(s.size())) + s;
}
std::string Counted32(const std::string& s) {
  return Raw(static_cast<uint32_t>(s.size())) + s;
}
std::string Wide(const std::wstring& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 4);
}

void FillCell(DAEDatasetCol* col, uint32_t row, const std::string& value) {
  uint8_t* cell = DAEDatasetCell(col, row);
  if (!DAEIsCellType(col->type)) {
    ASSERT_LE(value.size(), col->width);
    std::memcpy(cell, value.data(), value.size());
    return;
  }
  auto* bc = reinterpret_cast<DAEBytesCell*>(cell);
  bc->data = static_cast<uint8_t*>(std::malloc(value.size() + 4));
  std::memcpy(bc->data, value.data(), value.size());
  bc->length = static_cast<uint32_t>(col->type == kCtWideCell ? value.size() / 4 : value.size());
}

DAEDataset* MakeParams(const std::vector<Param>& params) {
  // Wire datasets are malloc'ed: DAEDatasetFree frees them.
  auto* ds = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  EXPECT_EQ(DAEDatasetInit(ds, static_cast<uint16_t>(params.size())), kDaeOk);
  ds->col_count = static_cast<uint16_t>(params.size());
  const uint32_t rows = params.empty() ? 0 : static_cast<uint32_t>(params[0].rows.size());
  for (size_t c = 0; c < params.size(); ++c) {
    ds->cols[c].type = params[c].type;
    ds->cols[c].width = params[c].width;
  }
  EXPECT_EQ(DAEDatasetAllocRows(ds, rows), kDaeOk);
  ds->row_count = rows;
  for (size_t c = 0; c < params.size(); ++c) {
    for (uint32_t r = 0; r < rows; ++r) {
      if (!params[c].rows[r]) continue;
      ds->cols[c].indicators[r] = kIndValue;
      FillCell(&ds->cols[c], r, *params[c].rows[r]);
    }
  }
  return ds;
}

// ---- Fetched cells as text ------------------------------------------------------------

std::string Utf8OfChars(const uint8_t* chars, size_t n) {
  std::wstring w(n, L'\0');
  std::memcpy(w.data(), chars, n * 4);
  char* s = wide_n_to_utf8_dup(w.data(), static_cast<long>(n));
  std::string out(s != nullptr ? s : "");
  std::free(s);
  return out;
}

template <class T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

std::string CellText(const DAEDatasetCol& col, uint32_t row) {
  if (col.indicators[row] == kIndNull) return "NULL";
  const uint8_t* p = DAEDatasetCell(&col, row);
  char buf[96];
  switch (col.type) {
    case kCtFixedText:
      return std::string(reinterpret_cast<const char*>(p), col.width);
    case kCtInt8:
      return std::to_string(Read<int8_t>(p));
    case kCtInt16:
      return std::to_string(Read<int16_t>(p));
    case kCtInt32:
      return std::to_string(Read<int32_t>(p));
    case kCtFloat:
      std::snprintf(buf, sizeof buf, "%g", Read<float>(p));
      return buf;
    case kCtDouble:
      std::snprintf(buf, sizeof buf, "%.17g", Read<double>(p));
      return buf;
    case kCtTimestamp: {
      const auto t = Read<DAETimestamp>(p);
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.fraction);
      return buf;
    }
    case kCtCString:
      return std::string(reinterpret_cast<const char*>(p));
    case kCtText16:
      return std::string(reinterpret_cast<const char*>(p) + 2, Read<uint16_t>(p));
    case kCtBinary16:
      return Hex(p + 2, Read<uint16_t>(p));
    case kCtWide32:
      return Utf8OfChars(p + 4, Read<uint32_t>(p));
    case kCtFixedWide:
      return Utf8OfChars(p, col.width / 4);
    default:
      return "?type " + std::to_string(col.type);
  }
}

using Rows = std::vector<std::vector<std::string>>;

// ---- Fixture ----------------------------------------------------------------------------

class DbExec : public ocitest::OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    ocisqlite::enable_test_functions(true);
    logon(observer_);
    ASSERT_EQ(T().Init(nullptr, &env_), kDaeOk);
  }

  void TearDown() override {
    DropCursor();
    if (conn_id_ != 0) (void)T().Disconnect(conn_id_);
    (void)T().Term(env_);
    ocisqlite::enable_test_functions(false);
    OciTest::TearDown();
  }

  // Connects and makes the OCI cursor; holds the connection as an
  // operation does.
  void Open(const char* tag = nullptr) {
    ConnectInfo info{};
    info.user = strdup("SYSTEM");
    info.password = strdup("MANAGER");
    info.connect_string = strdup(db_.c_str());
    info.client_tag = tag != nullptr ? strdup(tag) : nullptr;
    ASSERT_EQ(T().Connect(env_, &info, &conn_id_), kDaeOk);
    for (char* s : {info.user, info.password, info.connect_string, info.client_tag}) std::free(s);
    conn_.emplace();
    ASSERT_TRUE(conn_->Acquire(&ora_conn_table, conn_id_));
    shared_.diag = &diag_;
    ASSERT_EQ(DB_Curs_New((*conn_)->db, &shared_, &curs_), kDaeOk);
  }

  void DropCursor() {
    DB_Curs_Delete(curs_);
    curs_ = nullptr;
    SetParams(nullptr);
    db_ColInfoFree(&shared_);
    db_ParamInfoFree(&shared_);
    db_StmtTextFree(&shared_);
    ORA_p_FreeStmtTexts(&stmt_);
    DIAG_Free(&diag_);
    conn_.reset();
  }

  ORA_Conn* Conn() { return conn_->get(); }

  void SetParams(DAEDataset* ds) {
    DAEDatasetFree(&shared_.params);
    shared_.params = ds;
  }

  int Prepare(const char* sql) {
    if (int rc = ORA_p_TranslateSQL(&stmt_, sql, false); rc != kDaeOk) return rc;
    const int rc = DB_Prepare(curs_, stmt_.translated, stmt_.n_params, ORA_p_DbKind(stmt_));
    if (rc != kDaeOk) return rc;
    return DB_InitParamDescs(curs_);
  }

  // Prepares and executes; non-queries commit unless told otherwise.
  int Run(const char* sql, bool commit = true) {
    if (int rc = Prepare(sql); rc != kDaeOk) return rc;
    return DB_Execute(curs_, commit && curs_->kind != kDbKindQuery);
  }

  // Fetches what is left of the result in rowsets of `rowset` rows, after
  // shrink (when given) adjusts the column descriptions.
  Rows FetchAll(uint32_t rowset = 3, int* out_rc = nullptr,
                std::vector<uint16_t>* indicators = nullptr) {
    Rows rows;
    int rc = DB_DescribeOutput(curs_, true);
    for (bool end = false; rc == kDaeOk && !end;) {
      DAEDataset ds;
      rc = DAEDatasetFromColDescs(shared_.col_info, shared_.n_col_info, rowset, &ds);
      if (rc == kDaeOk) rc = DB_Fetch(curs_, &ds, true, &end);
      if (rc == kDaeOk) rc = DB_PostProcess(curs_, &ds, false);
      for (uint32_t r = 0; rc == kDaeOk && r < ds.row_count; ++r) {
        std::vector<std::string> row;
        for (uint16_t c = 0; c < ds.col_count; ++c) {
          row.push_back(CellText(ds.cols[c], r));
          if (indicators != nullptr) indicators->push_back(ds.cols[c].indicators[r]);
        }
        rows.push_back(row);
      }
      DAEDatasetClear(&ds);
    }
    if (out_rc != nullptr) *out_rc = rc;
    EXPECT_TRUE(out_rc != nullptr || rc == kDaeOk) << "fetch: " << rc;
    return rows;
  }

  Rows Query(const char* sql, uint32_t rowset = 3) {
    EXPECT_EQ(Run(sql), kDaeOk) << sql;
    return FetchAll(rowset);
  }

  // The diagnostics of the cursor: native error and SQLSTATE of the first.
  std::string FirstDiag() {
    if (diag_.head == nullptr) return "";
    return std::to_string(diag_.head->native_error) + " " +
           (diag_.head->sqlstate ? diag_.head->sqlstate : "-") + " " + diag_.head->message;
  }

  ocitest::Session observer_;
  uint32_t env_ = 0;
  uint32_t conn_id_ = 0;
  std::optional<ORA_ConnGuard> conn_;
  ORA_DiagList diag_;
  ORA_StmtInfo stmt_;
  DB_CursShared shared_;
  DB_Curs* curs_ = nullptr;
};

// ---- Binds and fetches ------------------------------------------------------------------

struct RoundTrip {
  const char* name;
  const char* column;   // the column's declaration
  Param param;          // one row
  const char* fetched;  // the value as the fetch shows it
};

// Every bindable client type into a column, and back as the column's
// client type.
TEST_F(DbExec, BindAndFetchEachClientType) {
  Open();
  const DAEDate date{1999, 12, 31};
  const DAETimestamp ts{2024, 2, 29, 13, 45, 59, 123456000};
  const RoundTrip cases[] = {
      {"fixed_text", "VARCHAR2(10)", {kCtFixedText, 4, {std::string("abc\0", 4)}}, "abc"},
      {"int8", "NUMBER(2)", {kCtInt8, 1, {Raw(int8_t{-7})}}, "-7"},
      {"int16", "NUMBER(4)", {kCtInt16, 2, {Raw(int16_t{-1234})}}, "-1234"},
      {"int32", "NUMBER(9)", {kCtInt32, 4, {Raw(int32_t{123456789})}}, "123456789"},
      {"uint32_as_decimal",
       "NUMBER(10)",
       {kCtUInt32, 4, {Raw(uint32_t{4000000000u})}},
       "4000000000"},
      {"uint8", "NUMBER(3)", {kCtUInt8, 1, {Raw(uint8_t{250})}}, "250"},
      {"double", "NUMBER", {kCtDouble, 8, {Raw(2.5)}}, "2.5"},
      {"float", "BINARY_FLOAT", {kCtFloat, 4, {Raw(1.5f)}}, "1.5"},
      {"binary_double", "BINARY_DOUBLE", {kCtDouble, 8, {Raw(0.1)}}, "0.10000000000000001"},
      {"date", "DATE", {kCtDate, 6, {Raw(date)}}, "1999-12-31 00:00:00.0"},
      {"timestamp", "TIMESTAMP", {kCtTimestamp, 16, {Raw(ts)}}, "2024-02-29 13:45:59.123456000"},
      {"timestamp_into_date", "DATE", {kCtTimestamp, 16, {Raw(ts)}}, "2024-02-29 13:45:59.0"},
      {"cstring", "VARCHAR2(20)", {kCtCString, 21, {std::string("hello\0junk", 10)}}, "hello"},
      {"text16", "VARCHAR2(20)", {kCtText16, 22, {Counted16("counted")}}, "counted"},
      {"text32", "VARCHAR2(20)", {kCtText32, 24, {Counted32("four")}}, "four"},
      {"text_cell", "VARCHAR2(20)", {kCtTextCell, 16, {std::string("celled")}}, "celled"},
      {"char_padded", "CHAR(5)", {kCtCString, 6, {std::string("ab")}}, "ab   "},
      {"raw16", "RAW(8)", {kCtBinary16, 10, {Counted16("\x01\x02\xFF")}}, "0102FF"},
      {"raw32", "RAW(8)", {kCtBinary32, 12, {Counted32(std::string("\0\x7F", 2))}}, "007F"},
      {"binary_cell", "RAW(8)", {kCtBinaryCell, 16, {std::string("\xAB\xCD")}}, "ABCD"},
      {"fixed_binary", "RAW(8)", {kCtFixedBinary, 3, {std::string("\x10\x20\x30")}}, "102030"},
      {"wide32",
       "VARCHAR2(20)",
       {kCtWide32, 4 + 16, {Counted32("") + Wide(L"h\u00e9\u263a")}},
       "h\u00e9\u263a"},
      {"wide_cstring", "VARCHAR2(20)", {kCtWideCString, 16, {Wide(L"w\u00fc")}}, "w\u00fc"},
      {"wide_cell", "VARCHAR2(20)", {kCtWideCell, 16, {Wide(L"\u00c5x")}}, "\u00c5x"},
      {"null", "VARCHAR2(20)", {kCtCString, 21, {std::nullopt}}, "NULL"},
      {"empty_string_is_null", "VARCHAR2(20)", {kCtCString, 21, {std::string("")}}, "NULL"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Run((std::string("CREATE TABLE T (V ") + c.column + ")").c_str()), kDaeOk)
        << FirstDiag();
    Param p = c.param;
    if (p.type == kCtWide32) {  // the count is in characters
      std::string v = *p.rows[0];
      const auto chars = static_cast<uint32_t>((v.size() - 4) / 4);
      std::memcpy(v.data(), &chars, 4);
      p.rows[0] = v;
    }
    SetParams(MakeParams({p}));
    EXPECT_EQ(Run("INSERT INTO T VALUES (?)"), kDaeOk) << FirstDiag();
    EXPECT_EQ(shared_.row_count, 1);
    EXPECT_EQ(Query("SELECT V FROM T"), Rows{{c.fetched}});
    ASSERT_EQ(Run("DROP TABLE T"), kDaeOk);
  }
}

// Three rows in one execution, with NULLs; then a query reads them in
// rowsets of two, and binds one row of a parameter dataset at a time.
TEST_F(DbExec, ArrayBindAndRowsets) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (N NUMBER(9), S VARCHAR2(10))"), kDaeOk);
  SetParams(
      MakeParams({{kCtInt32, 4, {Raw(1), Raw(2), std::nullopt}},
                  {kCtCString, 11, {std::string("one"), std::nullopt, std::string("three")}}}));
  ASSERT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeOk) << FirstDiag();
  EXPECT_EQ(shared_.row_count, 3);
  EXPECT_EQ(Query("SELECT N, S FROM T ORDER BY S", 2),
            (Rows{{"1", "one"}, {"NULL", "three"}, {"2", "NULL"}}));

  SetParams(MakeParams({{kCtInt32, 4, {Raw(1), Raw(2)}}}));
  ASSERT_EQ(Prepare("SELECT S FROM T WHERE N = ?"), kDaeOk);
  shared_.param_row = 1;
  ASSERT_EQ(DB_Execute(curs_, false), kDaeOk);
  EXPECT_EQ(FetchAll(), Rows{{"NULL"}});
  shared_.param_row = 2;  // beyond the parameter rows
  EXPECT_EQ(DB_Execute(curs_, false), kDaeParamsNotSet);
  shared_.param_row = 0;
}

// The slots of the binds and of the defines stay from one execution or
// fetch to the next while small, and go after a large one; what is reused
// starts each execution as new (the dates gathered again, the values of the
// dataset bound then).
TEST_F(DbExec, SlotArraysStayWhileSmall) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (N NUMBER(9), D DATE)"), kDaeOk);
  auto rows_of = [](uint32_t first, uint32_t n) {
    Param ids{kCtInt32, 4, {}}, dates{kCtDate, 6, {}};
    for (uint32_t r = first; r < first + n; ++r) {
      ids.rows.push_back(Raw(static_cast<int32_t>(r)));
      dates.rows.push_back(Raw(DAEDate{static_cast<int16_t>(2000 + r % 20), 1, 2}));
    }
    return MakeParams({ids, dates});
  };
  SetParams(rows_of(1, 3));
  ASSERT_EQ(Prepare("INSERT INTO T VALUES (?, ?)"), kDaeOk);
  ASSERT_EQ(DB_Execute(curs_, true), kDaeOk) << FirstDiag();
  const ub2* kept = curs_->bind_slots.lengths;
  SetParams(rows_of(4, 2));
  (void)DB_Curs_Reset(curs_);  // as the driver does before each execution
  ASSERT_EQ(DB_Execute(curs_, true), kDaeOk) << FirstDiag();
  EXPECT_EQ(curs_->bind_slots.lengths, kept);
  SetParams(rows_of(6, 5000));  // 10,000 slots
  (void)DB_Curs_Reset(curs_);
  ASSERT_EQ(DB_Execute(curs_, true), kDaeOk) << FirstDiag();
  (void)DB_Curs_Reset(curs_);
  EXPECT_EQ(curs_->bind_slots.capacity, 0u);
  EXPECT_TRUE(observer_.query("SELECT COUNT(*), SUM(N), MIN(D), MAX(D) FROM T WHERE D >= "
                              "TO_DATE('2000-01-02', 'YYYY-MM-DD')") ==
              (ocitest::Rows{{"5005", "12527515", "2000-01-02 00:00:00", "2019-01-02 00:00:00"}}));

  EXPECT_EQ(Query("SELECT N FROM T WHERE N < 8 ORDER BY N", 3),
            (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}}));
  EXPECT_GT(curs_->fetch_slots.capacity, 0u);
  EXPECT_EQ(Query("SELECT N, D FROM T", 5000).size(), 5005u);  // 10,000 slots a rowset
  EXPECT_EQ(curs_->fetch_slots.capacity, 0u);
}

// Columns fetched through a buffer of their own (a Unicode client's text,
// timestamps) keep it for the next rowset of as many rows: each rowset
// shows its own values, never those of a longer value or a row before it.
TEST_F(DbExec, IntermediateBuffersServeTheNextRowset) {
  Open(kUnicodeTag);
  ASSERT_EQ(Run("CREATE TABLE T (ID NUMBER(9), S VARCHAR2(20), TS TIMESTAMP)"), kDaeOk);
  const DAETimestamp early{2001, 2, 3, 4, 5, 6, 7000};
  const DAETimestamp late{2024, 12, 31, 23, 59, 58, 999000000};
  SetParams(MakeParams(
      {{kCtInt32, 4, {Raw(1), Raw(2), Raw(3), Raw(4), Raw(5)}},
       {kCtWideCString,
        4 * 21,
        {Wide(L"a longer value ☺"), std::nullopt, Wide(L"x"), Wide(L"yy"), std::nullopt}},
       {kCtTimestamp, 16, {Raw(early), std::nullopt, Raw(late), std::nullopt, Raw(early)}}}));
  ASSERT_EQ(Run("INSERT INTO T VALUES (?, ?, ?)"), kDaeOk) << FirstDiag();
  EXPECT_EQ(Query("SELECT S, TS FROM T ORDER BY ID", 2),
            (Rows{{"a longer value ☺", "2001-02-03 04:05:06.7000"},
                  {"NULL", "NULL"},
                  {"x", "2024-12-31 23:59:58.999000000"},
                  {"yy", "NULL"},
                  {"NULL", "2001-02-03 04:05:06.7000"}}));
}

// Array binds carry 16-bit lengths: longer values are refused and nothing
// is written; one row of the same values goes in whole.
TEST_F(DbExec, ArrayBindOfLongValuesRefused) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (V VARCHAR2(4000))"), kDaeOk);
  const std::string big(70000, 'x');
  SetParams(MakeParams({{kCtTextCell, 16, {big, std::string("small")}}}));
  EXPECT_EQ(Run("INSERT INTO T VALUES (?)"), kDaeNotCapable);
  EXPECT_TRUE(observer_.query("SELECT COUNT(*) FROM T") == ocitest::Rows{{"0"}});
  SetParams(MakeParams({{kCtTextCell, 16, {std::string(4000, 'y')}}}));
  EXPECT_EQ(Run("INSERT INTO T VALUES (?)"), kDaeOk) << FirstDiag();
  EXPECT_TRUE(observer_.query("SELECT LENGTH(V) FROM T") == ocitest::Rows{{"4000"}});
}

TEST_F(DbExec, ParameterDatasetMustCoverTheMarkers) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (A NUMBER, B NUMBER)"), kDaeOk);
  EXPECT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeParamsNotSet);  // none set
  SetParams(MakeParams({{kCtInt32, 4, {Raw(1)}}}));
  EXPECT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeParamsNotSet);  // one column for two
  SetParams(MakeParams({{kCtInt32, 4, {}}, {kCtInt32, 4, {}}}));
  EXPECT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeParamsNotSet);  // no rows
  SetParams(MakeParams({{kCtTime, 6, {Raw(DAETime{1, 2, 3})}}, {kCtInt32, 4, {Raw(1)}}}));
  EXPECT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeParamTypeUnsupported);
  EXPECT_TRUE(observer_.query("SELECT COUNT(*) FROM T") == ocitest::Rows{{"0"}});
}

// A column the client sized too small: the value is cut and marked, and
// the fetch is no failure.
TEST_F(DbExec, TruncationIsNoFailure) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (V VARCHAR2(20))"), kDaeOk);
  SetParams(MakeParams({{kCtCString, 21, {std::string("abcdefgh")}}}));
  ASSERT_EQ(Run("INSERT INTO T VALUES (?)"), kDaeOk);
  ASSERT_EQ(Run("SELECT V FROM T"), kDaeOk);
  ASSERT_EQ(DB_DescribeOutput(curs_, true), kDaeOk);
  shared_.col_info[0].length = 4;
  DAEDataset ds;
  ASSERT_EQ(DAEDatasetFromColDescs(shared_.col_info, 1, 2, &ds), kDaeOk);
  bool end = false;
  EXPECT_EQ(DB_Fetch(curs_, &ds, true, &end), kDaeOk) << FirstDiag();
  EXPECT_EQ(DB_PostProcess(curs_, &ds, false), kDaeOk);
  ASSERT_EQ(ds.row_count, 1u);
  EXPECT_EQ(ds.cols[0].indicators[0], 1);
  EXPECT_EQ(CellText(ds.cols[0], 0), "abcd");
  EXPECT_TRUE(end);
  DAEDatasetClear(&ds);
}

// A Unicode client gets wide text and names in UTF-8; CHAR values stay
// blank-padded.
TEST_F(DbExec, UnicodeClientFetchesWideText) {
  Open(kUnicodeTag);
  ASSERT_EQ(Run("CREATE TABLE T (\"N\u00c4ME\" VARCHAR2(10), C CHAR(3))"), kDaeOk);
  SetParams(MakeParams(
      {{kCtWideCString, 16, {Wide(L"\u263a!")}}, {kCtWideCString, 16, {Wide(L"\u00e9")}}}));
  ASSERT_EQ(Run("INSERT INTO T VALUES (?, ?)"), kDaeOk) << FirstDiag();
  EXPECT_EQ(Query("SELECT * FROM T"), (Rows{{"\u263a!", "\u00e9  "}}));
  EXPECT_EQ(shared_.col_info[0].c_type, kCtWide32);
  EXPECT_EQ(shared_.col_info[0].sql_type, kSqlWVarchar);
  EXPECT_STREQ(shared_.col_info[0].name, "N\u00c4ME");
  EXPECT_EQ(shared_.col_info[1].c_type, kCtFixedWide);
}

// ---- Describe and errors -------------------------------------------------------------

TEST_F(DbExec, DescribeAndErrorMapping) {
  Open();
  ASSERT_EQ(Run("CREATE TABLE T (ID NUMBER(9) NOT NULL, V VARCHAR2(8))"), kDaeOk);
  // Described before execution, by a describe-only execution.
  ASSERT_EQ(Prepare("SELECT ID, V, ID + 1 FROM T"), kDaeOk);
  ASSERT_EQ(DB_DescribeOutput(curs_, true), kDaeOk);
  ASSERT_EQ(shared_.n_col_info, 3);
  EXPECT_STREQ(shared_.col_info[0].name, "ID");
  EXPECT_EQ(shared_.col_info[0].nullability, 48u);
  EXPECT_EQ(shared_.col_info[1].nullability, 49u);
  EXPECT_EQ(shared_.col_info[1].length, 8u);
  EXPECT_EQ(shared_.n_param_info, 0);

  // A statement that cannot be described has no columns, and its error is
  // on the cursor.
  ASSERT_EQ(Prepare("SELECT * FROM MISSING"), kDaeOk);
  EXPECT_EQ(DB_DescribeOutput(curs_, true), kDaeOk);
  EXPECT_EQ(shared_.n_col_info, 0);
  EXPECT_EQ(FirstDiag().substr(0, 20), "942 42S02 ORA-00942:");

  // Execution errors are drained into the cursor's diagnostics, mapped.
  const struct {
    const char* sql;
    const char* diag;
  } errors[] = {
      {"SELECT NOPE FROM T", "904 42S22 ORA-00904:"},
      {"CREATE TABLE T (X NUMBER)", "955 42S01 ORA-00955:"},
      {"SELECT 1/0 FROM T", "1476 22012 ORA-01476:"},
      {"INSERT INTO T (ID) VALUES ('x')", "1722 S1000 ORA-01722:"},
      {"INSERT INTO T (V) VALUES ('a')", "1400 S1000 ORA-01400:"},
  };
  ASSERT_EQ(Run("INSERT INTO T VALUES (1, 'a')"), kDaeOk);
  for (const auto& e : errors) {
    SCOPED_TRACE(e.sql);
    int rc = Run(e.sql);
    if (rc == kDaeOk) FetchAll(3, &rc);
    EXPECT_EQ(rc, kDaeGeneralError);
    EXPECT_EQ(FirstDiag().substr(0, std::strlen(e.diag)), e.diag);
    EXPECT_EQ(FirstDiag().back() != '\n', true);  // the line feed went
    ASSERT_EQ(DIAG_Count(&diag_), 1u);            // the list was replaced
  }
}

// ---- Transactions --------------------------------------------------------------------

// With serializable isolation (autocommit off) the transaction begins
// before the first statement, a query included: it sees one snapshot.
TEST_F(DbExec, SerializableBeginsBeforeAQuery) {
  Open();
  observer_.ok("CREATE TABLE T (N NUMBER)");
  ASSERT_EQ(ORA_p_TransCtl(Conn(), kOraAutocommitOff), kDaeOk);
  ASSERT_EQ(ORA_p_SetIsolation(Conn(), kOraSerializable), kDaeOk);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM T"), Rows{{"0"}});
  observer_.ok("INSERT INTO T VALUES (1)");
  observer_.ok("COMMIT");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM T"), Rows{{"0"}});
  ASSERT_EQ(ORA_p_TransCtl(Conn(), kOraTransCommit), kDaeOk);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM T"), Rows{{"1"}});
}

// ---- Time-out and cancel ------------------------------------------------------------

// The query would take a minute: a time-out or a cancel that stops it ends
// it in a fraction of that.
TEST_F(DbExec, TimeoutAndCancelOfASlowQuery) {
  Open();
  const char* slow = "SELECT TEST_SLEEP(60000) FROM DUAL";
  constexpr int64_t kStoppedWithinMs = 30000;
  const auto elapsed = [](auto start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  // Ends at the deadline with 45.
  shared_.query_timeout = 1;
  auto start = std::chrono::steady_clock::now();
  int rc = Run(slow);
  if (rc == kDaeOk) FetchAll(1, &rc);
  EXPECT_EQ(rc, kDaeTimeout);
  EXPECT_LT(elapsed(start), kStoppedWithinMs);

  // A cancel from another thread: in non-blocking mode (with a time-out)
  // and in blocking mode.
  for (uint32_t timeout : {30u, 0u}) {
    SCOPED_TRACE(timeout);
    shared_.query_timeout = timeout;
    ASSERT_EQ(Prepare(slow), kDaeOk);
    // The cancel comes while the statement runs in the database.
    std::thread canceller([this] {
      ASSERT_TRUE(test::wait_until([] { return ocisqlite::current_waits().in_test_sleep == 1; }));
      EXPECT_EQ(DB_Cancel(curs_), kDaeOk);
    });
    start = std::chrono::steady_clock::now();
    rc = DB_Execute(curs_, false);
    canceller.join();
    EXPECT_EQ(rc, kDaeCancelled);
    EXPECT_LT(elapsed(start), kStoppedWithinMs);
    EXPECT_EQ(curs_->cancel_requested, 0u);
  }
  // The cursor works afterwards; a cancel with nothing running does nothing.
  shared_.query_timeout = 0;
  EXPECT_EQ(DB_Cancel(curs_), kDaeOk);
  EXPECT_EQ(Query("SELECT 7 FROM DUAL"), Rows{{"7"}});
}

// A cancel or a break that comes after the execution is marked but before
// its OCI call has begun (here the call waits a second at its start) still
// stops it (had it been lost, the statement would run a minute); one that
// comes after the execution ended leaves the next statement alone.
TEST_F(DbExec, ACancelOrBreakBeforeTheCallBeginsStopsIt) {
  Open();
  struct Stopper {
    const char* name;
    std::function<int()> stop;
    int stopped;  // the execution's code: cancelled, or the break's ORA-01013
  };
  const Stopper stoppers[] = {
      {"cancel", [this] { return DB_Cancel(curs_); }, kDaeCancelled},
      {"break", [this] { return DB_Conn_Break(Conn()->db); }, kDaeGeneralError},
  };
  for (const Stopper& s : stoppers) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(Prepare("SELECT TEST_SLEEP(60000) FROM DUAL"), kDaeOk);
    ocisqlite::inject_stall("OCIStmtExecute", nullptr, 1000, 1);
    std::thread stopper([&] {
      ASSERT_TRUE(test::wait_until([] {  // stalled, or on a slow machine past the stall
        return ocisqlite::stalled_calls() + ocisqlite::current_waits().in_test_sleep == 1;
      }));
      EXPECT_EQ(s.stop(), kDaeOk);
    });
    const int rc = DB_Execute(curs_, false);
    stopper.join();
    EXPECT_EQ(rc, s.stopped);
    if (rc == kDaeGeneralError) {
      EXPECT_EQ(FirstDiag().substr(0, 5), "1013 ");
    }
    DIAG_Free(&diag_);
    // Late: nothing runs, and the next statement runs whole.
    EXPECT_EQ(s.stop(), kDaeOk);
    EXPECT_EQ(Query("SELECT 8 FROM DUAL"), Rows{{"8"}});
  }
}

// The statement cache hands prepared statements back: the same cursor
// prepares again and again.
TEST_F(DbExec, StatementCache) {
  setenv("OCI_STMTCACHESIZE", "4", 1);
  ASSERT_EQ(T().Term(env_), kDaeOk);
  ASSERT_EQ(T().Init(nullptr, &env_), kDaeOk);
  unsetenv("OCI_STMTCACHESIZE");
  Open();
  ASSERT_EQ(curs_->stmt_cache, 1u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Query("SELECT 1 FROM DUAL"), Rows{{"1"}});
    EXPECT_EQ(Query("SELECT 'a' FROM DUAL"), Rows{{"a"}});
  }
}

}  // namespace
}  // namespace vnh

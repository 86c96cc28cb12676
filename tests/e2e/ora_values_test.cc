// Values end to end: what a client sends through the agent comes back as it
// was sent, byte for byte, to a narrow and to a Unicode client. Text beyond
// the first Unicode plane in every wide client type, in narrow text and in
// CLOBs (with the rows and with get data); NULL LOB parameters; text among
// NULLs in parameter arrays and rowsets of hundreds of rows; doubles
// through NUMBER columns; empty strings sent in pieces when they are not
// NULL; a LOB whose locator cannot be made; a statement whose LOB values
// cannot be written after it ran.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/ora_e2e.h"
#include "runtime/ucs.h"

namespace vnh::test {
namespace {

using vnh::testing::MakeDataset;
using vnh::testing::OwnedDataset;

// Two characters beyond the first plane (a face and a musical symbol)
// around ones of two and three bytes.
constexpr const char* kAstral = "a\xF0\x9F\x98\x80\xC3\xA9\xF0\x9D\x84\x9E\xE2\x82\xAC z";

std::wstring Wide(const std::string& utf8) {
  wchar_t* chars = utf8_to_wide_dup(utf8.c_str());
  std::wstring out = chars != nullptr ? chars : L"";
  std::free(chars);
  return out;
}

// One parameter cell of a text type from UTF-8.
void SetText(DAEDataset* ds, uint16_t col, uint32_t type, const std::string& utf8) {
  const std::wstring w = Wide(utf8);
  switch (type) {
    case kCtFixedWide:
    case kCtWideCString:
      vnh::testing::SetBytes(ds, col, 0, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
      break;
    case kCtWideCell:
      vnh::testing::SetWide(ds, col, 0, w);
      break;
    case kCtWide32: {
      std::string cell(4, '\0');
      const auto n = static_cast<uint32_t>(w.size());
      std::memcpy(cell.data(), &n, 4);
      cell.append(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
      vnh::testing::SetBytes(ds, col, 0, cell.data(), cell.size());
      break;
    }
    case kCtTextCell:
      vnh::testing::SetCounted(ds, col, 0, utf8);
      break;
    default:  // kCtCString
      vnh::testing::SetBytes(ds, col, 0, utf8.c_str(), utf8.size() + 1);
  }
}

class OraValuesE2E : public OraE2E {
 protected:
  // Inserts (id, value) into table with the value as one parameter of type.
  void InsertText(const std::string& table, int id, uint32_t type, const std::string& utf8) {
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {type, 40}}, 1));
    vnh::testing::SetValue(params.get(), 0, 0, int32_t{id});
    SetText(params.get(), 1, type, utf8);
    ASSERT_EQ(Exec("INSERT INTO " + table + " VALUES (?, ?)", params.get()), 0) << Errors();
  }
};

// ---- Characters beyond the first plane ------------------------------------------------

TEST_F(OraValuesE2E, CharactersBeyondTheFirstPlaneArriveWhole) {
  struct Case {
    const char* name;
    uint32_t type;
    const char* column;
  };
  const Case cases[] = {
      {"fixed_wide", kCtFixedWide, "VARCHAR2(40)"},
      {"wide_c_string", kCtWideCString, "VARCHAR2(40)"},
      {"wide_cell", kCtWideCell, "VARCHAR2(40)"},
      {"wide32", kCtWide32, "VARCHAR2(40)"},
      {"narrow_utf8", kCtCString, "VARCHAR2(40)"},
      {"wide_into_nvarchar", kCtWideCell, "NVARCHAR2(20)"},
      {"wide_into_char", kCtWide32, "CHAR(16)"},
      {"wide_into_clob", kCtWideCell, "CLOB"},
      {"narrow_into_clob", kCtTextCell, "CLOB"},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "ASTRAL" + std::to_string(++table);
    ASSERT_EQ(Exec("CREATE TABLE " + name + " (ID NUMBER(4), V " + c.column + ")"), 0) << Errors();
    InsertText(name, 1, c.type, kAstral);
    for (bool unicode : {false, true}) {
      SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
      Connect(unicode);
      // Seven characters, none cut or split (a CHAR value may come back
      // blank-padded to the column's width in characters).
      Rows rows = Query("SELECT V, LENGTH(V) FROM " + name);
      ASSERT_EQ(rows.size(), 1u);
      const std::string value = rows[0][0];
      EXPECT_EQ(value.substr(0, std::strlen(kAstral)), kAstral);
      EXPECT_EQ(value.find_first_not_of(' ', std::strlen(kAstral)), std::string::npos) << value;
      EXPECT_EQ(rows[0][1], "7");
    }
    Connect(false);
  }
}

// A Unicode client reads a long CLOB of such characters in pieces with get
// data, a pair never parted.
TEST_F(OraValuesE2E, WideClobPiecesKeepTheirPairs) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += kAstral;
  ASSERT_EQ(Exec("CREATE TABLE LONGTEXT (ID NUMBER(4), DOC CLOB)"), 0);
  InsertText("LONGTEXT", 1, kCtTextCell, text);
  Connect(true);
  constexpr uint32_t kLobDeferral = 0x2201000Fu;
  SetOptionArgs option{session_->conn(), kLobDeferral, kValueNumber, nullptr, 1};
  StatusRes set{};
  ASSERT_TRUE((client_->Call<xdr_p2_args, xdr_Status>(2, &option, &set)));
  ASSERT_EQ(set.status, 0);
  ASSERT_EQ(Exec("SELECT DOC FROM LONGTEXT"), 0);
  client::Rowset rows;
  ASSERT_EQ(client_->Fetch(cursor_, 1, &rows), 0);
  std::wstring got;
  for (int guard = 0; guard < 100000; ++guard) {
    std::string piece;
    const int rc = client_->GetData(cursor_, 1, 1, 7, &piece);  // 7 characters a piece
    ASSERT_EQ(rc, 0);
    if (piece.empty()) break;
    got.append(reinterpret_cast<const wchar_t*>(piece.data()), piece.size() / sizeof(wchar_t));
  }
  EXPECT_TRUE(got == Wide(text)) << got.size() << " characters";
}

// ---- NULL LOB parameters -----------------------------------------------------------------

TEST_F(OraValuesE2E, NullLobParametersStayNull) {
  ASSERT_EQ(Exec("CREATE TABLE NL (ID NUMBER(4), DOC CLOB, PIC BLOB)"), 0);
  struct Case {
    const char* name;
    uint32_t doc_type;
    uint32_t pic_type;
  };
  const Case cases[] = {
      {"text and binary cells", kCtTextCell, kCtBinaryCell},
      {"wide cell and counted binary", kCtWideCell, kCtBinary32},
      {"c string and fixed binary", kCtCString, kCtFixedBinary},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {c.doc_type, 8}, {c.pic_type, 8}}, 1));
    vnh::testing::SetValue(params.get(), 0, 0, int32_t{++id});  // DOC and PIC stay NULL
    ASSERT_EQ(Exec("INSERT INTO NL (ID, DOC, PIC) VALUES (?, ?, ?)", params.get()), 0) << Errors();
    OwnedDataset update(MakeDataset({{c.doc_type, 8}, {kCtInt32, 4}}, 1));
    vnh::testing::SetValue(update.get(), 1, 0, int32_t{id});
    ASSERT_EQ(Exec("UPDATE NL SET DOC = ? WHERE ID = ?", update.get()), 0) << Errors();
    EXPECT_EQ(Query("SELECT DOC, PIC, CASE WHEN DOC IS NULL AND PIC IS NULL THEN 'null' END"
                    " FROM NL WHERE ID = " +
                    std::to_string(id)),
              (Rows{{"NULL", "NULL", "null"}}));
  }
}

// ---- Text among NULLs in arrays and rowsets ---------------------------------------------

// Hundreds of text values of every length among NULLs (at a column's end
// too), in three client types: the agent decodes them from the parameter
// array and the client from the rowsets, both from record streams whose
// buffers end inside cells and their counts, and every value arrives whole.
TEST_F(OraValuesE2E, TextAmongNullsArrivesWholeBothWays) {
  ASSERT_EQ(Exec("CREATE TABLE SPLIT (ID NUMBER(6), A VARCHAR2(40), B VARCHAR2(40), "
                 "C VARCHAR2(40))"),
            0)
      << Errors();
  constexpr uint32_t kRows = 600;
  OwnedDataset params(
      MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtCString, 40}, {kCtText16, 40}}, kRows));
  auto text = [](uint32_t row, uint32_t col) {
    return std::string(1 + (row * 7 + col) % 40, static_cast<char>('a' + (row + col) % 26));
  };
  Rows expected;
  for (uint32_t r = 0; r < kRows; ++r) {
    vnh::testing::SetValue(params.get(), 0, r, static_cast<int32_t>(r));
    std::vector<std::string> row = {std::to_string(r), "NULL", "NULL", "NULL"};
    if (r % 3 != 2) {
      row[1] = text(r, 1);
      vnh::testing::SetCounted(params.get(), 1, r, row[1]);
    }
    if (r % 5 != 4) {
      row[2] = text(r, 2);
      vnh::testing::SetBytes(params.get(), 2, r, row[2].c_str(), row[2].size() + 1);
    }
    if (r % 7 != 6 && r + 1 < kRows) {
      row[3] = text(r, 3);
      const auto length = static_cast<uint16_t>(row[3].size());
      std::string cell(reinterpret_cast<const char*>(&length), sizeof length);
      cell += row[3];
      vnh::testing::SetBytes(params.get(), 3, r, cell.data(), cell.size());
    }
    expected.push_back(row);
  }
  ASSERT_EQ(Exec("INSERT INTO SPLIT VALUES (?, ?, ?, ?)", params.get()), 0) << Errors();
  EXPECT_EQ(Query("SELECT ID, A, B, C FROM SPLIT ORDER BY ID"), expected);
}

// ---- Doubles ---------------------------------------------------------------------------

TEST_F(OraValuesE2E, DoublesRoundTripThroughNumberColumns) {
  const double values[] = {4503599627370497.0, 0.1 + 0.2, 1.0 / 3.0, -2.5e-7,
                           123456789.12345679, 1e20,      -0.1,      9007199254740993.0};
  ASSERT_EQ(Exec("CREATE TABLE DBL (ID NUMBER(4), X NUMBER)"), 0);
  int id = 0;
  for (double v : values) {
    SCOPED_TRACE(v);
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtDouble, 8}}, 1));
    vnh::testing::SetValue(params.get(), 0, 0, int32_t{++id});
    vnh::testing::SetValue(params.get(), 1, 0, v);
    ASSERT_EQ(Exec("INSERT INTO DBL VALUES (?, ?)", params.get()), 0) << Errors();
    // Read as a double (the shortest text of the same double), and found by it.
    char shortest[32];
    const std::string text(shortest, std::to_chars(shortest, shortest + 32, v).ptr);
    OwnedDataset key(MakeDataset({{kCtDouble, 8}}, 1));
    vnh::testing::SetValue(key.get(), 0, 0, v);
    EXPECT_EQ(Query("SELECT X FROM DBL WHERE X = ?", key.get()), (Rows{{text}}));
  }
  // The digits themselves, as text.
  EXPECT_EQ(Query("SELECT TO_CHAR(X) FROM DBL WHERE ID IN (1, 2, 3) ORDER BY ID"),
            (Rows{{"4503599627370497"}, {".30000000000000004"}, {".3333333333333333"}}));
}

// A scalar subquery is described by its item's type and keeps every digit;
// a value chosen among results of several widths is never cut.
TEST_F(OraValuesE2E, SubqueriesAndChoicesKeepTheirValues) {
  ASSERT_EQ(Exec("CREATE TABLE Q (ID NUMBER(4), X NUMBER(38,10), S VARCHAR2(30))"), 0);
  ASSERT_EQ(Exec("INSERT INTO Q VALUES (1, '12345678901234567890.0123456789', 'abc')"), 0);
  ASSERT_EQ(Exec("INSERT INTO Q VALUES (2, 1, 'a much longer text value')"), 0);
  struct Case {
    const char* expr;
    const char* value;
    int32_t sql_type;  // a narrow client's
    uint32_t size;
  };
  const Case cases[] = {
      {"(SELECT X FROM Q WHERE ID = 1)", "12345678901234567890.0123456789", 3, 38},
      {"(SELECT S FROM Q WHERE ID = 2)", "a much longer text value", 12, 30},
      {"(SELECT MAX(S) FROM Q q2 WHERE q2.ID = Q.ID)", "a much longer text value", 12, 30},
      {"NVL((SELECT S FROM Q WHERE ID = 9), 'none of them here')", "none of them here", 12, 30},
      {"DECODE(ID, 1, 'NO', 'YES')", "YES", 12, 3},
      {"NVL2(S, 'a', 'bcd')", "a", 12, 3},
      {"COALESCE(NULL, S)", "a much longer text value", 12, 30},
      {"CASE WHEN ID = 1 THEN 'x' ELSE S END", "a much longer text value", 12, 30},
      {"DECODE(ID, 1, NULL, X)", "1", 3, 38},
  };
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
    Connect(unicode);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expr);
      EXPECT_EQ(Query(std::string("SELECT ") + c.expr + " FROM Q WHERE ID = 2"), (Rows{{c.value}}));
      const std::vector<DAEColDesc> cols = Describe();
      ASSERT_EQ(cols.size(), 1u);
      EXPECT_EQ(cols[0].sql_type, unicode && c.sql_type == 12 ? -9 : c.sql_type);
      EXPECT_EQ(cols[0].column_size, c.size);
    }
  }
}

// ---- Empty strings sent in pieces -----------------------------------------------------------

TEST_F(OraValuesE2E, EmptyStringsSentInPiecesAreNotNull) {
  Restart({{"EMPTY_STRING_ISNT_NULL", "Y"}});
  Connect();
  ASSERT_EQ(Exec("CREATE TABLE ES (ID NUMBER(4), S VARCHAR2(10), T VARCHAR2(10))"), 0);
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}, {kCtCString, 4}}, 2));
  for (uint32_t r = 0; r < 2; ++r) {
    vnh::testing::SetValue(params.get(), 0, r, static_cast<int32_t>(r + 1));
    params->cols[1].indicators[r] = kIndDataAtExec;
  }
  vnh::testing::SetBytes(params.get(), 2, 0, "", 1);  // an empty string in the dataset
  ASSERT_EQ(client_->Prepare(cursor_, "INSERT INTO ES VALUES (?, ?, ?)"), 0);
  ASSERT_EQ(client_->Bind(cursor_, params.get()), 0);
  constexpr int kNeedData = 102;
  ASSERT_EQ(client_->Execute(cursor_), kNeedData);
  for (uint32_t r = 0; r < 2; ++r) {
    ASSERT_EQ(client_->ParamData(cursor_, nullptr, nullptr), kNeedData);
    ASSERT_EQ(client_->PutData(cursor_, kCtTextCell, r == 0 ? "" : "x"), 0);
  }
  ASSERT_EQ(client_->ParamData(cursor_, nullptr, nullptr), 0) << Errors();
  EXPECT_EQ(Query("SELECT ID, LENGTH(S), LENGTH(T) FROM ES ORDER BY ID"),
            (Rows{{"1", "1", "1"}, {"2", "1", "NULL"}}));
}

// ---- A LOB value without a locator ----------------------------------------------------------

TEST_F(OraValuesE2E, LobWithoutALocatorFailsAndCommitsNothing) {
  Restart({{"OCISQLITE_TEST_FUNCTIONS", "1"}});
  Connect();
  ASSERT_EQ(Exec("CREATE TABLE NOLOC (ID NUMBER(4), DOC CLOB)"), 0);
  // The next locator the client library is asked for cannot be made.
  EXPECT_EQ(Query("SELECT TEST_INJECT_ERROR('OCIDescriptorAlloc', 1, 1) FROM DUAL"), (Rows{{"0"}}));
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}}, 1));
  vnh::testing::SetValue(params.get(), 0, 0, int32_t{1});
  vnh::testing::SetCounted(params.get(), 1, 0, "the value");
  EXPECT_EQ(Exec("INSERT INTO NOLOC VALUES (?, ?)", params.get()), 15);
  EXPECT_NE(Errors().find("ORA-"), std::string::npos) << Errors();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM NOLOC"), (Rows{{"0"}}));
  ASSERT_EQ(Exec("INSERT INTO NOLOC VALUES (?, ?)", params.get()), 0) << Errors();
  EXPECT_EQ(Query("SELECT DOC FROM NOLOC"), (Rows{{"the value"}}));
}

// A statement whose LOB values cannot be written after it ran (a value no
// LOB takes), or whose commit then fails, fails and is undone under either
// commit mode: with manual commit nothing of it stays in the client's open
// transaction, while what the client changed before it does.
TEST_F(OraValuesE2E, AStatementWhoseLobsCannotBeWrittenIsUndone) {
  Restart({{"OCISQLITE_TEST_FUNCTIONS", "1"}});
  Connect();
  ASSERT_EQ(Exec("CREATE TABLE LOBW (ID NUMBER(4), DOC CLOB)"), 0);
  constexpr uint32_t kOptAutocommit = 0x22030000u;
  constexpr const char* kInsert = "INSERT INTO LOBW VALUES (?, ?)";
  constexpr const char* kUpdate = "UPDATE LOBW SET ID = ?, DOC = ? WHERE ID = 1";
  struct Case {
    const char* name;
    int32_t autocommit;
    const char* sql;    // parameters: ID, DOC
    const char* fault;  // a client-library call that fails once, or none (DOC is an integer)
  } cases[] = {
      {"insert_manual_commit", 0, kInsert, nullptr},  {"update_manual_commit", 0, kUpdate, nullptr},
      {"insert_autocommit", 1, kInsert, nullptr},     {"update_autocommit", 1, kUpdate, nullptr},
      {"commit_fails", 1, kInsert, "OCITransCommit"},
  };
  OwnedDataset good(MakeDataset({{kCtInt32, 4}, {kCtTextCell, 0}}, 1));
  vnh::testing::SetValue(good.get(), 0, 0, int32_t{2});
  vnh::testing::SetCounted(good.get(), 1, 0, "the value");
  OwnedDataset integer(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
  vnh::testing::SetValue(integer.get(), 0, 0, int32_t{2});
  vnh::testing::SetValue(integer.get(), 1, 0, int32_t{7});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client_->SetOption(session_->conn(), kOptAutocommit, c.autocommit), 0);
    ASSERT_EQ(Exec("DELETE FROM LOBW"), 0);
    ASSERT_EQ(Exec("INSERT INTO LOBW VALUES (1, 'first')"), 0);
    if (c.fault != nullptr) {
      EXPECT_EQ(Query(std::string("SELECT TEST_INJECT_ERROR('") + c.fault + "', 1, 1) FROM DUAL"),
                (Rows{{"0"}}));
    }
    EXPECT_EQ(Exec(c.sql, c.fault != nullptr ? good.get() : integer.get()), 15);
    EXPECT_EQ(Query("SELECT ID, DOC FROM LOBW"), (Rows{{"1", "first"}}));
    ASSERT_EQ(client_->Commit(session_->conn()), 0);
    ASSERT_EQ(Exec(c.sql, good.get()), 0) << Errors();
    EXPECT_EQ(Query("SELECT ID, DOC FROM LOBW ORDER BY ID").back(),
              (std::vector<std::string>{"2", "the value"}));
    ASSERT_EQ(client_->Commit(session_->conn()), 0);
  }
}

}  // namespace
}  // namespace vnh::test

// Values are stored as Oracle stores them, whichever way they reach a
// column: a bound value of each external type, a literal of VALUES, the
// rows of INSERT ... SELECT, an UPDATE (also of a column list), a DEFAULT
// and the SQL of a PL/SQL block. What is stored is read back as text
// ("v || ''"), which shows the stored form rather than its formatting; a
// DATE through a mask that shows all of it, as || gives a DATE in the
// default format.
#include <cstring>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

constexpr const char* kDate = "TO_CHAR(D, 'YYYY-MM-DD HH24:MI:SS')";

class StoreTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    s_.ok(
        "CREATE TABLE S (N NUMBER(5,2) DEFAULT 1.005, X NUMBER, F FLOAT(5), "
        "D DATE DEFAULT '17-DEC-80', T TIMESTAMP(3), C CHAR(4), K NCHAR(3), V VARCHAR2(5))");
  }

  // Inserts one row binding `value` of type `dty` into column `column`;
  // "" or the ORA number of the failure.
  std::string insert_bound(const std::string& column, ub2 dty, const void* value, sb4 size) {
    OCIStmt* st = s_.prepare("INSERT INTO S (" + column + ") VALUES (:v)");
    OCIBind* b = nullptr;
    OCIBindByPos(st, &b, s_.err, 1, const_cast<void*>(value), size, dty, nullptr, nullptr, nullptr,
                 0, nullptr, OCI_DEFAULT);
    sword rc = OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc == OCI_SUCCESS ? std::string() : "ORA-" + std::to_string(s_.error_code());
  }

  // The stored text of `column` in the only row of S, then empties S.
  std::string stored(const std::string& column) {
    Rows rows = s_.query("SELECT " + column + " || '|' FROM S");
    s_.ok("DELETE FROM S");
    return rows.size() == 1 ? rows[0][0] : "rows: " + std::to_string(rows.size());
  }

  Session s_;
};

TEST_F(StoreTest, BoundValuesTakeTheirColumnsForm) {
  const double whole = 100.0, small = 0.125;
  const long long integer = 7;
  const unsigned char date[7] = {119, 180, 12, 17, 11, 31, 1};  // 1980-12-17 10:30:00
  const struct {
    const char* column;
    ub2 dty;
    const void* value;
    sb4 size;
    const char* stored;  // or the ORA number of the failure
  } cases[] = {
      {"N", SQLT_STR, "0800.50", 8, "800.5|"},
      {"N", SQLT_STR, "1.005", 6, "1.01|"},
      {"N", SQLT_FLT, &whole, 8, "100|"},
      {"N", SQLT_FLT, &small, 8, ".13|"},
      {"N", SQLT_INT, &integer, 8, "7|"},
      {"N", SQLT_STR, "1234.5", 7, "ORA-1438"},
      {"X", SQLT_STR, "1e200", 6, "ORA-1426"},
      {"F", SQLT_STR, "123.456", 8, "120|"},
      {"D", SQLT_DAT, date, 7, "1980-12-17 10:30:00|"},
      {"D", SQLT_STR, "17-DEC-80", 10, "1980-12-17 00:00:00|"},
      {"D", SQLT_STR, "garbage", 8, "ORA-1858"},
      {"D", SQLT_INT, &integer, 8, "ORA-932"},
      {"T", SQLT_STR, "17-DEC-80 10.30.00.123456 PM", 29, "1980-12-17 22:30:00.123|"},
      {"C", SQLT_STR, "ab", 3, "ab  |"},
      {"K", SQLT_STR, "\xc3\xa9", 3, "\xc3\xa9  |"},
      {"V", SQLT_STR, "ab", 3, "ab|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.dty));
    std::string failure = insert_bound(c.column, c.dty, c.value, c.size);
    if (std::strncmp(c.stored, "ORA-", 4) == 0) {
      EXPECT_EQ(c.stored, failure);
    } else {
      EXPECT_EQ("", failure) << s_.error();
      EXPECT_EQ(c.stored, stored(std::strcmp(c.column, "D") == 0 ? kDate : c.column));
    }
  }
}

TEST_F(StoreTest, EveryStatementThatWritesAValueStoresItsForm) {
  const struct {
    const char* write;
    const char* column;
    const char* stored;
  } cases[] = {
      {"INSERT INTO S (N, C) VALUES (1.005, 'ab')", "N || C", "1.01ab  |"},
      {"INSERT INTO S (C) VALUES ('x')", "N || TO_CHAR(D, 'YYYY-MM-DD HH24:MI:SS')",
       "1.011980-12-17 00:00:00|"},  // defaults
      {"INSERT INTO S (N, D) SELECT 2.345, '01-JAN-2000' FROM DUAL",
       "N || TO_CHAR(D, 'YYYY-MM-DD HH24:MI:SS')", "2.352000-01-01 00:00:00|"},
      {"INSERT INTO S SELECT 1, 2.50, 3, '02-FEB-02', NULL, 'c', 'k', 'v' FROM DUAL",
       "X || C || K || V", "2.5c   k  v|"},
      {"BEGIN INSERT INTO S (N, C) VALUES (3.333, 'p'); UPDATE S SET N = N + 0.001; END;", "N || C",
       "3.33p   |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    s_.ok(c.write);
    EXPECT_EQ(c.stored, stored(c.column));
  }
  s_.ok("INSERT INTO S (N) VALUES (1)");
  s_.ok("UPDATE S SET N = 4.567, C = 'u'");
  EXPECT_EQ("4.57u   |", stored("N || C"));
  s_.ok("INSERT INTO S (N) VALUES (1)");
  s_.ok("UPDATE S SET (N, C) = (SELECT 9.999, 'w' FROM DUAL)");
  EXPECT_EQ("10w   |", stored("N || C"));
}

// The rules a session has read stay right when another session changes
// the table.
TEST_F(StoreTest, ColumnsAnotherSessionAddsAreStoredInTheirForm) {
  s_.ok("INSERT INTO S (N) VALUES (1.005)");
  EXPECT_EQ("1.01|", stored("N"));
  s_.ok("COMMIT");
  Session other;
  logon(other);
  other.ok("ALTER TABLE S ADD (M NUMBER(4,1))");
  s_.ok("INSERT INTO S (M) VALUES (2.25)");
  EXPECT_EQ("2.3|", stored("M"));
}

// Text compared with a DATE or TIMESTAMP column is read as a date in the
// default format, as Oracle converts it; text that names no date fails
// with Oracle's conversion error rather than matching no row.
TEST_F(StoreTest, TextComparedWithADateIsReadAsADate) {
  s_.ok("INSERT INTO S (D, T) VALUES ('17-DEC-80', '17-DEC-80 10.30.00.123 PM')");
  const struct {
    const char* where;
    const char* answer;  // the count, or "ORA-n"
  } cases[] = {
      {"D = '17-DEC-80'", "1"},
      {"'17-DEC-80' = D", "1"},
      {"S.D >= '17-DEC-80'", "1"},
      {"D BETWEEN '16-DEC-80' AND '18-DEC-80'", "1"},
      {"D IN ('01-JAN-80', '17-DEC-80')", "1"},
      {"T > '17-DEC-80 10.30.00.122 PM'", "1"},
      {"D = '1980-12-17 00:00:00'", "1"},
      {"D = 'xyz'", "ORA-1858"},
      {"'xyz' < D", "ORA-1858"},
      {"D BETWEEN '16-DEC-80' AND '32-DEC-80'", "ORA-1847"},
      {"D BETWEEN '01-JAN-99' AND 'tomorrow'", "ORA-1858"},
      {"D > '01-JAN-99' AND D < 'tomorrow'", "ORA-1858"},
      {"D IN ('17-DEC-80', '17-XYZ-80')", "ORA-1843"},
      {"T = 'nope'", "ORA-1858"},
      {"V = 'xyz'", "0"},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT COUNT(*) FROM S WHERE ") + c.where;
    SCOPED_TRACE(sql);
    OCIStmt* st = s_.prepare(sql);
    std::string answer;
    if (OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
      answer = "ORA-" + std::to_string(s_.error_code());
    } else {
      char buf[32] = {};
      OCIDefine* d = nullptr;
      OCIDefineByPos(st, &d, s_.err, 1, buf, sizeof buf, SQLT_STR, nullptr, nullptr, nullptr,
                     OCI_DEFAULT);
      answer = OCIStmtFetch(st, s_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS
                   ? std::string(buf)
                   : "ORA-" + std::to_string(s_.error_code());
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    EXPECT_EQ(c.answer, answer);
  }
  // The conditions of UPDATE and DELETE alike.
  EXPECT_EQ(OCI_ERROR, s_.exec("DELETE FROM S WHERE D = 'xyz'"));
  EXPECT_EQ(1858, s_.error_code());
  s_.ok("UPDATE S SET V = 'a' WHERE D = '17-DEC-80'");
  EXPECT_EQ((Rows{{"a"}}), s_.query("SELECT V FROM S"));
}

}  // namespace
}  // namespace ocitest

// Bounds of one statement: its length, the nesting of its expressions and
// what SQLite's compiler may be asked to recurse into; and the length of a
// value. A statement past a bound fails with a clear Oracle error; the
// session goes on.
#include "oracle-client/oci_fixture.h"
#include "platform/oracle-client/src/surface.h"

namespace ocitest {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  return repeat(open, depth) + inner + repeat(close, depth);
}

class LimitsTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
  }

  // "ok" or "ORA-n" for the statement run as a query.
  std::string outcome(const std::string& sql) {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(s_.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    sword rc = OCIStmtPrepare(st, s_.err, reinterpret_cast<const OraText*>(sql.data()),
                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc == OCI_SUCCESS) rc = OCIStmtExecute(s_.svc, st, s_.err, 0, 0, nullptr, nullptr, 0);
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc == OCI_SUCCESS ? "ok" : "ORA-" + std::to_string(s_.error_code());
  }

  Session s_;
};

TEST_F(LimitsTest, DeepOrLongStatementsFailWithAnError) {
  const struct {
    const char* name;
    std::string sql;
    const char* expected;
  } cases[] = {
      // Once made SQLite recurse ~87,000 frames deep and crash the process.
      {"collate_chain_100000", "select upper('a'" + repeat(" collate x", 100000) + ") from dual",
       "ORA-3001"},
      // Within the bound: refused as Oracle refuses COLLATE, not for its depth.
      {"collate_chain_900", "select upper('a'" + repeat(" collate binary", 900) + ") from dual",
       "ORA-907"},
      {"parentheses_20000", "select " + nested("(", "1", ")", 20000) + " from dual", "ORA-3001"},
      {"parentheses_500", "select " + nested("(", "1", ")", 500) + " from dual", "ORA-3001"},
      {"parentheses_40", "select " + nested("(", "1", ")", 40) + " from dual", "ok"},
      {"case_20000", "select " + nested("case when 1 = 1 then ", "1", " end", 20000) + " from dual",
       "ORA-3001"},
      // Typed level by level when compiled, these once took minutes to fail.
      {"case_900", "select " + nested("case when 1 = 1 then ", "1", " end", 900) + " from dual",
       "ORA-3001"},
      {"case_900_in_a_set_operation",
       "select " + nested("case when 1 = 1 then ", "1", " end", 900) +
           " from dual union select 1 from dual",
       "ORA-3001"},
      {"nvl_30", "select " + nested("nvl(", "1", ", 2)", 30) + " from dual", "ok"},
      {"division_20000", "select " + nested("1/(", "1", ")", 20000) + " from dual", "ORA-3001"},
      {"concatenation_20000", "select " + nested("'a'||(", "'a'", ")", 20000) + " from dual",
       "ORA-3001"},
      {"flat_sum_1500", "select 1" + repeat(" + 1", 1500) + " from dual", "ok"},
      {"flat_sum_5000", "select 1" + repeat(" + 1", 5000) + " from dual", "ORA-3001"},
      {"flat_concatenation_5000", "select 'a'" + repeat(" || 'a'", 5000) + " from dual",
       "ORA-3001"},
      {"unary_minus_5000", "select " + repeat("- ", 5000) + "1 from dual", "ORA-3001"},
      {"compound_600", "select 1 from dual" + repeat(" union all select 1 from dual", 600),
       "ORA-3001"},
      {"longer_than_a_mebibyte",
       "select '" + std::string(std::size_t{1} << 20, 'a') + "' from dual", "ORA-24373"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, outcome(c.sql)) << s_.error().substr(0, 200);
  }
  EXPECT_EQ((Rows{{"1"}}), s_.query("select 1 from dual"));
}

TEST_F(LimitsTest, TheErrorNamesTheLimit) {
  EXPECT_EQ("ORA-3001", outcome("select " + nested("(", "1", ")", 1001) + " from dual"));
  EXPECT_EQ("ORA-03001: unimplemented feature: expressions nested more than 1000 levels deep",
            s_.error());
  EXPECT_EQ("ORA-3001", outcome("select 1 from dual where 1 = 1" + repeat(" and 1 = 1", 1500)));
  EXPECT_EQ("ORA-03001: unimplemented feature: Expression tree is too large (maximum depth 1000)",
            s_.error());
}

// The same bound holds for the text of a PL/SQL block's SQL.
TEST_F(LimitsTest, BlocksKeepTheBound) {
  s_.ok("CREATE TABLE T (A NUMBER)");
  EXPECT_EQ(OCI_ERROR,
            s_.exec("BEGIN INSERT INTO T VALUES (" + nested("(", "1", ")", 2000) + "); END;"));
  EXPECT_EQ(3001, s_.error_code()) << s_.error();
  EXPECT_EQ((Rows{{"0"}}), s_.query("SELECT COUNT(*) FROM T"));
}

// A value past the length bound fails at once with Oracle's error for
// what a LOB cannot hold, not after SQLite has copied it.
TEST_F(LimitsTest, AValuePastTheLengthBoundIsRefused) {
  s_.ok("CREATE TABLE B (V BLOB)");
  std::string big(static_cast<std::size_t>(vnh::ocisqlite::kMaxValueBytes) + 1, 'x');
  OCIStmt* st = s_.prepare("INSERT INTO B VALUES (:1)");
  OCIBind* b = nullptr;
  ASSERT_EQ(OCI_SUCCESS,
            OCIBindByPos(st, &b, s_.err, 1, big.data(), static_cast<sb4>(big.size()), SQLT_LBI,
                         nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(22925, s_.error_code()) << s_.error();
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ("ok", outcome("SELECT COUNT(*) FROM B"));
}

}  // namespace
}  // namespace ocitest

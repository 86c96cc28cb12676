// Stored-procedure calls: the reading of a call text (return value, name
// parts, arguments, markers, limits) on a bare OCI cursor, then calls
// through the Oracle driver's method table on the fixture database as
// SCOTT: IN, OUT and IN OUT values of the common types, functions, REF
// CURSOR arguments and implicit results walked with more results, the
// parameter checks, errors, data at execution into a call and the
// procedures catalog with and without parameter counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "oracle/lob_fixture.h"
#include "oracle/o-catalog.h"
#include "oracle/o-exec.h"
#include "oracle/o-param.h"
#include "oracle/o-proc.h"
#include "oracle/oci/db-proc.h"
#include "server/diag.h"

namespace vnh {
namespace {

using oratest::Rows;
using oratest::T;
using testing::MakeDataset;
using testing::OwnedDataset;
using testing::SetBytes;
using testing::SetCounted;
using testing::SetValue;

// ---- The call text --------------------------------------------------------------

struct CallTextCase {
  // Call text as the translation leaves it, with the markers already numbered ":1", ":2" and no
  // braces or call keyword.
  std::string text;
  uint16_t n_params;  // markers the translation found
  int rc;
  std::vector<int32_t> map = {};  // argument position of each marker
  // Expected name parts. An empty package or schema means the text named none, since the parts are
  // compared as strings.
  const char* name = "P";
  const char* package = "";
  const char* schema = "";
};

// ":1, :2, ..., :n"
std::string Markers(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", :" : ":") + std::to_string(i);
  return out;
}

// Joins n copies of s with the separator between them. Repeat("1", 3, ",") gives "1,1,1", and n of
// 0 gives "".
std::string Repeat(const std::string& s, int n, const std::string& separator = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? separator : "") + s;
  return out;
}

// Expected map when marker i is argument i. Positions start at 1 because position 0 is taken by
// the return value marker, as in ":1 := F(:2)" giving {0, 1}.
std::vector<int32_t> Positions(int n) {
  std::vector<int32_t> out;
  for (int i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

// Runs the reading steps of a describe on a cursor without a connection.
class CallText {
 public:
  // Links the cursor to its shared part and that to diag_, so the reading functions can post
  // refusals without a connection.
  CallText() {
    shared_.diag = &diag_;
    curs_.shared = &shared_;
  }
  // Releases what reading left on the cursor: the marker map, released with std::free, and any
  // posted diagnostics.
  ~CallText() {
    std::free(curs_.marker_map);
    DIAG_Free(&diag_);
  }
  // The steps run in order and stop at the first failure. Any result of the return value check
  // other than 0 or 1 is passed back as a return code. A 0 or 1 is stored before the name is read,
  // and the markers are mapped only after the name reads as kDaeOk.
  int Read(const std::string& text, uint16_t n_params) {
    const int rv = db_ProcHasReturnValue(text.c_str());
    if (rv != 0 && rv != 1) return rv;
    curs_.proc.has_return_value = static_cast<uint8_t>(rv);
    const int rc = db_ProcGetName(&curs_, text.c_str());
    return rc != kDaeOk ? rc : db_ProcMapMarkers(&curs_, text.c_str(), n_params);
  }
  // Copies n_markers entries, so it relies on that count matching the map that was filled.
  std::vector<int32_t> Map() const {
    return {curs_.marker_map, curs_.marker_map + curs_.proc.n_markers};
  }
  const DB_ProcCall& proc() const { return curs_.proc; }
  size_t Diagnostics() const { return DIAG_Count(&diag_); }

 private:
  ORA_DiagList diag_;
  DB_CursShared shared_;
  DB_Curs curs_;
};

TEST(ProcCallText, ReadsNamesArgumentsAndMarkers) {
  // 159 name characters fit and 160 do not. A 30 character package or schema fits and 31 do not.
  const std::string name159(159, 'N');
  const std::string part30(30, 'K');
  // Maps count arguments, not markers. In "P(:1, 'a,b', :2)" the quoted comma does not split, so
  // the literal is argument 2 and the second marker maps to 3.
  const std::vector<CallTextCase> cases = {
      {"P(:1, :2)", 2, kDaeOk, {1, 2}},
      {"  P ( :1 ,:2 )  ", 2, kDaeOk, {1, 2}},
      {"P", 0, kDaeOk},
      {"P()", 0, kDaeOk},
      {":1 := F(:2)", 2, kDaeOk, {0, 1}, "F"},
      {" :1 = F", 1, kDaeOk, {0}, "F"},
      {"PKG.PROC(:1, :2)", 2, kDaeOk, {1, 2}, "PROC", "PKG"},
      {"S.PKG.PROC(:1)", 1, kDaeOk, {1}, "PROC", "PKG", "S"},
      {":1 := S.PKG.F", 1, kDaeOk, {0}, "F", "PKG", "S"},
      // Literals, nesting and empty arguments.
      {"P(:1, 'a,b', :2)", 2, kDaeOk, {1, 3}},
      {"P(:1, '(', \"a')\", :2)", 2, kDaeOk, {1, 4}},
      {"P(:1, F(1, (2)), :2)", 2, kDaeOk, {1, 3}},
      {"P(, :1)", 1, kDaeOk, {1}},
      {"P(:12)", 1, kDaeGeneralError},  // a marker the translator did not number
      // Markers the call does not map one to one: too complex.
      {"P(:1, F(:2, :3))", 3, kDaeGeneralError},
      {"P(:1, :2)", 3, kDaeGeneralError},
      {"P(:1 + 1)", 1, kDaeGeneralError},
      // Malformed texts.
      {":1 F(:2)", 2, kDaeSyntaxError},
      {"P(:1", 1, kDaeSyntaxError},
      {"P(')')", 0, kDaeOk},
      {"P(')", 0, kDaeSyntaxError},
      {"P(:1) x", 1, kDaeSyntaxError},
      {"PKG..P", 0, kDaeSyntaxError},
      {":1 =", 1, kDaeSyntaxError},
      // Limits: 320 markers or arguments, names that fit their fields.
      {"P(" + Markers(320) + ")", 320, kDaeOk, Positions(320)},
      {"P(" + Markers(321) + ")", 321, kDaeNotCapable},
      {"P(" + Repeat("1", 321, ",") + ")", 0, kDaeNotCapable},
      {"P(" + Repeat("1", 320, ",") + ")", 0, kDaeOk},
      {name159, 0, kDaeOk, {}, name159.c_str()},
      {name159 + "N", 0, kDaeSyntaxError},
      {part30 + "." + part30 + ".P", 0, kDaeOk, {}, "P", part30.c_str(), part30.c_str()},
      {part30 + "K.P", 0, kDaeSyntaxError},
  };
  for (const CallTextCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    CallText call;
    // A mismatch in the return code ends the whole test at that case.
    ASSERT_EQ(call.Read(c.text, c.n_params), c.rc);
    // Only refusals are checked for a posted diagnostic. Syntax errors are not counted here.
    if (c.rc == kDaeGeneralError || c.rc == kDaeNotCapable) {
      EXPECT_EQ(call.Diagnostics(), 1u) << "the refusal is posted";
    }
    // The map and the name parts are compared only for texts that read successfully.
    if (c.rc != kDaeOk) continue;
    EXPECT_EQ(call.Map(), c.map);
    EXPECT_STREQ(call.proc().name, c.name);
    EXPECT_STREQ(call.proc().package, c.package);
    EXPECT_STREQ(call.proc().schema, c.schema);
  }
}

// The count skips null handles, moves the others to the front in their order, and resets the walk
// position.
TEST(ProcResultSets, CountSkipsEmptyEntriesAndStartsTheWalkAgain) {
  DB_Curs curs;
  int a = 0, b = 0;  // stand-ins: never handed to the client library
  OCIStmt* handles[3] = {nullptr, reinterpret_cast<OCIStmt*>(&a), reinterpret_cast<OCIStmt*>(&b)};
  curs.proc.result_sets = handles;
  curs.proc.n_result_sets = 3;
  // Set past the start so the reset to 0 can be seen.
  curs.proc.next_result_set = 2;
  // Three slots with one null give 2.
  EXPECT_EQ(db_ResultSetsCount(&curs), 2);
  EXPECT_EQ(curs.proc.next_result_set, 0);
  // The first kept handle moves into the slot the null left.
  EXPECT_EQ(curs.proc.result_sets[0], reinterpret_cast<OCIStmt*>(&a)) << "kept in their order";
  // With both kept handles cleared, no result set remains to count.
  handles[0] = handles[1] = nullptr;
  EXPECT_EQ(db_ResultSetsCount(&curs), 0);
  // Detaches the local array from the cursor before both go out of scope.
  curs.proc.result_sets = nullptr;
}

// ---- Calls on the fixture ---------------------------------------------------------

// Writes a value given as text into a parameter cell of the column's type
// ("NULL" makes it NULL).
void Put(DAEDataset* ds, uint16_t col, const std::string& v) {
  DAEDatasetCol* c = &ds->cols[col];
  // Only the indicator is set. The value cell is left as it was.
  if (v == "NULL") {
    c->indicators[0] = kIndNull;
    return;
  }
  // Fields start at 0, so a date text with no time gives midnight. The sscanf results are not
  // checked.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  switch (c->type) {
    case kCtInt32:
      // std::stol and std::stod throw on text that is not a number.
      SetValue(ds, col, 0, static_cast<int32_t>(std::stol(v)));
      return;
    case kCtDouble:
      SetValue(ds, col, 0, std::stod(v));
      return;
    case kCtDate:
      std::sscanf(v.c_str(), "%d-%d-%d", &y, &mo, &d);
      SetValue(
          ds, col, 0,
          DAEDate{static_cast<int16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d)});
      return;
    case kCtTimestamp:
      std::sscanf(v.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
      SetValue(ds, col, 0,
               DAETimestamp{static_cast<int16_t>(y), static_cast<uint16_t>(mo),
                            static_cast<uint16_t>(d), static_cast<uint16_t>(h),
                            static_cast<uint16_t>(mi), static_cast<uint16_t>(s), 0});
      return;
    case kCtTextCell:
    case kCtBinaryCell:
      SetCounted(ds, col, 0, v);
      return;
    // Length-prefixed cell: 4 bytes of length in host byte order, then the bytes, then zero
    // padding up to width. With "abc" and width 8 that is the length 3, "abc", and one zero byte.
    // The text is expected to fit in width minus 4 bytes.
    case kCtText32:
    case kCtBinary32: {
      std::string cell(c->width, '\0');
      const auto n = static_cast<uint32_t>(v.size());
      std::memcpy(cell.data(), &n, 4);
      std::memcpy(cell.data() + 4, v.data(), v.size());
      SetBytes(ds, col, 0, cell.data(), cell.size());
      return;
    }
    // Widens each ASCII byte into a wchar_t cell of width/4 elements. The i + 1 bound keeps the
    // last element a NUL.
    case kCtWideCString: {  // ASCII only
      std::wstring cell(c->width / 4, L'\0');
      for (size_t i = 0; i < v.size() && i + 1 < cell.size(); ++i) cell[i] = v[i];
      SetBytes(ds, col, 0, cell.data(), c->width);
      return;
    }
    // Copies at most width bytes and zero-fills the rest, so a value that fills the width, like
    // "xy" in a 2-byte cell, has no terminator.
    default: {  // fixed and NUL-terminated text and binary
      std::string cell(c->width, '\0');
      std::memcpy(cell.data(), v.data(), std::min<size_t>(v.size(), c->width));
      SetBytes(ds, col, 0, cell.data(), cell.size());
      return;
    }
  }
}

class OraProc : public oratest::LobFixture {
 protected:
  // The variables go to the session open. A failed open returns only from this helper, so the test
  // body goes on unless it checks.
  void OpenScott(const oratest::Variables& variables = {}) {
    ASSERT_EQ(session_.Open(DbPath(), "SCOTT", "TIGER", variables), kDaeOk);
    cursor_ = session_.Cursor();
  }
  // Prepares sql and executes it; params (may be null) pass to the driver.
  int Call(const std::string& sql, OwnedDataset* params = nullptr) {
    // The OwnedDataset's pointer is cleared, so it no longer frees the dataset once it is passed
    // to the driver.
    DAEDataset* ds = params != nullptr ? params->ds : nullptr;
    if (params != nullptr) params->ds = nullptr;
    return T().PrepareExecute(cursor_, sql.c_str(), ds, 0, nullptr);
  }
  // As these tests use it: kDaeOk when another result set is current, kOraOutputValues when the
  // output row is next, and kOraNoMoreResults at the end.
  int More() { return T().MoreResults(cursor_); }
  // The output row: a fetch of 0 rows.
  Rows Outputs() { return FetchOnce(0); }
  // Copies the texts out of the list before freeing it.
  std::vector<std::string> Errors() {
    StrList list{};
    EXPECT_EQ(T().GetErrors(cursor_, &list), kDaeOk);
    std::vector<std::string> texts(list.texts, list.texts + list.count);
    FreeStrArray(&list);
    return texts;
  }
  // The names and SQL types the call's parameters are described with.
  std::vector<std::string> DescribedParams() {
    // Each entry is the name, a colon and the sql_type number, e.g. "*I:8".
    uint16_t count = 0;
    DAEColDesc* descs = nullptr;
    EXPECT_EQ(T().DescribeParams(cursor_, &count, &descs), kDaeOk);
    std::vector<std::string> out;
    for (uint16_t i = 0; i < count; ++i) {
      out.push_back(std::string(descs[i].name) + ":" + std::to_string(descs[i].sql_type));
    }
    DAEColDescsFree(descs, count);
    return out;
  }
};

// One procedure per Oracle type: the output gets the in/out argument's
// value, the in/out argument the input's.
struct TypeCase {
  const char* oracle_type;
  testing::ColLayout in, out, inout;
  std::string in_value, inout_value;
  // P_OUT and P_IO only. An IN argument has no column in the output row.
  Rows expected;  // {output, in/out}
};

TEST_F(OraProc, InOutAndInOutValuesOfTheCommonTypes) {
  OpenScott();
  const std::vector<TypeCase> cases = {
      {"NUMBER", {kCtInt32, 4}, {kCtInt32, 4}, {kCtInt32, 4}, "7", "-5", {{"-5", "7"}}},
      {"NUMBER",
       {kCtDouble, 8},
       {kCtDouble, 8},
       {kCtCString, 20},
       "2.5",
       "1.25",
       {{"1.25", "2.5"}}},
      {"INTEGER", {kCtCString, 10}, {kCtInt32, 4}, {kCtDouble, 8}, "42", "NULL", {{"NULL", "42"}}},
      {"VARCHAR2",
       {kCtCString, 20},
       {kCtCString, 20},
       {kCtFixedText, 2},
       "a longer text",
       "xy",
       {{"xy", "a longer text"}}},
      {"VARCHAR2",
       {kCtTextCell, 16},
       {kCtTextCell, 16},
       {kCtTextCell, 16},
       "cell",
       "",
       {{"NULL", "cell"}}},  // '' is NULL
      {"VARCHAR2",
       {kCtText32, 40},
       {kCtText32, 40},
       {kCtText32, 8},
       "counted text",
       "abc",
       {{"abc", "counted text"}}},
      {"CHAR", {kCtFixedText, 4}, {kCtFixedText, 4}, {kCtCString, 8}, "abc", "q", {{"q", "abc"}}},
      {"DATE",
       {kCtDate, 6},
       {kCtDate, 6},
       {kCtTimestamp, 16},
       "2001-02-03",
       "1999-12-31 23:59:58",
       {{"1999-12-31 23:59:58", "2001-02-03 00:00:00"}}},
      {"TIMESTAMP",
       {kCtTimestamp, 16},
       {kCtTimestamp, 16},
       {kCtTimestamp, 16},
       "2020-01-02 03:04:05",
       "2021-06-07 08:09:10",
       {{"2021-06-07 08:09:10", "2020-01-02 03:04:05"}}},
      {"RAW",
       {kCtFixedBinary, 2},
       {kCtBinaryCell, 8},
       {kCtBinaryCell, 8},
       "\x01\xAB",
       "\xFF",
       {{"FF", "x:01AB"}}},
  };
  int n = 0;
  for (const TypeCase& c : cases) {
    // A fresh procedure per case, because the argument types differ and CREATE OR REPLACE would
    // replace a shared name.
    const std::string proc = "ECHO_" + std::to_string(++n);
    SCOPED_TRACE(proc + " " + c.oracle_type);
    const std::string t = c.oracle_type;
    ASSERT_EQ(Exec("CREATE OR REPLACE PROCEDURE " + proc + " (P_IN IN " + t + ", P_OUT OUT " + t +
                   ", P_IO IN OUT " + t + ") IS\nBEGIN\n  P_OUT := P_IO;\n  P_IO := P_IN;\nEND " +
                   proc + ";"),
              kDaeOk);
    // Columns in argument order. The OUT column is left unset because the call fills it.
    OwnedDataset params(MakeDataset({c.in, c.out, c.inout}, 1));
    Put(params.get(), 0, c.in_value);
    Put(params.get(), 2, c.inout_value);
    // kOraOutputValues, not kDaeOk, says there is an output row and no result set. In the first
    // case P_OUT gets -5 from P_IO and P_IO gets 7 from P_IN, giving {"-5", "7"}.
    ASSERT_EQ(Call("{call " + proc + "(?, ?, ?)}", &params), kOraOutputValues);
    EXPECT_EQ(Outputs(), c.expected);
    EXPECT_TRUE(Outputs().empty()) << "the output row is handed out once";
    EXPECT_EQ(More(), kOraNoMoreResults);
  }
}

TEST_F(OraProc, WideTextOfAUnicodeClient) {
  // Opened with the fourth and fifth Open arguments false and true, so the text parameters below
  // are wide C strings.
  ASSERT_EQ(session_.Open(DbPath(), "SCOTT", "TIGER", {}, false, true), kDaeOk);
  cursor_ = session_.Cursor();
  OwnedDataset params(MakeDataset({{kCtWideCString, 4}, {kCtWideCString, 12}}, 1));
  Put(params.get(), 0, "left");
  Put(params.get(), 1, "the right");
  ASSERT_EQ(Call("{call SWAP_TEXT(?, ?)}", &params), kOraOutputValues);
  EXPECT_EQ(Outputs(), (Rows{{"the right", "left"}}));
  OwnedDataset name(MakeDataset({{kCtWideCString, 10}, {kCtInt32, 4}}, 1));
  Put(name.get(), 1, "7902");
  // The output row holds only the function result, FORD for 7902, since the argument is IN.
  ASSERT_EQ(Call("{? = call EMP_PKG.NAME_OF(?)}", &name), kOraOutputValues);
  EXPECT_EQ(Outputs(), (Rows{{"FORD"}}));
}

TEST_F(OraProc, ParametersAreDescribedByTheirArguments) {
  OpenScott();
  ASSERT_EQ(T().Prepare(cursor_, "{call RAISE_SALARY(?, ?, ?)}"), kDaeOk);
  const std::vector<std::string> raise = {"*I:8", "*I:8", "*O:8"};
  EXPECT_EQ(DescribedParams(), raise);
  // Without result columns, describe columns answers with the parameters.
  uint16_t count = 0;
  EXPECT_EQ(T().DescribeCols(cursor_, &count, nullptr), kDaeOk);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(T().Prepare(cursor_, "{call SWAP_TEXT(?, ?)}"), kDaeOk);
  EXPECT_EQ(DescribedParams(), (std::vector<std::string>{"*B:12", "*B:12"}));
  ASSERT_EQ(T().Prepare(cursor_, "{? = call EMP_PKG.NAME_OF(?)}"), kDaeOk);
  EXPECT_EQ(DescribedParams(), (std::vector<std::string>{"*O:12", "*I:8"}));
}

TEST_F(OraProc, FunctionsReturnTheirResultAsTheFirstOutput) {
  OpenScott();
  struct Case {
    const char* sql;
    std::string argument;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"{? = call EMP_COUNT(?)}", "20", {{"3"}}},
      {"{? = call scott.emp_count(?)}", "40", {{"0"}}},
      {"{? = call EMP_PKG.NAME_OF(?)}", "7839", {{"KING"}}},
      {"{? = call SCOTT.EMP_PKG.NAME_OF(?)}", "7369", {{"SMITH"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    OwnedDataset params(MakeDataset({{kCtCString, 20}, {kCtInt32, 4}}, 1));
    Put(params.get(), 1, c.argument);
    ASSERT_EQ(Call(c.sql, &params), kOraOutputValues);
    EXPECT_EQ(Outputs(), c.expected);
  }
  // A function called bare: its result is dropped.
  OwnedDataset params(MakeDataset({{kCtInt32, 4}}, 1));
  Put(params.get(), 0, "10");
  EXPECT_EQ(Call("{call EMP_COUNT(?)}", &params), kOraOutputValues);
  EXPECT_TRUE(Outputs().empty());
  // The assigned result of a procedure is NULL.
  OwnedDataset none(MakeDataset({{kCtInt32, 4}}, 1));
  // With "? =" on a procedure, the marker still gets a column, holding NULL.
  EXPECT_EQ(Call("{? = call NO_ARGS}", &none), kOraOutputValues);
  EXPECT_EQ(Outputs(), (Rows{{"NULL"}}));
  EXPECT_EQ(Call("{call NO_ARGS}"), kOraOutputValues);
  EXPECT_TRUE(Outputs().empty());
}

TEST_F(OraProc, CursorArgumentsAreResultSetsWalkedByMoreResults) {
  OpenScott();
  // The client passes no parameter for the cursor between the two inputs.
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
  Put(params.get(), 0, "20");
  Put(params.get(), 1, "2900");
  // kDaeOk rather than kOraOutputValues, because a result set from the cursor argument is current
  // first.
  ASSERT_EQ(Call("{call DEPT_EMPS(?, ?)}", &params), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"7566", "JONES", "2975"}, {"7902", "FORD", "3000.25"}}));
  // The cursor was the only output, so after its set the walk ends with no output row.
  EXPECT_EQ(More(), kOraNoMoreResults) << "no output values";
  // Asking again at the end keeps answering kOraNoMoreResults.
  EXPECT_EQ(More(), kOraNoMoreResults);

  ASSERT_EQ(Call("{call EMPS_AND_DEPTS}"), kDaeOk);
  // Only 2 rows of the first set are read before moving on.
  EXPECT_EQ(FetchOnce(2), (Rows{{"7369", "SMITH"}, {"7499", "ALLEN"}}));
  ASSERT_EQ(More(), kDaeOk) << "the rest of the first set is dropped";
  uint16_t count = 0;
  DAEColDesc* descs = nullptr;
  // The descriptions now come from the second set, whose second column is DNAME.
  ASSERT_EQ(T().DescribeCols(cursor_, &count, &descs), kDaeOk);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(descs[1].name, "DNAME");
  DAEColDescsFree(descs, count);
  EXPECT_EQ(FetchEvery().size(), 4u);
  EXPECT_EQ(More(), kOraNoMoreResults);

  // A package's REF CURSOR type.
  OwnedDataset job(MakeDataset({{kCtCString, 10}}, 1));
  Put(job.get(), 0, "MANAGER");
  ASSERT_EQ(Call("{call EMP_PKG.BY_JOB(?)}", &job), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"7566", "JONES"}, {"7698", "BLAKE"}}));
}

TEST_F(OraProc, OutputValuesComeAfterTheLastResultSet) {
  OpenScott();
  ASSERT_EQ(Exec("CREATE OR REPLACE PROCEDURE DEPT_SUMMARY (P_DEPTNO IN NUMBER, "
                 "P_EMPS OUT SYS_REFCURSOR, P_N OUT NUMBER, P_DEPTS OUT SYS_REFCURSOR) IS\n"
                 "BEGIN\n"
                 "  OPEN P_EMPS FOR SELECT ENAME FROM EMP WHERE DEPTNO = P_DEPTNO ORDER BY ENAME;\n"
                 "  SELECT COUNT(*) INTO P_N FROM EMP WHERE DEPTNO = P_DEPTNO;\n"
                 "  OPEN P_DEPTS FOR SELECT DNAME FROM DEPT WHERE DEPTNO = P_DEPTNO;\n"
                 "END DEPT_SUMMARY;"),
            kDaeOk);
  // The second round checks that executing again on the same cursor starts the walk over.
  for (int round = 0; round < 2; ++round) {  // executes again on the same cursor
    SCOPED_TRACE(round);
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
    Put(params.get(), 0, "10");
    // Two client markers cover P_DEPTNO and P_N. The two cursor arguments get no marker.
    ASSERT_EQ(Call("{call DEPT_SUMMARY(?, ?)}", &params), kDaeOk);
    // While a result set is current, the zero-row fetch reads that set rather than the output row.
    EXPECT_TRUE(Outputs().empty()) << "a fetch of 0 rows reads the result set";
    EXPECT_EQ(FetchEvery(), (Rows{{"KING"}}));
    EXPECT_EQ(More(), kDaeOk);
    EXPECT_EQ(FetchEvery(), (Rows{{"ACCOUNTING"}}));
    // The output row comes only after the last result set, P_DEPTS.
    EXPECT_EQ(More(), kOraOutputValues);
    uint16_t count = 0;
    EXPECT_EQ(T().DescribeCols(cursor_, &count, nullptr), kDaeOk);
    EXPECT_EQ(count, 2) << "the call's parameters describe the output row again";
    // P_N is 1, the single employee of department 10.
    EXPECT_EQ(Outputs(), (Rows{{"1"}}));
    EXPECT_EQ(More(), kOraNoMoreResults);
  }
  // Close in the middle of the walk: the call's own statement comes back.
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
  Put(params.get(), 0, "20");
  ASSERT_EQ(Call("{call DEPT_SUMMARY(?, ?)}", &params), kDaeOk);
  // Closing mid-walk drops the pending sets, so More goes straight to the end.
  EXPECT_EQ(T().CloseCursor(cursor_), kDaeOk);
  EXPECT_EQ(More(), kOraNoMoreResults);
  ASSERT_EQ(T().Execute(cursor_), kDaeOk) << "the parameters stay bound";
  // Department 20 gives 3 rows in P_EMPS on the execute that follows.
  EXPECT_EQ(FetchEvery().size(), 3u);
}

// With the statement cache the call's block comes from the cache and goes
// back to it; result sets never do.
TEST_F(OraProc, CallsAndResultSetsUnderTheStatementCache) {
  // Statement cache of 4 entries, set through the session variables.
  OpenScott({{"OCI_STMTCACHESIZE", "4"}});
  // Several rounds make the cached call blocks get reused, mixed with a function call and plain
  // SQL on the same cursor.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Call("{call EMPS_AND_DEPTS}"), kDaeOk);
    EXPECT_EQ(FetchOnce(1), (Rows{{"7369", "SMITH"}}));
    ASSERT_EQ(More(), kDaeOk);
    EXPECT_EQ(FetchEvery().size(), 4u);
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
    Put(params.get(), 1, "30");
    ASSERT_EQ(Call("{? = call EMP_COUNT(?)}", &params), kOraOutputValues);
    EXPECT_EQ(Outputs(), (Rows{{"3"}}));
    ASSERT_EQ(Exec("SELECT COUNT(*) FROM DEPT"), kDaeOk);
    EXPECT_EQ(FetchEvery(), (Rows{{"4"}}));
  }
}

TEST_F(OraProc, ImplicitResultsAreWalkedInTheirOrder) {
  OpenScott();
  OwnedDataset params(MakeDataset({{kCtInt32, 4}}, 1));
  Put(params.get(), 0, "20");
  ASSERT_EQ(Call("{call DEPT_RESULTS(?)}", &params), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"RESEARCH", "DALLAS"}}));
  ASSERT_EQ(More(), kDaeOk);
  EXPECT_EQ(FetchEvery(), (Rows{{"FORD"}, {"JONES"}, {"SMITH"}}));
  EXPECT_EQ(More(), kOraNoMoreResults);
  // Freed in the middle of a walk: nothing is left behind (checked by ASan).
  uint32_t other = session_.Cursor();
  OwnedDataset again(MakeDataset({{kCtInt32, 4}}, 1));
  Put(again.get(), 0, "10");
  ASSERT_EQ(T().PrepareExecute(other, "{call DEPT_RESULTS(?)}", again.ds, 0, nullptr), kDaeOk);
  // The dataset is now the driver's, as in Call.
  again.ds = nullptr;
}

TEST_F(OraProc, ParameterDatasetMustMatchTheCall) {
  OpenScott();
  OwnedDataset one(MakeDataset({{kCtInt32, 4}}, 1));
  Put(one.get(), 0, "7369");
  // Two markers with a literal middle argument. The one-column dataset binds without complaint,
  // and the mismatch shows only at Execute.
  ASSERT_EQ(T().Prepare(cursor_, "{call RAISE_SALARY(?, 100, ?)}"), kDaeOk);
  ASSERT_EQ(T().BindParams(cursor_, one.ds), kDaeOk);
  one.ds = nullptr;
  EXPECT_EQ(T().Execute(cursor_), kDaeParamsNotSet);
  // Preparing again without binding leaves no parameters, which is also refused at Execute.
  ASSERT_EQ(T().Prepare(cursor_, "{call RAISE_SALARY(?, 100, ?)}"), kDaeOk);
  EXPECT_EQ(T().Execute(cursor_), kDaeParamsNotSet) << "no parameters at all";
  // Several parameter rows run the call once each.
  OwnedDataset rows(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 2));
  SetValue(rows.get(), 0, 0, int32_t{7369});
  SetValue(rows.get(), 0, 1, int32_t{7499});
  // The call runs once per row. Each adds 1 to the salary and returns it in the second column, so
  // 7369 and 7499 give 801 and 1601.
  ASSERT_EQ(Call("{call RAISE_SALARY(?, 1, ?)}", &rows), kOraOutputValues);
  EXPECT_EQ(Outputs(), (Rows{{"801"}, {"1601"}}));
  // ... but not with a cursor argument.
  OwnedDataset cursor_rows(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 2));
  // The same two-row run is refused when the procedure has a cursor argument.
  EXPECT_EQ(Call("{call DEPT_EMPS(?, ?)}", &cursor_rows), kDaeNotCapable);
}

// A call commits under autocommit like DML; with autocommit off its
// changes wait for the commit (here, a rollback takes them back).
TEST_F(OraProc, CallsFollowTheCommitRule) {
  OpenScott();
  // A second session that sees only committed changes.
  oratest::DriverSession observer;
  ASSERT_EQ(observer.Open(DbPath(), "SCOTT", "TIGER"), kDaeOk);
  const uint32_t watch = observer.Cursor();
  // Reads KING's salary through the observer session each time it is called.
  auto salary = [&] {
    EXPECT_EQ(
        T().PrepareExecute(watch, "SELECT SAL FROM EMP WHERE EMPNO = 7839", nullptr, 0, nullptr),
        kDaeOk);
    return oratest::FetchAll(watch);
  };
  const auto raise = [&] {
    OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
    Put(params.get(), 0, "7839");
    EXPECT_EQ(Call("{call RAISE_SALARY(?, 10, ?)}", &params), kOraOutputValues);
    return Outputs();
  };
  // Under autocommit the raise of 10 is visible to the observer at once.
  EXPECT_EQ(raise(), (Rows{{"5010"}}));
  EXPECT_EQ(salary(), (Rows{{"5010"}}));
  {
    // The guard holds the connection only inside this block, while autocommit is switched off.
    ORA_ConnGuard conn;
    ASSERT_TRUE(conn.Acquire(&ora_conn_table, session_.conn()));
    ASSERT_EQ(ORA_p_TransCtl(conn.get(), kOraAutocommitOff), kDaeOk);
  }
  EXPECT_EQ(raise(), (Rows{{"5020"}}));
  // The second raise gives 5020 to the caller, but the observer still sees 5010 because it is not
  // committed.
  EXPECT_EQ(salary(), (Rows{{"5010"}}));
  ASSERT_EQ(T().Rollback(session_.conn()), kDaeOk);
  // After the rollback the salary stays 5010.
  EXPECT_EQ(salary(), (Rows{{"5010"}}));
}

// Cancel comes from another thread while calls run and their result sets
// are walked: the statement it reaches is swapped only under the cursor's
// lock (ThreadSanitizer checks the hand-over).
TEST_F(OraProc, CancelFromAnotherThreadDuringCallsAndWalks) {
  OpenScott();
  std::atomic<bool> done{false};
  // Cancel is expected to answer kDaeOk whether or not a call is running.
  std::thread canceller([&] {
    while (!done.load()) EXPECT_EQ(T().Cancel(cursor_), kDaeOk);
  });
  for (int i = 0; i < 40; ++i) {
    const int rc = Call("{call EMPS_AND_DEPTS}");
    // A cancelled call must fail with kDaeCancelled. Any other code fails the expectation, and the
    // loop goes on to the next call.
    if (rc != kDaeOk) {
      EXPECT_EQ(rc, kDaeCancelled);
      continue;
    }
    (void)FetchOnce(3);
    EXPECT_EQ(More(), kDaeOk);
    EXPECT_EQ(More(), kOraNoMoreResults);
  }
  done.store(true);
  canceller.join();
  // Once the canceller has stopped, a call runs to completion on the same cursor.
  EXPECT_EQ(Call("{call EMPS_AND_DEPTS}"), kDaeOk);
  EXPECT_EQ(FetchEvery().size(), 7u);
}

TEST_F(OraProc, RefusedAndFailingCallsLeaveTheirReason) {
  OpenScott();
  // An unknown procedure, an unknown package, an unknown package member, and a nested call are all
  // refused at prepare.
  EXPECT_EQ(T().Prepare(cursor_, "{call NO_SUCH_PROC(?)}"), kDaeGeneralError);
  EXPECT_EQ(T().Prepare(cursor_, "{call NO_SUCH_PKG.P}"), kDaeGeneralError);
  EXPECT_EQ(T().Prepare(cursor_, "{call EMP_PKG.NO_SUCH}"), kDaeGeneralError);
  EXPECT_EQ(T().Prepare(cursor_, "{call RAISE_SALARY(?, F(?, ?))}"), kDaeGeneralError);
  // Only one refusal is listed after four failed prepares, so earlier refusals are not kept.
  const std::vector<std::string> refusal = Errors();
  ASSERT_EQ(refusal.size(), 1u);
  EXPECT_NE(refusal[0].find("General error"), std::string::npos) << refusal[0];
  // After failed prepares, Execute finds nothing prepared.
  EXPECT_EQ(T().Execute(cursor_), kDaeSequenceError) << "nothing was prepared";
  // A call the server refuses when it runs (too many arguments), and one
  // whose program fails (no row for SELECT INTO).
  EXPECT_EQ(Call("{call NO_ARGS(1)}"), kDaeSyntaxError);
  OwnedDataset params(MakeDataset({{kCtInt32, 4}, {kCtInt32, 4}}, 1));
  Put(params.get(), 0, "1");
  // No employee 1 exists, so the procedure's SELECT INTO fails and its ORA-01403 is the first
  // error listed.
  EXPECT_EQ(Call("{call RAISE_SALARY(?, 5, ?)}", &params), kDaeSyntaxError);
  const std::vector<std::string> errors = Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("ORA-01403"), std::string::npos) << errors[0];
}

TEST_F(OraProc, DataAtExecutionIsSentIntoTheCall) {
  OpenScott();
  OwnedDataset params(MakeDataset({{kCtCString, 10}, {kCtCString, 10}}, 1));
  // The first parameter is marked to be sent at execution. The second gets its value now.
  params->cols[0].indicators[0] = kIndDataAtExec;
  Put(params.get(), 1, "right");
  ASSERT_EQ(T().Prepare(cursor_, "{call SWAP_TEXT(?, ?)}"), kDaeOk);
  ASSERT_EQ(T().BindParams(cursor_, params.ds), kDaeOk);
  params.ds = nullptr;
  // Execute stops to ask for the value. ParamData then names column 0 as the one wanted.
  ASSERT_EQ(T().Execute(cursor_), kOraNeedData);
  int32_t column = 0;
  int32_t row = 0;
  ASSERT_EQ(T().ParamData(cursor_, &column, &row, nullptr, nullptr), kOraNeedData);
  EXPECT_EQ(column, 0);
  const std::string pieces[] = {"a longer ", "left value"};
  // The two pieces are joined into one value, "a longer left value".
  for (const std::string& piece : pieces) {
    ASSERT_EQ(T().PutData(cursor_, kCtCString, 0, reinterpret_cast<const uint8_t*>(piece.data()),
                          static_cast<uint32_t>(piece.size())),
              kDaeOk);
  }
  // The last ParamData runs the call and reports the output row.
  EXPECT_EQ(T().ParamData(cursor_, &column, &row, nullptr, nullptr), kOraOutputValues);
  EXPECT_EQ(Outputs(), (Rows{{"right", "a longer left value"}}));
}

TEST_F(OraProc, ProceduresCatalogCountsParametersWhenAsked) {
  struct Case {
    oratest::Variables settings;
    Rows expected;  // name, inputs, outputs
  };
  // With the parameter count setting, RAISE_SALARY shows 2 inputs and 1 output. Without it, both
  // counts are -1.
  const Case cases[] = {
      {{{"ODBC_CATALOGS", "Y"}, {"VNH_ORA_COUNT_PROC_PARMS", "Y"}}, {{".RAISE_SALARY", "2", "1"}}},
      {{{"ODBC_CATALOGS", "Y"}}, {{".RAISE_SALARY", "-1", "-1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.size());
    OpenScott(c.settings);
    char schema[] = "SCOTT";
    // A LIKE pattern for the name, with the schema given exactly.
    char name[] = "%RAISE_SALARY";
    CatArgs3S args{{nullptr, schema, name}};
    ASSERT_EQ(T().DDProcedures(cursor_, &args), kDaeOk);
    // Only columns 3, 4 and 5 are compared.
    EXPECT_EQ(oratest::Project(FetchEvery(), {3, 4, 5}), c.expected);
    // Closed so the next case opens with its own settings.
    session_.Close();
  }
}

}  // namespace
}  // namespace vnh

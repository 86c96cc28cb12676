// Stored procedures, functions and packages and the blocks that call them:
// arguments by direction, REF CURSOR binds and implicit results, describe
// of programs and their dictionary rows, and the errors of the subset.
#include <array>

#include "harness/fixture_db.h"
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

// Run in this order by SetUp. Two committed accounts, ann with 100 and bob with 50.5, and the
// programs the tests call: a procedure with an OUT argument, a function with a defaulted argument,
// a package with a REF CURSOR type, a procedure opening two cursors, and one taking no arguments.
constexpr const char* kSchema[] = {
    "CREATE TABLE ACCOUNTS (ID NUMBER(5) PRIMARY KEY, OWNER VARCHAR2(20) NOT NULL,"
    " BALANCE NUMBER(10,2))",
    "INSERT INTO ACCOUNTS VALUES (1, 'ann', 100)",
    "INSERT INTO ACCOUNTS VALUES (2, 'bob', 50.5)",
    "COMMIT",
    "CREATE PROCEDURE DEPOSIT (P_ID IN NUMBER, P_AMOUNT IN NUMBER, P_BALANCE OUT NUMBER) IS\n"
    "BEGIN\n"
    "  UPDATE ACCOUNTS SET BALANCE = BALANCE + P_AMOUNT WHERE ID = P_ID;\n"
    "  SELECT BALANCE INTO P_BALANCE FROM ACCOUNTS WHERE ID = P_ID;\n"
    "END DEPOSIT;",
    "CREATE FUNCTION OWNER_OF (P_ID NUMBER, P_SUFFIX VARCHAR2 DEFAULT NULL) RETURN VARCHAR2 IS\n"
    "  V VARCHAR2(20);\n"
    "BEGIN\n"
    "  SELECT OWNER INTO V FROM ACCOUNTS WHERE ID = P_ID;\n"
    "  RETURN UPPER(V) || P_SUFFIX;\n"
    "END;",
    "CREATE PACKAGE BANK IS\n"
    "  TYPE CUR IS REF CURSOR;\n"
    "  PROCEDURE SWAP (A IN OUT VARCHAR2, B IN OUT VARCHAR2);\n"
    "  FUNCTION TOTAL RETURN NUMBER;\n"
    "  PROCEDURE RICH (P_MIN NUMBER, C OUT CUR);\n"
    "END BANK;",
    "CREATE PACKAGE BODY BANK IS\n"
    "  PROCEDURE SWAP (A IN OUT VARCHAR2, B IN OUT VARCHAR2) IS\n"
    "    T VARCHAR2(100) := A;\n"
    "  BEGIN\n"
    "    A := B;\n"
    "    B := T;\n"
    "  END SWAP;\n"
    "  FUNCTION TOTAL RETURN NUMBER IS\n"
    "    V NUMBER;\n"
    "  BEGIN\n"
    "    SELECT SUM(BALANCE) INTO V FROM ACCOUNTS;\n"
    "    RETURN V;\n"
    "  END;\n"
    "  PROCEDURE RICH (P_MIN NUMBER, C OUT CUR) IS\n"
    "  BEGIN\n"
    "    OPEN C FOR SELECT OWNER FROM ACCOUNTS WHERE BALANCE >= P_MIN ORDER BY ID;\n"
    "  END;\n"
    "END BANK;",
    "CREATE PROCEDURE TWO_SETS (C1 OUT SYS_REFCURSOR, C2 OUT SYS_REFCURSOR) IS\n"
    "BEGIN\n"
    "  OPEN C1 FOR SELECT ID FROM ACCOUNTS ORDER BY ID;\n"
    "  OPEN C2 FOR SELECT OWNER FROM ACCOUNTS ORDER BY ID DESC;\n"
    "END;",
    "CREATE PROCEDURE NOTHING_TO_TAKE IS BEGIN NULL; END;",
};

// One described argument.
struct Arg {
  // The argument name, empty for a function's result.
  std::string name;
  // 0 for a function's result, otherwise counting from 1.
  ub2 position;
  // One of the OCI_TYPEPARAM values, kept as ub4 so it compares directly with those constants.
  ub4 iomode;
  ub2 type;
  ub2 size;
  ub1 precision;
  sb1 scale;
  // Compares every field, so EXPECT_EQ on vectors of Arg checks whole argument lists.
  bool operator==(const Arg&) const = default;
};

// Lets gtest print both sides of a failed comparison field by field.
std::ostream& operator<<(std::ostream& os, const Arg& a) {
  return os << "{" << a.name << " " << a.position << " " << a.iomode << " " << a.type << " "
            << a.size << " " << int(a.precision) << " " << int(a.scale) << "}";
}

// Each test starts as SYSTEM with kSchema applied; the DML in the tests stays uncommitted.
class PlsqlTest : public OciTest {
 protected:
  void SetUp() override {
    OciTest::SetUp();
    logon(s_);
    for (const char* sql : kSchema) s_.ok(sql);
  }

  // Runs `block` once with a text bind per placeholder position: `values`
  // go in ("NULL" for NULL) and come back out. The OCI status.
  sword run(const std::string& block, std::vector<std::string>* values) {
    OCIStmt* st = s_.prepare(block);
    // Each value gets its own 4001-byte buffer, 4000 characters and the terminator; snprintf cuts
    // longer text.
    std::vector<std::array<char, 4001>> bufs(values->size());
    std::vector<sb2> inds(values->size());
    for (std::size_t i = 0; i < values->size(); ++i) {
      std::snprintf(bufs[i].data(), bufs[i].size(), "%s", (*values)[i].c_str());
      // The text "NULL" means a NULL indicator rather than those four letters.
      inds[i] = (*values)[i] == "NULL" ? -1 : 0;
      OCIBind* b = nullptr;
      // Positions are counted over distinct placeholder names, so blocks that use `:a` and `:b` or
      // `:retval` bind in order of first appearance.
      EXPECT_EQ(OCI_SUCCESS,
                OCIBindByPos(st, &b, s_.err, static_cast<ub4>(i + 1), bufs[i].data(), 4001,
                             SQLT_STR, &inds[i], nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
    }
    // One iteration: the block runs once and OUT and IN OUT values are written back into the same
    // buffers.
    sword rc = OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    // Read back even after a failure, so callers can inspect partial results; an indicator of -1
    // turns back into "NULL".
    for (std::size_t i = 0; i < values->size(); ++i) {
      (*values)[i] = inds[i] == -1 ? "NULL" : bufs[i].data();
    }
    OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }

  // A bare statement handle, never prepared, that a REF CURSOR bind can open.
  OCIStmt* new_statement() {
    OCIStmt* st = nullptr;
    OCIHandleAlloc(s_.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    return st;
  }

  // Binds a statement handle for a REF CURSOR at `position`.
  void bind_cursor(OCIStmt* st, ub4 position, OCIStmt** cursor) {
    // SQLT_RSET with the address of the handle variable and length 0: the block opens its cursor
    // on the handle the caller allocated.
    OCIBind* b = nullptr;
    ASSERT_EQ(OCI_SUCCESS, OCIBindByPos(st, &b, s_.err, position, cursor, 0, SQLT_RSET, nullptr,
                                        nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  }

  // The argument list of a procedure or function descriptor.
  std::vector<Arg> arguments(OCIParam* program) {
    OCIParam* list = nullptr;
    EXPECT_EQ(OCI_SUCCESS, OCIAttrGet(program, OCI_DTYPE_PARAM, &list, nullptr,
                                      OCI_ATTR_LIST_ARGUMENTS, s_.err));
    ub1 ptype = 0;
    OCIAttrGet(program, OCI_DTYPE_PARAM, &ptype, nullptr, OCI_ATTR_PTYPE, s_.err);
    ub2 n = 0;
    OCIAttrGet(list, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, s_.err);
    // A function's result is argument position 0, so for OWNER_OF with three entries the loop
    // reads 0, 1 and 2, while DEPOSIT's three run from 1 to 3.
    const ub4 first = ptype == OCI_PTYPE_FUNC ? 0 : 1;
    std::vector<Arg> out;
    for (ub4 pos = first; pos < first + n; ++pos) {
      OCIParam* p = nullptr;
      EXPECT_EQ(OCI_SUCCESS,
                OCIParamGet(list, OCI_DTYPE_PARAM, s_.err, reinterpret_cast<void**>(&p), pos));
      Arg a{};
      OraText* name = nullptr;
      ub4 len = 0;
      // Initialised so a failed attribute read leaves IN rather than stack garbage.
      OCITypeParamMode mode = OCI_TYPEPARAM_IN;
      OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s_.err);
      a.name.assign(reinterpret_cast<char*>(name), len);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &a.position, nullptr, OCI_ATTR_POSITION, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &mode, nullptr, OCI_ATTR_IOMODE, s_.err);
      a.iomode = mode;
      OCIAttrGet(p, OCI_DTYPE_PARAM, &a.type, nullptr, OCI_ATTR_DATA_TYPE, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &a.size, nullptr, OCI_ATTR_DATA_SIZE, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &a.precision, nullptr, OCI_ATTR_PRECISION, s_.err);
      OCIAttrGet(p, OCI_DTYPE_PARAM, &a.scale, nullptr, OCI_ATTR_SCALE, s_.err);
      out.push_back(a);
    }
    OCIParam* beyond = nullptr;
    // Checks that the list really ends: the position one past the last entry must be refused.
    EXPECT_EQ(OCI_ERROR, OCIParamGet(list, OCI_DTYPE_PARAM, s_.err,
                                     reinterpret_cast<void**>(&beyond), first + n));
    return out;
  }

  // The root descriptor of `name` described as `ptype`, or null.
  OCIParam* describe(OCIDescribe* dsc, const std::string& name, ub1 ptype) {
    // On failure the error stays in the session's error handle, which is how callers read 4043
    // after a null result.
    if (OCIDescribeAny(s_.svc, s_.err, const_cast<char*>(name.c_str()),
                       static_cast<ub4>(name.size()), OCI_OTYPE_NAME, OCI_DEFAULT, ptype,
                       dsc) != OCI_SUCCESS) {
      return nullptr;
    }
    OCIParam* root = nullptr;
    // The root descriptor lives in the describe handle, so a later describe on the same handle
    // replaces it.
    OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &root, nullptr, OCI_ATTR_PARAM, s_.err);
    return root;
  }

  Session s_;
};

TEST_F(PlsqlTest, CallsPassArgumentsByDirection) {
  const struct {
    const char* block;
    std::vector<std::string> in, out;
  } cases[] = {
      {"begin\nDEPOSIT(:1, :2, :3);\nend;", {"1", "25", "NULL"}, {"1", "25", "125"}},
      {"begin\n:1 := OWNER_OF(:2);\nend;", {"NULL", "2"}, {"BOB", "2"}},
      {"begin\n:retval := OWNER_OF(:1, '?');\nend;", {"NULL", "1"}, {"ANN?", "1"}},
      {"begin\nBANK.SWAP(:a, :b);\nend;", {"x", "y"}, {"y", "x"}},
      {"begin\n:1 := BANK.TOTAL;\nend;", {"NULL"}, {"175.5"}},
      {"CALL OWNER_OF(1) INTO :r", {"NULL"}, {"ANN"}},
      {"begin\nNOTHING_TO_TAKE;\nend;", {}, {}},
      {"DECLARE\n  V NUMBER := :1;\nBEGIN\n  IF V > 100 THEN :2 := 'big';\n"
       "  ELSIF V > 10 THEN :2 := 'mid';\n  ELSE :2 := 'small';\n  END IF;\nEND;",
       {"50", "NULL"},
       {"50", "mid"}},
      {"DECLARE N NUMBER; BEGIN SELECT COUNT(*) INTO N FROM ACCOUNTS WHERE OWNER = :1;"
       " :2 := N * 10; END;",
       {"ann", "NULL"},
       {"ann", "10"}},
      {"begin :1 := :1 || :1; end;", {"ab"}, {"abab"}},  // one name, one bind
      // PL/SQL's boolean literals (SQL has none)
      {"DECLARE B BOOLEAN := TRUE; BEGIN IF B AND NOT FALSE THEN :1 := 'y'; END IF; END;",
       {"NULL"},
       {"y"}},
  };
  // The cases share one transaction, so the DEPOSIT of 25 in the first case is what makes
  // BANK.TOTAL return 125 + 50.5 = 175.5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    std::vector<std::string> values = c.in;
    ASSERT_EQ(OCI_SUCCESS, run(c.block, &values)) << s_.error();
    EXPECT_EQ(c.out, values);
  }
  // The blocks' DML remains in place: account 1 holds 100 + 25 = 125, while account 2 is
  // untouched.
  EXPECT_EQ((Rows{{"1", "125"}, {"2", "50.5"}}),
            s_.query("SELECT ID, BALANCE FROM ACCOUNTS ORDER BY ID"));
}

TEST_F(PlsqlTest, ArrayExecutionRunsTheBlockOncePerRow) {
  // Named placeholders bound by name, each to an array of two elements.
  OCIStmt* st = s_.prepare("begin\nDEPOSIT(:id, :amount, :balance);\nend;");
  int ids[2] = {1, 2};
  int amounts[2] = {5, 7};
  double balances[2] = {0, 0};
  // Both OUT balances start as NULL; the execute must set the indicators to 0.
  sb2 inds[2] = {-1, -1};
  OCIBind* b = nullptr;
  OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>(":id"), 3, ids, sizeof(int),
                SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>(":amount"), 7, amounts,
                sizeof(int), SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  OCIBindByName(st, &b, s_.err, reinterpret_cast<const OraText*>(":balance"), 8, balances,
                sizeof(double), SQLT_FLT, inds, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  // Two iterations run the block once per element, taking ids[i] and amounts[i] for run i.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 2, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  // 100 + 5 = 105 and 50.5 + 7 = 57.5, each result landing in its own row's slot.
  EXPECT_EQ(105, balances[0]);
  EXPECT_EQ(57.5, balances[1]);
  EXPECT_EQ(0, inds[0]);
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(PlsqlTest, RefCursorArgumentsAndImplicitResults) {
  // A REF CURSOR argument opens the statement the caller bound.
  OCIStmt* st = s_.prepare("begin\nBANK.RICH(:1, :2);\nend;");
  OCIStmt* rich = new_statement();
  // Only ann's balance of 100 reaches 60; bob's 50.5 does not, so the cursor yields one row.
  int min = 60;
  OCIBind* b = nullptr;
  OCIBindByPos(st, &b, s_.err, 1, &min, sizeof min, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  bind_cursor(st, 2, &rich);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  EXPECT_EQ((Rows{{"ann"}}), s_.fetch_all(rich));
  OCIHandleFree(st, OCI_HTYPE_STMT);

  // Two cursors of one call keep the rows they saw when opened.
  st = s_.prepare("begin\nTWO_SETS(:1, :2);\nUPDATE ACCOUNTS SET OWNER = 'zed';\nend;");
  OCIStmt* ids = new_statement();
  OCIStmt* owners = new_statement();
  bind_cursor(st, 1, &ids);
  bind_cursor(st, 2, &owners);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  // Fetched in the reverse order of opening, to show each cursor keeps its own position and
  // snapshot.
  EXPECT_EQ((Rows{{"bob"}, {"ann"}}), s_.fetch_all(owners));
  EXPECT_EQ((Rows{{"1"}, {"2"}}), s_.fetch_all(ids));
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // Undoes the block's UPDATE so the later cases see the original owners.
  s_.ok("ROLLBACK");

  // A cursor variable of the block takes the cursor a call opened.
  st = s_.prepare(
      "DECLARE C BANK.CUR;\nBEGIN\n  BANK.RICH(0, C);\n  DBMS_SQL.RETURN_RESULT(C);\nEND;");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
      << s_.error();
  void* returned = nullptr;
  ub4 returned_type = 0;
  // A minimum of 0 admits both accounts, ann then bob by ID.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtGetNextResult(st, s_.err, &returned, &returned_type, 0));
  EXPECT_EQ((Rows{{"ann"}, {"bob"}}), s_.fetch_all(static_cast<OCIStmt*>(returned)));
  OCIHandleFree(st, OCI_HTYPE_STMT);

  // DBMS_SQL.RETURN_RESULT hands cursors to the caller in order.
  st = s_.prepare(
      "DECLARE C SYS_REFCURSOR;\nBEGIN\n"
      "  OPEN C FOR SELECT ID FROM ACCOUNTS ORDER BY ID;\n  DBMS_SQL.RETURN_RESULT(C);\n"
      "  OPEN C FOR SELECT OWNER FROM ACCOUNTS WHERE ID = 2;\n  DBMS_SQL.RETURN_RESULT(C);\n"
      "END;");
  // Taken after the first run and compared after the second, so a run that leaked its result
  // handles would raise the count.
  std::size_t handles_after_first_run = 0;
  // The same prepared block is executed twice to check that results are counted afresh on every
  // execute.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT))
        << s_.error();
    ub4 count = 0;
    OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_IMPLICIT_RESULT_COUNT, s_.err);
    EXPECT_EQ(2u, count);
    // One entry per RETURN_RESULT call, in call order: the IDs, then the single owner of account
    // 2.
    const Rows want[] = {{{"1"}, {"2"}}, {{"bob"}}};
    for (const Rows& rows : want) {
      void* result = nullptr;
      ub4 type = 0;
      ASSERT_EQ(OCI_SUCCESS, OCIStmtGetNextResult(st, s_.err, &result, &type, OCI_DEFAULT));
      EXPECT_EQ(static_cast<ub4>(OCI_RESULT_TYPE_SELECT), type);
      EXPECT_EQ(rows, s_.fetch_all(static_cast<OCIStmt*>(result)));
    }
    void* none = nullptr;
    ub4 type = 0;
    // Two results were returned, so a third request reports OCI_NO_DATA.
    EXPECT_EQ(OCI_NO_DATA, OCIStmtGetNextResult(st, s_.err, &none, &type, OCI_DEFAULT));
    // The results of a run go with the next run.
    if (run == 0) handles_after_first_run = vnh::ocisqlite::live_handle_count();
  }
  EXPECT_EQ(handles_after_first_run, vnh::ocisqlite::live_handle_count());
  OCIHandleFree(st, OCI_HTYPE_STMT);
}

TEST_F(PlsqlTest, DescribeOfProceduresFunctionsAndPackages) {
  OCIDescribe* dsc = nullptr;
  OCIHandleAlloc(s_.env, reinterpret_cast<void**>(&dsc), OCI_HTYPE_DESCRIBE, 0, nullptr);
  // The shape reported for a NUMBER argument declared without precision: 22 bytes, precision 0,
  // scale -127.
  const Arg in_number = {"", 0, OCI_TYPEPARAM_IN, SQLT_NUM, 22, 0, -127};
  // Copies a base shape and sets only the name, position and direction, which is all that differs
  // between arguments of one type.
  auto named = [](Arg a, const char* name, ub2 position, ub4 mode) {
    a.name = name;
    a.position = position;
    a.iomode = mode;
    return a;
  };
  OCIParam* p = describe(dsc, "DEPOSIT", OCI_PTYPE_PROC);
  ASSERT_NE(nullptr, p) << s_.error();
  EXPECT_EQ((std::vector<Arg>{named(in_number, "P_ID", 1, OCI_TYPEPARAM_IN),
                              named(in_number, "P_AMOUNT", 2, OCI_TYPEPARAM_IN),
                              named(in_number, "P_BALANCE", 3, OCI_TYPEPARAM_OUT)}),
            arguments(p));

  // A function is no procedure; its result is position 0.
  EXPECT_EQ(nullptr, describe(dsc, "OWNER_OF", OCI_PTYPE_PROC));
  // Describing a function as a procedure fails as if no object of that name existed.
  EXPECT_EQ(4043, s_.error_code());
  // The owner-qualified name finds the same object as the bare name.
  p = describe(dsc, "SYSTEM.OWNER_OF", OCI_PTYPE_FUNC);
  ASSERT_NE(nullptr, p) << s_.error();
  // A VARCHAR2 argument or result reports size 0, since the declaration carries no length.
  const Arg text = {"", 0, OCI_TYPEPARAM_OUT, SQLT_CHR, 0, 0, 0};
  EXPECT_EQ((std::vector<Arg>{text, named(in_number, "P_ID", 1, OCI_TYPEPARAM_IN),
                              named(text, "P_SUFFIX", 2, OCI_TYPEPARAM_IN)}),
            arguments(p));

  // A package lists its subprograms from position 0.
  p = describe(dsc, "BANK", OCI_PTYPE_PKG);
  ASSERT_NE(nullptr, p) << s_.error();
  OCIParam* list = nullptr;
  // The subprogram list, read from the package's descriptor, comes in declaration order.
  OCIAttrGet(p, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_SUBPROGRAMS, s_.err);
  ub2 n = 0;
  OCIAttrGet(list, OCI_DTYPE_PARAM, &n, nullptr, OCI_ATTR_NUM_PARAMS, s_.err);
  ASSERT_EQ(3, n);
  std::vector<std::string> names;
  OCIParam* rich = nullptr;
  for (ub4 i = 0; i < n; ++i) {
    OCIParam* sp = nullptr;
    OCIParamGet(list, OCI_DTYPE_PARAM, s_.err, reinterpret_cast<void**>(&sp), i);
    OraText* name = nullptr;
    ub4 len = 0;
    OCIAttrGet(sp, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, s_.err);
    names.emplace_back(reinterpret_cast<char*>(name), len);
    // Kept to describe its arguments below without another OCIDescribeAny call.
    if (names.back() == "RICH") rich = sp;
  }
  EXPECT_EQ((std::vector<std::string>{"SWAP", "TOTAL", "RICH"}), names);
  // RICH's descriptor is a procedure's, so its arguments start at position 1; the REF CURSOR
  // reports SQLT_CUR with size 0.
  EXPECT_EQ((std::vector<Arg>{named(in_number, "P_MIN", 1, OCI_TYPEPARAM_IN),
                              {"C", 2, OCI_TYPEPARAM_OUT, SQLT_CUR, 0, 0, 0}}),
            arguments(rich));

  // No arguments: an empty list.
  p = describe(dsc, "NOTHING_TO_TAKE", OCI_PTYPE_UNK);
  // Described with an unknown type, the object's own kind is found, and its argument list is
  // empty.
  ASSERT_NE(nullptr, p) << s_.error();
  EXPECT_EQ(std::vector<Arg>{}, arguments(p));
  OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);

  // A package and its body are two rows in ALL_OBJECTS; TWO_SETS is left out of the comparison.
  EXPECT_EQ((Rows{{"BANK", "PACKAGE"},
                  {"BANK", "PACKAGE BODY"},
                  {"DEPOSIT", "PROCEDURE"},
                  {"NOTHING_TO_TAKE", "PROCEDURE"},
                  {"OWNER_OF", "FUNCTION"}}),
            s_.query("SELECT OBJECT_NAME, OBJECT_TYPE FROM ALL_OBJECTS WHERE OWNER = 'SYSTEM'"
                     " AND OBJECT_TYPE NOT IN ('TABLE', 'VIEW') AND OBJECT_NAME <> 'TWO_SETS'"
                     " ORDER BY 1, 2"));
  // A program without arguments still has one row with no name and no type. A function's result is
  // POSITION 0 and SEQUENCE 1, while the arguments' SEQUENCE follows on from there. Standalone
  // programs sort first through NULLS FIRST.
  EXPECT_EQ((Rows{{"NULL", "NOTHING_TO_TAKE", "NULL", "1", "0", "NULL", "IN"},
                  {"NULL", "OWNER_OF", "NULL", "0", "1", "VARCHAR2", "OUT"},
                  {"NULL", "OWNER_OF", "P_ID", "1", "2", "NUMBER", "IN"},
                  {"NULL", "OWNER_OF", "P_SUFFIX", "2", "3", "VARCHAR2", "IN"},
                  {"BANK", "RICH", "P_MIN", "1", "1", "NUMBER", "IN"},
                  {"BANK", "RICH", "C", "2", "2", "REF CURSOR", "OUT"}}),
            s_.query("SELECT PACKAGE_NAME, OBJECT_NAME, ARGUMENT_NAME, POSITION, SEQUENCE,"
                     " DATA_TYPE, IN_OUT FROM ALL_ARGUMENTS WHERE OWNER = 'SYSTEM'"
                     " AND OBJECT_NAME IN ('NOTHING_TO_TAKE', 'OWNER_OF', 'RICH')"
                     " ORDER BY PACKAGE_NAME NULLS FIRST, OBJECT_NAME, SEQUENCE"));
  // Dropping the objects also removes their rows from ALL_ARGUMENTS, counted next.
  s_.ok("DROP PACKAGE BANK");
  s_.ok("DROP FUNCTION OWNER_OF");
  EXPECT_EQ((Rows{{"0"}}), s_.query("SELECT COUNT(*) FROM ALL_ARGUMENTS WHERE OWNER = 'SYSTEM'"
                                    " AND OBJECT_NAME IN ('OWNER_OF', 'RICH', 'SWAP')"));
}

// Each statement must fail when it is compiled or run, never leaving an object behind.
TEST_F(PlsqlTest, TextOutsideTheSubsetIsRefusedWhenCompiled) {
  const struct {
    const char* sql;
    int code;
    const char* says;
  } cases[] = {
      {"CREATE PROCEDURE P1 IS BEGIN LOOP NULL; END LOOP; END;", 6550, "PLS-00999"},
      {"CREATE PROCEDURE P1 IS BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; END;", 6550,
       "exception handlers"},
      {"CREATE PROCEDURE P1 IS X NUMBER; BEGIN DEPOSIT(P_ID => 1, P_AMOUNT => 2, P_BALANCE => X);"
       " END;",
       6550, "named notation"},
      {"CREATE PROCEDURE P1 IS BEGIN SELECT 1 FROM DUAL; END;", 6550, "PLS-00428"},
      {"CREATE PROCEDURE P1 (A OUT NUMBER := 1) IS BEGIN NULL; END;", 6550, "PLS-00230"},
      {"CREATE PROCEDURE P1 (A VARCHAR2(10)) IS BEGIN NULL; END;", 6550, "PLS-00103"},
      {"CREATE PROCEDURE P1 (A NO_SUCH_TYPE) IS BEGIN NULL; END;", 6550, "PLS-00201"},
      {"CREATE PROCEDURE P1 (A CLOB) IS BEGIN NULL; END;", 6550, "PLS-00999"},
      {"CREATE PROCEDURE P1 IS BEGIN :X := 1; END;", 6550, "PLS-00049"},
      {"CREATE PROCEDURE P1 IS BEGIN NULL; END P2;", 6550, "PLS-00113"},
      {"CREATE PROCEDURE P1 IS BEGIN END;", 6550, "PLS-00103"},
      {"CREATE PACKAGE P1 IS V NUMBER; END;", 6550, "package variables"},
      {"CREATE PACKAGE P1 IS PROCEDURE A; PROCEDURE A (X NUMBER); END;", 6550, "overloading"},
      {"CREATE OR REPLACE PACKAGE BODY BANK IS\n PROCEDURE SWAP (A IN OUT VARCHAR2,"
       " B IN OUT VARCHAR2) IS BEGIN NULL; END;\nEND;",
       6550, "PLS-00323"},
      {"CREATE PROCEDURE ACCOUNTS IS BEGIN NULL; END;", 955, ""},
      {"CREATE PROCEDURE DEPOSIT IS BEGIN NULL; END;", 955, ""},
      {"CREATE PACKAGE BODY P1 IS END;", 4043, ""},
      {"DROP PROCEDURE P1", 4043, ""},
      {"BEGIN NULL END;", 6550, "PLS-00103"},
      {"BEGIN X"
       "123456789012345678901234567890123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789012345678901234567890; END;",
       6550, "PLS-00114"},
      {"BEGIN WHILE 1 = 1 LOOP NULL; END LOOP; END;", 6550, "PLS-00999"},
  };
  // An empty `says` always matches, since find on the empty string returns 0; those cases check
  // only the code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.sql));
    EXPECT_EQ(c.code, s_.error_code());
    EXPECT_NE(std::string::npos, s_.error().find(c.says)) << s_.error();
  }
  // None of the failed creates left a P1. In the LOOP case that follows, column 23 is where LOOP
  // begins if the P of PROCEDURE is column 1.
  EXPECT_EQ((Rows{{"0"}}), s_.query("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_NAME = 'P1'"));
  // Lines and columns count from PROCEDURE, where the stored source begins.
  EXPECT_EQ(
      "ORA-06550: line 1, column 23:\nPLS-00999: implementation restriction (may be "
      "temporary) LOOP statements",
      (s_.exec("CREATE PROCEDURE P1 IS BEGIN LOOP NULL; END LOOP; END;"), s_.error()));
}

TEST_F(PlsqlTest, RuntimeErrorsUndoTheBlock) {
  // Calls itself without end, so it stops with error 36 rather than running forever.
  s_.ok("CREATE PROCEDURE FOREVER IS BEGIN FOREVER; END;");
  // Ends without a RETURN, which fails with 6503 only when the function is called.
  s_.ok("CREATE FUNCTION NO_RESULT RETURN NUMBER IS BEGIN NULL; END;");
  // A column wins over an argument of the same name: ID = ID is every row.
  s_.ok(
      "CREATE PROCEDURE BY_ID (ID NUMBER, P_OWNER OUT VARCHAR2) IS BEGIN"
      " SELECT OWNER INTO P_OWNER FROM ACCOUNTS WHERE ID = ID; END;");
  const struct {
    const char* block;
    int code;
    const char* says;
  } cases[] = {
      {"DECLARE B NUMBER; BEGIN DEPOSIT(99, 1, B); END;", 1403, ""},
      {"DECLARE V VARCHAR2(5); BEGIN SELECT OWNER INTO V FROM ACCOUNTS; END;", 1422, ""},
      {"DECLARE V VARCHAR2(2); BEGIN V := 'abc'; END;", 6502, "buffer too small"},
      {"DECLARE V NUMBER; BEGIN V := 'x1'; END;", 6502, "conversion"},
      {"BEGIN RAISE_APPLICATION_ERROR(-20042, 'no funds'); END;", 20042, "no funds"},
      {"BEGIN RAISE_APPLICATION_ERROR(-1, 'x'); END;", 21000, ""},
      {"BEGIN NO_SUCH_PROC; END;", 6550, "PLS-00201"},
      {"BEGIN DEPOSIT(1); END;", 6550, "PLS-00306"},
      {"BEGIN OWNER_OF(1); END;", 6550, "PLS-00221"},
      {"BEGIN DEPOSIT(1, 2, 3); END;", 6550, "PLS-00363"},
      {"DECLARE C CONSTANT NUMBER := 1; BEGIN C := 2; END;", 6550, "PLS-00363"},
      {"BEGIN FOREVER; END;", 36, ""},
      {"DECLARE N NUMBER; BEGIN N := NO_RESULT; END;", 6503, ""},
      {"DECLARE O VARCHAR2(20); BEGIN BY_ID(1, O); END;", 1422, ""},
      {"BEGIN UPDATE ACCOUNTS SET BALANCE = 0; INSERT INTO ACCOUNTS VALUES (1, 'x', 1); END;", 1,
       ""},
      {"DECLARE N NUMBER; BEGIN SELECT OWNER, COUNT(*) INTO N FROM ACCOUNTS; END;", 937, ""},
  };
  s_.ok("INSERT INTO ACCOUNTS VALUES (3, 'cy', 1)");  // a transaction the failures keep
  // Each block fails as a whole, so none of its earlier statements survive: the UPDATE setting all
  // balances to 0 is undone when its INSERT of ID 1 fails with 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(OCI_ERROR, s_.exec(c.block));
    EXPECT_EQ(c.code, s_.error_code());
    EXPECT_NE(std::string::npos, s_.error().find(c.says)) << s_.error();
  }
  // Row 3, inserted before the loop, is still there: a failing block undoes only its own work, not
  // the open transaction.
  EXPECT_EQ((Rows{{"1", "100"}, {"2", "50.5"}, {"3", "1"}}),
            s_.query("SELECT ID, BALANCE FROM ACCOUNTS ORDER BY ID"));
  // An OUT bind too small for the value fails the block too.
  OCIStmt* st = s_.prepare("begin :1 := 'too long'; DELETE FROM ACCOUNTS; end;");
  // 'too long' needs 9 bytes with its terminator, more than the 4 available.
  char small[4];
  OCIBind* b = nullptr;
  OCIBindByPos(st, &b, s_.err, 1, small, sizeof small, SQLT_STR, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  EXPECT_EQ(OCI_ERROR, OCIStmtExecute(s_.svc, st, s_.err, 1, 0, nullptr, nullptr, OCI_DEFAULT));
  EXPECT_EQ(6502, s_.error_code());
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // The DELETE that followed the failed assignment was undone, so all three rows remain.
  EXPECT_EQ((Rows{{"3"}}), s_.query("SELECT COUNT(*) FROM ACCOUNTS"));
  // The transaction itself was never ended by the failures, so rolling it back now drops row 3.
  s_.ok("ROLLBACK");
  EXPECT_EQ((Rows{{"2"}}), s_.query("SELECT COUNT(*) FROM ACCOUNTS"));
}

// A variable beside a group function is a value, not an ungrouped column.
TEST_F(PlsqlTest, VariablesInAggregateQueries) {
  // K + COUNT(*) is 40 + 2 = 42, which becomes the ID of the inserted row.
  s_.ok(
      "DECLARE K NUMBER := 40; N NUMBER; BEGIN SELECT K + COUNT(*) INTO N FROM ACCOUNTS;"
      " INSERT INTO ACCOUNTS VALUES (N, 'sum', 0); END;");
  EXPECT_EQ((Rows{{"sum"}}), s_.query("SELECT OWNER FROM ACCOUNTS WHERE ID = 42"));
}

// The fixture's programs in the shapes the driver calls them.
TEST(PlsqlFixture, ProgramsOfTheFixtureDatabase) {
  // This test has no fixture, so it makes its own scratch directory and removes it at the end.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ocitest-XXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
  const std::string db = tmpl + "/fixture.db";
  // An empty string from the builder means it succeeded.
  ASSERT_EQ("", vnh::fixture::build_fixture_db(db));
  Session scott;
  ASSERT_EQ(OCI_SUCCESS, scott.logon(db, "SCOTT", "TIGER")) << scott.error();
  EXPECT_EQ((Rows{{"3"}}), scott.query("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OWNER = 'SCOTT'"
                                       " AND OBJECT_NAME IN ('EMP_COUNT', 'EMP_PKG')"));
  // A REF CURSOR between two IN arguments; the caller binds it by position.
  OCIStmt* st = scott.prepare("begin\nDEPT_EMPS(:1, :2, :3);\nend;");
  OCIStmt* cur = nullptr;
  OCIHandleAlloc(scott.env, reinterpret_cast<void**>(&cur), OCI_HTYPE_STMT, 0, nullptr);
  int dept = 20, min = 2900;
  OCIBind* b = nullptr;
  OCIBindByPos(st, &b, scott.err, 1, &dept, sizeof dept, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  // The cursor sits between two IN arguments, so a wrong mapping of positions would put an integer
  // where the cursor goes.
  OCIBindByPos(st, &b, scott.err, 2, &cur, 0, SQLT_RSET, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  OCIBindByPos(st, &b, scott.err, 3, &min, sizeof min, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  // Mode 0 here has the same value as the OCI_DEFAULT used elsewhere.
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(scott.svc, st, scott.err, 1, 0, nullptr, nullptr, 0))
      << scott.error();
  // Department 20 rows with a salary of at least 2900, ordered by the procedure.
  EXPECT_EQ((Rows{{"7566", "JONES", "2975"}, {"7902", "FORD", "3000.25"}}), scott.fetch_all(cur));
  OCIHandleFree(st, OCI_HTYPE_STMT);
  // Implicit results and a packaged function.
  st = scott.prepare("begin\nDEPT_RESULTS(10);\nend;");
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(scott.svc, st, scott.err, 1, 0, nullptr, nullptr, 0))
      << scott.error();
  ub4 count = 0;
  // The procedure returned two results; only their count is checked, and freeing the statement
  // releases them.
  OCIAttrGet(st, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_IMPLICIT_RESULT_COUNT, scott.err);
  EXPECT_EQ(2u, count);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(OCI_SUCCESS, scott.exec("begin\nNO_ARGS;\nend;")) << scott.error();
  // A packaged function and a function, as the driver calls them.
  st = scott.prepare("begin\n:1 := EMP_PKG.NAME_OF(:2);\n:3 := EMP_COUNT(20);\nend;");
  // 16 bytes, enough for the name and its terminator.
  char name[16] = {};
  int empno = 7839;
  double n = 0;
  OCIBindByPos(st, &b, scott.err, 1, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b, scott.err, 2, &empno, sizeof empno, SQLT_INT, nullptr, nullptr, nullptr, 0,
               nullptr, OCI_DEFAULT);
  OCIBindByPos(st, &b, scott.err, 3, &n, sizeof n, SQLT_FLT, nullptr, nullptr, nullptr, 0, nullptr,
               OCI_DEFAULT);
  ASSERT_EQ(OCI_SUCCESS, OCIStmtExecute(scott.svc, st, scott.err, 1, 0, nullptr, nullptr, 0))
      << scott.error();
  EXPECT_STREQ("KING", name);
  EXPECT_EQ(3, n);
  OCIHandleFree(st, OCI_HTYPE_STMT);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace ocitest

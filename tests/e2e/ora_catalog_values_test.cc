// Catalog results end to end, on the fixture database: names and values
// longer than the first result of the catalog queries' DECODEs come whole
// to narrow and Unicode clients, and a package's procedures are found by
// "PKG.PROC" whichever settings choose the catalog queries, without a
// standalone procedure of the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/ora_e2e.h"

namespace vnh::test {
namespace {

enum : uint32_t {
  kProcColumns = 31,
  kProcProcedureColumns = 34,
  kProcProcedures = 35,
};

class OraCatalogValuesE2E : public OraFixtureE2E {
 protected:
  void SetUp() override {
    OraFixtureE2E::SetUp();
    if (HasFatalFailure()) return;
    // Argument names longer than 'RETURN_VALUE', and a standalone procedure
    // named as one of the package's.
    ASSERT_EQ(Exec("CREATE OR REPLACE FUNCTION LONG_ARGS (P_A_RATHER_LONG_ARGUMENT IN NUMBER,"
                   " P_ANOTHER_LONG_ONE IN VARCHAR2) RETURN NUMBER IS BEGIN RETURN 1; END;"),
              0)
        << Errors();
    ASSERT_EQ(Exec("CREATE OR REPLACE PROCEDURE BY_JOB (P_STANDALONE_ONLY IN NUMBER) IS"
                   " BEGIN NULL; END;"),
              0)
        << Errors();
  }

  // A catalog call with text arguments (null: absent), then columns
  // `columns` (from 1) of every row.
  template <class Args, auto Codec>
  Rows Catalog(uint32_t proc, Args args, std::initializer_list<uint16_t> columns) {
    CatalogArgs<Args> call{cursor_, &args};
    StatusRes res{};
    if (!client_->Call<Codec, xdr_Status>(proc, &call, &res)) return {{"rpc failed"}};
    if (res.status != 0) return {{"status " + std::to_string(res.status), Errors()}};
    Rows rows;
    for (const auto& row : FetchAll()) {
      std::vector<std::string> picked;
      for (uint16_t c : columns) picked.push_back(row[c - 1]);
      rows.push_back(picked);
    }
    return rows;
  }
  Rows Procedures(char* procedure) {
    char schema[] = "%";
    return Catalog<CatArgs3S, xdr_p35_args>(kProcProcedures,
                                            CatArgs3S{{nullptr, schema, procedure}}, {3});
  }
  Rows ProcedureColumns(char* procedure) {
    char schema[] = "%", column[] = "%";
    return Catalog<CatArgs4S, xdr_p34_args>(
        kProcProcedureColumns, CatArgs4S{{nullptr, schema, procedure, column}}, {3, 4});
  }
};

TEST_F(OraCatalogValuesE2E, LongNamesAndValuesComeWhole) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "unicode client" : "narrow client");
    Connect(unicode);
    char function[] = "LONG_ARGS";
    EXPECT_EQ(ProcedureColumns(function), (Rows{{"LONG_ARGS", "P_A_RATHER_LONG_ARGUMENT"},
                                                {"LONG_ARGS", "P_ANOTHER_LONG_ONE"},
                                                {"LONG_ARGS", "RETURN_VALUE"}}));
    char schema[] = "SCOTT", table[] = "DEPT", column[] = "%";
    EXPECT_EQ(
        (Catalog<CatArgs4S, xdr_p31_args>(kProcColumns, CatArgs4S{{nullptr, schema, table, column}},
                                          {4, 6, 18})),
        (Rows{
            {"DEPTNO", "NUMBER", "NO"}, {"DNAME", "VARCHAR2", "NO"}, {"LOC", "VARCHAR2", "YES"}}));
    EXPECT_EQ(Query("SELECT {fn ifnull(LOC, 'a default longer than any location')} FROM DEPT"
                    " WHERE DEPTNO = 10"),
              (Rows{{"NEW YORK"}}));
    EXPECT_EQ(Query("SELECT {fn ifnull(NULL, 'a default longer than any location')},"
                    " DECODE(DEPTNO, 10, 'X', 'a much longer text') FROM DEPT ORDER BY DEPTNO"),
              (Rows{{"a default longer than any location", "X"},
                    {"a default longer than any location", "a much longer text"},
                    {"a default longer than any location", "a much longer text"},
                    {"a default longer than any location", "a much longer text"}}));
  }
}

TEST_F(OraCatalogValuesE2E, PackageProceduresByTheirPackageInEveryMode) {
  const Settings modes[] = {
      {},
      {{"ODBC_CATALOGS", "Y"}},
      {{"SHOW_SYNONYMS", "Y"}},
      {{"ODBC_CATALOGS", "Y"}, {"SHOW_SYNONYMS", "Y"}},
  };
  for (const Settings& mode : modes) {
    std::string names = "dictionary";
    for (const auto& setting : mode) names += " " + setting.first;
    SCOPED_TRACE(names);
    Restart(mode);
    Connect(false);
    char by_job[] = "EMP_PKG.BY_JOB";
    EXPECT_EQ(Procedures(by_job), (Rows{{"EMP_PKG.BY_JOB"}}));
    const Rows columns = ProcedureColumns(by_job);
    ASSERT_FALSE(columns.empty());
    for (const auto& row : columns) {
      EXPECT_EQ(row[0], "EMP_PKG.BY_JOB");
      EXPECT_NE(row[1], "P_STANDALONE_ONLY") << "a standalone procedure's argument";
    }
  }
}

}  // namespace
}  // namespace vnh::test

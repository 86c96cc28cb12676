// Catalog calls, get-info and set-option end to end: a client of the agent
// lists tables, special columns and type information of the fixture
// database over RPC, and sets options and reads them back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/fixture_db.h"
#include "support/agent_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::Rowset;
using Rows = std::vector<std::vector<std::string>>;

enum : uint32_t {
  kProcSetOption = 2,
  kProcTypeMap = 24,
  kProcSpecialColumns = 36,
  kProcTables = 39,
  kProcTypeInfo = 40,
};

// A cell as text; the driver's VARCHAR2 columns arrive as counted texts.
std::string Text(const DAEDataset& ds, uint16_t col, uint32_t row) {
  const DAEDatasetCol& c = ds.cols[col];
  const uint8_t* cell = DAEDatasetCell(&c, row);
  if (c.indicators[row] == kIndNull) return "NULL";
  if (c.type == kCtText16) {
    uint16_t n = 0;
    std::memcpy(&n, cell, sizeof n);
    return std::string(reinterpret_cast<const char*>(cell + 2), n);
  }
  if (c.type == kCtCString) return reinterpret_cast<const char*>(cell);
  return client::CellText(ds, col, row);
}

class OraCatalogE2E : public FixtureSessionTest {
 protected:
  // Columns `columns` (from 1) of every row of the cursor's result.
  Rows FetchAll(std::initializer_list<uint16_t> columns) {
    Rows rows;
    for (;;) {
      Rowset rs;
      EXPECT_EQ(client_.Fetch(cursor_, 2, &rs), 0);
      if (rs.ds.row_count == 0) return rows;
      for (uint32_t r = 0; r < rs.ds.row_count; ++r) {
        std::vector<std::string> row;
        for (uint16_t c : columns) row.push_back(Text(rs.ds, static_cast<uint16_t>(c - 1), r));
        rows.push_back(row);
      }
    }
  }

  template <class Args, auto ArgCodec>
  int Catalog(uint32_t proc, Args* args) {
    CatalogArgs<Args> call{cursor_, args};
    StatusRes res{};
    if (!client_.Call<ArgCodec, xdr_Status>(proc, &call, &res)) return client::kRpcFailed;
    return res.status;
  }

  int GetInfoNumber(uint32_t handle, uint32_t code, int32_t* out) {
    GetInfoArgs args{handle, code};
    GetInfoRes res{};
    if (!client_.Call<xdr_p1_args, xdr_p1_res>(client::kProcGetInfo, &args, &res)) {
      return client::kRpcFailed;
    }
    EXPECT_EQ(res.kind, kValueNumber);
    *out = res.number;
    AgentClient::Free<xdr_p1_res>(&res);
    return res.status;
  }

  int SetOption(uint32_t handle, uint32_t code, int16_t kind, int32_t number) {
    char text[] = "1";
    SetOptionArgs args{handle, code, kind, kind == kValueText ? text : nullptr, number};
    StatusRes res{};
    if (!client_.Call<xdr_p2_args, xdr_Status>(kProcSetOption, &args, &res)) {
      return client::kRpcFailed;
    }
    return res.status;
  }
};

TEST_F(OraCatalogE2E, CatalogCalls) {
  char schema[] = "SCOTT", table[] = "%", types[] = "table";
  CatArgs4S tables{{nullptr, schema, table, types}};
  ASSERT_EQ((Catalog<CatArgs4S, xdr_p39_args>(kProcTables, &tables)), 0);
  EXPECT_EQ(FetchAll({3, 4}), (Rows{{"ASSIGNMENT", "TABLE"},
                                    {"DEPT", "TABLE"},
                                    {"DOCS", "TABLE"},
                                    {"EMP", "TABLE"},
                                    {"MEASURES", "TABLE"},
                                    {"PROJECT", "TABLE"}}));

  char project[] = "PROJECT";
  CatArgs3S3U special{{nullptr, schema, project}, {1, 0, 0}};
  ASSERT_EQ((Catalog<CatArgs3S3U, xdr_p36_args>(kProcSpecialColumns, &special)), 0);
  EXPECT_EQ(FetchAll({2, 3, 5}), (Rows{{"PROJNO", "4", "6"}, {"DEPTNO", "-6", "2"}}));

  TypeInfoArgs type_info{cursor_, 4};
  StatusRes res{};
  ASSERT_TRUE((client_.Call<xdr_p40_args, xdr_Status>(kProcTypeInfo, &type_info, &res)));
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(FetchAll({1, 2, 3}), (Rows{{"NUMBER(10)", "4", "10"}}));

  char all[] = "%";
  CatArgs4S catalogs{{all, nullptr, nullptr, nullptr}};
  EXPECT_EQ((Catalog<CatArgs4S, xdr_p39_args>(kProcTables, &catalogs)), 43);
  EXPECT_EQ((Catalog<CatArgs4S, xdr_p39_args>(kProcTables, nullptr)), 0);  // no arguments
}

// The best row identifier asked with "no nulls" leaves out a unique index
// whose columns allow NULL (it names no single row) and gives the next one,
// or ROWID when none is left; asked with "nullable" it gives the first
// unique index as it is.
TEST_F(OraCatalogE2E, SpecialColumnsHonourTheNullableArgument) {
  for (const char* sql :
       {"CREATE TABLE SN (A NUMBER(4), B NUMBER(4) NOT NULL)", "CREATE UNIQUE INDEX SN_A ON SN (A)",
        "CREATE UNIQUE INDEX SN_B ON SN (B)",
        "CREATE TABLE SO (A NUMBER(4) UNIQUE, B NUMBER(4))"}) {
    ASSERT_EQ(client_.ExecDirect(cursor_, sql), 0) << sql;
  }
  constexpr uint16_t kNoNulls = 0, kNullable = 1;
  struct Case {
    const char* table;
    uint16_t nullable;
    Rows rows;  // COLUMN_NAME, PSEUDO_COLUMN
  } cases[] = {
      {"SN", kNoNulls, {{"B", "1"}}},
      {"SN", kNullable, {{"A", "1"}}},
      {"SO", kNoNulls, {{"ROWID", "2"}}},
      {"SO", kNullable, {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " nullable " + std::to_string(c.nullable));
    char schema[] = "SCOTT";
    std::string table = c.table;
    CatArgs3S3U special{{nullptr, schema, table.data()}, {1, 0, c.nullable}};
    ASSERT_EQ((Catalog<CatArgs3S3U, xdr_p36_args>(kProcSpecialColumns, &special)), 0);
    EXPECT_EQ(FetchAll({2, 8}), c.rows);
    ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  }
}

// SCOTT, a client like any other, neither lists SYSTEM's tables (catalog
// calls, ALL_TABLES) nor shadows them with a view of his own: SYSTEM, served
// by another connection throughout, reads its own table.
TEST_F(OraCatalogE2E, AnotherUsersTablesStayOutOfSightAndUnshadowed) {
  ClientSession system;
  ASSERT_EQ(system.Open(agent_.port(), "SYSTEM", "MANAGER", kFixtureName), "");
  for (const char* sql : {"CREATE TABLE ACCOUNTS (ID NUMBER, BALANCE NUMBER)",
                          "INSERT INTO ACCOUNTS VALUES (1, 10)", "COMMIT"}) {
    ASSERT_EQ(system.Exec(sql), 0) << sql;
  }
  ASSERT_EQ(
      client_.ExecDirect(cursor_, "CREATE VIEW ACCOUNTS AS SELECT 1 ID, 999999 BALANCE FROM DUAL"),
      0);
  char system_schema[] = "SYSTEM", all[] = "%", table_type[] = "TABLE";
  CatArgs4S tables{{nullptr, system_schema, all, table_type}};
  ASSERT_EQ((Catalog<CatArgs4S, xdr_p39_args>(kProcTables, &tables)), 0);
  // Of SYSTEM's tables only the one granted to PUBLIC.
  EXPECT_EQ(FetchAll({2, 3}), (Rows{{"SYSTEM", "VNHRVC"}}));
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT TABLE_NAME FROM ALL_TABLES WHERE OWNER = 'SYSTEM'"),
            0);
  EXPECT_EQ(FetchAll({1}), (Rows{{"VNHRVC"}}));
  // A session of SYSTEM begun after the view reads its own table.
  ClientSession later;
  ASSERT_EQ(later.Open(agent_.port(), "SYSTEM", "MANAGER", kFixtureName), "");
  for (ClientSession* s : {&system, &later}) {
    ASSERT_EQ(s->Exec("SELECT BALANCE FROM ACCOUNTS"), 0);
    Rowset rows;
    ASSERT_EQ(s->client.Fetch(s->cursor, 10, &rows), 0);
    ASSERT_EQ(rows.ds.row_count, 1u);
    EXPECT_EQ(client::CellText(rows.ds, 0, 0), "10");
  }
}

TEST_F(OraCatalogE2E, GetInfoAndSetOption) {
  const uint32_t conn = session_.conn();
  int32_t number = 0;
  EXPECT_EQ(GetInfoNumber(conn, 0x22040008u, &number), 0);
  EXPECT_EQ(number, 191);
  std::string text;
  EXPECT_EQ(client_.GetInfoText(conn, 0x2104002Fu, &text), 0);
  EXPECT_EQ(text, "SCOTT");

  // Rowset size: 500 is cut to 100 ("Option Value Changed").
  constexpr uint32_t kRowsetSize = 0x32030009u;
  EXPECT_EQ(SetOption(cursor_, kRowsetSize, kValueNumber, 500), 75);
  EXPECT_EQ(GetInfoNumber(cursor_, kRowsetSize, &number), 0);
  EXPECT_EQ(number, 100);
  constexpr uint32_t kAutocommit = 0x22030000u;
  EXPECT_EQ(SetOption(conn, kAutocommit, kValueNumber, 0), 0);
  EXPECT_EQ(GetInfoNumber(conn, kAutocommit, &number), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(SetOption(conn, 0x22030099u, kValueNumber, 1), 43);
  EXPECT_EQ(SetOption(conn, kAutocommit, kValueText, 0), 21);  // a text for a number option

  TypeMapArgs map_args{conn, 1};
  TypeMapRes map{};
  ASSERT_TRUE((client_.Call<xdr_p24_args, xdr_p24_res>(kProcTypeMap, &map_args, &map)));
  EXPECT_EQ(map.status, 0);
  ASSERT_NE(map.map, nullptr);
  EXPECT_EQ(map.map->count, 9u);
  EXPECT_EQ(map.map->rows[8].sql_type, 11);
  AgentClient::Free<xdr_p24_res>(&map);
}

}  // namespace
}  // namespace vnh::test

// Positioned and bulk operations end to end: a client of the agent asks
// for a keyset-driven cursor with a rowset of three rows, runs a query,
// updates, deletes and adds rows through set-position (procedure 27) and
// fetches rows by bookmark (procedure 43), reading statuses and rows as
// they travel; the table holds what the operations did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"
#include "server/dataset_fixture.h"

namespace vnh::test {
namespace {

using client::AgentClient;
using client::AgentSession;
using client::CellText;

constexpr uint32_t kProcSetPos = 27;
constexpr uint32_t kProcBulk = 43;

struct Reply {
  int status = -1;
  std::vector<uint16_t> statuses;
  std::vector<std::string> rows;  // "N:S" of a fetch by bookmark
};

class ScsSetPosE2E : public ScsE2E {
 protected:
  int ScrollTo(int32_t position) {
    constexpr int32_t kAbsolute = 5;
    return Scroll(kAbsolute, position).status;
  }

  // values passes to the call and is freed here.
  Reply SetPos(int32_t row, uint16_t operation, DAEDataset* values, std::vector<uint16_t> columns) {
    P27Args args{cursor_,
                 row,
                 operation,
                 0,
                 values,
                 static_cast<uint32_t>(columns.size()),
                 columns.empty() ? nullptr : columns.data()};
    P27Res res{};
    Reply out;
    if (client_.Call<xdr_p27_args, xdr_p27_res>(kProcSetPos, &args, &res)) {
      out.status = res.status;
      out.statuses.assign(res.statuses, res.statuses + res.count);
      AgentClient::Free<xdr_p27_res>(&res);
    }
    DAEDatasetFree(&values);
    return out;
  }

  Reply FetchByBookmarks(std::vector<uint32_t> bookmarks) {
    P43Args args{cursor_,
                 7,
                 static_cast<uint32_t>(bookmarks.size()),
                 bookmarks.data(),
                 static_cast<uint16_t>(bookmarks.size()),
                 nullptr,
                 0,
                 nullptr,
                 0};
    P43Res res{};
    Reply out;
    if (!client_.Call<xdr_p43_args, xdr_p43_res>(kProcBulk, &args, &res)) return out;
    out.status = res.status;
    if (res.set != nullptr && res.set->rows != nullptr) {
      const DAEDataset& rows = *res.set->rows;
      for (uint32_t r = 0; r < rows.row_count; ++r) {
        out.rows.push_back(CellText(rows, 0, r) + ":" + CellText(rows, 1, r));
      }
      out.statuses.assign(res.set->statuses, res.set->statuses + res.set->row_count);
    }
    AgentClient::Free<xdr_p43_res>(&res);
    return out;
  }
};

DAEDataset* Texts(std::vector<std::string> texts) {
  DAEDataset* ds = testing::MakeDataset({{kCtCString, 10}}, static_cast<uint32_t>(texts.size()));
  for (uint32_t r = 0; r < texts.size(); ++r) {
    testing::SetBytes(ds, 0, r, texts[r].c_str(), texts[r].size() + 1);
  }
  return ds;
}

TEST_F(ScsSetPosE2E, UpdatesDeletesAndAddsThenFetchesByBookmark) {
  ASSERT_EQ(
      client_.ExecDirect(cursor_, "CREATE TABLE T10 (N NUMBER(5) PRIMARY KEY, S VARCHAR2(10))"), 0);
  for (int n = 1; n <= 10; ++n) {
    const std::string row = std::to_string(n) + ", 'r" + std::to_string(n) + "'";
    ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO T10 VALUES (" + row + ")"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 1), 0);
  ASSERT_EQ(SetOption(kOptConcurrency, 2), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N, S FROM T10 ORDER BY N"), 0);
  ASSERT_EQ(ScrollTo(1), 0);

  Reply got = SetPos(1, 2, Texts({"upd"}), {2});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{2});
  got = SetPos(2, 3, Texts({"", ""}), {});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{1});
  DAEDataset* added = testing::MakeDataset({{kCtInt32, 4}, {kCtCString, 10}}, 1);
  testing::SetValue(added, 0, 0, int32_t{11});
  testing::SetBytes(added, 1, 0, "new", 4);
  got = SetPos(1, 4, added, {1, 2});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.statuses, std::vector<uint16_t>{4});
  // A column the result does not have.
  EXPECT_EQ(SetPos(1, 2, Texts({"x"}), {9}).status, 17);

  got = FetchByBookmarks({7, 3, 5});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.rows, (std::vector<std::string>{"7:r7", "3:r3", "5:r5"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{0, 0, 0}));
  got = FetchByBookmarks({2, 1});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.rows, (std::vector<std::string>{"NULL:NULL", "1:upd"}));
  EXPECT_EQ(got.statuses, (std::vector<uint16_t>{1, 0}));

  // The table as a plain query sees it.
  uint32_t plain = 0;
  ASSERT_EQ(client_.AllocCursor(session_.conn(), &plain), 0);
  ASSERT_EQ(client_.ExecDirect(plain, "SELECT N, S FROM T10 WHERE N IN (1, 2, 11) ORDER BY N"), 0);
  client::Rowset rows;
  ASSERT_EQ(client_.Fetch(plain, 10, &rows), 0);
  ASSERT_EQ(rows.ds.row_count, 2u);
  EXPECT_EQ(CellText(rows.ds, 1, 0), "upd");
  EXPECT_EQ(CellText(rows.ds, 1, 1), "new");
}

}  // namespace
}  // namespace vnh::test

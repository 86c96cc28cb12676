// What the scrollable-cursor process tests share: a client connected as
// SYSTEM to a scratch database with one cursor, cursor options set over RPC
// (procedure 2), rowsets fetched by position (26) or scrolled (42) with
// their columns as text and their row statuses, set-position (27) and bulk
// operations (43); and a second session on the same database (its own TCP
// connection and database connection): the other user who changes rows
// beside the cursor and reads the table as it is.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/agent_client.h"
#include "harness/dataset_fixture.h"
#include "support/agent_fixture.h"

namespace vnh::test {

inline constexpr uint32_t kProcFetchRowset = 26;
inline constexpr uint32_t kProcSetPos = 27;
inline constexpr uint32_t kProcScrollFetch = 42;
inline constexpr uint32_t kProcBulk = 43;
inline constexpr uint32_t kOptCursorType = 0x32030006u;
inline constexpr uint32_t kOptConcurrency = 0x32030007u;
inline constexpr uint32_t kOptKeysetSize = 0x32030008u;
inline constexpr uint32_t kOptRowsetSize = 0x32030009u;
// Asked by a client before it uses dynamic cursors and keyset sizes (the
// driver offers them from then on).
inline constexpr uint32_t kInfoDynamicCursors = 0x22010008u;

// Cursor types, concurrencies, orientations, set-position operations and
// bulk operations, as a client sends them.
enum : int32_t { kForwardOnly = 0, kKeyset = 1, kDynamic = 2, kStatic = 3 };
enum : int32_t { kReadOnly = 1, kLock = 2, kValues = 4 };
enum : int32_t { kNext = 1, kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6 };
enum : uint16_t { kPosition = 0, kUpdate = 2, kDelete = 3, kAdd = 4 };
enum : uint16_t { kBulkUpdate = 5, kBulkDelete = 6, kBulkFetch = 7 };

struct ScsRowset {
  int status = -1;                  // -1: the call itself failed
  std::vector<std::string> values;  // first column
  std::vector<std::string> rows;    // every column, joined by ":"
  std::vector<uint16_t> statuses;
  int32_t limit = 0;
};

// What set-position and bulk operations answer.
struct ScsReply {
  int status = -1;                     // -1: the call itself failed
  std::vector<uint16_t> statuses;      // per row (set-position) or per bookmark (bulk)
  std::vector<std::string> rows;       // fetch by bookmark: every column, joined by ":"
  std::vector<uint16_t> row_statuses;  // fetch by bookmark: the set's statuses
};

// "from" .. "to" as decimal texts.
inline std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> out;
  for (int n = from; n <= to; ++n) out.push_back(std::to_string(n));
  return out;
}

// Every column of row r, joined by ":".
inline std::string RowText(const DAEDataset& rows, uint32_t r) {
  std::string text;
  for (uint16_t c = 0; c < rows.col_count; ++c) {
    if (c > 0) text += ":";
    text += client::CellText(rows, c, r);
  }
  return text;
}

// A dataset of text values (type 17), one column per text of a row.
inline DAEDataset* Texts(const std::vector<std::vector<std::string>>& rows) {
  const size_t n_cols = rows.empty() ? 1 : rows.front().size();
  std::vector<DAEColDesc> descs(n_cols);
  for (DAEColDesc& d : descs) {
    d.c_type = kCtCString;
    d.length = 24;
  }
  auto* ds = static_cast<DAEDataset*>(std::calloc(1, sizeof(DAEDataset)));
  if (DAEDatasetFromColDescs(descs.data(), static_cast<uint16_t>(n_cols),
                             static_cast<uint32_t>(rows.size()), ds) != 0) {
    std::free(ds);
    return nullptr;
  }
  ds->row_count = static_cast<uint32_t>(rows.size());
  for (uint32_t r = 0; r < rows.size(); ++r) {
    for (uint16_t c = 0; c < n_cols; ++c) {
      testing::SetBytes(ds, c, r, rows[r][c].c_str(), rows[r][c].size() + 1);
    }
  }
  return ds;
}

// One session of the agent: a client, its session, one cursor.
struct ScsSession {
  client::AgentClient client;
  client::AgentSession session{&client};
  uint32_t cursor = 0;

  // 0, or a failure as text.
  std::string Open(int port, const std::string& database = "e2e") {
    if (!client.Open("127.0.0.1", port)) return client.error();
    if (session.Open("SYSTEM", "MANAGER", database) != 0) return session.message();
    if (client.GetInfoText(session.conn(), kInfoDynamicCursors, nullptr) != 0) return "get-info";
    if (client.AllocCursor(session.conn(), &cursor) != 0) return "allocate cursor";
    return "";
  }

  int Exec(const std::string& sql) { return client.ExecDirect(cursor, sql); }

  int SetOption(uint32_t code, int32_t value) { return client.SetOption(cursor, code, value); }

  // The statuses of a scroll fetch (or the status alone when it fails).
  std::vector<uint16_t> ScrollStatuses(int32_t orientation, int32_t offset) {
    ScrollFetchArgs args{cursor, orientation, offset};
    RowsetRes res{};
    if (!client.Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res)) return {};
    std::vector<uint16_t> out;
    if (res.status != 0) out.push_back(static_cast<uint16_t>(res.status));
    if (res.status == 0 && res.set != nullptr) {
      out.assign(res.set->statuses, res.set->statuses + res.set->row_count);
    }
    client::AgentClient::Free<xdr_p26_res>(&res);
    return out;
  }

  // Every row of a query ("c1:c2:..."), or a "status N" line when it fails.
  std::vector<std::string> Rows(const std::string& sql) {
    int rc = client.ExecDirect(cursor, sql);
    std::vector<std::string> out;
    client::Rowset rows;
    if (rc == 0) rc = client.Fetch(cursor, 1000, &rows);
    if (rc != 0 && rc != 82) return {"status " + std::to_string(rc)};
    for (uint32_t r = 0; r < rows.ds.row_count; ++r) out.push_back(RowText(rows.ds, r));
    (void)client.CloseCursor(cursor);
    return out;
  }
};

class ScsE2E : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client_.Open("127.0.0.1", agent_.port())) << client_.error();
    ASSERT_EQ(session_.Open("SYSTEM", "MANAGER", "e2e"), 0) << session_.message();
    ASSERT_EQ(client_.GetInfoText(session_.conn(), kInfoDynamicCursors, nullptr), 0);
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
    ASSERT_EQ(other_.Open(agent_.port()), "");
  }

  int SetOption(uint32_t code, int32_t value) { return client_.SetOption(cursor_, code, value); }

  // Cursor type, concurrency and rowset size (and keyset size when given).
  void Options(int32_t type, int32_t concurrency, int32_t rowset, int32_t keyset = 0) {
    ASSERT_EQ(SetOption(kOptCursorType, type), 0);
    ASSERT_EQ(SetOption(kOptConcurrency, concurrency), 0);
    ASSERT_EQ(SetOption(kOptRowsetSize, rowset), 0);
    if (keyset != 0) {
      ASSERT_EQ(SetOption(kOptKeysetSize, keyset), 0);
    }
  }

  ScsRowset Scroll(int32_t orientation, int32_t offset) {
    ScrollFetchArgs args{cursor_, orientation, offset};
    RowsetRes res{};
    if (!client_.Call<xdr_p42_args, xdr_p26_res>(kProcScrollFetch, &args, &res)) return {};
    return Take(&res);
  }

  ScsRowset AtPosition(int32_t position) {
    RowsetFetchArgs args{cursor_, position};
    RowsetRes res{};
    if (!client_.Call<xdr_p26_args, xdr_p26_res>(kProcFetchRowset, &args, &res)) return {};
    return Take(&res);
  }

  // values passes to the call and is freed here.
  ScsReply SetPos(int32_t row, uint16_t operation, DAEDataset* values = nullptr,
                  std::vector<uint16_t> columns = {}) {
    SetPosArgs args{cursor_,
                    row,
                    operation,
                    0,
                    values,
                    static_cast<uint32_t>(columns.size()),
                    columns.empty() ? nullptr : columns.data()};
    SetPosRes res{};
    ScsReply out;
    if (client_.Call<xdr_p27_args, xdr_p27_res>(kProcSetPos, &args, &res)) {
      out.status = res.status;
      out.statuses.assign(res.statuses, res.statuses + res.count);
      client::AgentClient::Free<xdr_p27_res>(&res);
    }
    DAEDatasetFree(&values);
    return out;
  }

  // values passes to the call and is freed here.
  ScsReply Bulk(uint16_t operation, std::vector<uint32_t> bookmarks, DAEDataset* values = nullptr,
                std::vector<uint16_t> columns = {}) {
    BulkArgs args{cursor_,
                  operation,
                  static_cast<uint32_t>(bookmarks.size()),
                  bookmarks.data(),
                  static_cast<uint16_t>(bookmarks.size()),
                  values,
                  static_cast<uint32_t>(columns.size()),
                  columns.empty() ? nullptr : columns.data(),
                  static_cast<uint16_t>(columns.size())};
    BulkRes res{};
    ScsReply out;
    if (client_.Call<xdr_p43_args, xdr_p43_res>(kProcBulk, &args, &res)) {
      out.status = res.status;
      out.statuses.assign(res.statuses, res.statuses + res.count);
      if (res.set != nullptr && res.set->rows != nullptr) {
        for (uint32_t r = 0; r < res.set->rows->row_count; ++r) {
          out.rows.push_back(RowText(*res.set->rows, r));
        }
        out.row_statuses.assign(res.set->statuses, res.set->statuses + res.set->row_count);
      }
      client::AgentClient::Free<xdr_p43_res>(&res);
    }
    DAEDatasetFree(&values);
    return out;
  }

  // The cursor's diagnostics, one per line (for failure messages).
  std::string Errors() {
    std::string text;
    for (const std::string& e : client_.Errors(cursor_)) text += e + "\n";
    return text;
  }

  client::AgentClient client_;
  client::AgentSession session_{&client_};
  uint32_t cursor_ = 0;
  ScsSession other_;  // another user of the same database

 private:
  static ScsRowset Take(RowsetRes* res) {
    ScsRowset out{res->status, {}, {}, {}, res->limit};
    if (res->set != nullptr) {
      for (uint32_t r = 0; res->set->rows != nullptr && r < res->set->rows->row_count; ++r) {
        out.values.push_back(client::CellText(*res->set->rows, 0, r));
        out.rows.push_back(RowText(*res->set->rows, r));
      }
      out.statuses.assign(res->set->statuses, res->set->statuses + res->set->row_count);
    }
    client::AgentClient::Free<xdr_p26_res>(res);
    return out;
  }
};

}  // namespace vnh::test

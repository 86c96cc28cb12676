// What a static cursor's result holds in the agent, end to end: its rows
// go to spill files past 5,000 (cursors/dsc.h). Filling them charged the
// client's reply memory for every batch until the execute's reply, so one
// large static result took the process's memory bound (others' fetches
// cut short) and then failed; the files had no bound at all, so one
// client's static cursor over a cross join could fill the disk; and 5,000
// rows stayed in memory however wide they were.
#include <gtest/gtest.h>

#include <string>

#include "e2e/scs_e2e.h"
#include "harness/proc_status.h"
#include "server/dae_errors.h"

namespace vnh::test {
namespace {

// D: ten rows 0 to 9, whose cross joins make results of 10^n rows.
class ScsFilesE2E : public ScsE2E {
 protected:
  void SetUp() override {
    agent_env_.emplace_back("VNHCONFIG", dir_.write("agent.ini", Limits()));
    ScsE2E::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE D (N NUMBER(2))"), 0);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO D VALUES (" + std::to_string(i) + ")"), 0);
    }
  }

  virtual std::string Limits() const = 0;

  // 10^tables rows of a 100-character text and a number: some 130 bytes a
  // row in the files.
  static std::string CrossJoin(int tables) {
    std::string sql = "SELECT '" + std::string(100, 'x') + "' S, D1.N FROM D D1";
    for (int t = 2; t <= tables; ++t) sql += ", D D" + std::to_string(t);
    return sql;
  }

  // Bytes of the agent's open files that have no name any more:
  // the spill files among them.
  uint64_t UnlinkedFileBytes() { return unlinked_file_bytes(agent_.pid()); }
};

// The process may hold 1 MiB for replies; a static result of 100,000 rows
// is charged more than that while it is read.
class ScsFilesMemoryE2E : public ScsFilesE2E {
  std::string Limits() const override { return "[Limits]\nMaxMemoryBytes=1048576\n"; }
};

TEST_F(ScsFilesMemoryE2E, AStaticResultLargerThanTheMemoryBoundGoesToItsFiles) {
  ASSERT_NO_FATAL_FAILURE(Options(kStatic, kReadOnly, 10));
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT D1.N FROM D D1, D D2, D D3, D D4, D D5"), 0)
      << ::testing::PrintToString(client_.Errors(cursor_));
  const ScsRowset last = Scroll(kLast, 0);
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.limit, 100000);
  EXPECT_EQ(last.values.size(), 10u);
}

// A client's spill files may hold 2 MiB, every client's together 2 MiB.
class ScsFilesBoundE2E : public ScsFilesE2E {
  std::string Limits() const override {
    return "[Limits]\nMaxCursorFileMB=2\nMaxCursorFileTotalMB=2\n";
  }
};

TEST_F(ScsFilesBoundE2E, AClientsCursorFilesAreBoundedAndGoWithTheResult) {
  const uint64_t before = UnlinkedFileBytes();
  ASSERT_NO_FATAL_FAILURE(Options(kStatic, kReadOnly, 10));
  // 100,000 rows (some 13 MB): refused, and what was written goes.
  EXPECT_EQ(client_.ExecDirect(cursor_, CrossJoin(5)), kDaeNoMemory);
  EXPECT_LE(UnlinkedFileBytes(), before);
  EXPECT_TRUE(contains(read_file(log_path()), "MaxCursorFileMB 2"));
  // 10,000 rows (some 1.3 MB) fit the client's room and the process's.
  ASSERT_EQ(client_.ExecDirect(cursor_, CrossJoin(4)), 0);
  EXPECT_EQ(Scroll(kLast, 0).limit, 10000);
  EXPECT_GT(UnlinkedFileBytes(), before + (1u << 20));
  // Another client's as many rows do not fit what is left of the process's.
  ScsSession other;
  ASSERT_EQ(other.Open(agent_.port()), "");
  ASSERT_EQ(other.SetOption(kOptCursorType, kStatic), 0);
  EXPECT_EQ(other.Exec(CrossJoin(4)), kDaeNoMemory);
  // Once the first client's result is closed, they do.
  ASSERT_EQ(client_.CloseCursor(cursor_), 0);
  EXPECT_LE(UnlinkedFileBytes(), before);
  EXPECT_EQ(other.Exec(CrossJoin(4)), 0);
  // A client that vanishes gives its room back too.
  other.client.Drop();
  EXPECT_TRUE(wait_until([&] { return UnlinkedFileBytes() <= before; }));
  EXPECT_EQ(client_.ExecDirect(cursor_, CrossJoin(4)), 0);
}

class ScsFilesWideRowsE2E : public ScsFilesE2E {
  std::string Limits() const override { return "[Limits]\n"; }

 protected:
  // W: one row of 4,000 characters, whose cross join with D^4 makes 10,000
  // wide rows (40 MB).
  void MakeWideRow() {
    ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE W (S VARCHAR2(4000))"), 0);
    ASSERT_EQ(
        client_.ExecDirect(cursor_, "INSERT INTO W VALUES ('" + std::string(4000, 'w') + "')"), 0);
  }

  static constexpr const char* kWideRows =
      "SELECT W.S, D1.N * 1000 + D2.N * 100 + D3.N * 10 + D4.N K "
      "FROM W, D D1, D D2, D D3, D D4 ORDER BY K";

  // A new static cursor of the client's session over kWideRows, made the
  // cursor that Options and Scroll act on.
  void OpenWideCursor() {
    ASSERT_EQ(client_.AllocCursor(session_.conn(), &cursor_), 0);
    ASSERT_NO_FATAL_FAILURE(Options(kStatic, kReadOnly, 10));
    ASSERT_EQ(client_.ExecDirect(cursor_, kWideRows), 0);
  }
};

// Three static cursors over 10,000 rows of 4,000 characters each: what
// stays in memory of each is some 4 MiB of rows, not 5,000 of them (20 MB).
TEST_F(ScsFilesWideRowsE2E, ACursorOfWideRowsKeepsFewOfThemInMemory) {
  constexpr int kCursors = 3;
  ASSERT_NO_FATAL_FAILURE(MakeWideRow());
  const long rss_before = settled_rss_kb(agent_.pid());
  for (int i = 0; i < kCursors; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpenWideCursor());
    EXPECT_EQ(Scroll(kLast, 0).limit, 10000);
    // Rows from windows all over the result are the rows at their places.
    for (int32_t position : {1, 4000, 9991, 2500}) {
      const ScsRowset got = AtPosition(position);
      ASSERT_EQ(got.rows.size(), 10u) << position;
      EXPECT_EQ(got.values[0], std::string(4000, 'w')) << position;
      EXPECT_TRUE(got.rows[9].ends_with(":" + std::to_string(position + 8))) << position;
    }
  }
  const long rss_open = settled_rss_kb(agent_.pid());
  std::printf("%d static cursors of wide rows: %ld KiB resident before, %ld open\n", kCursors,
              rss_before, rss_open);
  ExpectGrowthBelow(rss_before, rss_open, kCursors * 8 * 1024);
}

// The process may hold 16 MiB for its clients: some three windows of wide
// rows fit a client's share, the fourth does not.
class ScsFilesCacheMemoryE2E : public ScsFilesWideRowsE2E {
  std::string Limits() const override { return "[Limits]\nMaxMemoryBytes=16777216\n"; }
};

// The rows a client's scrollable cursors keep in memory are charged to it:
// past its share a window is refused with 16 (the result stays, in its
// files), another client is served, and closing a cursor gives the room
// back. Before, every cursor kept its window whatever the client held.
TEST_F(ScsFilesCacheMemoryE2E, TheRowsACursorKeepsAreChargedToItsClient) {
  constexpr int kCursors = 6;
  ASSERT_NO_FATAL_FAILURE(MakeWideRow());
  std::vector<uint32_t> cursors;
  std::vector<int> statuses;
  for (int i = 0; i < kCursors; ++i) {
    ASSERT_NO_FATAL_FAILURE(OpenWideCursor());
    cursors.push_back(cursor_);
    statuses.push_back(Scroll(kLast, 0).status);
  }
  EXPECT_EQ(statuses.front(), 0);
  EXPECT_EQ(statuses.back(), kDaeNoMemory) << ::testing::PrintToString(statuses);
  ScsSession other;
  ASSERT_EQ(other.Open(agent_.port()), "");
  EXPECT_EQ(other.Rows("SELECT N FROM D WHERE N = 7"), std::vector<std::string>{"7"});
  ASSERT_EQ(client_.CloseCursor(cursors.front()), 0);
  EXPECT_EQ(Scroll(kLast, 0).status, 0);
}

}  // namespace
}  // namespace vnh::test

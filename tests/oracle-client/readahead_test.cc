// Rows read ahead of an open cursor when its session runs another
// statement: they come back intact from memory and from the spill file, a
// query's error reaches the fetch that reaches its row, past the bounds a
// cursor ends with ORA-01555 while the session goes on, and the sessions of
// one client share its budget without taking another client's room.
#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using vnh::ocisqlite::read_ahead_spilled_bytes;
using vnh::ocisqlite::set_read_ahead_limits;

constexpr std::uint64_t kSessionDefault = std::uint64_t{256} << 20;
constexpr std::uint64_t kTotalDefault = std::uint64_t{2} << 30;

class ReadAheadTest : public OciTest {
 protected:
  // D and T (make_padded_rows).
  void SetUp() override {
    OciTest::SetUp();
    logon(a_);
    make_padded_rows(a_);
  }
  void TearDown() override {
    set_read_ahead_limits(kSessionDefault, kTotalDefault);
    OciTest::TearDown();
  }

  // Executes `sql` on s and fetches `first` rows of it; N is its first column.
  OCIStmt* Open(Session& s, const std::string& sql, int first) {
    OCIStmt* st = s.prepare(sql);
    EXPECT_EQ(OCI_SUCCESS, OCIStmtExecute(s.svc, st, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT))
        << s.error();
    std::vector<int> seen;
    EXPECT_EQ(OCI_SUCCESS, FetchN(s, st, first, &seen)) << s.error();
    return st;
  }
  OCIStmt* Open(const std::string& sql, int first) { return Open(a_, sql, first); }

  // Fetches up to `max_rows` values of the first column in arrays of 100;
  // the status that ended it (OCI_NO_DATA at the end).
  sword FetchN(Session& s, OCIStmt* st, int max_rows, std::vector<int>* out) {
    int values[100];
    OCIDefine* d = nullptr;
    OCIDefineByPos(st, &d, s.err, 1, values, sizeof(int), SQLT_INT, nullptr, nullptr, nullptr,
                   OCI_DEFAULT);
    while (max_rows > 0) {
      const ub4 want = static_cast<ub4>(std::min(100, max_rows));
      sword rc = OCIStmtFetch(st, s.err, want, OCI_FETCH_NEXT, OCI_DEFAULT);
      ub4 got = 0;
      OCIAttrGet(st, OCI_HTYPE_STMT, &got, nullptr, OCI_ATTR_ROWS_FETCHED, s.err);
      out->insert(out->end(), values, values + got);
      if (rc != OCI_SUCCESS) return rc;
      max_rows -= static_cast<int>(got);
    }
    return OCI_SUCCESS;
  }
  sword FetchN(OCIStmt* st, int max_rows, std::vector<int>* out) {
    return FetchN(a_, st, max_rows, out);
  }

  // A session of the client named `client`, logged on.
  void LogonAs(Session& s, const std::string& client) {
    ASSERT_EQ(OCI_SUCCESS,
              OCIAttrSet(s.ses, OCI_HTYPE_SESSION, const_cast<char*>(client.c_str()),
                         static_cast<ub4>(client.size()), OCI_ATTR_CLIENT_IDENTIFIER, s.err));
    logon(s);
  }

  static bool Consecutive(const std::vector<int>& values, int first) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] != first + static_cast<int>(i)) return false;
    }
    return true;
  }

  Session a_;
};

// Row 3,001 of the query fails: the fetch that reaches it fails with the
// query's own error, whether the rows come live, from memory or from the
// spill file; a fetch after it is out of sequence.
TEST_F(ReadAheadTest, AQuerysErrorReachesTheFetchThatReachesItsRow) {
  struct Case {
    const char* name;
    const char* select_list;
    bool other_statement;  // runs between the fetches
    bool spills;
  };
  const Case kCases[] = {
      {"live", "N, 1 / (N - 3001)", false, false},
      {"read ahead into memory", "N, 1 / (N - 3001)", true, false},
      {"read ahead into the file", "N, 1 / (N - 3001), PAD", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OCIStmt* st = Open(std::string("SELECT ") + c.select_list + " FROM T WHERE N <= 5000", 100);
    if (c.other_statement) a_.ok("UPDATE D SET N = N WHERE N = 0");
    EXPECT_EQ(c.spills, read_ahead_spilled_bytes() > 0);
    std::vector<int> rest;
    EXPECT_EQ(OCI_ERROR, FetchN(st, 10000, &rest));
    EXPECT_EQ(1476, a_.error_code()) << a_.error();
    EXPECT_EQ(2900u, rest.size());
    EXPECT_TRUE(Consecutive(rest, 101));
    EXPECT_EQ(OCI_ERROR, OCIStmtFetch(st, a_.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT));
    EXPECT_EQ(1002, a_.error_code()) << a_.error();
    OCIHandleFree(st, OCI_HTYPE_STMT);
    EXPECT_EQ(0u, read_ahead_spilled_bytes());
  }
}

// Two cursors spilled to the same file read back in turns, each its own
// rows; the file shrinks as their segments are given back.
TEST_F(ReadAheadTest, SpilledCursorsReadBackTheirOwnRows) {
  OCIStmt* up = Open("SELECT N, PAD FROM T", 1);
  OCIStmt* down = Open("SELECT N, PAD FROM T ORDER BY N DESC", 1);  // reads `up` ahead
  a_.ok("COMMIT");                                                  // reads `down` ahead
  const std::uint64_t both = read_ahead_spilled_bytes();
  EXPECT_GT(both, 2u * 9999 * 100);
  std::vector<int> ups, downs;
  for (int turn = 0; turn < 50; ++turn) {
    ASSERT_EQ(OCI_SUCCESS, FetchN(up, 150, &ups)) << a_.error();
    ASSERT_EQ(OCI_SUCCESS, FetchN(down, 150, &downs)) << a_.error();
  }
  EXPECT_TRUE(Consecutive(ups, 2));
  for (std::size_t i = 0; i < downs.size(); ++i) ASSERT_EQ(9999 - static_cast<int>(i), downs[i]);
  OCIHandleFree(up, OCI_HTYPE_STMT);  // the first segment: the file keeps its length
  EXPECT_EQ(both, read_ahead_spilled_bytes());
  OCIHandleFree(down, OCI_HTYPE_STMT);
  EXPECT_EQ(0u, read_ahead_spilled_bytes());
}

// Past a bound the cursor keeps the rows read ahead so far and ends with
// ORA-01555 at the fetch that passes them; the statement that read it
// ahead, and the session, go on.
TEST_F(ReadAheadTest, ACursorPastTheBoundEndsWithSnapshotTooOld) {
  struct Case {
    const char* name;
    std::uint64_t session_bytes, total_bytes;
  };
  const Case kCases[] = {
      {"bound of the session", 600 * 1024, kTotalDefault},
      {"bound of the process", kSessionDefault, 400 * 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    set_read_ahead_limits(c.session_bytes, c.total_bytes);
    OCIStmt* st = Open("SELECT N, PAD FROM T", 1);
    EXPECT_EQ(1u, a_.query("SELECT COUNT(*) FROM D WHERE N = 0").size());
    std::vector<int> rest;
    EXPECT_EQ(OCI_ERROR, FetchN(st, 10000, &rest));
    EXPECT_EQ(1555, a_.error_code()) << a_.error();
    EXPECT_GT(rest.size(), 1000u);
    EXPECT_LT(rest.size(), 9999u);
    EXPECT_TRUE(Consecutive(rest, 2));
    OCIHandleFree(st, OCI_HTYPE_STMT);
    EXPECT_EQ(0u, read_ahead_spilled_bytes());
    EXPECT_EQ(10000u, a_.query("SELECT N FROM T").size());
  }
}

// Sessions that name the same client share its bound (1.5 MiB here): the
// second one's cursor stops where the first left off, while a session of
// another client reads all of its own.
TEST_F(ReadAheadTest, TheSessionsOfOneClientShareItsBound) {
  struct Case {
    const char* name;
    const char* second_client;
    sword second_ends;
  };
  const Case kCases[] = {{"same client", "client-1", OCI_ERROR},
                         {"another client", "client-2", OCI_NO_DATA}};
  set_read_ahead_limits(1536 * 1024, kTotalDefault);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Session first, second;
    LogonAs(first, "client-1");
    LogonAs(second, c.second_client);
    OCIStmt* read_first = Open(first, "SELECT N, PAD FROM T", 1);
    (void)first.query("SELECT COUNT(*) FROM D");  // some 1.1 MB read ahead
    OCIStmt* read_second = Open(second, "SELECT N, PAD FROM T", 1);
    (void)second.query("SELECT COUNT(*) FROM D");
    std::vector<int> rest;
    EXPECT_EQ(c.second_ends, FetchN(second, read_second, 10000, &rest));
    if (c.second_ends == OCI_ERROR) {
      EXPECT_EQ(1555, second.error_code()) << second.error();
    }
    EXPECT_EQ(OCI_NO_DATA, FetchN(first, read_first, 10000, &rest));
    OCIHandleFree(read_first, OCI_HTYPE_STMT);
    OCIHandleFree(read_second, OCI_HTYPE_STMT);
  }
  EXPECT_EQ(0u, read_ahead_spilled_bytes());
}

// A client that reads ahead more than the process holds (32 MiB here) stops
// at three quarters of it; another client's small query still spills what
// it needs and reads all its rows.
TEST_F(ReadAheadTest, NoClientTakesTheRoomOfAnothersSmallQuery) {
  set_read_ahead_limits(kSessionDefault, 32u << 20);
  Session hog, modest;
  LogonAs(hog, "hog");
  LogonAs(modest, "modest");
  std::vector<OCIStmt*> hogged;
  for (int i = 0; i < 30; ++i) hogged.push_back(Open(hog, "SELECT N, PAD FROM T", 1));
  (void)hog.query("SELECT COUNT(*) FROM D");  // some 33 MB to read ahead
  EXPECT_LE(read_ahead_spilled_bytes(), 24u << 20);
  OCIStmt* small = Open(modest, "SELECT N, PAD FROM T WHERE N <= 2500", 1);
  (void)modest.query("SELECT COUNT(*) FROM D");  // beyond the session's memory: it spills
  std::vector<int> rest;
  EXPECT_EQ(OCI_NO_DATA, FetchN(modest, small, 10000, &rest)) << modest.error();
  EXPECT_EQ(2499u, rest.size());
  OCIHandleFree(small, OCI_HTYPE_STMT);
  for (OCIStmt* st : hogged) OCIHandleFree(st, OCI_HTYPE_STMT);
  EXPECT_EQ(0u, read_ahead_spilled_bytes());
}

}  // namespace
}  // namespace ocitest

// A static cursor end to end: a client of the agent asks for a static
// cursor with a rowset of three rows, runs a query, and scrolls over its
// result by position over RPC (procedures 2, 26 and 42), reading rows and
// row statuses as they travel; out-of-range positions and orientations get
// their codes, and the connection serves on afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/scs_e2e.h"

namespace vnh::test {
namespace {

using Rowset = ScsRowset;

class ScsStaticE2E : public ScsE2E {};

TEST_F(ScsStaticE2E, ScrollsAStaticResultByPosition) {
  ASSERT_EQ(client_.ExecDirect(cursor_, "CREATE TABLE T10 (N NUMBER(5))"), 0);
  for (int n = 1; n <= 10; ++n) {
    ASSERT_EQ(client_.ExecDirect(cursor_, "INSERT INTO T10 VALUES (" + std::to_string(n) + ")"), 0);
  }
  ASSERT_EQ(SetOption(kOptCursorType, 3), 0);
  ASSERT_EQ(SetOption(kOptRowsetSize, 3), 0);
  ASSERT_EQ(client_.ExecDirect(cursor_, "SELECT N FROM T10 ORDER BY N"), 0);
  struct Case {
    const char* name;
    int32_t orientation;
    int32_t offset;
    int status;
    std::vector<std::string> values;
    std::vector<uint16_t> statuses;
  };
  const Case cases[] = {
      {"first", 2, 1, 0, Numbers(1, 3), {0, 0, 0}},
      {"last", 3, 0, 0, Numbers(8, 10), {0, 0, 0}},
      {"two_from_the_end", 6, -2, 0, Numbers(9, 10), {0, 0, 3}},
      {"before_the_start", 4, -11, 85, {}, {}},
      {"beyond_the_end", 1, 11, 86, {}, {}},
      {"orientation_out_of_range", 7, 1, 38, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rowset got = Scroll(c.orientation, c.offset);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.values, c.values);
    EXPECT_EQ(got.statuses, c.statuses);
    if (c.status == 0) {
      EXPECT_EQ(got.limit, 10);
    }
  }
  EXPECT_EQ(AtPosition(5).values, Numbers(5, 7));
  // The connection goes on serving plain statements.
  ASSERT_EQ(client_.ExecDirect(cursor_, "DROP TABLE T10"), 0);
}

}  // namespace
}  // namespace vnh::test

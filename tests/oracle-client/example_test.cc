// Runs the example OCI program against a scratch database.
#include <cstdio>

#include "oracle-client/oci_fixture.h"

namespace ocitest {
namespace {

using ExampleProgramTest = OciTest;

TEST_F(ExampleProgramTest, RunsToTheEnd) {
  // Runs the built program against the fixture's directory and database, with 2>&1 so that OCI
  // error text is captured along with the rows.
  std::string cmd = "OCISQLITE_PATH_DIRS=" + dir_ + " " + std::string(VNH_BINARY_DIR) +
                    "/platform/oracle-client/ocidemo " + db_ + " system MANAGER 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  int status = pclose(out);
  EXPECT_EQ(0, status) << text;
  // The third row was inserted with a NULL name, and "rows: 3" comes from the statement's row
  // count.
  EXPECT_NE(std::string::npos, text.find("1 alpha\n2 beta\n3 (null)\nrows: 3\n")) << text;
  // The query on the missing table must print its error while the program still exits 0.
  EXPECT_NE(std::string::npos, text.find("ORA-00942: table or view does not exist")) << text;
  EXPECT_NE(std::string::npos, text.find("ocidemo: ok")) << text;
}

// A wrong password must make logon fail, give a non-zero exit status and print ORA-01017.
TEST_F(ExampleProgramTest, ReportsALogonFailure) {
  std::string cmd = "OCISQLITE_PATH_DIRS=" + dir_ + " " + std::string(VNH_BINARY_DIR) +
                    "/platform/oracle-client/ocidemo " + db_ + " system wrong 2>&1";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, out);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  EXPECT_NE(0, pclose(out));
  EXPECT_NE(std::string::npos, text.find("ORA-01017")) << text;
}

}  // namespace
}  // namespace ocitest

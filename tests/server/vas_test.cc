/*
 * Tests the settings read from an INI file by vas_load and returned by vas_get, as a number, as
 * text in a caller's buffer or as a heap copy. Also covers vasinit, which copies the
 * DataEncryption switch into xdrrec_scramble, and dbsv_ReadLimits, which combines the Limits
 * section with the descriptor soft limit and OCISQLITE_XA_PREPARED. The fixture writes each test's
 * INI to a fresh temporary file, and every load starts again from the defaults. Loaded settings,
 * xdrrec_scramble, the descriptor limit and the environment are process-wide, so each test
 * restores them.
 */
#include "server/vas.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "rpc/xdr_rec.h"
#include "server/dbsv_client.h"

namespace vnh {
namespace {

class VasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vnh-vas-XXXXXX";
    // mkstemp fills in the X's and creates the file; it is closed at once so that load can reopen
    // it by name.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    unlink(path_.c_str());
    (void)vas_load("/nonexistent/vnh.ini");  // (void): back to the defaults, which cannot fail
  }
  void load(const std::string& ini) {
    // The temporary stream truncates the file and is closed at the end of this statement, so
    // vas_load sees the complete text.
    std::ofstream(path_) << ini;
    EXPECT_EQ(vas_load(path_.c_str()), 0);
  }
  static uint32_t number(int code) {
    // Preset so that a call that reports success without writing shows up as 0xDEADBEEF.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(vas_get(code, &value, kVasNumber, 4), 0);
    return value;
  }
  static std::string text(int code, uint32_t length = 64) {
    char buffer[64];
    // The buffer is left without a terminator, so the returned string is only valid if vas_get
    // terminates within length, which must not exceed 64.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(vas_get(code, buffer, kVasBuffer, length), 0);
    return buffer;
  }
  std::string path_;
};

TEST_F(VasTest, DataEncryptionSwitch) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  // Only "Yes", "yes" and "1" switch scrambling on; "true", "on" and the empty value all give 0.
  const Case cases[] = {{"Yes", 1},  {"yes", 1}, {"1", 1}, {"No", 0},
                        {"true", 0}, {"on", 0},  {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    load(std::string("[Communications]\nDataEncryption=") + c.value + "\n");
    // Preset to 7 so each case shows that vasinit writes the flag, including when it is 0.
    xdrrec_scramble = 7;
    EXPECT_EQ(vasinit(), 0);
    EXPECT_EQ(xdrrec_scramble, c.expected);
  }
}

TEST_F(VasTest, NumbersAreDecimalHexOrLeadingDigits) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  // A 0x or 0X prefix reads hex; otherwise the leading decimal digits are used ("8k" gives 8). No
  // digits at all gives 0, and values too large for 32 bits stop at UINT32_MAX.
  const Case cases[] = {
      {"0x1000", 4096},
      {"0X1f", 31},
      {"8k", 8},
      {"", 0},  // empty: default "0"
      {"0x", 0},
      {"0xZZ", 0},
      {"0x-5", 0},
      {"abc", 0},
      {"99999999999", UINT32_MAX},
      {"0xFFFFFFFFFFFFFFFFFFFF", UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    load(std::string("[Communications]\nSendSize=") + c.value + "\n");
    EXPECT_EQ(number(kVasSendSize), c.expected);
  }
  load("[Communications]\nSendSize=70000\n");
  uint16_t narrow = 0;
  // A two-byte destination is accepted, and 70000 is clamped to 65535 instead of wrapping.
  EXPECT_EQ(vas_get(kVasSendSize, &narrow, kVasNumber, 2), 0);
  EXPECT_EQ(narrow, 65535);
}

TEST_F(VasTest, DefaultsAndTypes) {
  load("[Communications]\nReceiveTimeout=0x10\n");
  EXPECT_EQ(number(kVasBrokerPort), 60001u);
  // The 0x10 is returned exactly as written because this row is text.
  EXPECT_EQ(text(kVasReceiveTimeout), "0x10");  // a text row: no hex conversion
  EXPECT_EQ(text(kVasShowErrors), "0");
  EXPECT_EQ(text(kVasOdbcIniFile), "/etc/odbc.ini");
  // A length of 5 leaves room for 4 characters and the terminator.
  EXPECT_EQ(text(kVasOdbcIniFile, 5), "/etc");  // cut, always terminated
  EXPECT_EQ(text(kVasDebugFile), "");           // no text at all
  EXPECT_EQ(text(kVasSslKeyDirectories), "");   // no key-file directory allowed
  char* copy = nullptr;
  // A heap-text request ignores the length and hands back a malloc'd copy for the caller to free.
  EXPECT_EQ(vas_get(kVasOdbcIniFile, &copy, kVasHeapText, 0), 0);
  EXPECT_STREQ(copy, "/etc/odbc.ini");
  free(copy);
}

// The limits: safe defaults, the file's values, and a connection limit
// lowered until the process's descriptors can carry every client's
// sessions (5 descriptors each, at least one session a client) and socket,
// with 64 kept for the process, 5 for each prepared XA branch the client
// library may keep (64 by default) and one client's worth for its datagrams.
TEST_F(VasTest, LimitsFromTheSettingsWithinTheDescriptorLimit) {
  // Each case sets the soft descriptor limit and the environment only while the limits are read.
  struct Case {
    const char* name;
    const char* ini;
    rlim_t descriptors;    // the soft limit while the limits are read
    const char* prepared;  // OCISQLITE_XA_PREPARED, or null when unset
    DbsvLimits expected;
  };
  // Each client is charged sessions × 5 + 1 descriptors, i.e. 41 with the default 8 sessions. With
  // 20000 descriptors and MaxConnections=1000 at 2 sessions (11 each), the file's value stays
  // below the cap, so 1000 is kept. A MaxConnections of 0 asks for no limit and gets the computed
  // 14.
  const Case cases[] = {
      {"defaults", "", 20000, nullptr, {477, 128, 60, 512, 8}},  // (20000 - 64 - 320 - 41) / 41
      {"from the file",
       "[Limits]\nMaxConnections=1000\nIdleTimeout=0\nMaxHandles=0\nMaxSessions=2\n",
       20000,
       nullptr,
       {1000, 128, 0, 0, 2}},
      {"lowered", "", 1024, nullptr, {14, 128, 60, 512, 8}},
      {"none asked, lowered", "[Limits]\nMaxConnections=0\n", 1024, nullptr, {14, 128, 60, 512, 8}},
      {"no session limit: one session a client",
       "[Limits]\nMaxSessions=0\n",
       1024,
       nullptr,
       {105, 128, 60, 512, 0}},  // (1024 - 64 - 320 - 6) / 6
      {"fewer prepared branches",
       "",
       1024,
       "8",
       {21, 128, 60, 512, 8}},  // (1024 - 64 - 40 - 41) / 41
      {"more prepared branches",
       "",
       20000,
       "1000",
       {363, 128, 60, 512, 8}},  // (20000 - 64 - 5000 - 41) / 41
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A soft limit cannot be raised above the hard limit, so such cases are skipped.
    if (saved.rlim_max < c.descriptors) continue;  // cannot be raised here
    rlimit limit = saved;
    limit.rlim_cur = c.descriptors;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    load(c.ini);
    if (c.prepared != nullptr) {
      ASSERT_EQ(setenv("OCISQLITE_XA_PREPARED", c.prepared, 1), 0);
    }
    const DbsvLimits got = dbsv_ReadLimits();
    // The environment and the descriptor limit are restored before any check, so a failing EXPECT
    // cannot carry them into later cases.
    ASSERT_EQ(unsetenv("OCISQLITE_XA_PREPARED"), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(got.max_connections, c.expected.max_connections);
    EXPECT_EQ(got.max_per_host, c.expected.max_per_host);
    EXPECT_EQ(got.idle_seconds, c.expected.idle_seconds);
    EXPECT_EQ(got.max_handles, c.expected.max_handles);
    EXPECT_EQ(got.max_sessions, c.expected.max_sessions);
  }
}

TEST_F(VasTest, UnknownCodeHasNoText) {
  EXPECT_EQ(number(0x9999), 0u);
  EXPECT_EQ(text(0x9999), "");
  // Preset to a non-null value so that the null written back is visible.
  char* copy = reinterpret_cast<char*>(1);
  EXPECT_EQ(vas_get(0x9999, &copy, kVasHeapText, 0), 0);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(VasTest, BadRequestsLeaveTheDestinationAlone) {
  uint64_t wide = 42;
  char buffer[4] = "abc";
  // Only 4- and 2-byte number destinations are accepted; 8 and 3 fail without writing.
  EXPECT_EQ(vas_get(kVasSendSize, &wide, kVasNumber, 8), -1);
  EXPECT_EQ(vas_get(kVasSendSize, &wide, kVasNumber, 3), -1);
  EXPECT_EQ(wide, 42u);
  // A zero-length buffer, a null destination and an unknown type (3) are all refused, and the
  // destination keeps its old contents.
  EXPECT_EQ(vas_get(kVasOdbcIniFile, buffer, kVasBuffer, 0), -1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(vas_get(kVasSendSize, nullptr, kVasNumber, 4), -1);
  EXPECT_EQ(vas_get(kVasSendSize, &wide, 3, 4), -1);
  EXPECT_EQ(wide, 42u);
}

TEST_F(VasTest, ReloadReturnsMissingKeysToTheirDefaults) {
  load("[Communications]\nSendSize=512\nShowErrors=Yes\n");
  EXPECT_EQ(number(kVasSendSize), 512u);
  load("[Communications]\nShowErrors=Yes\n");
  // The second file has no SendSize, so it falls back to its default 0 instead of keeping 512.
  EXPECT_EQ(number(kVasSendSize), 0u);
  // The switch comes back as "1", not the "Yes" from the file.
  EXPECT_EQ(text(kVasShowErrors), "1");
  EXPECT_EQ(vas_load("/nonexistent/vnh.ini"), 0);
  EXPECT_EQ(text(kVasShowErrors), "0");
}

}  // namespace
}  // namespace vnh

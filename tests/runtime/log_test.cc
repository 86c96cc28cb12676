#include "runtime/log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/options.h"

namespace vnh {
namespace {

// Calls the engine without the compiler's printf check, so that formats may
// use %F and %L.
int log_raw(int level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = vlogit(level, file, line, kLogSelectDefault, format, args);
  va_end(args);
  return rc;
}

// True when text has the shape: '9' stands for any digit, '@' for any
// letter, every other character for itself.
bool has_shape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = shape[i] == '9' ? isdigit(c) != 0 : shape[i] == '@' ? isalpha(c) != 0 : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// A destination that keeps its lines.
struct Sink {
  std::vector<std::string> lines;
  int errno_to_set = 0;  // set by emit, to check the errno seen by later destinations
};

void sink_emit(LogDest* dest, int /*level*/, const char* text) {
  auto* sink = static_cast<Sink*>(dest->user);
  sink->lines.emplace_back(text);
  if (sink->errno_to_set != 0) errno = sink->errno_to_set;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_close_all();
    prog_name = "vnhagent";
  }
  void TearDown() override {
    log_close_all();
    prog_name = nullptr;
  }
  LogDest* open_sink(Sink* sink, int level, uint32_t flags) {
    return log_open_callback(sink_emit, nullptr, sink, level, kLogSelectAll, flags);
  }
};

TEST_F(LogTest, BeforeAnyDestinationEverythingGoesUnprefixedToStderr) {
  testing::internal::CaptureStderr();
  errno = ENOENT;
  log_raw(kLogDebug, "dbsv_main.cpp", 12, "at %F:%L: %m");
  log_raw(42, nullptr, 0, "any level");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string("at dbsv_main.cpp:12: ") + strerror(ENOENT) + "\nany level\n");
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(LogTest, LevelMaskAndClamping) {
  Sink sink;
  open_sink(&sink, kLogWarning, 0);
  struct Case {
    int level;
    bool delivered;
  };
  const Case cases[] = {{0, true}, {4, true}, {5, false}, {7, false}, {9, false}, {-2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    sink.lines.clear();
    log_raw(c.level, nullptr, 0, "m");
    EXPECT_EQ(sink.lines.size(), c.delivered ? 1u : 0u);
  }
  // A selection of 0 reaches the destination whatever its mask.
  sink.lines.clear();
  log_open_callback(sink_emit, nullptr, &sink, kLogEmerg, kLogSelectDefault, 0);
  logit_mask(kLogDebug, nullptr, 0, 0, "forced");
  EXPECT_EQ(sink.lines.size(), 2u);
}

TEST_F(LogTest, PrefixByFlags) {
  struct Case {
    uint32_t flags;
    const char* shape;  // of the line after the day header
  };
  const Case cases[] = {
      {0, "text\n"},
      {kLogProgName, "vnhagent: text\n"},
      {kLogLevelName | kLogProgName | kLogSourcePos, "ERROR vnhagent (mpl.cpp:77): text\n"},
      {kLogDateHeader | kLogTimeStamp, "99:99:99 text\n"},
      {kLogTimeStamp, "99/99/9999 99:99:99 text\n"},
      {kLogTimeStamp | kLogLevelName, "99/99/9999 99:99:99 ERROR: text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    log_close_all();
    Sink sink;
    open_sink(&sink, kLogDebug, c.flags);
    log_raw(kLogError, "mpl.cpp", 77, "text");
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_TRUE(has_shape(sink.lines.back(), c.shape)) << sink.lines.back();
  }
}

TEST_F(LogTest, DayHeaderOnFirstMessageAndOnANewDay) {
  Sink sink;
  LogDest* dest = open_sink(&sink, kLogDebug, kLogDateHeader | kLogTimeStamp);
  log_raw(kLogInfo, nullptr, 0, "one");
  log_raw(kLogInfo, nullptr, 0, "two");
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_TRUE(has_shape(sink.lines[0], "\n\t\t@@@ @@@ 99 9999\n")) << sink.lines[0];
  dest->day = dest->day == 1 ? 2 : dest->day - 1;  // as if yesterday's header was the last
  log_raw(kLogInfo, nullptr, 0, "three");
  ASSERT_EQ(sink.lines.size(), 5u);
  EXPECT_EQ(sink.lines[3], sink.lines[0]);
}

TEST_F(LogTest, FormatPreprocessing) {
  struct Case {
    const char* name;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"percent", "100%% sure", "100% sure\n"},
      {"first_line_only", "first\nsecond", "first\n"},
      {"file_and_line", "%F@%L", "o-conn.cpp@314\n"},
      {"lone_percent", "50%", "50%\n"},
      {"other_conversions_kept", "%d-%s", "7-x\n"},
  };
  Sink sink;
  open_sink(&sink, kLogDebug, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.lines.clear();
    log_raw(kLogDebug, "o-conn.cpp", 314, c.format, 7, "x");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], c.expected);
  }
  // An expansion holding a percent sign is text, not a conversion.
  sink.lines.clear();
  log_raw(kLogDebug, "a%sb.cpp", 1, "%F");
  EXPECT_EQ(sink.lines[0], "a%sb.cpp\n");
}

TEST_F(LogTest, ErrnoOfTheCallForEveryDestinationAndRestored) {
  Sink older;
  Sink newer;  // visited first; clobbers errno in its emit
  newer.errno_to_set = EBADF;
  open_sink(&older, kLogDebug, 0);
  open_sink(&newer, kLogDebug, 0);
  errno = EACCES;
  log_raw(kLogError, nullptr, 0, "%m");
  const std::string expected = std::string(strerror(EACCES)) + "\n";
  ASSERT_EQ(newer.lines.size(), 1u);
  ASSERT_EQ(older.lines.size(), 1u);
  EXPECT_EQ(newer.lines[0], expected);
  EXPECT_EQ(older.lines[0], expected);
  EXPECT_EQ(errno, EACCES);
}

TEST_F(LogTest, FormatReachesDestinationsAfterASkippedOne) {
  Sink wide;    // older: every level
  Sink narrow;  // newer, visited first, skips DEBUG
  open_sink(&wide, kLogDebug, 0);
  open_sink(&narrow, kLogError, 0);
  log_raw(kLogDebug, nullptr, 0, "value %d", 5);
  EXPECT_TRUE(narrow.lines.empty());
  ASSERT_EQ(wide.lines.size(), 1u);
  EXPECT_EQ(wide.lines[0], "value 5\n");
}

TEST_F(LogTest, OverlongLineIsCutAndStillEndsWithNewline) {
  Sink sink;
  open_sink(&sink, kLogDebug, kLogProgName);
  std::string big(3 * kLogBufferSize, 'x');
  log_raw(kLogDebug, nullptr, 0, "%s", big.c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].size(), kLogBufferSize - 1);
  EXPECT_EQ(sink.lines[0].back(), '\n');
  EXPECT_EQ(sink.lines[0].rfind("vnhagent: xxx", 0), 0u);
}

// Text a client sent (a statement, a name, an escape clause) reaches the
// log as an argument: its control characters are escaped, so one message
// stays one line and no client writes a line of its own.
TEST_F(LogTest, ControlCharactersOfTheArgumentsAreEscaped) {
  struct Case {
    const char* name;
    std::string argument;
    const char* expected;
  };
  const Case cases[] = {
      {"forged_line", "zz\n12:00:00 server shutting down",
       "got zz\\n12:00:00 server shutting down\n"},
      {"carriage_return_and_tab", "a\rb\tc", "got a\\rb\\tc\n"},
      {"other_controls", std::string("\x1b[2J\x01\x7f", 6), "got \\x1B[2J\\x01\\x7F\n"},
      {"printable_and_utf8_kept", "caf\xc3\xa9 \\ 100%", "got caf\xc3\xa9 \\ 100%\n"},
  };
  Sink sink;
  open_sink(&sink, kLogDebug, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.lines.clear();
    log_raw(kLogDebug, nullptr, 0, "got %s", c.argument.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], c.expected);
  }
  // Cut at the buffer's end, a line keeps no half of an escape.
  sink.lines.clear();
  log_raw(kLogDebug, nullptr, 0, "%s", std::string(kLogBufferSize, '\n').c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  std::string expected;
  while (expected.size() + 2 <= kLogBufferSize - 2) expected += "\\n";
  EXPECT_EQ(sink.lines[0], expected + "\n");
}

TEST_F(LogTest, StreamDestinationWritesWholeLines) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  LogDest* dest = log_open_fp(stream, kLogInfo, kLogSelectAll, kLogLevelName);
  VNH_LOG(kLogInfo, "hello %s", "world");
  VNH_LOG(kLogDebug, "not at this level");
  EXPECT_EQ(std::string(text, size), "INFO: hello world\n");
  log_close(dest);  // closes the stream
  free(text);
}

TEST(LogMask, ParsesNamesFromTable) {
  const LogMaskName table[] = {{"sql", 1}, {"rpc", 2}, {"oci", 4}, {nullptr, 0}};
  EXPECT_EQ(log_parse_mask("sql,oci", table), 5);
  EXPECT_EQ(log_parse_mask("", table), 0);
  EXPECT_EQ(log_parse_mask("rpc,bogus", table), -1);
}

TEST(LogBasename, StripsDirectories) {
  static_assert(log_basename("a/b/dbsv_main.cpp")[0] == 'd');
  EXPECT_STREQ(log_basename("/x/y/mpl.cpp"), "mpl.cpp");
  EXPECT_STREQ(log_basename("plain.cpp"), "plain.cpp");
}

}  // namespace
}  // namespace vnh

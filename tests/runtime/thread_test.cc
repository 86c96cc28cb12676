#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "harness/wait_until.h"
#include "runtime/exit.h"
#include "runtime/i18n.h"

namespace vnh {
namespace {

using test::wait_until;

struct Waiter {
  CountSem* sem;
  std::atomic<int> passed{0};
};

int wait_once(void* argument) {
  auto* w = static_cast<Waiter*>(argument);
  if (sem_wait_count(w->sem) == 0) ++w->passed;
  return 0;
}

// A post finds `blocked` threads waiting; each wait passes once a post
// gives it a unit, and not before.
TEST(Thread, WaitersPassOnlyOnAPost) {
  struct Case {
    const char* name;
    int32_t maximum;
    int posts_before;  // posts before the waiters start: one unit, the rest dropped at the ceiling
    int blocked;       // waiters that find no unit and block
  };
  const Case cases[] = {
      {"one waiter", 1, 0, 1},
      {"posts beyond the ceiling are dropped", 1, 2, 1},
      // Two posts in a row while two wait: both must pass, also when the
      // second post finds the count already above 0.
      {"every post wakes a waiter", 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountSem sem;
    ASSERT_EQ(sem_create(&sem, 0, c.maximum), 0);
    for (int i = 0; i < c.posts_before; ++i) sem_post_count(&sem);
    if (c.posts_before > 0) {
      EXPECT_EQ(sem_wait_count(&sem), 0);  // the one unit kept
    }
    Waiter w{&sem};
    for (int i = 0; i < c.blocked; ++i) {
      ASSERT_NE(thread_create(wait_once, 256 * 1024, &w), pthread_t{0});
    }
    ASSERT_TRUE(wait_until([&] { return sem_waiters(&sem) == c.blocked; }));
    EXPECT_EQ(w.passed.load(), 0);
    for (int i = 0; i < c.blocked; ++i) sem_post_count(&sem);
    ASSERT_TRUE(wait_until([&] { return w.passed.load() == c.blocked; }));
    sem_free(&sem);
  }
}

TEST(SignalNames, TableLookups) {
  struct Case {
    int number;
    const char* name;
  };
  const Case names[] = {{6, "ABRT"},  {17, "CHLD"},  {29, "IO"},  {1, "HUP"},
                        {15, "TERM"}, {64, nullptr}, {0, nullptr}};
  for (const Case& c : names) {
    SCOPED_TRACE(c.number);
    if (c.name == nullptr) {
      EXPECT_EQ(signal_name(c.number), nullptr);
    } else {
      EXPECT_STREQ(signal_name(c.number), c.name);
    }
  }
  EXPECT_EQ(signal_number("SIGTERM"), 15);
  EXPECT_EQ(signal_number("TERM"), 15);
  EXPECT_EQ(signal_number("CLD"), 17);
  EXPECT_EQ(signal_number("term"), -1);
  EXPECT_EQ(signal_number("SIG"), -1);
}

TEST(I18n, CatalogueDirectoryFromEnvironmentOrCurrent) {
  unsetenv("VNH_LOCALEDIR");
  i18n_init("vnh-test-domain");
  EXPECT_STREQ(bindtextdomain("vnh-test-domain", nullptr), ".");
  EXPECT_STREQ(textdomain(nullptr), "vnh-test-domain");
  setenv("VNH_LOCALEDIR", "/nonexistent/locale", 1);
  i18n_init("vnh-test-domain");
  EXPECT_STREQ(bindtextdomain("vnh-test-domain", nullptr), "/nonexistent/locale");
  unsetenv("VNH_LOCALEDIR");
}

TEST(ExitDeathTest, ShutdownLogsAndExitsWithTheStatus) {
  EXPECT_EXIT(dbsv_Shutdown(3), testing::ExitedWithCode(3), "server shutting down");
  EXPECT_EXIT(dbsv_Shutdown(0), testing::ExitedWithCode(0), "server shutting down");
}

}  // namespace
}  // namespace vnh

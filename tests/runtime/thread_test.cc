#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/exit.h"
#include "runtime/i18n.h"

namespace vnh {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for the condition.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

struct Waiter {
  CountSem* sem;
  std::atomic<int> passed{0};
};

int wait_once(void* argument) {
  auto* w = static_cast<Waiter*>(argument);
  if (sem_wait_count(w->sem) == 0) ++w->passed;
  return 0;
}

TEST(Thread, WaitBlocksUntilAPost) {
  CountSem sem;
  ASSERT_EQ(sem_create(&sem, 0, 1), 0);
  Waiter w{&sem};
  ASSERT_NE(thread_create(wait_once, 256 * 1024, &w), pthread_t{0});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.passed.load(), 0);
  sem_post_count(&sem);
  EXPECT_TRUE(eventually([&] { return w.passed.load() == 1; }));
  sem_free(&sem);
}

TEST(Thread, PostsAtTheCeilingAreDropped) {
  CountSem sem;
  ASSERT_EQ(sem_create(&sem, 0, 1), 0);
  sem_post_count(&sem);
  sem_post_count(&sem);
  EXPECT_EQ(sem_wait_count(&sem), 0);  // one wait passes
  Waiter w{&sem};
  ASSERT_NE(thread_create(wait_once, 0, &w), pthread_t{0});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.passed.load(), 0);  // the second blocks
  sem_post_count(&sem);
  EXPECT_TRUE(eventually([&] { return w.passed.load() == 1; }));
  sem_free(&sem);
}

TEST(Thread, EveryPostWakesAWaiter) {
  // Two waiters blocked, two posts in a row: both must pass, also when the
  // second post finds the count already above 0.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CountSem sem;
    ASSERT_EQ(sem_create(&sem, 0, 2), 0);
    Waiter w{&sem};
    ASSERT_NE(thread_create(wait_once, 0, &w), pthread_t{0});
    ASSERT_NE(thread_create(wait_once, 0, &w), pthread_t{0});
    std::this_thread::sleep_for(20ms);
    sem_post_count(&sem);
    sem_post_count(&sem);
    ASSERT_TRUE(eventually([&] { return w.passed.load() == 2; }));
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

// The driver's handle tables seen from several request threads.
#include "oracle/o-handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "oracle/driver_session.h"
#include "oracle/o-info.h"

namespace vnh {
namespace {

using oratest::T;

constexpr uint32_t kFirstEnv = 0xAAAA0000u;  // the environment handle the first initialise gives

// The first initialise makes the tables on whatever thread serves it, while
// another thread already answers requests that name handles (a get-info on
// the environment). Each look-up finds nothing or the whole environment;
// under the thread sanitizer a look-up that is not ordered after the making
// of the tables is reported. CTest runs every test in a process of its own,
// so the tables do not exist before this one starts.
TEST(OracleHandleTables, LookupsDuringTheFirstInitialiseFindNothingOrTheEnvironment) {
  std::atomic<bool> initialised{false};
  uint32_t env = 0;
  std::thread first([&] {
    EXPECT_EQ(T().Init(nullptr, &env), kDaeOk);
    initialised.store(true);
  });
  while (!initialised.load()) {
    char name[32] = {};
    const int rc = T().GetInfo(kFirstEnv, kInfoDriverName, name, sizeof name, nullptr);
    if (rc != kDaeOk && rc != kDaeInvalidArgument) {
      ADD_FAILURE() << "get-info gave " << rc;
      break;
    }
  }
  first.join();
  EXPECT_EQ(env, kFirstEnv);
  char name[32] = {};
  EXPECT_EQ(T().GetInfo(env, kInfoDriverName, name, sizeof name, nullptr), kDaeOk);
  EXPECT_NE(name[0], '\0');
  EXPECT_EQ(T().Term(env), kDaeOk);
}

}  // namespace
}  // namespace vnh

// A GoogleTest suite on one fixture database (harness/fixture_db.h), built
// once for the suite in a temporary directory and removed after it:
//
//   class MyTest : public vnh::fixture::FixtureDbTest {};
//   TEST_F(MyTest, X) { ... connect to DbPath() as SCOTT/TIGER ... }
//
// A suite that overrides SetUp calls FixtureDbTest::SetUp() first.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "harness/fixture_db.h"

namespace vnh::fixture {

class FixtureDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new ScratchFixtureDb(); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(db_->error(), "");
  }

  static const std::string& DbPath() { return db_->path(); }

 private:
  static inline ScratchFixtureDb* db_ = nullptr;
};

}  // namespace vnh::fixture

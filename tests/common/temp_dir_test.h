// A test fixture with a fresh, empty temporary folder per test, removed
// after it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/common/run_capture.h"

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { RemoveTree(dir_); }
  // A path in the folder.
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  std::string dir_;
};

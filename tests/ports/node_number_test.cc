// SPDX-License-Identifier: MIT
// Node numbers in this process: each holder gets the lowest free number,
// a number is free again when its holder goes, and a directory that is not
// fit is one line.
#include "platform/launcher/node_number.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace fossilkit::launcher {
namespace {

class NodeNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fossil-nodes-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    directory_ = root_ + "/nodes";  // made by the first holder
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_, directory_;
};

TEST_F(NodeNumbers, EachHolderGetsTheLowestFreeNumber) {
  std::optional<HeldNode> first = TakeFreeNode(directory_);
  const HeldNode second = TakeFreeNode(directory_);
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(second.number, 2);
  first.reset();  // its node ended
  const HeldNode again = TakeFreeNode(directory_);
  const HeldNode third = TakeFreeNode(directory_);
  EXPECT_EQ(again.number, 1);
  EXPECT_EQ(third.number, 3);
}

TEST_F(NodeNumbers, ADirectoryThatIsNotFitIsOneLine) {
  std::filesystem::create_directories(directory_);
  std::filesystem::create_symlink(root_ + "/elsewhere", directory_ + "/node.1");
  try {
    TakeFreeNode(directory_);
    FAIL() << "a link taken as a lock file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), directory_ + "/node.1: Too many levels of symbolic links");
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/elsewhere"));
  try {
    TakeFreeNode(root_ + "/missing/nodes");
    FAIL() << "a directory made beneath one that is not there";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), root_ + "/missing/nodes: No such file or directory");
  }
}

}  // namespace
}  // namespace fossilkit::launcher

// SPDX-License-Identifier: MIT
// Node numbers: each holder gets the lowest free number, a number is free
// again when its holder goes, the lock files serve nodes of other users
// whatever the creator's umask, and a directory that is not fit is one line.
#include "platform/launcher/node_number.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// The number another user's node takes in `directory`, or -1 when it
// cannot take one.
int NumberTakenAs(uid_t uid, const std::string& directory) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    try {
      ::_exit(TakeFreeNode(directory).number);
    } catch (const std::runtime_error&) {
      ::_exit(255);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  return code == 255 ? -1 : code;
}

TEST_F(NodeNumbers, NodesOfOtherUsersShareTheLockFiles) {
  // As systemd starts a node: a umask that keeps its files its own.
  const mode_t saved = ::umask(077);
  std::optional<HeldNode> first = TakeFreeNode(directory_);
  ::umask(saved);
  struct stat info {};
  ASSERT_EQ(::stat((directory_ + "/node.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u) << "a lock file another user cannot open";
  if (::geteuid() != 0) GTEST_SKIP() << "another user's node needs root to start";
  // A directory shared by the nodes of several users: sticky, so that no
  // one removes another's file.
  ASSERT_EQ(::chmod(directory_.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  constexpr uid_t kNobody = 65534;
  EXPECT_EQ(NumberTakenAs(kNobody, directory_), 2);
  first.reset();
  EXPECT_EQ(NumberTakenAs(kNobody, directory_), 1) << "a free number in a file of another user";
}

TEST_F(NodeNumbers, ADirectoryThatIsNotFitIsOneLine) {
  struct Case {
    const char* what;
    std::function<void(const std::string& root, const std::string& nodes)> make;
    std::string directory;  // beneath the root; the node directory when empty
    std::string error;      // after the directory's path
  };
  const Case cases[] = {
      {"a link as a lock file",
       [](const std::string& root, const std::string& nodes) {
         std::filesystem::create_directories(nodes);
         std::filesystem::create_symlink(root + "/elsewhere", nodes + "/node.1");
       },
       "", "/node.1: Too many levels of symbolic links"},
      {"a FIFO as a lock file, which would hold an open up",
       [](const std::string&, const std::string& nodes) {
         std::filesystem::create_directories(nodes);
         ASSERT_EQ(::mkfifo((nodes + "/node.1").c_str(), 0666), 0);
       },
       "", "/node.1 is not a regular file"},
      {"a directory anyone may empty",
       [](const std::string&, const std::string& nodes) {
         std::filesystem::create_directories(nodes);
         ASSERT_EQ(::chmod(nodes.c_str(), 0777), 0);
       },
       "", " is writable by every user and not sticky"},
      {"a directory beneath one that is not there", [](const std::string&, const std::string&) {},
       "/missing/nodes", ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(directory_);
    c.make(root_, directory_);
    const std::string directory = c.directory.empty() ? directory_ : root_ + c.directory;
    try {
      TakeFreeNode(directory);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), directory + c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/elsewhere"));
  }
}

}  // namespace
}  // namespace fossilkit::launcher

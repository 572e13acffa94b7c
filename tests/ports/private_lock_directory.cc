// SPDX-License-Identifier: MIT
// Every test process takes serial-device locks in a directory of its own:
// tests run side by side, and a pty number one test just gave up may already
// be another test's device while the first still holds its lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/runtime/environment.h"

namespace fossilkit::driver {
namespace {

class PrivateLockDirectory : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/fossilkit-locks-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    directory_ = made;
    ::setenv(runtime::kLockDirectoryEnvironment, directory_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

 private:
  std::string directory_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateLocks =
    ::testing::AddGlobalTestEnvironment(new PrivateLockDirectory);

}  // namespace
}  // namespace fossilkit::driver

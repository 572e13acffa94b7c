// SPDX-License-Identifier: MIT
// A headless console for the console conventions: blank screen, empty
// scripted keyboard, settable clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/console/console_devices.h"
#include "platform/runtime/runtime_error.h"
#include "tests/support/hosted_pc.h"

namespace console::tests {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto clock = std::make_unique<fossilkit::console::SettableClock>();
    clock_ = clock.get();
    devices_ = &fossilkit::testing::ResetHostedPc(std::move(clock));
  }

  fossilkit::console::TextScreen& screen() { return devices_->screen; }
  fossilkit::console::Keyboard& keyboard() { return devices_->keyboard; }
  fossilkit::console::SettableClock& clock() { return *clock_; }

  // Queues ordinary keys, one per character, with the scan code left 0, and
  // ends the script, so that a read beyond it ends the run instead of waiting.
  void Type(const std::string& keys) {
    for (unsigned char c : keys) ASSERT_TRUE(keyboard().PushWaiting(c));
    keyboard().CloseInput();
  }

  // Where the next glyph lands, as (row, column); a held wrap counts as the
  // start of the next line.
  std::pair<int, int> Cursor() { return {screen().cursor_row(), screen().cursor_column()}; }

 private:
  fossilkit::console::ConsoleDevices* devices_ = nullptr;
  fossilkit::console::SettableClock* clock_ = nullptr;
};

// The report of a fatal runtime error raised by `run`, or "" when none came.
inline std::string FatalReport(const std::function<void()>& run) {
  try {
    run();
  } catch (const fossilkit::runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, fossilkit::runtime::kExitRuntimeError);
    return end.report;
  }
  return "";
}

}  // namespace console::tests

// SPDX-License-Identifier: MIT
// The demonstration program on a headless screen, with a scripted keyboard,
// a settable clock and a driver under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/console/console_devices.h"
#include "platform/runtime/runtime_error.h"
#include "tests/support/recording_driver.h"

namespace fossilkit::testing {

inline constexpr uint16_t kEscKey = 0x011B;
inline constexpr uint16_t kEnterKey = 0x1C0D;

// Keeps the lines that scroll off the top, so a test can read everything
// the program wrote.
class ScrollRecorder : public console::ScreenObserver {
 public:
  void LineScrolledOff(const console::ScreenLine& line) override {
    std::string text;
    for (const console::Cell& c : line) text.push_back(static_cast<char>(c.glyph));
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
  std::vector<std::string> lines;
};

class DemoTest : public ::testing::Test {
 protected:
  DemoTest()
      : driver(std::make_unique<console::SettableClock>(12 * 360000, 1)), devices_(driver.console) {
    devices_.screen.SetObserver(&scrolled_);
    PortNum = 0;
    BaudRate = 0;
    PortSet = 0;
    CrLf = "\r\n";
  }

  // Queues typed text; "\r" is Enter and "\x1B" is ESC.
  void Type(const std::string& text) {
    for (unsigned char c : text) {
      const uint16_t word = c == '\r' ? kEnterKey : c == 0x1B ? kEscKey : c;
      ASSERT_TRUE(devices_.keyboard.Push(word));
    }
  }
  void Press(uint16_t key_word) { ASSERT_TRUE(devices_.keyboard.Push(key_word)); }

  // Runs `procedure` until it returns or ends the program; the queued keys
  // are all the input there is. Returns the exit status, or -1 on return.
  int Run(void (*procedure)()) {
    devices_.keyboard.CloseInput();
    try {
      procedure();
    } catch (const runtime::ProgramEnd& end) {
      return end.status;
    }
    return -1;
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 0; r < console::kScreenRows; ++r) rows.push_back(devices_.screen.RowText(r));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  // Every line written: those scrolled off, then the screen's.
  std::vector<std::string> Transcript() const {
    std::vector<std::string> all = scrolled_.lines;
    for (const std::string& row : Rows()) all.push_back(row);
    return all;
  }
  std::string Row(int r) const { return devices_.screen.RowText(r); }
  int CursorRow() const { return devices_.screen.cursor_row(); }
  int CursorColumn() const { return devices_.screen.cursor_column(); }

  // Driver calls whose function number (AH) is `function`.
  std::vector<machine::CpuRegs> CallsTo(uint8_t function) const {
    std::vector<machine::CpuRegs> found;
    for (const auto& r : driver.calls)
      if (r.ah() == function) found.push_back(r);
    return found;
  }

  ~DemoTest() override { devices_.screen.SetObserver(nullptr); }

  RecordingDriver driver;
  console::ConsoleDevices& devices_;
  ScrollRecorder scrolled_;
};

}  // namespace fossilkit::testing

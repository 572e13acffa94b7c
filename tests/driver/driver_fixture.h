// SPDX-License-Identifier: MIT
// A fresh hosted PC with the resident driver loaded, and register-record
// calls through the gate.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "platform/console/console_devices.h"
#include "platform/driver/resident_driver.h"
#include "platform/machine/machine.h"
#include "tests/driver/test_line.h"
#include "tests/runtime/no_hang.h"
#include "tests/support/hosted_pc.h"

namespace fossilkit::testing {

// Where two byte strings first differ, for a message that says more than
// "32767 bytes differ".
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes, " << want.size() << " wanted; first difference at " << at;
}

class RecordingTrace : public driver::TraceSink {
 public:
  void Line(std::string line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Per-port buffer sizes for a test's driver.
struct Sizes {
  size_t input = driver::kDefaultInputSize;
  size_t output = driver::kDefaultOutputSize;
  size_t line_pipe = 0;  // the test line's send pipe; 0: the system's default
};

class DriverTest : public ::testing::Test {
 public:
  static constexpr uint16_t kLoop = 0;  // unpaced loopback
  static constexpr uint16_t kLine = 1;  // the test's line
  static constexpr uint16_t kNull = 2;
  static constexpr uint16_t kUnserved = 3;

 protected:
  void SetUp() override { console_ = &ResetHostedPc(); }
  void TearDown() override {
    if (driver::ResidentDriverLoaded()) driver::UnloadResidentDriver();
  }

  void Load(Sizes sizes = {}, std::shared_ptr<driver::TraceSink> trace = nullptr) {
    driver::DriverConfig config;
    auto add = [&](uint16_t number, std::unique_ptr<driver::Backend> line) {
      driver::PortConfig port;
      port.number = number;
      port.backend = std::move(line);
      port.input_size = sizes.input;
      port.output_size = sizes.output;
      config.ports.push_back(std::move(port));
    };
    add(kLoop, driver::MakeLoopbackBackend(false));
    add(kLine, std::make_unique<TestLine>(far_, sizes.line_pipe));
    add(kNull, driver::MakeNullBackend());
    config.trace = std::move(trace);
    driver::LoadResidentDriver(machine::TheMachine(), *console_, std::move(config));
  }

  static FossilRegs Call(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0, uint16_t cx = 0) {
    FossilRegs in{};
    in.ax = static_cast<int16_t>(ax);
    in.bx = static_cast<int16_t>(bx);
    in.cx = static_cast<int16_t>(cx);
    in.dx = static_cast<int16_t>(dx);
    FossilRegs out{};
    FossilCall(in, out);
    return out;
  }
  static uint16_t Ax(uint16_t ax, uint16_t dx = 0) {
    return static_cast<uint16_t>(Call(ax, dx).ax);
  }

  static uint16_t BlockCall(uint16_t ax, uint16_t port, uint16_t cx, machine::FarAddress at) {
    FossilRegsX in{};
    in.ax = static_cast<int16_t>(ax);
    in.cx = static_cast<int16_t>(cx);
    in.dx = static_cast<int16_t>(port);
    in.es = static_cast<int16_t>(at.segment);
    in.di = static_cast<int16_t>(at.offset);
    FossilRegsX out{};
    FossilCallX(in, out);
    return static_cast<uint16_t>(out.ax);
  }

  static uint16_t Status(uint16_t port) {
    return Ax(fossil_interface::AxOf(fossil_interface::kStatus), port);
  }

  // 19h from the transfer area; returns the count taken.
  static uint16_t Write(uint16_t port, const std::string& bytes) {
    machine::TheMachine().memory().Write(machine::kTransferArea, bytes.data(), bytes.size());
    return BlockCall(fossil_interface::AxOf(fossil_interface::kWriteBlock), port,
                     static_cast<uint16_t>(bytes.size()), machine::kTransferArea);
  }
  // 18h into the transfer area; returns what was stored.
  static std::string Read(uint16_t port, uint16_t most = 0xFF00) {
    const uint16_t got = BlockCall(fossil_interface::AxOf(fossil_interface::kReadBlock), port, most,
                                   machine::kTransferArea);
    std::string bytes(got, '\0');
    machine::TheMachine().memory().Read(machine::kTransferArea, bytes.data(), got);
    return bytes;
  }

  // Bytes waiting in the port's input, from the information record.
  static size_t InputUsed(uint16_t port) {
    const machine::FarAddress at{machine::kProgramDataSegment, 0x8000};
    BlockCall(fossil_interface::AxOf(fossil_interface::kDriverInfo), port, 19, at);
    const machine::RealModeMemory& m = machine::TheMachine().memory();
    return m.ReadWord(at.Plus(8)) - m.ReadWord(at.Plus(10));
  }
  // Polls (as a program does) until `count` bytes wait in the input.
  static void WaitForInput(uint16_t port, size_t count) {
    ASSERT_TRUE(Eventually([&] { return InputUsed(port) >= count; },
                           "the bytes the line took never reached the input"));
  }
  // Two control calls: the I/O thread runs each between turns of its loop,
  // so a whole turn has passed over what was queued before the first.
  static void LetIoThreadTurn() {
    Call(fossil_interface::AxOf(fossil_interface::kWatchdog), kNull);
    Call(fossil_interface::AxOf(fossil_interface::kWatchdog), kNull);
  }

  console::ConsoleDevices* console_ = nullptr;
  TestLine::FarEnd far_;
};

}  // namespace fossilkit::testing

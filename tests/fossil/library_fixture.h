// SPDX-License-Identifier: MIT
// A recording driver behind the gate, and helpers to state what a library
// call must hand the driver.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "platform/runtime/runtime_error.h"
#include "tests/support/recording_driver.h"

namespace fossilkit::testing {

// The words a call must reach the driver with; every word not named is zero.
struct Words {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0;
};

inline void ExpectWords(const machine::CpuRegs& got, const Words& want) {
  EXPECT_EQ(got.ax, want.ax) << "ax";
  EXPECT_EQ(got.bx, want.bx) << "bx";
  EXPECT_EQ(got.cx, want.cx) << "cx";
  EXPECT_EQ(got.dx, want.dx) << "dx";
  EXPECT_EQ(got.si, want.si) << "si";
  EXPECT_EQ(got.di, want.di) << "di";
  EXPECT_EQ(got.bp, want.bp) << "bp";
}

// Runs `call`, expecting the program to end with "Illegal function call".
inline void ExpectIllegalFunctionCall(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "the call returned";
  } catch (const runtime::ProgramEnd& end) {
    EXPECT_EQ(end.status, runtime::kExitRuntimeError);
    EXPECT_NE(end.report.find("Illegal function call"), std::string::npos) << end.report;
  }
}

// One row of a library table: a call, the words it must hand the driver,
// what the driver answers in ax, and the result the call must return.
struct CallCase {
  const char* name;
  std::function<int16_t()> call;
  Words words;
  uint16_t answer_ax;
  int16_t result;
};

// A table of CallCase rows; each row makes exactly one driver call.
class OneCallTable : public ::testing::TestWithParam<CallCase> {
 protected:
  void CheckRow() {
    const CallCase& c = GetParam();
    RecordingDriver driver;
    driver.answer = [&](machine::CpuRegs& r) { r.ax = c.answer_ax; };
    EXPECT_EQ(c.call(), c.result);
    ASSERT_EQ(driver.calls.size(), 1u);
    ExpectWords(driver.last(), c.words);
  }
};

// A table row's name as a test name: letters and digits, the rest '_'.
struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.name;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
  }
};

}  // namespace fossilkit::testing

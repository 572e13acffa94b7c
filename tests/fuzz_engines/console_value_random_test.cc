// SPDX-License-Identifier: MIT
// The numeric value fuzz target's checks over fixed pseudo-random texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/fuzz_engines/random_bytes.h"

namespace fossilkit::fuzz_engines {
namespace {

TEST(ConsoleValueRandomInput, FiniteOrOverflowAndBlanksChangeNothing) {
  // What numbers are written with: signs, points, exponents, bases, types.
  static const uint8_t kAlphabet[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',  '9',
                                      '0', '.', '.', 'E', 'e', 'D', 'd', '+', '-', '&',  'H',
                                      'h', 'O', 'F', '%', '%', '!', '#', ' ', ' ', '\t', '\n'};
  std::mt19937 random(20240614);
  for (int run = 0; run < 4000; ++run) {
    const std::vector<uint8_t> input = RandomBytes(random, kAlphabet, 40);
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace fossilkit::fuzz_engines

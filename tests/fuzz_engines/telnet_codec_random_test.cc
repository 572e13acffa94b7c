// SPDX-License-Identifier: MIT
// The telnet codec fuzz target's checks over fixed pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/fuzz_engines/random_bytes.h"

namespace fossilkit::fuzz_engines {
namespace {

TEST(TelnetCodecRandomInput, SplitInvariantAndRoundTrips) {
  // IAC and the commands, options and line ends that follow it; COMPRESS2
  // (86) among them, which a far end may try to switch on unasked.
  static const uint8_t kAlphabet[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0xF0, 0xFB, 0xFC,
                                      0xFD, 0xFE, 0xF3, 0xF1, 0xF4, 0x00, 0x01, 0x03,
                                      0x18, 0x1F, 86,   0x0D, 0x0D, 0x0A, 0x00, 'x'};
  std::mt19937 random(20240612);
  for (int run = 0; run < 3000; ++run) {
    const std::vector<uint8_t> input = RandomBytes(random, kAlphabet, 200);
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace fossilkit::fuzz_engines

// SPDX-License-Identifier: MIT
// The key decoder fuzz target's checks over fixed pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/fuzz_engines/random_bytes.h"

namespace fossilkit::fuzz_engines {
namespace {

TEST(KeyDecoderRandomInput, KeysPlausibleAndIndependentOfReads) {
  // What key sequences, line ends and UTF-8 characters are made of.
  static const uint8_t kAlphabet[] = {0x1B, 0x1B, 0x1B, '[',  '[',  'O',  '1',  '2',  '3',
                                      '5',  '7',  ';',  ';',  '~',  'A',  'B',  'C',  'D',
                                      'H',  'F',  'P',  'S',  'Z',  'a',  0x0D, 0x0A, 0x7F,
                                      0x08, 0x00, 0xC3, 0xE2, 0xF0, 0x80, 0x94, 0xBF};
  std::mt19937 random(20240611);
  std::vector<uint8_t> input;
  for (int run = 0; run < 4000; ++run) {
    const std::vector<uint8_t> bytes = RandomBytes(random, kAlphabet, 120);
    input.assign(1, static_cast<uint8_t>(random()));  // the options
    for (uint8_t byte : bytes) {
      // A time-out after one byte in six, a read ending after one in three.
      const uint32_t r = random() % 6;
      input.push_back(static_cast<uint8_t>((r == 0 ? 1 : 0) | (r <= 2 ? 2 : 0)));
      input.push_back(byte);
    }
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace fossilkit::fuzz_engines

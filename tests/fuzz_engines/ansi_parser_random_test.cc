// SPDX-License-Identifier: MIT
// The ANSI parser fuzz target's checks over fixed pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/console/ansi_parser.h"
#include "tests/fuzz_engines/random_bytes.h"

namespace fossilkit::fuzz_engines {
namespace {

using console::kMaxSequenceBytes;

TEST(AnsiParserRandomInput, EventsWithinPromisesAndIndependentOfCuts) {
  // What sequences are made of, private markers and intermediates included.
  static const uint8_t kAlphabet[] = {0x1B, 0x1B, '[', '[', '[', ';',  ';',  ';',  '0',  '1',
                                      '2',  '5',  '9', '9', '9', 'H',  'm',  'J',  'K',  'A',
                                      '?',  '>',  ':', ' ', '!', 0x07, 0x0A, 0x7F, 0x9B, 'x'};
  std::mt19937 random(20240613);
  for (int run = 0; run < 3000; ++run) {
    std::vector<uint8_t> input = RandomBytes(random, kAlphabet, 300);
    // One input in four holds a sequence near the length limit, which
    // random bytes alone would hardly ever build.
    if (random() % 4 == 0) {
      input.push_back(0x1B);
      input.push_back('[');
      const int length = kMaxSequenceBytes - 8 + static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) input.push_back("0123456789;"[random() % 11]);
      for (uint8_t byte : RandomBytes(random, kAlphabet, 20)) input.push_back(byte);
    }
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace fossilkit::fuzz_engines

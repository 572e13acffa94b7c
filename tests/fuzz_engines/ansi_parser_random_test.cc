// The ANSI parser fuzz target's checks over fixed pseudo-random inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/fuzz_engines/random_bytes.h"

namespace fossilkit::fuzz_engines {
namespace {

TEST(AnsiParserRandomInput, EventsWithinPromisesAndIndependentOfCuts) {
  // What sequences are made of, private markers and intermediates included.
  static const uint8_t kAlphabet[] = {0x1B, 0x1B, '[', '[', '[', ';', ';', ';', '0', '1', '2',
                                      '5',  '9',  '9', '9', 'H', 'm', 'J', 'K', 'A', '?', '>',
                                      ':',  ' ',  '!', 0x07, 0x0A, 0x7F, 0x9B, 'x'};
  std::mt19937 random(20240613);
  for (int run = 0; run < 3000; ++run) {
    const std::vector<uint8_t> input = RandomBytes(random, kAlphabet, 300);
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace fossilkit::fuzz_engines

// SPDX-License-Identifier: MIT
// The fuzz target's checks over a fixed set of pseudo-random inputs, so that
// every build runs them without libFuzzer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(ScreenWritersRandomInput, CursorStaysOnScreenAndWriterRecovers) {
  // Half the bytes come from what sequences are made of, so that most
  // inputs reach deep into the parser rather than printing glyphs.
  static const uint8_t kAlphabet[] = {0x1B, 0x1B, '[',  '[',  '[',  ';',  ';', '0', '1', '2',
                                      '3',  '4',  '5',  '7',  '8',  '9',  '9', 'H', 'f', 'A',
                                      'B',  'C',  'D',  's',  'u',  'J',  'K', 'm', 'm', '?',
                                      ' ',  0x07, 0x08, 0x09, 0x0A, 0x0D, 'x'};
  std::mt19937 random(20240517);
  std::vector<uint8_t> input;
  for (int run = 0; run < 3000; ++run) {
    input.resize(random() % 300);
    for (uint8_t& byte : input) {
      const uint32_t r = random();
      byte = (r & 1) ? static_cast<uint8_t>(r >> 8) : kAlphabet[(r >> 8) % sizeof(kAlphabet)];
    }
    // The target aborts, naming the fault, on any broken check.
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace

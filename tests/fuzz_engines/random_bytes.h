// SPDX-License-Identifier: MIT
// Pseudo-random inputs for running the fuzz targets' checks in every build,
// without libFuzzer, from a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fossilkit::fuzz_engines {

// About half the bytes come from `alphabet`, what the engine's syntax is
// made of, so that most inputs get past its first state; the rest are any
// byte value.
inline uint8_t RandomByte(std::mt19937& random, std::span<const uint8_t> alphabet) {
  const uint32_t r = random();
  return (r & 1) ? static_cast<uint8_t>(r >> 8) : alphabet[(r >> 8) % alphabet.size()];
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& random, std::span<const uint8_t> alphabet,
                                        size_t max_size) {
  std::vector<uint8_t> bytes(random() % (max_size + 1));
  for (uint8_t& byte : bytes) byte = RandomByte(random, alphabet);
  return bytes;
}

}  // namespace fossilkit::fuzz_engines

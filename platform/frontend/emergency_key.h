// SPDX-License-Identifier: MIT
// The emergency key: Ctrl+] followed by Q (either case) ends the hosted
// machine; the program never sees either key. Ctrl+] twice gives the program
// one Ctrl+]; Ctrl+] followed by any other key gives it both keys. An engine:
// key words in, key words and the emergency out.
#pragma once

#include <cstdint>
#include <vector>

namespace fossilkit::frontend {

inline constexpr uint16_t kEmergencyPrefix = 0x1B1D;  // Ctrl+]

class EmergencyKey {
 public:
  // Appends the keys the program should get to `keys`; true when the
  // emergency combination is complete.
  bool Feed(uint16_t key, std::vector<uint16_t>& keys);
  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
};

}  // namespace fossilkit::frontend

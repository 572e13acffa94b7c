// SPDX-License-Identifier: MIT
#include "platform/frontend/emergency_key.h"

namespace fossilkit::frontend {

// Holds back Ctrl+] until the next key decides whether it completes the emergency or is released
// to the program.
bool EmergencyKey::Feed(uint16_t key, std::vector<uint16_t>& keys) {
  if (!armed_) {
    if (key == kEmergencyPrefix) {
      armed_ = true;
    } else {
      keys.push_back(key);
    }
    return false;
  }
  armed_ = false;
  // Only the character byte counts; the scan code is ignored.
  const uint8_t character = key & 0xFF;
  if (character == 'q' || character == 'Q') return true;
  keys.push_back(kEmergencyPrefix);
  if (key != kEmergencyPrefix) keys.push_back(key);
  return false;
}

}  // namespace fossilkit::frontend

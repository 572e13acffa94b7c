// SPDX-License-Identifier: MIT
#include "platform/bios/pc_ports.h"

#include <initializer_list>

namespace fossilkit::bios {
namespace {

constexpr uint16_t kPicCommand = 0x20, kPicMask = 0x21;
constexpr uint16_t kTimerFirst = 0x40, kTimerLast = 0x43;
constexpr uint16_t kKeyboardData = 0x60, kSpeaker = 0x61, kKeyboardStatus = 0x64;
constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5, kDisplayStatus = 0x3DA;

bool IsUart(uint16_t port) {
  for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8})
    if (port >= base && port < base + 8) return true;
  return false;
}

}  // namespace

uint8_t PcPorts::In(uint16_t port) {
  switch (port) {
    case kDisplayStatus:
      // Bits 0 and 3 (display enable, vertical retrace) toggle, so a wait
      // for the retrace and its end both finish.
      ++status_reads_;
      retrace_ = !retrace_;
      return retrace_ ? 0x09 : 0x00;
    case kCrtcIndex:
      return crtc_index_;
    case kCrtcData:
      return crtc_[crtc_index_ & 0x1F];
    case kPicMask:
      return interrupt_mask_;
    case kPicCommand:
      return 0;
    case kKeyboardData:
      return 0;
    case kSpeaker:
      return speaker_;
    case kKeyboardStatus:
      return 0x1C;  // nothing to read, ready for a command
    default:
      if (port >= kTimerFirst && port <= kTimerLast) return 0;
      if (IsUart(port)) ++uart_accesses_;
      return 0xFF;
  }
}

void PcPorts::Out(uint16_t port, uint8_t value) {
  switch (port) {
    case kCrtcIndex:
      crtc_index_ = value;
      return;
    case kCrtcData:
      crtc_[crtc_index_ & 0x1F] = value;
      return;
    case kPicMask:
      interrupt_mask_ = value;
      return;
    case kSpeaker:
      speaker_ = value;
      return;
    default:
      if (IsUart(port)) ++uart_accesses_;
      return;  // the interrupt controller's EOI, the timer: accepted
  }
}

}  // namespace fossilkit::bios

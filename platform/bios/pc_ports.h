// SPDX-License-Identifier: MIT
// The I/O ports a text-mode DOS program touches, as the PC answers them: the
// CRT controller and its status (3D4h, 3D5h, 3DAh), the interrupt controller
// (20h, 21h), the timer (40h-43h) and the keyboard controller and speaker
// (60h, 61h, 64h). Every other port reads FFh and takes writes without
// effect, as an empty slot on the bus does; the serial ports among them are
// counted, since a program that drives the UART itself is not using the
// resident driver.
#pragma once

#include <cstdint>

namespace fossilkit::bios {

class PcPorts {
 public:
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

  // Reads of the display status: a loop on it is a program waiting.
  uint64_t status_reads() const { return status_reads_; }
  // Accesses to a COM port's UART registers.
  uint64_t uart_accesses() const { return uart_accesses_; }
  // The cursor position the CRT controller holds (registers 0Eh, 0Fh).
  uint16_t crtc_cursor() const { return static_cast<uint16_t>(crtc_[0x0E] << 8 | crtc_[0x0F]); }

 private:
  uint8_t crtc_index_ = 0;
  uint8_t crtc_[32] = {};
  uint8_t interrupt_mask_ = 0;
  uint8_t speaker_ = 0;
  bool retrace_ = false;
  uint64_t status_reads_ = 0;
  uint64_t uart_accesses_ = 0;
};

}  // namespace fossilkit::bios

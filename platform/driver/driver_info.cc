// SPDX-License-Identifier: MIT
// Driver information: the 19-byte record of 1Bh, a port's buffers and line
// as the driver has them now.
#include <algorithm>

#include "platform/driver/driver.h"
#include "platform/driver/port_status.h"

namespace fossilkit::driver {

using fossil_interface::kInfoRecordSize;
using machine::CpuRegs;
using machine::FarAddress;

// Fills the whole record on the stack, then copies as much as CX allows to ES:DI and returns that
// count in AX, so a caller's shorter buffer is not overrun.
void Driver::DriverInfo(Port& port, CpuRegs& regs) {
  uint8_t record[kInfoRecordSize];
  // Low byte first, as the 8086 stores words: 4096 goes in as 00h, 10h.
  auto put_word = [&record](size_t at, size_t value) {
    const auto word = static_cast<uint16_t>(value);
    record[at] = static_cast<uint8_t>(word);
    record[at + 1] = static_cast<uint8_t>(word >> 8);
  };
  put_word(0, kInfoRecordSize);
  record[2] = fossil_interface::kRevision;
  record[3] = kDriverVersion;
  put_word(4, kDriverIdText.offset);
  put_word(6, kDriverIdText.segment);
  put_word(8, port.input.capacity());
  put_word(10, port.input.Free());
  put_word(12, port.output.capacity());
  // The min keeps the subtraction from wrapping below zero: 100 unsent of 32767 reports 32667, and
  // more unsent than the capacity reports 0.
  put_word(14, port.output.capacity() - std::min(Unsent(port), port.output.capacity()));
  record[16] = console::kScreenColumns;
  record[17] = console::kScreenRows;
  record[18] = port.line_control;
  const uint16_t count = std::min(regs.cx, kInfoRecordSize);
  pc_.memory().Write(FarAddress{regs.es, regs.di}, record, count);
  regs.ax = count;
}

}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
// Local keyboard, screen and reboot services (0Dh, 0Eh, 11h to 13h, 15h,
// 17h): none takes a port; they share the console with the program's own
// console conventions, so both see the same cursor and the same keys.
#include <optional>

#include "platform/console/bios_teletype.h"
#include "platform/driver/driver.h"
#include "platform/runtime/pending_end.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::driver {

using machine::CpuRegs;

bool Driver::KeyPeek(CpuRegs& regs) {
  const std::optional<uint16_t> key = console_.keyboard.Peek();
  // Input that has ended ends the run: recorded, and no poll to sleep on.
  if (!key && console_.keyboard.EndIfExhausted()) return true;
  regs.ax = key.value_or(fossil_interface::kNothingWaiting);
  return key.has_value();
}

void Driver::KeyWait(CpuRegs& regs) {
  if (const std::optional<uint16_t> key = console_.keyboard.WaitTakeOrEnd()) regs.ax = *key;
}

void Driver::SetCursor(CpuRegs& regs) { console_.screen.SetCursor(regs.dh(), regs.dl()); }

void Driver::ReadCursor(CpuRegs& regs) {
  const console::TextScreen& screen = console_.screen;
  regs.dx = static_cast<uint16_t>(screen.cursor_row() << 8 | screen.cursor_column());
}

void Driver::AnsiWrite(CpuRegs& regs) { ansi_.Write(regs.al()); }

void Driver::BiosWrite(CpuRegs& regs) { console::BiosTeletype(console_.screen, regs.al()); }

void Driver::Reboot(CpuRegs& regs) {
  // The hosted PC has nothing to restart: the run ends with the status that
  // tells the launcher which start the program asked for.
  if (regs.al() == fossil_interface::kColdBoot) {
    runtime::EndAfterService(runtime::kExitColdBoot,
                             "Cold boot requested through the FOSSIL driver");
  }
  if (regs.al() == fossil_interface::kWarmBoot) {
    runtime::EndAfterService(runtime::kExitWarmBoot,
                             "Warm boot requested through the FOSSIL driver");
  }
}

}  // namespace fossilkit::driver

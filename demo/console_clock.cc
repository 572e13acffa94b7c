// SPDX-License-Identifier: MIT
// The time of day and the end of the program.
#include <cstdint>
#include <cstdio>
#include <string>

#include "demo/console.h"
#include "platform/console/console_devices.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"

namespace console {

std::string TimeOfDay() {
  const uint32_t hundredths = fossilkit::console::TheConsole().clock->HundredthsSinceMidnight();
  // The program waits by reading the clock without pause.
  fossilkit::runtime::NoteIdlePoll();
  // From 50 hundredths on the second goes up; the hour is not wrapped, so
  // the last half second of the day reads 24:00:00.
  const uint32_t seconds = (hundredths + 50) / 100;
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

void EndProgram() { fossilkit::runtime::EndProgram(fossilkit::runtime::kExitQuit); }

}  // namespace console

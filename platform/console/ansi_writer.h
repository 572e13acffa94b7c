// Screen output through ANSI handling, as a DOS console with an ANSI driver
// writes: X3.64 control sequences are interpreted, every other byte is
// written as the console writes it. Bytes in, screen changes out: no I/O.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/text_screen.h"

namespace fossilkit::console {

class AnsiWriter {
 public:
  explicit AnsiWriter(TextScreen& screen) : screen_(screen) {}

  // One byte; a sequence may arrive split across any number of calls.
  void Write(uint8_t byte);

 private:
  TextScreen& screen_;
  // Parser state, filled in by the implementation.
  int state_ = 0;
  std::string pending_;
  int saved_row_ = 0;
  int saved_column_ = 0;
};

}  // namespace fossilkit::console

// SPDX-License-Identifier: MIT
// Telnet as a BBS and its callers speak it, through libtelnet: binary both
// ways, IAC doubled so that FFh survives, the server echoing and suppressing
// go-ahead. A received BRK reaches the program as a 00h byte, the way a UART
// reports a break. No byte of a subnegotiation reaches the program, however
// long it runs: libtelnet is given the first 4 KiB of one and the rest is
// dropped (a note says so). libtelnet's warnings are notes for the trace; an
// error it cannot recover from fails the line.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/driver/backends/line_codec.h"

namespace fossilkit::driver {

enum class TelnetRole { kServer, kClient };

class TelnetCodec : public LineCodec {
 public:
  // Whether the far end agreed to binary mode in each direction; until then
  // CR travels as CR NUL, as the network virtual terminal has it.
  virtual bool BinaryReceive() const = 0;
  virtual bool BinaryTransmit() const = 0;
  virtual uint64_t BreaksReceived() const = 0;
};

std::unique_ptr<TelnetCodec> MakeTelnetCodec(TelnetRole role);

}  // namespace fossilkit::driver

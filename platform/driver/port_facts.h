// SPDX-License-Identifier: MIT
// What a person watching a run is told about a port: where it goes, its
// carrier, its rate and the bytes each way, as the driver last knew them.
#pragma once

#include <cstdint>
#include <string>

namespace fossilkit::driver {

struct PortFacts {
  uint16_t number = 0;  // the FOSSIL port index (0 = COM1)
  std::string where;  // the line's kind and place: "pty /dev/pts/5", "telnet-listen 127.0.0.1:2323"
  bool carrier = false;
  int32_t rate = 0;       // bit/s, as the line control stands
  uint64_t received = 0;  // bytes that came in from the line
  uint64_t sent = 0;      // bytes handed to the line
};

}  // namespace fossilkit::driver

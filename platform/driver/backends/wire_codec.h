// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/line_codec.h"
#include "platform/driver/backends/telnet_codec.h"

namespace fossilkit::driver {

// Chooses the codec and the trace word for a wire protocol: every protocol but telnet falls
// through to the raw codec and "tcp", and role counts for telnet alone.
inline std::unique_ptr<LineCodec> MakeWireCodec(WireProtocol protocol, TelnetRole role) {
  if (protocol == WireProtocol::kTelnet) return MakeTelnetCodec(role);
  return MakeRawCodec();
}

inline const char* WireName(WireProtocol protocol) {
  return protocol == WireProtocol::kTelnet ? "telnet" : "tcp";
}

}  // namespace fossilkit::driver

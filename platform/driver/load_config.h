// SPDX-License-Identifier: MIT
// The resident driver's load configuration, as the launcher hands it to the
// hosted program through the environment.
//
// FOSSILKIT_DRIVER unset: the embedded default (ports 0 and 1 on loopback).
// FOSSILKIT_DRIVER=none: no driver is loaded; vector 14h keeps the BIOS.
// Otherwise: a port map written by the launcher (or by hand: see
// port_spec.h). FOSSILKIT_TRACE names the trace file (trace_writer.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/driver/driver_config.h"

namespace fossilkit::driver {

// nullopt: load no driver. Throws std::runtime_error with a one-line message
// naming the port and the cause when the configuration cannot be used.
std::optional<DriverConfig> DriverConfigFromEnvironment();

// The ports of a map as FOSSILKIT_DRIVER carries it ("0=pty:/tmp/bbs;1=null"),
// opened (or adopted, where the launcher handed a descriptor over). Throws
// PortError naming the port and the cause.
DriverConfig DriverConfigFromPortMap(std::string_view map);

}  // namespace fossilkit::driver

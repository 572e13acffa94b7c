// The resident driver's load configuration, as the launcher hands it to the
// hosted program through the environment.
//
// FOSSILKIT_DRIVER unset: the embedded default (ports 0 and 1 on loopback).
// FOSSILKIT_DRIVER=none: no driver is loaded; vector 14h keeps the BIOS.
// Otherwise: a port map written by the launcher.
#pragma once

#include <optional>
#include <string>

#include "platform/driver/resident_driver.h"

namespace fossilkit::driver {

inline constexpr const char* kDriverEnvironment = "FOSSILKIT_DRIVER";

// nullopt: load no driver. Throws std::runtime_error with a one-line message
// naming the port and the cause when the configuration cannot be used.
std::optional<DriverConfig> DriverConfigFromEnvironment();

}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
// fossil-run --list-ports: this machine's serial devices as a person reads
// them, each with whether this user may open it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/driver/backends/serial_device.h"

namespace fossilkit::launcher {

// Whether this user may open `path` for reading and writing: empty when so,
// else what stands in the way: "group dialout" when the device's group may
// and the user is not in it, "owner root" when only its owner may,
// "missing" when it is not there.
std::string AccessProblem(const std::string& path);

// A header, one line per device (path, driver, whether it opens, what it
// is), its /dev/serial/by-id names beneath it, and, when a group keeps the
// user out, how to join it. `problem` answers as AccessProblem does.
std::string PortListing(const std::vector<driver::SerialDeviceInfo>& devices,
                        const std::function<std::string(const std::string&)>& problem);

}  // namespace fossilkit::launcher

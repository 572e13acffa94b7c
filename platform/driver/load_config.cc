// SPDX-License-Identifier: MIT
#include "platform/driver/load_config.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/driver/port_kinds.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"
#include "platform/driver/resident_driver.h"
#include "platform/driver/trace_writer.h"
#include "platform/runtime/environment.h"

namespace fossilkit::driver {

DriverConfig DriverConfigFromPortMap(std::string_view map) {
  DriverConfig config;
  const std::vector<PortEntry> entries = ParsePortMap(map);
  if (const std::string shared = FindSharedName(entries); !shared.empty()) throw PortError(shared);
  for (const PortEntry& entry : entries) {
    try {
      OpenedPort opened = entry.inherited_fd >= 0 ? AdoptPort(entry, entry.inherited_fd)
                                                  : OpenPort(entry);
      PortConfig port;
      port.number = entry.number;
      port.backend = PortKindOf(entry.spec.kind).make(entry, std::move(opened));
      config.ports.push_back(std::move(port));
    } catch (const std::runtime_error& e) {
      throw PortError(PortLabel(entry.number, entry.spec.text) + ": " + e.what());
    }
  }
  return config;
}

std::optional<DriverConfig> DriverConfigFromEnvironment() {
  const char* value = std::getenv(runtime::kDriverEnvironment);
  const std::string text = value == nullptr ? "" : value;
  if (text == "none") return std::nullopt;
  DriverConfig config = text.empty() ? DefaultDriverConfig() : DriverConfigFromPortMap(text);
  config.trace = TraceSinkFromEnvironment();
  return config;
}

}  // namespace fossilkit::driver

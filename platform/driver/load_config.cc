// SPDX-License-Identifier: MIT
#include "platform/driver/load_config.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/driver/backends/backends.h"
#include "platform/driver/driver_trace.h"
#include "platform/driver/port_kinds.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"
#include "platform/driver/resident_driver.h"
#include "platform/driver/trace_writer.h"
#include "platform/runtime/environment.h"

namespace fossilkit::driver {

// Builds the driver's configuration from the environment: an unset or empty variable gives the
// default ports, and other text but "none" is parsed as a port map. Map entries are opened or
// adopted one after another, turned into backends by their kind's table row, and moved into the
// config that is returned. The trace settings are then laid over whichever config came out.
DriverConfig DriverConfigFromPortMap(std::string_view map) {
  DriverConfig config;
  const std::vector<PortEntry> entries = ParsePortMap(map);
  // A shared name is refused here, before the loop, so that no port has been opened yet.
  if (const std::string shared = FindSharedName(entries); !shared.empty()) throw PortError(shared);
  for (const PortEntry& entry : entries) {
    try {
      OpenedPort opened =
          entry.inherited_fd >= 0 ? AdoptPort(entry, entry.inherited_fd) : OpenPort(entry);
      PortConfig port;
      port.number = entry.number;
      const PortKindRow& row = PortKindOf(entry.spec.kind);
      port.backend = row.make(entry, std::move(opened));
      // Loopback sets paced too, but its row leaves pace_option out: its backend keeps the line
      // time itself and would otherwise be paced twice.
      if (row.pace_option && entry.spec.paced)
        port.backend = MakePacedBackend(std::move(port.backend));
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
  // Decided before the trace variables are read, so a bad trace time is no error when no driver is
  // loaded.
  if (text == "none") return std::nullopt;
  DriverConfig config = text.empty() ? DefaultDriverConfig() : DriverConfigFromPortMap(text);
  config.trace = TraceSinkFromEnvironment();
  if (const char* time = std::getenv(runtime::kTraceTimeEnvironment);
      time != nullptr && *time != '\0') {
    const std::optional<TraceTime> parsed = ParseTraceTime(time);
    if (!parsed)
      throw std::runtime_error(std::string("trace: time \"") + time +
                               "\": the choices are load or wall");
    config.trace_time = *parsed;
  }
  if (const char* what = std::getenv(runtime::kTraceWhatEnvironment);
      what != nullptr && *what != '\0') {
    const std::optional<TraceWhat> parsed = ParseTraceWhat(what);
    if (!parsed) {
      throw std::runtime_error(std::string("trace: \"") + what +
                               "\": the choices are calls, bytes or all");
    }
    config.trace_what = *parsed;
  }
  return config;
}

}  // namespace fossilkit::driver

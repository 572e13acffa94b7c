// SPDX-License-Identifier: MIT
#include "platform/driver/resident_driver.h"

#include <stdexcept>

#include "platform/driver/driver.h"

namespace fossilkit::driver {
namespace {

// The one resident driver of the hosted PC: loaded and unloaded on the
// program thread only; ResidentPortFacts reads it in between.
std::unique_ptr<Driver>& Resident() {
  static std::unique_ptr<Driver> driver;
  return driver;
}

}  // namespace

DriverConfig DefaultDriverConfig() {
  DriverConfig config;
  for (uint16_t number : {uint16_t{0}, uint16_t{1}}) {
    PortConfig port;
    port.number = number;
    port.backend = MakeLoopbackBackend(true);
    config.ports.push_back(std::move(port));
  }
  return config;
}

void LoadResidentDriver(machine::Machine& pc, console::ConsoleDevices& console,
                        DriverConfig config) {
  if (Resident()) throw std::logic_error("resident driver: already loaded");
  Resident() = std::make_unique<Driver>(pc, console, std::move(config));
}

void UnloadResidentDriver() { Resident().reset(); }

bool ResidentDriverLoaded() { return Resident() != nullptr; }

std::vector<PortFacts> ResidentPortFacts() {
  return Resident() ? Resident()->Facts() : std::vector<PortFacts>{};
}

}  // namespace fossilkit::driver

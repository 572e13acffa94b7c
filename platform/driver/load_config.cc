#include "platform/driver/load_config.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"
#include "platform/driver/trace_writer.h"

namespace fossilkit::driver {
namespace {

std::unique_ptr<Backend> MakeBackend(const PortEntry& entry, OpenedPort opened) {
  const PortSpec& spec = entry.spec;
  switch (spec.kind) {
    case PortKind::kLoopback:
      return MakeLoopbackBackend(spec.paced);
    case PortKind::kNull:
      return MakeNullBackend();
    case PortKind::kPty:
      return MakePtyBackend(std::move(opened.fd), std::move(opened.holding));
    case PortKind::kSerial:
      return MakeSerialBackend(std::move(opened.fd), spec.path, entry.hang_up_on_exit,
                               std::move(opened.holding));
    case PortKind::kTcp:
      return MakeDialBackend(std::move(opened.fd), opened.address, WireProtocol::kRaw);
    case PortKind::kTelnet:
      return MakeDialBackend(std::move(opened.fd), opened.address, WireProtocol::kTelnet);
    case PortKind::kTcpListen:
      return MakeListenBackend(std::move(opened.fd), WireProtocol::kRaw);
    case PortKind::kTelnetListen:
      return MakeListenBackend(std::move(opened.fd), WireProtocol::kTelnet);
    case PortKind::kFd:
      return MakeFdBackend(std::move(opened.fd), WireProtocol::kRaw);
    case PortKind::kTelnetFd:
      return MakeFdBackend(std::move(opened.fd), WireProtocol::kTelnet);
  }
  throw std::logic_error("unknown port kind");
}

}  // namespace

DriverConfig DriverConfigFromPortMap(std::string_view map) {
  DriverConfig config;
  for (const PortEntry& entry : ParsePortMap(map)) {
    try {
      OpenedPort opened = entry.inherited_fd >= 0 ? AdoptPort(entry.spec, entry.inherited_fd)
                                                  : OpenPort(entry.spec);
      PortConfig port;
      port.number = entry.number;
      port.backend = MakeBackend(entry, std::move(opened));
      config.ports.push_back(std::move(port));
    } catch (const std::runtime_error& e) {
      throw PortError(PortLabel(entry.number, entry.spec.text) + ": " + e.what());
    }
  }
  return config;
}

std::optional<DriverConfig> DriverConfigFromEnvironment() {
  const char* value = std::getenv(kDriverEnvironment);
  const std::string text = value == nullptr ? "" : value;
  if (text == "none") return std::nullopt;
  DriverConfig config = text.empty() ? DefaultDriverConfig() : DriverConfigFromPortMap(text);
  config.trace = TraceSinkFromEnvironment();
  return config;
}

}  // namespace fossilkit::driver

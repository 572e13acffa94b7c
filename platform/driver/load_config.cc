#include "platform/driver/load_config.h"

#include <cstdlib>
#include <stdexcept>

namespace fossilkit::driver {

std::optional<DriverConfig> DriverConfigFromEnvironment() {
  const char* value = std::getenv(kDriverEnvironment);
  if (value == nullptr || *value == '\0') return DefaultDriverConfig();
  const std::string text = value;
  if (text == "none") return std::nullopt;
  throw std::runtime_error(std::string(kDriverEnvironment) + ": port maps are not read yet: " + text);
}

}  // namespace fossilkit::driver

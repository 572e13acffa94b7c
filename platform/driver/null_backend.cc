// SPDX-License-Identifier: MIT
// The null line: nothing attached. Output drains at once, as a UART with no
// cable sends into the void, so a program never waits on it.
#include "platform/driver/backend.h"

namespace fossilkit::driver {
namespace {

class NullBackend : public Backend {
 public:
  std::string Describe() const override { return "null"; }
  size_t Send(std::span<const uint8_t> bytes, TimePoint) override { return bytes.size(); }
  size_t Receive(std::span<uint8_t>, TimePoint) override { return 0; }
  bool Carrier() const override { return false; }
};

}  // namespace

std::unique_ptr<Backend> MakeNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
#include "platform/driver/backends/line_codec.h"

namespace fossilkit::driver {
namespace {

// Carries bytes unchanged both ways and keeps no state between calls, so input may be split at any
// point.
class RawCodec final : public LineCodec {
 public:
  void Decode(std::span<const uint8_t> in, std::vector<uint8_t>& data,
              std::vector<uint8_t>& /*wire*/) override {
    // Appends rather than replaces, so bytes already in data stay ahead of these; empty input adds
    // nothing.
    data.insert(data.end(), in.begin(), in.end());
  }
  void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& wire) override {
    wire.insert(wire.end(), data.begin(), data.end());
  }
  bool Transparent() const override { return true; }
};

}  // namespace

std::unique_ptr<LineCodec> MakeRawCodec() { return std::make_unique<RawCodec>(); }

}  // namespace fossilkit::driver

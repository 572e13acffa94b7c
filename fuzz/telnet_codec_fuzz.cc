// SPDX-License-Identifier: MIT
// The telnet codec two ways. As wire bytes from an unknown far end: no
// crash, and the same program bytes, answers and mode whether the bytes
// come at once or in pieces. As program bytes: once the two sides have
// negotiated, what one side encodes the other decodes unchanged, every byte
// value included, however the wire stream is cut; a break arrives as 00h.
// As the body of a subnegotiation, repeated far past what libtelnet holds of
// one: none of it reaches the program, and what follows it does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "platform/driver/backends/telnet_codec.h"

namespace {

using fossilkit::driver::MakeTelnetCodec;
using fossilkit::driver::TelnetCodec;
using fossilkit::driver::TelnetRole;
using Bytes = std::vector<uint8_t>;

void Fail(const char* what) {
  std::fprintf(stderr, "telnet codec fault: %s\n", what);
  std::abort();
}

// Random cuts, the same for the same input.
class Cutter {
 public:
  explicit Cutter(std::span<const uint8_t> input) {
    uint32_t seed = 2166136261u;
    for (uint8_t byte : input) seed = (seed ^ byte) * 16777619u;
    random_.seed(seed);
  }
  // The next piece's length, 1 to `left`; short pieces are the likely ones.
  size_t Next(size_t left) {
    const size_t longest = random_() % 4 == 0 ? left : std::min<size_t>(left, 4);
    return 1 + random_() % longest;
  }

 private:
  std::minstd_rand random_;
};

struct Decoded {
  Bytes data;
  Bytes answers;
  bool binary_receive = false;
  bool binary_transmit = false;
  uint64_t breaks = 0;
  bool operator==(const Decoded&) const = default;
};

Decoded DecodeFromFarEnd(TelnetRole role, std::span<const uint8_t> wire, Cutter* cutter) {
  const std::unique_ptr<TelnetCodec> codec = MakeTelnetCodec(role);
  Decoded out;
  Bytes opening;
  codec->Start(opening);
  for (size_t at = 0; at < wire.size();) {
    const size_t n = cutter != nullptr ? cutter->Next(wire.size() - at) : wire.size();
    codec->Decode(wire.subspan(at, n), out.data, out.answers);
    at += n;
  }
  out.binary_receive = codec->BinaryReceive();
  out.binary_transmit = codec->BinaryTransmit();
  out.breaks = codec->BreaksReceived();
  return out;
}

// Decodes `wire` at `to` in random pieces, keeping its answers for the
// other side.
void Deliver(TelnetCodec& to, const Bytes& wire, Cutter& cutter, Bytes& data, Bytes& answers) {
  const std::span<const uint8_t> all(wire);
  for (size_t at = 0; at < all.size();) {
    const size_t n = cutter.Next(all.size() - at);
    to.Decode(all.subspan(at, n), data, answers);
    at += n;
  }
}

// Starts both sides and passes their negotiation back and forth until it
// settles; neither side may see program bytes in it.
void Negotiate(TelnetCodec& server, TelnetCodec& client, Cutter& cutter) {
  Bytes to_client, to_server, data;
  server.Start(to_client);
  client.Start(to_server);
  for (int round = 0; !to_client.empty() || !to_server.empty(); ++round) {
    if (round == 10) Fail("the negotiation does not settle");
    Bytes answers_to_server, answers_to_client;
    Deliver(client, to_client, cutter, data, answers_to_server);
    Deliver(server, to_server, cutter, data, answers_to_client);
    to_server = std::move(answers_to_server);
    to_client = std::move(answers_to_client);
  }
  if (!data.empty()) Fail("the negotiation gave program bytes");
  if (!server.BinaryReceive() || !server.BinaryTransmit() || !client.BinaryReceive() ||
      !client.BinaryTransmit()) {
    Fail("binary mode not agreed both ways");
  }
}

// `data` encoded by `from` in random pieces, the wire cut at random and
// decoded by `to`: the same bytes, and nothing to answer.
void CheckRoundTrip(TelnetCodec& from, TelnetCodec& to, std::span<const uint8_t> data,
                    Cutter& cutter) {
  Bytes wire;
  for (size_t at = 0; at < data.size();) {
    const size_t n = cutter.Next(data.size() - at);
    from.Encode(data.subspan(at, n), wire);
    at += n;
  }
  if (wire.size() < data.size()) Fail("fewer bytes on the wire than encoded");
  Bytes received, answers;
  Deliver(to, wire, cutter, received, answers);
  if (!std::equal(received.begin(), received.end(), data.begin(), data.end())) {
    Fail("program bytes changed on the way");
  }
  if (!answers.empty()) Fail("program bytes drew an answer");
}

void CheckBreak(TelnetCodec& from, TelnetCodec& to) {
  Bytes wire, received, answers;
  const uint64_t before = to.BreaksReceived();
  from.Break(wire);
  to.Decode(wire, received, answers);
  if (received != Bytes{0x00} || to.BreaksReceived() != before + 1) {
    Fail("a break does not arrive as one 00h");
  }
}

void CheckLongSubnegotiation(std::span<const uint8_t> body, Cutter& cutter) {
  constexpr size_t kLength = 40000;
  constexpr uint8_t kIac = 0xFF;
  Bytes wire = {kIac, 0xFA, 99};
  while (!body.empty() && wire.size() < kLength) {
    for (uint8_t byte : body) {
      wire.push_back(byte);
      if (byte == kIac) wire.push_back(kIac);
    }
  }
  wire.insert(wire.end(), {kIac, 0xF0, 'o', 'k'});
  const Decoded decoded = DecodeFromFarEnd(TelnetRole::kServer, wire, &cutter);
  if (decoded.data != Bytes{'o', 'k'}) Fail("a subnegotiation's bytes reached the program");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  Cutter cutter(input);
  for (TelnetRole role : {TelnetRole::kServer, TelnetRole::kClient}) {
    if (DecodeFromFarEnd(role, input, nullptr) != DecodeFromFarEnd(role, input, &cutter)) {
      Fail("wire bytes decode differently when cut");
    }
  }
  const std::unique_ptr<TelnetCodec> server = MakeTelnetCodec(TelnetRole::kServer);
  const std::unique_ptr<TelnetCodec> client = MakeTelnetCodec(TelnetRole::kClient);
  Negotiate(*server, *client, cutter);
  CheckRoundTrip(*server, *client, input, cutter);
  CheckRoundTrip(*client, *server, input, cutter);
  CheckBreak(*server, *client);
  CheckBreak(*client, *server);
  CheckLongSubnegotiation(input, cutter);
  return 0;
}

// The engines of the ports: telnet bytes in and out, termios as values.
#include <gtest/gtest.h>
#include <libtelnet.h>

#include "platform/driver/backends/telnet_codec.h"
#include "platform/driver/backends/termios_settings.h"
#include "tests/ports/backend_loop.h"

namespace fossilkit::driver {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kIac = TELNET_IAC;

// A telnet codec after the far end agreed to binary both ways.
std::unique_ptr<TelnetCodec> BinaryServer() {
  auto codec = MakeTelnetCodec(TelnetRole::kServer);
  Bytes wire, data;
  codec->Start(wire);
  const Bytes agree = {kIac, TELNET_DO, TELNET_TELOPT_BINARY, kIac, TELNET_WILL, TELNET_TELOPT_BINARY};
  codec->Decode(agree, data, wire);
  EXPECT_TRUE(codec->BinaryReceive());
  EXPECT_TRUE(codec->BinaryTransmit());
  EXPECT_TRUE(data.empty());
  return codec;
}

TEST(TelnetCodec, ServerOffersEchoGoAheadSuppressionAndBinary) {
  auto codec = MakeTelnetCodec(TelnetRole::kServer);
  Bytes wire;
  codec->Start(wire);
  const Bytes expected = {kIac, TELNET_WILL, TELNET_TELOPT_ECHO, kIac, TELNET_WILL, TELNET_TELOPT_SGA,
                          kIac, TELNET_WILL, TELNET_TELOPT_BINARY, kIac, TELNET_DO, TELNET_TELOPT_BINARY};
  EXPECT_EQ(wire, expected);
}

TEST(TelnetCodec, EveryByteValueSurvivesBothWays) {
  auto codec = BinaryServer();
  const Bytes all = testing::EveryByteValue();
  Bytes wire;
  codec->Encode(all, wire);
  ASSERT_EQ(wire.size(), 257u);  // FFh doubled
  EXPECT_EQ(wire[255], kIac);
  EXPECT_EQ(wire[256], kIac);
  // Back in, cut at every point (an IAC split across two reads included).
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    Bytes data, replies;
    codec->Decode(std::span(wire).first(cut), data, replies);
    codec->Decode(std::span(wire).subspan(cut), data, replies);
    ASSERT_EQ(data, all) << "cut at " << cut;
  }
}

TEST(TelnetCodec, BreakGoesAsIacBrkAndComesInAsANulByte) {
  auto codec = BinaryServer();
  Bytes wire, data;
  codec->Break(wire);
  EXPECT_EQ(wire, (Bytes{kIac, TELNET_BREAK}));
  wire.clear();
  codec->Decode(Bytes{'a', kIac, TELNET_BREAK, 'b'}, data, wire);
  EXPECT_EQ(data, (Bytes{'a', 0, 'b'}));
  EXPECT_EQ(codec->BreaksReceived(), 1u);
}

TEST(TelnetCodec, WithoutBinaryCrTravelsAsCrNul) {
  auto codec = MakeTelnetCodec(TelnetRole::kServer);
  Bytes wire, data;
  codec->Start(wire);
  wire.clear();
  // The caller refuses binary: a client in NVT mode.
  codec->Decode(Bytes{kIac, TELNET_DONT, TELNET_TELOPT_BINARY, kIac, TELNET_WONT, TELNET_TELOPT_BINARY},
                data, wire);
  wire.clear();
  codec->Encode(Bytes{'a', '\r', 'b', '\r', '\n'}, wire);
  EXPECT_EQ(wire, (Bytes{'a', '\r', 0, 'b', '\r', '\n'}));
  codec->Decode(Bytes{'x', '\r'}, data, wire);
  codec->Decode(Bytes{0, 'y'}, data, wire);
  EXPECT_EQ(data, (Bytes{'x', '\r', 'y'}));
}

TEST(TelnetCodec, UnaskedCompressionFromTheFarEndLosesNoBytes) {
  // COMPRESS2 is never agreed, so the bytes behind its start marker are
  // plain, whether the marker ends with IAC SE or with a stray IAC command,
  // and however the reads are cut.
  const Bytes kMarkers[] = {{kIac, TELNET_SB, TELNET_TELOPT_COMPRESS2, kIac, TELNET_SE},
                            {kIac, TELNET_SB, TELNET_TELOPT_COMPRESS2, kIac, TELNET_NOP}};
  for (const Bytes& marker : kMarkers) {
    Bytes wire = marker;
    wire.insert(wire.end(), {'a', 'b', kIac, kIac, 'c'});
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
      auto codec = BinaryServer();
      Bytes data, replies;
      codec->Decode(std::span(wire).first(cut), data, replies);
      codec->Decode(std::span(wire).subspan(cut), data, replies);
      ASSERT_EQ(data, (Bytes{'a', 'b', kIac, 'c'})) << "cut at " << cut;
    }
  }
}

TEST(TermiosSettings, LineSettingsRoundTrip) {
  const LineSettings cases[] = {
      {19200, 8, 'N', 1}, {300, 7, 'E', 2}, {38400, 5, 'O', 1}, {115200, 6, 'N', 2},
  };
  for (const LineSettings& line : cases) {
    SCOPED_TRACE(line.rate);
    termios settings{};
    MakeRaw(settings);
    StoreLineSettings(line, settings);
    EXPECT_EQ(LoadLineSettings(settings), line);
  }
}

TEST(TermiosSettings, RawKeepsTheLinesUpOnCloseAndIgnoresModemLinesOnRead) {
  termios settings{};
  settings.c_cflag = HUPCL | CS7;
  settings.c_iflag = IXON | ICRNL;
  settings.c_lflag = ECHO | ICANON;
  MakeRaw(settings);
  EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(settings.c_lflag & (ECHO | ICANON), 0u);
  // A rate termios has no constant for leaves the speed as it was.
  cfsetspeed(&settings, B9600);
  StoreLineSettings({12345, 8, 'N', 1}, settings);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B9600));
}

}  // namespace
}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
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
  const Bytes agree = {kIac, TELNET_DO,   TELNET_TELOPT_BINARY,
                       kIac, TELNET_WILL, TELNET_TELOPT_BINARY};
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
  const Bytes expected = {
      kIac, TELNET_WILL, TELNET_TELOPT_ECHO,   kIac, TELNET_WILL, TELNET_TELOPT_SGA,
      kIac, TELNET_WILL, TELNET_TELOPT_BINARY, kIac, TELNET_DO,   TELNET_TELOPT_BINARY};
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
  codec->Decode(
      Bytes{kIac, TELNET_DONT, TELNET_TELOPT_BINARY, kIac, TELNET_WONT, TELNET_TELOPT_BINARY}, data,
      wire);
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

TEST(TelnetCodec, SubnegotiationBytesNeverBecomeData) {
  // However long a subnegotiation runs (libtelnet buffers 16 KiB of one),
  // and however it ends, none of it reaches the program, and the bytes
  // behind it do, even a long run of them.
  struct Case {
    const char* name;
    size_t length;   // bytes between the option and the end
    uint8_t filler;  // FFh goes doubled
    Bytes end;       // IAC SE, or IAC and a command that ends it as well
  };
  const Case kCases[] = {
      {"short", 40, 'x', {kIac, TELNET_SE}},
      {"at libtelnet's limit", 16384, 'x', {kIac, TELNET_SE}},
      {"one past it", 16385, 'x', {kIac, TELNET_SE}},
      {"long", 200000, 'x', {kIac, TELNET_SE}},
      {"long, of doubled FFh", 40000, kIac, {kIac, TELNET_SE}},
      {"long, ended by a command", 40000, 'x', {kIac, TELNET_NOP}},
      {"long, ended by a negotiation", 40000, 'x', {kIac, TELNET_WONT, TELNET_TELOPT_ECHO}},
  };
  const Bytes after(20000, 'a');
  for (const Case& c : kCases) {
    Bytes wire = {kIac, TELNET_SB, TELNET_TELOPT_TTYPE};
    for (size_t i = 0; i < c.length; ++i) {
      wire.push_back(c.filler);
      if (c.filler == kIac) wire.push_back(kIac);
    }
    wire.insert(wire.end(), c.end.begin(), c.end.end());
    wire.insert(wire.end(), after.begin(), after.end());
    for (size_t piece : {wire.size(), size_t{4096}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", read in pieces of " + std::to_string(piece));
      auto codec = BinaryServer();
      Bytes data, replies;
      for (size_t at = 0; at < wire.size(); at += piece)
        codec->Decode(std::span(wire).subspan(at, std::min(piece, wire.size() - at)), data,
                      replies);
      EXPECT_EQ(data.size(), after.size());
      EXPECT_TRUE(data == after);
    }
  }
}

TEST(TelnetCodec, WhatTheFarEndGetsWrongIsNotedForTheTrace) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* note;
  };
  constexpr uint8_t kUnknown = 99;  // an option libtelnet leaves to us
  Bytes long_one = {kIac, TELNET_SB, kUnknown};
  long_one.resize(long_one.size() + 20000, 'x');
  long_one.insert(long_one.end(), {kIac, TELNET_SE});
  const Case kCases[] = {
      {"a stray command in a subnegotiation",
       {kIac, TELNET_SB, kUnknown, 'x', kIac, TELNET_NOP},
       "telnet: unexpected byte after IAC inside SB: 241"},
      {"a malformed terminal type",
       {kIac, TELNET_SB, TELNET_TELOPT_TTYPE, 5, kIac, TELNET_SE},
       "telnet: TERMINAL-TYPE request has invalid type"},
      {"an over-long subnegotiation", long_one,
       "telnet: subnegotiation of option 99 cut to 4096 bytes, 15904 dropped"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto codec = BinaryServer();
    Bytes data, replies;
    codec->Decode(c.wire, data, replies);
    codec->Decode(Bytes{'a'}, data, replies);
    EXPECT_EQ(data, Bytes{'a'});
    std::vector<std::string> notes;
    codec->TakeNotes(notes);
    EXPECT_EQ(notes, std::vector<std::string>{c.note});
    notes.clear();
    codec->TakeNotes(notes);
    EXPECT_TRUE(notes.empty()) << "noted twice";
  }
}

TEST(TelnetCodec, AFloodOfBadCommandsIsCountedNotHeld) {
  auto codec = BinaryServer();
  Bytes wire, data, replies;
  constexpr int kBad = 10000;
  for (int i = 0; i < kBad; ++i) wire.insert(wire.end(), {kIac, TELNET_SB, 1, kIac, TELNET_NOP});
  codec->Decode(wire, data, replies);
  std::vector<std::string> notes;
  codec->TakeNotes(notes);
  ASSERT_GE(notes.size(), 2u);
  ASSERT_LT(notes.size(), 100u);
  const std::string more = std::to_string(kBad - (notes.size() - 1)) + " more warnings";
  EXPECT_EQ(notes.back(), "telnet: " + more);
}

TEST(TermiosSettings, LineSettingsRoundTrip) {
  const LineSettings cases[] = {
      {19200, 8, 'N', 1},
      {300, 7, 'E', 2},
      {38400, 5, 'O', 1},
      {115200, 6, 'N', 2},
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

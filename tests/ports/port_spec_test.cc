// SPECs as users write them, and the port map of the environment.
#include "platform/driver/port_spec.h"

#include <gtest/gtest.h>

namespace fossilkit::driver {
namespace {

struct GoodSpec {
  const char* text;
  PortKind kind;
  const char* path = "";
  const char* host = "";
  uint16_t tcp_port = 0;
  bool paced = true;
  int fd = -1;
};

TEST(PortSpec, GoodSpecsGiveTheirPort) {
  const GoodSpec cases[] = {
      {"loopback", PortKind::kLoopback},
      {"loopback:unpaced", PortKind::kLoopback, "", "", 0, false},
      {"null", PortKind::kNull},
      {"pty", PortKind::kPty},
      {"pty:/tmp/bbs", PortKind::kPty, "/tmp/bbs"},
      {"/dev/ttyUSB0", PortKind::kSerial, "/dev/ttyUSB0"},
      {"tty:/dev/pts/3", PortKind::kSerial, "/dev/pts/3"},
      {"/dev/serial/by-id/usb-FTDI:1", PortKind::kSerial, "/dev/serial/by-id/usb-FTDI:1"},
      {"tcp:bbs.example:23", PortKind::kTcp, "", "bbs.example", 23},
      {"tcp:[::1]:2323", PortKind::kTcp, "", "::1", 2323},
      {"tcp-listen:2323", PortKind::kTcpListen, "", "127.0.0.1", 2323},
      {"tcp-listen:0.0.0.0:2323", PortKind::kTcpListen, "", "0.0.0.0", 2323},
      {"tcp-listen:0", PortKind::kTcpListen, "", "127.0.0.1", 0},
      {"telnet:127.0.0.1:23", PortKind::kTelnet, "", "127.0.0.1", 23},
      {"telnet-listen:2323", PortKind::kTelnetListen, "", "127.0.0.1", 2323},
      {"telnet-listen:[::]:2323", PortKind::kTelnetListen, "", "::", 2323},
      {"fd:3", PortKind::kFd, "", "", 0, true, 3},
      {"telnet-fd:4", PortKind::kTelnetFd, "", "", 0, true, 4},
  };
  for (const GoodSpec& c : cases) {
    SCOPED_TRACE(c.text);
    const PortSpec spec = ParsePortSpec(c.text);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.path, c.path);
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.tcp_port, c.tcp_port);
    EXPECT_EQ(spec.paced, c.paced);
    EXPECT_EQ(spec.fd, c.fd);
    EXPECT_EQ(spec.text, c.text);
  }
}

TEST(PortSpec, BadAssignmentsAreOneLineNamingThePortAndTheCause) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"0=bogus", "port 0: bogus: unknown kind \"bogus\" (see --help)"},
      {"1=", "port 1: : empty"},
      {"2=loopback:fast", "port 2: loopback:fast: loopback takes only \"unpaced\""},
      {"0=null:x", "port 0: null:x: null takes no options"},
      {"0=pty:", "port 0: pty:: missing link path after \"pty:\""},
      {"0=tty:", "port 0: tty:: missing device path after \"tty:\""},
      {"0=tcp:host", "port 0: tcp:host: expected HOST:PORT"},
      {"0=tcp:host:0", "port 0: tcp:host:0: bad TCP port \"0\""},
      {"0=tcp::23", "port 0: tcp::23: missing host before \":\""},
      {"0=telnet-listen:65536", "port 0: telnet-listen:65536: bad TCP port \"65536\""},
      {"0=tcp-listen:x:23a", "port 0: tcp-listen:x:23a: bad TCP port \"23a\""},
      {"0=fd:", "port 0: fd:: bad descriptor number"},
      {"0=fd:-1", "port 0: fd:-1: bad descriptor number"},
      {"0=telnet-fd:", "port 0: telnet-fd:: bad descriptor number"},
      {"0=/dev/a;b", "port 0: /dev/a;b: \";\" is not allowed"},
      {"x=loopback", "bad port number in \"x=loopback\" (0 to 32767)"},
      {"32768=loopback", "bad port number in \"32768=loopback\" (0 to 32767)"},
      {"loopback", "expected N=SPEC, got \"loopback\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePortAssignment(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const PortError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(PortMap, SurvivesTheEnvironmentUnchanged) {
  std::vector<PortEntry> entries(3);
  entries[0].number = 0;
  entries[0].spec = ParsePortSpec("pty:/tmp/bbs");
  entries[0].inherited_fd = 5;
  entries[1].number = 1;
  entries[1].spec = ParsePortSpec("loopback:unpaced");
  entries[2].number = 7;
  entries[2].spec = ParsePortSpec("tty:/dev/ttyS0");
  entries[2].inherited_fd = 9;
  entries[2].hang_up_on_exit = true;
  const std::string text = FormatPortMap(entries);
  EXPECT_EQ(text, "0+fd5=pty:/tmp/bbs;1=loopback:unpaced;7+fd9+hangup=tty:/dev/ttyS0");
  EXPECT_EQ(ParsePortMap(text), entries);
}

TEST(PortMap, RejectsADuplicateAndAnUnknownAttribute) {
  EXPECT_THROW(ParsePortMap("0=null;0=loopback"), PortError);
  EXPECT_THROW(ParsePortMap("0+fast=null"), PortError);
  EXPECT_TRUE(ParsePortMap("").empty());
}

}  // namespace
}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
// SPECs as users write them, and the port map of the environment.
#include "platform/driver/port_spec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/driver/backends/net.h"
#include "platform/driver/load_config.h"
#include "platform/driver/port_kinds.h"

namespace fossilkit::driver {
namespace {

// A row holds the text and each field the parsed PortSpec must have. The defaults stand for fields
// the text leaves alone, so a short row such as "null" also checks that nothing else was set. Rows
// are filled by position: one that needs a late field spells out those before it, and a new field
// belongs at the end.
struct GoodSpec {
  const char* text;
  PortKind kind;
  const char* path = "";
  const char* host = "";
  // 0 is also a real value here: "tcp-listen:0" is accepted, while "tcp:host:0" is refused as a
  // bad port.
  uint16_t tcp_port = 0;
  // False suits the kinds that are paced only on request. Loopback is the other way round: plain
  // "loopback" is paced, so its row has to say true, and "unpaced" turns it off.
  bool paced = false;
  // -1 means no descriptor, since 0 is a valid one ("fd:0").
  int fd = -1;
  // 0 means no idle time was given. It cannot be mistaken for a given one, as the accepted range
  // starts at 1.
  int idle_seconds = 0;
};

TEST(PortSpec, GoodSpecsGiveTheirPort) {
  const GoodSpec cases[] = {
      {"loopback", PortKind::kLoopback, "", "", 0, true},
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
      {"fd:3", PortKind::kFd, "", "", 0, false, 3},
      {"telnet-fd:4", PortKind::kTelnetFd, "", "", 0, false, 4},
      {"unix:/run/bbs.sock", PortKind::kUnix, "/run/bbs.sock"},
      {"unix-listen:door.sock", PortKind::kUnixListen, "door.sock"},
      {"fd:0", PortKind::kFd, "", "", 0, false, 0},  // inetd's connection
      // A listener's idle time.
      {"tcp-listen:2323:idle=300", PortKind::kTcpListen, "", "127.0.0.1", 2323, false, -1, 300},
      {"telnet-listen:[::]:23:idle=86400", PortKind::kTelnetListen, "", "::", 23, false, -1, 86400},
      {"unix-listen:/run/door.sock:idle=1", PortKind::kUnixListen, "/run/door.sock", "", 0, false,
       -1, 1},
      // Pacing, on a line that moves bytes as fast as they come: last, or all there is.
      {"pty:paced", PortKind::kPty, "", "", 0, true},
      {"pty:/tmp/bbs:paced", PortKind::kPty, "/tmp/bbs", "", 0, true},
      {"pty:/tmp/bbs/paced", PortKind::kPty, "/tmp/bbs/paced"},
      {"tcp:bbs.example:23:paced", PortKind::kTcp, "", "bbs.example", 23, true},
      {"tcp-listen:2323:idle=300:paced", PortKind::kTcpListen, "", "127.0.0.1", 2323, true, -1,
       300},
      {"telnet-fd:3:paced", PortKind::kTelnetFd, "", "", 0, true, 3},
      {"unix-listen:door.sock:paced", PortKind::kUnixListen, "door.sock", "", 0, true},
      // The kind in any case; what follows it as written.
      {"TCP:Host:23", PortKind::kTcp, "", "Host", 23},
      {"PTY", PortKind::kPty},
      {"Pty:/tmp/BBS", PortKind::kPty, "/tmp/BBS"},
      {"Telnet-Listen:2323", PortKind::kTelnetListen, "", "127.0.0.1", 2323},
      {"LOOPBACK:unpaced", PortKind::kLoopback, "", "", 0, false},
  };
  for (const GoodSpec& c : cases) {
    // Names the row in a failure, since the checks below are the same lines for each row.
    SCOPED_TRACE(c.text);
    const PortSpec spec = ParsePortSpec(c.text);
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.path, c.path);
    EXPECT_EQ(spec.host, c.host);
    EXPECT_EQ(spec.tcp_port, c.tcp_port);
    EXPECT_EQ(spec.paced, c.paced);
    EXPECT_EQ(spec.fd, c.fd);
    EXPECT_EQ(spec.idle_seconds, c.idle_seconds);
    // The text is kept as the user wrote it, options and capitals included: "TCP:Host:23" gives
    // the kind kTcp and the host "Host", yet its text is still "TCP:Host:23".
    EXPECT_EQ(spec.text, c.text);
  }
}

// The messages have two shapes. Once the number and the SPEC are told apart, the message is "port
// N: SPEC: cause", so "1=" with its empty SPEC reads "port 1: : empty". When the number is bad or
// there is no "N=", no port can be named and the whole argument is quoted instead, with a
// suggestion where one can be made.
TEST(PortSpec, BadAssignmentsAreOneLineNamingThePortAndTheCause) {
  const struct {
    const char* text;
    // A std::string, as the first row joins the list of kinds to its message at run time.
    std::string message;
  } cases[] = {
      {"0=bogus", "port 0: bogus: unknown kind \"bogus\"; the kinds are " + PortKindNames()},
      {"1=", "port 1: : empty"},
      {"2=loopback:fast", "port 2: loopback:fast: loopback takes only \"unpaced\""},
      {"2=loopback:paced", "port 2: loopback:paced: loopback takes only \"unpaced\""},
      {"0=null:paced", "port 0: null:paced: null takes no options"},
      {"0=tcp:paced", "port 0: tcp:paced: expected HOST:PORT"},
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
      {"0=unix:", "port 0: unix:: missing socket path"},
      {"0=unix-listen:", "port 0: unix-listen:: missing socket path"},
      {"0=fd:1",
       "port 0: fd:1: descriptor 1 is standard output; a connection on standard input and "
       "output is fd:0"},
      {"0=telnet-fd:2",
       "port 0: telnet-fd:2: descriptor 2 is standard error; a connection on standard "
       "input and output is fd:0"},
      {"0=tcp-listen:23:idle=0",
       "port 0: tcp-listen:23:idle=0: bad idle time \"0\" (1 to 86400 seconds)"},
      {"0=telnet-listen:23:idle=86401",
       "port 0: telnet-listen:23:idle=86401: bad idle time \"86401\" (1 to 86400 seconds)"},
      {"0=tcp-listen:23:idle=5m",
       "port 0: tcp-listen:23:idle=5m: bad idle time \"5m\" (1 to 86400 seconds)"},
      {"0=tcp-listen:23:idel=5",
       "port 0: tcp-listen:23:idel=5: unknown option \"idel=5\" (a listener takes idle=SECONDS)"},
      {"0=unix-listen::idle=5", "port 0: unix-listen::idle=5: missing socket path"},
      {"0=tcp-listen:idle=5", "port 0: tcp-listen:idle=5: bad TCP port \"idle=5\""},
      {"0=/dev/a;b", "port 0: /dev/a;b: \";\" is not allowed"},
      {"x=loopback", "bad port number in \"x=loopback\" (0 to 32767)"},
      {"32768=loopback", "bad port number in \"32768=loopback\" (0 to 32767)"},
      {"loopback", "expected N=SPEC, got \"loopback\" (did you mean 0=loopback?)"},
      {"pty,link=/tmp/x", "expected N=SPEC, got \"pty,link=/tmp/x\" (did you mean 0=pty:/tmp/x?)"},
      {"tcp:host", "expected N=SPEC, got \"tcp:host\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePortAssignment(c.text);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const PortError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // Looks at the message itself, so a line break fails here even if the expected text in the
      // table had one too.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

// The suggestion is a whole SPEC, not just a kind: what follows the colon is carried over, so
// "TELNET-L:23" gives "telnet-listen:23". Up to two slips still find a name and three do not, a
// swapped pair counting as one. "tcp-l" lacks five letters but is found as the start of a name.
// Options after a comma are dropped, except that "link=" becomes the path of the pty.
TEST(PortSpec, AnUnknownKindNamesTheNearestOne) {
  const struct {
    const char* text;
    const char* near;  // "" for nothing near
  } cases[] = {
      {"tcp-l:2323", "tcp-listen:2323"},
      {"TELNET-L:23", "telnet-listen:23"},
      {"tcp4:bbs.example:23", "tcp:bbs.example:23"},
      {"tpc:h:1", "tcp:h:1"},
      {"tcp-lstn:2323", "tcp-listen:2323"},    // two letters dropped
      {"tpc-lsiten:2323", "tcp-listen:2323"},  // two pairs swapped
      {"tcp-lst:2323", ""},                    // three slips
      {"pty,link=/tmp/bbs", "pty:/tmp/bbs"},
      {"pty,raw,echo=0", "pty"},
      {"unix-connect:/run/s", ""},
      {"serial:/dev/ttyS0", ""},
      {"xyzzy", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Called without a port number, so the error is the bare cause, with no "port N: SPEC: "
      // before it.
      ParsePortSpec(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      // The kind as typed, up to the first colon. With no colon, find gives npos and substr takes
      // the whole text, so "pty,raw,echo=0" is quoted in full.
      const std::string kind = std::string(c.text).substr(0, std::string(c.text).find(':'));
      // A search backwards from position 0 can match only at the start, so this asks whether the
      // message begins with the quoted kind.
      EXPECT_EQ(message.rfind("unknown kind \"" + kind + "\"", 0), 0u) << message;
      if (*c.near != '\0') {
        // The closing "?)" fixes where the suggestion ends. Without it, an expected "pty" would
        // also accept "pty:" and a path.
        EXPECT_NE(message.find(std::string("(did you mean ") + c.near + "?)"), std::string::npos)
            << message;
      } else {
        EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
      }
      // The list of kinds is given with or without a suggestion.
      EXPECT_NE(message.find("the kinds are " + PortKindNames()), std::string::npos) << message;
    }
  }
}

// Every kind has its row, and every row's example is a SPEC of its kind, so
// the help never shows one that would be refused.
TEST(PortKindTable, EveryKindHasARowWhoseExampleParses) {
  // Walks the enum by number, so it relies on values that run from 0 without gaps and on
  // kUnixListen being the last. A kind added after it is not visited until this bound is moved.
  for (int kind = 0; kind <= static_cast<int>(PortKind::kUnixListen); ++kind)
    EXPECT_NO_THROW(PortKindOf(static_cast<PortKind>(kind))) << kind;
  for (const PortKindRow& row : PortKinds()) {
    SCOPED_TRACE(std::string(row.name));
    // Compares addresses: the search by name and the search by kind must reach the same row. Two
    // rows of one kind under different names would fail here.
    EXPECT_EQ(FindPortKind(row.name), &PortKindOf(row.kind));
    // The assignment is what follows the first space of the example. In an example without a
    // space, npos + 1 wraps to 0 and the whole text is parsed.
    const PortEntry entry = ParsePortAssignment(row.example.substr(row.example.find(' ') + 1));
    EXPECT_EQ(entry.spec.kind, row.kind);
    EXPECT_NE(PortKindsHelp().find(row.synopsis), std::string::npos);
  }
}

// The list an unknown kind is answered with, which the tests of those
// answers take from here: every row's name once, in the table's order.
TEST(PortKindTable, TheNamesListedAreTheRowsNames) {
  std::string names;
  for (const PortKindRow& row : PortKinds()) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  EXPECT_EQ(PortKindNames(), names);
  // The list above is built from the table and would follow any reordering of it; this line holds
  // the first three names in place.
  EXPECT_EQ(PortKindNames().rfind("loopback, null, pty, ", 0), 0u) << PortKindNames();
}

TEST(PortMap, TwoPortsNamingOneThingAreFound) {
  // Must stay directly beneath "/tmp/": one row cuts those five characters off with substr(5) to
  // spell the same directory again through "..".
  char directory_pattern[] = "/tmp/fossilkit-names-XXXXXX";
  ASSERT_NE(::mkdtemp(directory_pattern), nullptr);
  const std::string directory = directory_pattern;
  const std::string device = directory + "/ttyFAKE";
  const std::string alias = directory + "/by-id-fake";
  // One check covers both calls: if open fails it returns -1, and closing -1 fails as well.
  ASSERT_EQ(::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::symlink(device.c_str(), alias.c_str()), 0);
  // Sameness is judged by what is named, not by spelling: a symlink equals its device, a path
  // through ".." equals the short one even though no file exists there, and fd:3 equals
  // telnet-fd:3. The message uses the first port's path. Ports that name nothing fixed, such as
  // two plain ptys or two listeners on port 0, do not clash.
  const struct {
    std::vector<std::string> specs;
    // Empty when no two ports share a name.
    std::string found;
  } cases[] = {
      {{"0=" + device, "1=tty:" + alias}, "port 0 and port 1 both name " + device},
      {{"0=pty:" + directory + "/link",
        "3=pty:" + directory + "/../" + directory.substr(5) + "/link"},
       "port 0 and port 3 both name " + directory + "/link"},
      {{"0=unix-listen:" + directory + "/s", "1=null", "2=unix-listen:" + directory + "/s"},
       "port 0 and port 2 both name " + directory + "/s"},
      {{"0=fd:3", "1=telnet-fd:3"}, "port 0 and port 1 both name descriptor 3"},
      {{"0=pty", "1=pty", "2=loopback", "3=loopback", "4=tcp-listen:0", "5=tcp-listen:0"}, ""},
      {{"0=pty:" + directory + "/a", "1=pty:" + directory + "/b", "2=fd:3", "3=fd:4"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    std::vector<PortEntry> entries;
    for (const std::string& spec : c.specs) entries.push_back(ParsePortAssignment(spec));
    EXPECT_EQ(FindSharedName(entries), c.found);
  }
  std::filesystem::remove_all(directory);
}

// An entry is written as its number, then "+fdN" and "+hangup" where they apply, then "=" and the
// SPEC. Entries are joined by ";", which is why a SPEC containing one is refused.
TEST(PortMap, SurvivesTheEnvironmentUnchanged) {
  std::vector<PortEntry> entries(3);
  entries[0].number = 0;
  entries[0].spec = ParsePortSpec("pty:/tmp/bbs");
  // The descriptor handed over for the port, apart from spec.fd, which a SPEC such as "fd:3" sets.
  entries[0].inherited_fd = 5;
  entries[1].number = 1;
  entries[1].spec = ParsePortSpec("loopback:unpaced");
  // Numbers may have gaps: 7 is the third entry and must come back as 7, not as its position.
  entries[2].number = 7;
  entries[2].spec = ParsePortSpec("tty:/dev/ttyS0");
  entries[2].inherited_fd = 9;
  entries[2].hang_up_on_exit = true;
  const std::string text = FormatPortMap(entries);
  EXPECT_EQ(text, "0+fd5=pty:/tmp/bbs;1=loopback:unpaced;7+fd9+hangup=tty:/dev/ttyS0");
  EXPECT_EQ(ParsePortMap(text), entries);
}

// Descriptors handed to the program that cannot be what the port says: a
// standard one taken for a port the launcher opened, a listening socket
// taken for a caller. Each is refused in one line and left open.
TEST(PortMap, DescriptorsThatCannotBeThePortAreRefusedAndLeftOpen) {
  // TCP port 0 lets the kernel pick a free one, so the test does not depend on a fixed port. The
  // socket stays open for all the rows, which name it by its number.
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const std::string fd = std::to_string(listener.get());
  const std::string not_a_caller =
      "descriptor " + fd +
      " is a listening socket, not a caller's connection (Accept=yes hands over one per caller)";
  const struct {
    std::string map;
    std::string message;
  } cases[] = {
      {"0+fd2=pty", "port 0: pty: descriptor 2 is standard error, not one opened for this port"},
      {"1+fd1=tcp-listen:0",
       "port 1: tcp-listen:0: descriptor 1 is standard output, not one opened for this port"},
      {"0+fd0=tty:/dev/ttyS0",
       "port 0: tty:/dev/ttyS0: descriptor 0 is standard input, not one opened for this port"},
      {"0=telnet-fd:" + fd, "port 0: telnet-fd:" + fd + ": " + not_a_caller},
      {"0+fd" + fd + "=fd:" + fd, "port 0: fd:" + fd + ": " + not_a_caller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    try {
      DriverConfigFromPortMap(c.map);
      ADD_FAILURE() << "accepted";
    } catch (const PortError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // F_GETFD gives -1 once a descriptor is closed. Checked after each row, since a refusal that
    // closed the listener would leave later rows testing a dead number.
    EXPECT_GE(::fcntl(listener.get(), F_GETFD), 0);
  }
}

TEST(PortMap, RejectsADuplicateAndAnUnknownAttribute) {
  // A port number given twice is an error; neither entry wins over the other.
  EXPECT_THROW(ParsePortMap("0=null;0=loopback"), PortError);
  EXPECT_THROW(ParsePortMap("0+fast=null"), PortError);
  EXPECT_THROW(DriverConfigFromPortMap("0=fd:1;1=telnet-fd:1"), PortError);
  // An empty map is valid and means no ports.
  EXPECT_TRUE(ParsePortMap("").empty());
}

}  // namespace
}  // namespace fossilkit::driver

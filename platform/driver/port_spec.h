// SPDX-License-Identifier: MIT
// What a port is connected to, as a user writes it ("pty:/tmp/bbs",
// "tcp-listen:2323"), and the port map the launcher hands to the hosted
// program ("0+fd5=pty:/tmp/bbs;1=loopback").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fossilkit::driver {

// Each kind is one row of the table in port_kinds.h.
enum class PortKind {
  kLoopback,
  kNull,
  kPty,
  kSerial,
  kTcp,
  kTcpListen,
  kTelnet,
  kTelnetListen,
  kFd,
  kTelnetFd,
  kUnix,
  kUnixListen,
};

struct PortSpec {
  PortKind kind = PortKind::kLoopback;
  bool paced = false;     // bytes at the program's rate: loopback unless unpaced; pty and
                          // network kinds with :paced
  std::string path;       // pty: the link (may be empty); serial: the device; unix: the socket
  std::string host;       // tcp, telnet: where to dial; listeners: the address to bind
  uint16_t tcp_port = 0;  // listeners: 0 lets the system choose
  int fd = -1;            // fd:N, telnet-fd:N
  int idle_seconds = 0;   // listeners: hang up a caller silent this long; 0: never
  std::string text;       // as written
  friend bool operator==(const PortSpec&, const PortSpec&) = default;
};

// A one-line message naming the port and the cause:
// "port 1: tcp-listen:2323: Address already in use".
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kind is read without regard to case ("TCP:host:23"). Throws
// std::invalid_argument with the cause alone ("unknown kind ...", with the
// kinds and a near miss).
PortSpec ParsePortSpec(std::string_view text);

// One port of the map.
struct PortEntry {
  uint16_t number = 0;
  PortSpec spec;
  int inherited_fd = -1;         // opened by the launcher and inherited
  bool hang_up_on_exit = false;  // lower DTR when the program ends
  friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// "N=SPEC" as the launcher's --port takes it. Throws PortError (a SPEC
// without "N=" suggests "0=SPEC").
PortEntry ParsePortAssignment(std::string_view text);

// Two ports that would take the same thing of this machine (a device, a
// link, a socket file, a descriptor), as "port 0 and port 1 both name
// /dev/ttyUSB0"; empty when there are none. Paths are compared resolved, so
// a /dev/serial/by-id name meets its device.
std::string FindSharedName(const std::vector<PortEntry>& entries);

// The map as the environment carries it: entries "N[+fdM][+hangup]=SPEC"
// separated by ';'. Throws PortError (a duplicate port, a bad entry).
std::vector<PortEntry> ParsePortMap(std::string_view text);
std::string FormatPortMap(const std::vector<PortEntry>& entries);

std::string PortLabel(uint16_t number, std::string_view spec_text);

}  // namespace fossilkit::driver

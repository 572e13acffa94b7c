// SPDX-License-Identifier: MIT
// What a door is given before it starts: what the connection says of the
// caller (the network address, the line's rate), the DOS drives with C:
// filled in, and the drop file written onto one of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_machine.h"

namespace fossilkit::launcher {

// The rate a line without one (a network line, a pty, loopback) is given.
inline constexpr long kRateOfAnyLine = 38400;

// The far end's address of a connected TCP socket, "203.0.113.5" or
// "2001:db8::1" (an IPv4 caller on an IPv6 socket as IPv4); empty for any
// other descriptor.
std::string PeerAddressOf(int fd);

// The output rate a terminal device is set to, else kRateOfAnyLine.
long LineRateOf(int fd);

// `given` with C: as `program`'s own directory when it is not among them.
std::vector<dos::DosDriveSpec> DrivesFor(const std::string& program,
                                         std::vector<dos::DosDriveSpec> given);

// `text` as the file `dos_path` ("D:\DOOR.SYS") on the drive of `drives`
// its letter names, made or replaced through the DOS drive, so that it
// lands beneath the drive's directory whatever links it holds. The drive
// may be read-only: that is for the program. Throws std::runtime_error with
// the cause.
void WriteOnDrive(const std::vector<dos::DosDriveSpec>& drives, const std::string& dos_path,
                  std::string_view text);

}  // namespace fossilkit::launcher

// SPDX-License-Identifier: MIT
// The kinds of port a SPEC names, one row each: how it is written, how
// --help explains it, how the launcher opens it, how the program adopts what
// the launcher opened, which backend serves it and what the launcher tells
// the user. A new kind is a new row here and nowhere else.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/driver/backend.h"
#include "platform/driver/port_open.h"
#include "platform/driver/port_spec.h"

namespace fossilkit::driver {

struct PortKindRow {
  PortKind kind;
  std::string_view name;      // before the ':' ("tcp-listen"), lower case
  std::string_view synopsis;  // "tcp-listen:[ADDR:]PORT"
  std::string_view help;      // lines of --help, '\n' between them
  std::string_view example;   // "--port 0=tcp-listen:2323"
  // What the launcher says once opened ("listening on" + where); empty: nothing.
  std::string_view announce = {};
  // Said again when the program ends (its screen may have hidden the first).
  bool announce_again = false;
  // Takes ":paced" at the end of the SPEC (or "paced" as all of it): the
  // driver moves the line's bytes at the program's rate (PortSpec::paced).
  bool pace_option = false;
  // The text after "NAME:" (`has_rest` false for "NAME" alone) into `spec`.
  // Throws std::invalid_argument with the cause.
  void (*parse)(std::string_view rest, bool has_rest, PortSpec& spec);
  // Opens what the port needs. Throws std::runtime_error with the cause.
  OpenedPort (*open)(const PortEntry& entry);
  // Completes `opened`, which holds a descriptor the launcher opened for
  // `spec`, with what the backend needs to know.
  void (*adopt)(const PortSpec& spec, OpenedPort& opened);
  std::unique_ptr<Backend> (*make)(const PortEntry& entry, OpenedPort opened);
  // What of this machine the port takes ("/dev/ttyUSB0", "descriptor 3"),
  // resolved so that two names of one thing are equal; empty for nothing.
  std::string (*claims)(const PortSpec& spec);
};

std::span<const PortKindRow> PortKinds();
const PortKindRow& PortKindOf(PortKind kind);
// By name, in any case; nullptr when there is none.
const PortKindRow* FindPortKind(std::string_view name);

// What `entry` needs, opened through its kind's row. Throws
// std::runtime_error with the cause alone ("Address already in use").
OpenedPort OpenPort(const PortEntry& entry);
// A descriptor opened by the launcher for `entry`, inherited, completed
// through its kind's row.
OpenedPort AdoptPort(const PortEntry& entry, int fd);

// The SPEC section of the launcher's --help, from the rows.
std::string PortKindsHelp();
// "loopback, null, pty, ...", for an unknown kind.
std::string PortKindNames();

}  // namespace fossilkit::driver

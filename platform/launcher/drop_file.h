// SPDX-License-Identifier: MIT
// The drop files a BBS leaves for a door, as a pure engine: the caller's
// values in, the file's lines out. DOOR.SYS (52 lines), DORINFOn.DEF (13)
// and DOOR32.SYS (11), each line ending CR LF, each value cut to the width
// its field has in the BBSes that read and write it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fossilkit::launcher {

enum class DropFormat { kDoorSys, kDorinfo, kDoor32Sys };

// "door.sys", "dorinfo1.def" (or "dorinfo.def"), "door32.sys", in any case.
std::optional<DropFormat> ParseDropFormat(std::string_view name);
// The names ParseDropFormat takes, for messages and the help.
std::string DropFormatNames();

// Everything a drop file says, as the launcher gathers it.
struct DropValues {
  std::string caller = "Guest";  // the caller's name
  std::string alias;             // empty: the name
  std::string location;          // where the caller is (the network address when nothing is given)
  int security = 10;
  int minutes_left = 60;
  bool ansi = true;
  int com_port = 1;   // 1 is COM1; 0 a local caller (no driver)
  long rate = 38400;  // bits per second
  int node = 1;
  // The time of the call, local: "MM/DD/YY" and "HH:MM".
  std::string date = "01/01/80";
  std::string time = "00:00";
};

// The widest a caller's value may be in each format; longer ones are cut.
struct DropWidths {
  size_t caller;
  size_t alias;
  size_t location;
};
DropWidths WidthsOf(DropFormat format);

// The file's name where the user gives none: DOOR.SYS, DOOR32.SYS, and
// DORINFOn.DEF with n the node (1 for a node past 9).
std::string DropFileName(DropFormat format, int node);

// Why a caller's value cannot go into a drop file (a line break or another
// control character would end or bend the line it stands on), as "--caller:
// ..."; empty when it can. `option` names the value in the message.
std::string RefusalOf(std::string_view option, std::string_view value);

// The file's lines, without their CR LF, values cut to WidthsOf(format).
std::vector<std::string> DropFileLines(DropFormat format, const DropValues& values);
// The lines as the file holds them, each ending CR LF.
std::string DropFileText(DropFormat format, const DropValues& values);

}  // namespace fossilkit::launcher

// SPDX-License-Identifier: MIT
#include "platform/launcher/drop_file.h"

#include <cctype>
#include <cstdio>

namespace fossilkit::launcher {
namespace {

struct FormatRow {
  DropFormat format;
  std::string_view name;  // as --dropfile takes it
  DropWidths widths;      // 0: the value is not written
};

// DOOR.SYS came from PCBoard, whose user record holds 25 characters of
// name and 24 of city; DORINFOn.DEF from RBBS and QuickBBS, whose user
// records hold 35 of name and 25 of city; DOOR32.SYS names no width, so the
// name keeps DORINFO's 35 and there is no location line.
constexpr FormatRow kFormats[] = {
    {DropFormat::kDoorSys, "door.sys", {25, 25, 24}},
    {DropFormat::kDorinfo, "dorinfo1.def", {35, 0, 25}},
    {DropFormat::kDoor32Sys, "door32.sys", {35, 35, 0}},
};

const FormatRow& RowOf(DropFormat format) {
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row;
  return kFormats[0];
}

std::string Cut(std::string_view value, size_t width) {
  return std::string(value.substr(0, width));
}

std::string Number(long value) { return std::to_string(value); }

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> DoorSysLines(const DropValues& v, const DropWidths& w) {
  const std::string yes = "Y", no = "N";
  const std::string alias = v.alias.empty() ? v.caller : v.alias;
  return {
      "COM" + Number(v.com_port) + ":",  // 1: COM0: for a local caller
      Number(v.rate),                    // 2: the caller's rate
      "8",                               // 3: data bits
      Number(v.node),                    // 4: node
      Number(v.rate),                    // 5: the rate to the modem (DTE)
      yes,                               // 6: screen display
      no,                                // 7: printer
      yes,                               // 8: page bell
      yes,                               // 9: caller alarm
      Cut(v.caller, w.caller),           // 10: full name
      Cut(v.location, w.location),       // 11: calling from
      "",                                // 12: home phone
      "",                                // 13: work phone
      "",                                // 14: password
      Number(v.security),                // 15: security level
      "1",                               // 16: times on
      v.date,                            // 17: last date called
      Number(60L * v.minutes_left),      // 18: seconds left
      Number(v.minutes_left),            // 19: minutes left
      v.ansi ? "GR" : "NG",              // 20: graphics
      "24",                              // 21: page length
      yes,                               // 22: expert mode
      "1",                               // 23: conferences registered in
      "1",                               // 24: conference exited from
      "12/31/99",                        // 25: expiration date
      "1",                               // 26: user record number
      "Z",                               // 27: default protocol
      "0",                               // 28: uploads
      "0",                               // 29: downloads
      "0",                               // 30: KB downloaded today
      "9999",                            // 31: KB a day at most
      "01/01/80",                        // 32: birth date
      "C:\\",                            // 33: main directory
      "C:\\",                            // 34: GEN directory
      "Sysop",                           // 35: sysop's name
      Cut(alias, w.alias),               // 36: alias
      "00:00",                           // 37: event time
      yes,                               // 38: error-correcting connection
      no,                                // 39: ANSI though in NG mode
      yes,                               // 40: record locking
      "7",                               // 41: default colour
      "0",                               // 42: time credits
      v.date,                            // 43: last new-files scan
      v.time,                            // 44: time of this call
      v.time,                            // 45: time of the last call
      "9999",                            // 46: files a day at most
      "0",                               // 47: files downloaded today
      "0",                               // 48: KB uploaded
      "0",                               // 49: KB downloaded
      "",                                // 50: comment
      "0",                               // 51: doors opened
      "0",                               // 52: messages left
  };
}

std::vector<std::string> DorinfoLines(const DropValues& v, const DropWidths& w) {
  // The name on two lines: its first word, and the rest.
  const std::string name = Trimmed(Cut(v.caller, w.caller));
  const size_t space = name.find(' ');
  const std::string first = name.substr(0, space);
  const std::string last = space == std::string::npos ? "" : Trimmed(name.substr(space));
  const bool local = v.com_port == 0;
  return {
      "fossilkit",                     // 1: BBS name
      "Sysop",                         // 2: sysop's first name
      "",                              // 3: sysop's last name
      "COM" + Number(v.com_port),      // 4: COM0 for a local caller
      Number(v.rate) + " BAUD,N,8,1",  // 5: rate and framing
      "0",                             // 6: networked
      first,                           // 7: caller's first name
      last,                            // 8: caller's last name
      Cut(v.location, w.location),     // 9: location
      v.ansi ? "1" : "0",              // 10: 1 ANSI, 0 ASCII
      Number(v.security),              // 11: security level
      Number(v.minutes_left),          // 12: minutes left
      local ? "0" : "-1",              // 13: -1 through a FOSSIL driver
  };
}

std::vector<std::string> Door32SysLines(const DropValues& v, const DropWidths& w) {
  // A DOS door talks to its caller through the FOSSIL port whatever the
  // line is; comm type 2 (telnet) with handle 0 is the form the format has
  // for a caller on the network, and 0 (local) is for no driver.
  const bool local = v.com_port == 0;
  return {
      local ? "0" : "2",                                   // 1: comm type
      "0",                                                 // 2: comm handle
      Number(v.rate),                                      // 3: rate
      "fossilkit",                                         // 4: BBS id
      "1",                                                 // 5: user record number
      Cut(v.caller, w.caller),                             // 6: real name
      Cut(v.alias.empty() ? v.caller : v.alias, w.alias),  // 7: handle
      Number(v.security),                                  // 8: security level
      Number(v.minutes_left),                              // 9: minutes left
      v.ansi ? "1" : "0",                                  // 10: 1 ANSI, 0 ASCII
      Number(v.node),                                      // 11: node
  };
}

}  // namespace

std::optional<DropFormat> ParseDropFormat(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "dorinfo.def") return DropFormat::kDorinfo;
  for (const FormatRow& row : kFormats)
    if (lower == row.name) return row.format;
  return std::nullopt;
}

std::string DropFormatNames() {
  std::string names;
  for (const FormatRow& row : kFormats)
    names += (names.empty() ? "" : ", ") + std::string(row.name);
  return names;
}

DropWidths WidthsOf(DropFormat format) { return RowOf(format).widths; }

std::string DropFileName(DropFormat format, int node) {
  switch (format) {
    case DropFormat::kDoorSys:
      return "DOOR.SYS";
    case DropFormat::kDorinfo:
      return "DORINFO" + std::to_string(node >= 1 && node <= 9 ? node : 1) + ".DEF";
    case DropFormat::kDoor32Sys:
      return "DOOR32.SYS";
  }
  return {};
}

std::string RefusalOf(std::string_view option, std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n')
      return std::string(option) + ": a line break cannot stand in a drop file's line";
    if (c < 0x20 || c == 0x7F) {
      char code[8];
      std::snprintf(code, sizeof code, "%02Xh", c);
      return std::string(option) + ": control character " + code +
             " cannot stand in a drop file's line";
    }
  }
  return {};
}

std::vector<std::string> DropFileLines(DropFormat format, const DropValues& values) {
  const DropWidths widths = WidthsOf(format);
  switch (format) {
    case DropFormat::kDoorSys:
      return DoorSysLines(values, widths);
    case DropFormat::kDorinfo:
      return DorinfoLines(values, widths);
    case DropFormat::kDoor32Sys:
      return Door32SysLines(values, widths);
  }
  return {};
}

std::string DropFileText(DropFormat format, const DropValues& values) {
  std::string text;
  for (const std::string& line : DropFileLines(format, values)) text += line + "\r\n";
  return text;
}

}  // namespace fossilkit::launcher

// SPDX-License-Identifier: MIT
#include "platform/frontend/status_line.h"

#include <cstdio>

namespace fossilkit::frontend {

namespace {

constexpr std::string_view kWayOut = " Ctrl+] Q ends ";

// A count in at most five characters: 12345, 123k, 12.3M.
std::string Count(uint64_t n) {
  char text[16];
  if (n < 100000) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  } else if (n < 10000000) {
    std::snprintf(text, sizeof text, "%lluk", static_cast<unsigned long long>(n / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(n) / 1e6);
  }
  return text;
}

// What a port's name holds goes to the terminal as text: a control byte
// would act, and a byte of a wider character would throw the columns out.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  return out;
}

// `text` cut or filled with blanks to `width` columns.
std::string Fitted(std::string text, int width) {
  text.resize(width > 0 ? static_cast<size_t>(width) : 0, ' ');
  return text;
}

}  // namespace

std::string RunTitle(std::string_view program, const std::vector<driver::PortFacts>& ports) {
  std::string title = Printable(program);
  for (size_t i = 0; i < ports.size(); ++i) {
    title += i == 0 ? ": " : ", ";
    title += "port " + std::to_string(ports[i].number) + " " + Printable(ports[i].where);
  }
  return title;
}

std::string StatusLine(const std::vector<driver::PortFacts>& ports, int width) {
  std::string text;
  for (const driver::PortFacts& port : ports) {
    text += text.empty() ? " " : " | ";
    text += std::to_string(port.number) + ":" + Printable(port.where) +
            (port.carrier ? " CD " : " no CD ") + std::to_string(port.rate) + " in " +
            Count(port.received) + " out " + Count(port.sent);
  }
  const int room = width - static_cast<int>(kWayOut.size());
  if (room < 0) return Fitted(std::string(kWayOut.substr(1)), width);
  return Fitted(text, room) + std::string(kWayOut);
}

std::string EmergencyHint(int width) {
  return Fitted(" Ctrl+] then: Q ends the run, Ctrl+] sends one Ctrl+], any other key sends both",
                width);
}

}  // namespace fossilkit::frontend

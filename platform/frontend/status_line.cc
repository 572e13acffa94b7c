// SPDX-License-Identifier: MIT
#include "platform/frontend/status_line.h"

#include <cstdint>

namespace fossilkit::frontend {

namespace {

constexpr std::string_view kWayOut = " Ctrl+] Q ends ";

// How much of each port the status line says.
enum class Detail { kAll, kNoRate, kLineOnly };

// A count in at most four characters: 1234, 123k, 1.2M, 12G; cut down,
// never rounded up, so a count never reads more than has gone.
std::string Count(uint64_t n) {
  if (n < 10000) return std::to_string(n);
  uint64_t scale = 1000;
  for (const char unit : std::string_view("kMGTP")) {
    if (n / scale < 10) {
      return std::to_string(n / scale) + "." + std::to_string(n / (scale / 10) % 10) + unit;
    }
    if (n / scale < 1000) return std::to_string(n / scale) + unit;
    scale *= 1000;
  }
  return std::to_string(n / scale) + "E";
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
  const int room = width - static_cast<int>(kWayOut.size());
  if (room < 0) return Fitted(std::string(kWayOut.substr(1)), width);
  // Where a port goes and whether a caller is there matter most: while the
  // line is too wide, one port more, from the last, loses its rate; then
  // one port more loses its bytes; only then is the line cut.
  std::vector<Detail> detail(ports.size(), Detail::kAll);
  std::string text;
  for (size_t step = 0;; ++step) {
    text.clear();
    for (size_t i = 0; i < ports.size(); ++i) {
      const driver::PortFacts& port = ports[i];
      text += i == 0 ? " " : " | ";
      text += std::to_string(port.number) + ":" + Printable(port.where) +
              (port.carrier ? " CD" : " no CD");
      if (detail[i] == Detail::kAll) text += " " + std::to_string(port.rate);
      if (detail[i] != Detail::kLineOnly) {
        text += " in " + Count(port.received) + " out " + Count(port.sent);
      }
    }
    if (static_cast<int>(text.size()) <= room || step == 2 * ports.size()) break;
    const size_t port = ports.size() - 1 - step % ports.size();
    detail[port] = step < ports.size() ? Detail::kNoRate : Detail::kLineOnly;
  }
  return Fitted(text, room) + std::string(kWayOut);
}

std::string EmergencyHint(int width) {
  return Fitted(" Ctrl+] then: Q ends the run, Ctrl+] sends one Ctrl+], any other key sends both",
                width);
}

}  // namespace fossilkit::frontend

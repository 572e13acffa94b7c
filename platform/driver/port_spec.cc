#include "platform/driver/port_spec.h"

#include <charconv>
#include <set>

namespace fossilkit::driver {
namespace {

constexpr int kHighestPort = 0x7FFF;  // the library's port is a signed 16-bit value

bool ParseNumber(std::string_view text, long max, long& value) {
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= max;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

uint16_t ParseTcpPort(std::string_view text, bool zero_allowed) {
  long value = 0;
  if (!ParseNumber(text, 65535, value) || (value == 0 && !zero_allowed))
    throw std::invalid_argument("bad TCP port \"" + std::string(text) + "\"");
  return static_cast<uint16_t>(value);
}

// "HOST:PORT", the host possibly "[v6]"; or "PORT" alone where allowed.
void ParseEndpoint(std::string_view text, bool listening, PortSpec& spec) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (!listening) throw std::invalid_argument("expected HOST:PORT");
    spec.host = "127.0.0.1";
    spec.tcp_port = ParseTcpPort(text, true);
    return;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) throw std::invalid_argument("missing host before \":\"");
  spec.host = std::string(host);
  spec.tcp_port = ParseTcpPort(text.substr(colon + 1), listening);
}

}  // namespace

PortSpec ParsePortSpec(std::string_view text) {
  PortSpec spec;
  spec.text = std::string(text);
  if (text.find(';') != std::string_view::npos) throw std::invalid_argument("\";\" is not allowed");
  const size_t colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  const bool has_rest = colon != std::string_view::npos;
  const std::string_view rest = has_rest ? text.substr(colon + 1) : std::string_view();
  if (text.empty()) throw std::invalid_argument("empty");
  if (text.front() == '/') {
    spec.kind = PortKind::kSerial;
    spec.path = std::string(text);
  } else if (kind == "loopback") {
    spec.kind = PortKind::kLoopback;
    if (has_rest && rest != "unpaced") throw std::invalid_argument("loopback takes only \"unpaced\"");
    spec.paced = !has_rest;
  } else if (kind == "null") {
    spec.kind = PortKind::kNull;
    if (has_rest) throw std::invalid_argument("null takes no options");
  } else if (kind == "pty") {
    spec.kind = PortKind::kPty;
    if (has_rest && rest.empty()) throw std::invalid_argument("missing link path after \"pty:\"");
    spec.path = std::string(rest);
  } else if (kind == "tty") {
    spec.kind = PortKind::kSerial;
    if (rest.empty()) throw std::invalid_argument("missing device path after \"tty:\"");
    spec.path = std::string(rest);
  } else if (kind == "tcp" || kind == "telnet") {
    spec.kind = kind == "tcp" ? PortKind::kTcp : PortKind::kTelnet;
    ParseEndpoint(rest, false, spec);
  } else if (kind == "tcp-listen" || kind == "telnet-listen") {
    spec.kind = kind == "tcp-listen" ? PortKind::kTcpListen : PortKind::kTelnetListen;
    ParseEndpoint(rest, true, spec);
  } else if (kind == "fd" || kind == "telnet-fd") {
    spec.kind = kind == "fd" ? PortKind::kFd : PortKind::kTelnetFd;
    long value = 0;
    if (!ParseNumber(rest, 1 << 20, value)) throw std::invalid_argument("bad descriptor number");
    spec.fd = static_cast<int>(value);
  } else {
    throw std::invalid_argument("unknown kind \"" + std::string(kind) + "\" (see --help)");
  }
  return spec;
}

std::string PortLabel(uint16_t number, std::string_view spec_text) {
  return "port " + std::to_string(number) + ": " + std::string(spec_text);
}

namespace {

// "N[+fdM][+hangup]" into the entry.
void ParseKey(std::string_view key, std::string_view whole, PortEntry& entry) {
  const size_t plus = key.find('+');
  long number = 0;
  if (!ParseNumber(key.substr(0, plus), kHighestPort, number))
    throw PortError("bad port number in \"" + std::string(whole) + "\" (0 to 32767)");
  entry.number = static_cast<uint16_t>(number);
  std::string_view attributes = plus == std::string_view::npos ? std::string_view() : key.substr(plus);
  while (!attributes.empty()) {
    attributes.remove_prefix(1);
    const size_t next = attributes.find('+');
    const std::string_view attribute = attributes.substr(0, next);
    long fd = 0;
    if (attribute == "hangup") {
      entry.hang_up_on_exit = true;
    } else if (StartsWith(attribute, "fd") && ParseNumber(attribute.substr(2), 1 << 20, fd)) {
      entry.inherited_fd = static_cast<int>(fd);
    } else {
      throw PortError("port " + std::to_string(number) + ": unknown attribute \"" +
                      std::string(attribute) + "\"");
    }
    attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next);
  }
}

}  // namespace

PortEntry ParsePortAssignment(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos)
    throw PortError("expected N=SPEC, got \"" + std::string(text) + "\"");
  PortEntry entry;
  ParseKey(text.substr(0, equals), text, entry);
  const std::string_view spec = text.substr(equals + 1);
  try {
    entry.spec = ParsePortSpec(spec);
  } catch (const std::invalid_argument& e) {
    throw PortError(PortLabel(entry.number, spec) + ": " + e.what());
  }
  return entry;
}

std::vector<PortEntry> ParsePortMap(std::string_view text) {
  std::vector<PortEntry> entries;
  std::set<uint16_t> seen;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    if (!item.empty()) {
      PortEntry entry = ParsePortAssignment(item);
      if (!seen.insert(entry.number).second)
        throw PortError("port " + std::to_string(entry.number) + " is given twice");
      entries.push_back(std::move(entry));
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return entries;
}

std::string FormatPortMap(const std::vector<PortEntry>& entries) {
  std::string text;
  for (const PortEntry& entry : entries) {
    if (!text.empty()) text += ';';
    text += std::to_string(entry.number);
    if (entry.inherited_fd >= 0) text += "+fd" + std::to_string(entry.inherited_fd);
    if (entry.hang_up_on_exit) text += "+hangup";
    text += '=' + entry.spec.text;
  }
  return text;
}

}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
#include "platform/driver/port_kinds.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/pty.h"
#include "platform/driver/backends/serial_device.h"

namespace fossilkit::driver {
namespace {

// Holds the table of port kinds and the functions its rows point to. A port passes through its row
// in stages: parse reads the text after the kind's name into a PortSpec, open makes the descriptor
// (or adopt takes over one already open), and make turns the resulting OpenedPort into a Backend.
// OpenPort and AdoptPort find the row by kind, while FindPortKind finds it by name. The lists of
// names and the help text come from the same rows, so a new kind is added in one place. Bad text
// throws std::invalid_argument; a refused descriptor throws std::runtime_error.
constexpr int kDialTimeoutMs = 10000;
// The largest number accepted after "fd:" or "telnet-fd:", 1048576.
constexpr long kHighestDescriptor = 1 << 20;

// ---- Reading the text after "NAME:"

bool ParseNumber(std::string_view text, long max, long& value) {
  // Ten characters are enough for the limits used here. The value may have been written even when
  // the result is false, so callers use it only on true.
  if (text.empty() || text.size() > 10) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "23x" is caught by the end check,
  // and it takes a minus sign, so "-5" is caught by the range check.
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && value <= max;
}

// Zero is accepted only for a listener, where it asks the system to choose a port; there is
// nothing to dial at port 0.
uint16_t ParseTcpPort(std::string_view text, bool zero_allowed) {
  long value = 0;
  if (!ParseNumber(text, 65535, value) || (value == 0 && !zero_allowed))
    throw std::invalid_argument("bad TCP port \"" + std::string(text) + "\"");
  return static_cast<uint16_t>(value);
}

// "HOST:PORT", the host possibly "[v6]"; or "PORT" alone where listening.
void ParseEndpoint(std::string_view text, bool listening, PortSpec& spec) {
  // The last colon separates the port, so "[::1]:23" splits into "[::1]" and "23" although the
  // address has colons of its own.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (!listening) throw std::invalid_argument("expected HOST:PORT");
    // A bare port listens on this machine only; reaching other machines takes an explicit address
    // such as 0.0.0.0.
    spec.host = "127.0.0.1";
    spec.tcp_port = ParseTcpPort(text, true);
    return;
  }
  std::string_view host = text.substr(0, colon);
  // The brackets only mark off a v6 address and are not part of it. "[]" becomes empty here and is
  // refused by the next check.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) throw std::invalid_argument("missing host before \":\"");
  spec.host = std::string(host);
  // `listening` doubles as the permission for port 0.
  spec.tcp_port = ParseTcpPort(text.substr(colon + 1), listening);
}

constexpr long kLongestIdleSeconds = 24 * 60 * 60;

// A listener's options after its address ("2323:idle=300"), taken off
// `rest`. Anything "NAME=VALUE" at the end is an option, so a slip is named
// as one, not read as part of the address.
void ParseListenOptions(std::string_view& rest, PortSpec& spec) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return;
  const std::string_view option = rest.substr(colon + 1);
  if (option.find('=') == std::string_view::npos) return;
  constexpr std::string_view kIdle = "idle=";
  long seconds = 0;
  if (option.substr(0, kIdle.size()) != kIdle)
    throw std::invalid_argument("unknown option \"" + std::string(option) +
                                "\" (a listener takes idle=SECONDS)");
  // ParseNumber lets zero through, so it is refused separately: an idle time runs from 1 to 86400
  // seconds, which also fits the int it is stored in.
  if (!ParseNumber(option.substr(kIdle.size()), kLongestIdleSeconds, seconds) || seconds == 0)
    throw std::invalid_argument("bad idle time \"" + std::string(option.substr(kIdle.size())) +
                                "\" (1 to " + std::to_string(kLongestIdleSeconds) + " seconds)");
  spec.idle_seconds = static_cast<int>(seconds);
  rest = rest.substr(0, colon);
}

void ParseDial(std::string_view rest, bool, PortSpec& spec) { ParseEndpoint(rest, false, spec); }
void ParseListen(std::string_view rest, bool, PortSpec& spec) {
  // The option must come off first: ParseEndpoint splits at the last colon and would read
  // "idle=300" as the port.
  ParseListenOptions(rest, spec);
  ParseEndpoint(rest, true, spec);
}

// `has_rest` tells "loopback" from "loopback:". The second has an empty rest, which is not
// "unpaced", and is refused.
void ParseLoopback(std::string_view rest, bool has_rest, PortSpec& spec) {
  if (has_rest && rest != "unpaced") throw std::invalid_argument("loopback takes only \"unpaced\"");
  spec.paced = !has_rest;
}

void ParseNull(std::string_view, bool has_rest, PortSpec&) {
  if (has_rest) throw std::invalid_argument("null takes no options");
}

// Plain "pty" leaves the path empty, which OpenPty takes to mean that no link is wanted; "pty:"
// with nothing after it is an error.
void ParsePty(std::string_view rest, bool has_rest, PortSpec& spec) {
  if (has_rest && rest.empty()) throw std::invalid_argument("missing link path after \"pty:\"");
  spec.path = std::string(rest);
}

void ParseDevice(std::string_view rest, bool, PortSpec& spec) {
  if (rest.empty()) throw std::invalid_argument("missing device path after \"tty:\"");
  spec.path = std::string(rest);
}

void ParseSocketPath(std::string_view rest, bool, PortSpec& spec) {
  if (rest.empty()) throw std::invalid_argument("missing socket path");
  spec.path = std::string(rest);
}

// Options are looked for at the last colon here too, so a socket path whose last colon is followed
// by text with "=" in it is read as having an option, and refused unless that is a valid idle
// time.
void ParseUnixListen(std::string_view rest, bool has_rest, PortSpec& spec) {
  ParseListenOptions(rest, spec);
  ParseSocketPath(rest, has_rest, spec);
}

void ParseDescriptor(std::string_view rest, bool, PortSpec& spec) {
  long value = 0;
  if (!ParseNumber(rest, kHighestDescriptor, value))
    throw std::invalid_argument("bad descriptor number");
  // Standard input is a connection where inetd and socat's EXEC hand one
  // over (on output too, so 0 names it); output and error are where the
  // program and fossil-run report.
  if (value == STDOUT_FILENO || value == STDERR_FILENO)
    throw std::invalid_argument(std::string("descriptor ") + std::to_string(value) +
                                " is standard " + (value == STDOUT_FILENO ? "output" : "error") +
                                "; a connection on standard input and output is fd:0");
  spec.fd = static_cast<int>(value);
}

// ---- Opening

OpenedPort OpenNothing(const PortEntry&) { return {}; }

// The link can be made only once the terminal exists, since it points at the slave path the system
// chose. `holding` carries the link on to the backend; without a LINK it stays empty.
OpenedPort OpenPty(const PortEntry& entry) {
  OpenedPort opened;
  Pty pty = CreatePty();
  opened.fd = std::move(pty.master);
  opened.where = pty.slave_path;
  if (!entry.spec.path.empty()) opened.holding = MakePtyLink(entry.spec.path, pty.slave_path);
  return opened;
}

OpenedPort OpenDevice(const PortEntry& entry) {
  OpenedPort opened;
  SerialDevice device = OpenSerialDevice(entry.spec.path);
  // The settings are read through device.fd, so this has to come before the descriptor is moved
  // out below. The lock and the saved settings then travel together as one holding.
  opened.holding =
      HoldBoth(std::move(device.lock), KeepDeviceSettings(device.fd.get(), entry.hang_up_on_exit));
  opened.fd = std::move(device.fd);
  opened.where = entry.spec.path;
  return opened;
}

// The address is kept in the result as well as dialled: MakeDial passes it to the backend, which
// needs it to dial again after a hang-up.
OpenedPort Dial(SocketAddress address) {
  OpenedPort opened;
  opened.address = address;
  opened.fd = DialTcp(opened.address, kDialTimeoutMs);
  opened.where = FormatAddress(opened.address);
  return opened;
}

OpenedPort OpenTcpDial(const PortEntry& entry) {
  return Dial(ResolveTcp(entry.spec.host, entry.spec.tcp_port));
}
OpenedPort OpenUnixDial(const PortEntry& entry) { return Dial(UnixAddress(entry.spec.path)); }

OpenedPort OpenTcpListen(const PortEntry& entry) {
  OpenedPort opened;
  opened.fd = ListenTcp(ResolveTcp(entry.spec.host, entry.spec.tcp_port));
  // Asked of the socket instead of copied from the spec, so that with port 0 the text shows the
  // port the system chose.
  opened.where = FormatAddress(LocalAddressOf(opened.fd.get()));
  return opened;
}

OpenedPort OpenUnixListen(const PortEntry& entry) {
  OpenedPort opened;
  UnixListener listener = ListenUnix(entry.spec.path);
  opened.fd = std::move(listener.socket);
  // The socket's file goes with the port as its holding and is passed on to the backend by
  // MakeListen.
  opened.holding = std::move(listener.file);
  opened.where = entry.spec.path;
  return opened;
}

// A listening socket handed over (socket activation with Accept=no) would
// be served as a connection with carrier up while nobody is there.
void CheckConnection(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  // Only a socket that reports itself as listening is refused. When getsockopt fails, as it does
  // on a descriptor that is no socket, the descriptor passes this check.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
    throw std::runtime_error("descriptor " + std::to_string(fd) +
                             " is a listening socket, not a caller's connection (Accept=yes hands "
                             "over one per caller)");
}

// Both checks run before Reset takes ownership, so a refused descriptor is not closed here and
// still belongs to whoever handed it over.
OpenedPort OpenInherited(const PortEntry& entry) {
  CheckInherited(entry.spec.fd);
  CheckConnection(entry.spec.fd);
  OpenedPort opened;
  opened.fd.Reset(entry.spec.fd);
  return opened;
}

// ---- Adopting what the launcher opened

void AdoptAsIs(const PortSpec&, OpenedPort&) {}

// The same listening-socket check as OpenInherited makes; AdoptPort has already run
// CheckInherited.
void AdoptConnection(const PortSpec&, OpenedPort& opened) { CheckConnection(opened.fd.get()); }

// Replaces the path AdoptPort filled in, which for a pty is the LINK or empty, with the slave path
// read from the master.
void AdoptPty(const PortSpec&, OpenedPort& opened) { opened.where = SlavePathOf(opened.fd.get()); }

// The launcher dialled; the address comes back for a redial, from the
// connection or else from the SPEC.
bool AdoptPeer(OpenedPort& opened) {
  // getpeername takes the room available in `size` and writes back the length used, so it must be
  // set first. It fails if the far end has already gone, and callers then replace the whole
  // address, this size included.
  opened.address.size = sizeof opened.address.storage;
  return ::getpeername(opened.fd.get(), reinterpret_cast<sockaddr*>(&opened.address.storage),
                       &opened.address.size) == 0;
}
void AdoptTcpDialled(const PortSpec& spec, OpenedPort& opened) {
  // Resolving the host again is the second choice: a name may have several addresses, while the
  // connection knows the one that was reached.
  if (!AdoptPeer(opened)) opened.address = ResolveTcp(spec.host, spec.tcp_port);
  opened.where = FormatAddress(opened.address);
}
void AdoptUnixDialled(const PortSpec& spec, OpenedPort& opened) {
  // The path from the spec is what a redial needs when the peer can no longer be asked.
  if (!AdoptPeer(opened)) opened.address = UnixAddress(spec.path);
  opened.where = FormatAddress(opened.address);
}

// Serves TCP and Unix listeners alike, since the address comes from the socket itself.
void AdoptListener(const PortSpec&, OpenedPort& opened) {
  opened.where = FormatAddress(LocalAddressOf(opened.fd.get()));
}

// ---- Backends

std::unique_ptr<Backend> MakeLoopback(const PortEntry& entry, OpenedPort) {
  // Pacing is passed in here because the loopback backend does its own, unlike the kinds whose row
  // sets pace_option.
  return MakeLoopbackBackend(entry.spec.paced);
}
std::unique_ptr<Backend> MakeNull(const PortEntry&, OpenedPort) { return MakeNullBackend(); }
// The holding moves in with the descriptor. It is empty for an adopted terminal, because no adopt
// function sets one.
std::unique_ptr<Backend> MakePty(const PortEntry&, OpenedPort opened) {
  return MakePtyBackend(std::move(opened.fd), std::move(opened.holding));
}
std::unique_ptr<Backend> MakeSerial(const PortEntry& entry, OpenedPort opened) {
  return MakeSerialBackend(std::move(opened.fd), entry.spec.path, entry.hang_up_on_exit,
                           std::move(opened.holding));
}
// The protocol is a template argument so that both instances have the plain signature a row's make
// needs, and raw and telnet kinds can share the code.
template <WireProtocol protocol>
std::unique_ptr<Backend> MakeDial(const PortEntry&, OpenedPort opened) {
  return MakeDialBackend(std::move(opened.fd), opened.address, protocol);
}
template <WireProtocol protocol>
std::unique_ptr<Backend> MakeListen(const PortEntry& entry, OpenedPort opened) {
  // idle_seconds is the value ParseListenOptions stored, or the PortSpec's own default when no
  // idle option was given.
  return MakeListenBackend(std::move(opened.fd), protocol, std::move(opened.holding),
                           std::chrono::seconds(entry.spec.idle_seconds));
}
template <WireProtocol protocol>
std::unique_ptr<Backend> MakeFd(const PortEntry&, OpenedPort opened) {
  return MakeFdBackend(std::move(opened.fd), protocol);
}

// ---- What a port takes of the machine

std::string ClaimsNothing(const PortSpec&) { return {}; }
// An empty string means nothing is claimed, as for a pty without a LINK. Otherwise the resolved
// path is given, not the text as typed.
std::string ClaimsPath(const PortSpec& spec) {
  return spec.path.empty() ? "" : ResolvedPath(spec.path);
}
// "fd:3" and "telnet-fd:3" both give "descriptor 3", so the claim is the same whichever protocol
// is spoken over it.
std::string ClaimsDescriptor(const PortSpec& spec) {
  return "descriptor " + std::to_string(spec.fd);
}

constexpr WireProtocol kRaw = WireProtocol::kRaw;
constexpr WireProtocol kTelnet = WireProtocol::kTelnet;

// One row per kind; fields a row leaves out keep their defaults. Names must be lower case, since
// FindPortKind lowers only the text it is given. Row order is the order of the names and the help.
// In `help`, line breaks are placed by hand to fit beside the indent PortKindsHelp adds. A new
// PortKind needs a row here, or PortKindOf throws.
const PortKindRow kRows[] = {
    {.kind = PortKind::kLoopback,
     .name = "loopback",
     .synopsis = "loopback, loopback:unpaced",
     .help =
         "bytes sent come back after their line time at the\nport's rate (10 bits a character); "
         "unpaced: at once",
     .example = "--port 0=loopback:unpaced",
     .parse = ParseLoopback,
     .open = OpenNothing,
     .adopt = AdoptAsIs,
     .make = MakeLoopback,
     .claims = ClaimsNothing},
    {.kind = PortKind::kNull,
     .name = "null",
     .synopsis = "null",
     .help = "bytes sent vanish, nothing arrives, no carrier",
     .example = "--port 1=null",
     .parse = ParseNull,
     .open = OpenNothing,
     .adopt = AdoptAsIs,
     .make = MakeNull,
     .claims = ClaimsNothing},
    {.kind = PortKind::kPty,
     .name = "pty",
     .synopsis = "pty[:paced], pty:LINK[:paced]",
     .help =
         "a new pseudo-terminal; its slave path is printed (again\nwhen PROGRAM ends); carrier is "
         "on while a program\nholds the slave open. LINK: a symbolic link to the\nslave (for the "
         "peer to open), removed at the end; an\nexisting LINK is replaced only when it is an "
         "earlier\nrun's stale link. :paced (here and on the network\nkinds below): bytes move "
         "each way at the port's rate\n(10 bits a character), not as fast as they come",
     .example = "--port 0=pty:/tmp/bbs",
     .announce = "slave",
     .announce_again = true,
     .pace_option = true,
     .parse = ParsePty,
     .open = OpenPty,
     .adopt = AdoptPty,
     .make = MakePty,
     .claims = ClaimsPath},
    {.kind = PortKind::kSerial,
     .name = "tty",
     .synopsis = "/dev/PATH, tty:PATH",
     .help =
         "a serial device: raw, rate and 8N1 set by the program\nfor real, DTR, break, RTS/CTS, "
         "carrier from DCD; locked\n(UUCP lock file and flock) and its settings put back\nat the "
         "end (--list-ports shows this machine's)",
     .example = "--port 0=/dev/ttyUSB0",
     .parse = ParseDevice,
     .open = OpenDevice,
     .adopt = AdoptAsIs,
     .make = MakeSerial,
     .claims = ClaimsPath},
    {.kind = PortKind::kTcp,
     .name = "tcp",
     .synopsis = "tcp:HOST:PORT[:paced]",
     .help = "dials out; raising DTR after a hang-up dials again",
     .example = "--port 0=tcp:bbs.example:23",
     .announce = "connected to",
     .pace_option = true,
     .parse = ParseDial,
     .open = OpenTcpDial,
     .adopt = AdoptTcpDialled,
     .make = MakeDial<kRaw>,
     .claims = ClaimsNothing},
    {.kind = PortKind::kTcpListen,
     .name = "tcp-listen",
     .synopsis = "tcp-listen:[ADDR:]PORT[:idle=SECONDS][:paced]",
     .help =
         "answers callers like a modem: carrier while a caller is\nconnected, lowering DTR hangs "
         "up, the next caller is\nanswered after; what is sent with no caller is dropped;\n"
         "without ADDR only 127.0.0.1; PORT 0 lets the system\nchoose (printed); idle=SECONDS "
         "hangs up a caller who\nsends nothing for that long",
     .example = "--port 0=tcp-listen:2323",
     .announce = "listening on",
     .pace_option = true,
     .parse = ParseListen,
     .open = OpenTcpListen,
     .adopt = AdoptListener,
     .make = MakeListen<kRaw>,
     .claims = ClaimsNothing},
    {.kind = PortKind::kTelnet,
     .name = "telnet",
     .synopsis = "telnet:HOST:PORT[:paced]",
     .help = "as tcp, speaking telnet (binary both ways, FFh escaped,\nbreak as IAC BRK)",
     .example = "--port 0=telnet:bbs.example:23",
     .announce = "connected to",
     .pace_option = true,
     .parse = ParseDial,
     .open = OpenTcpDial,
     .adopt = AdoptTcpDialled,
     .make = MakeDial<kTelnet>,
     .claims = ClaimsNothing},
    {.kind = PortKind::kTelnetListen,
     .name = "telnet-listen",
     .synopsis = "telnet-listen:[ADDR:]PORT[:idle=SECONDS][:paced]",
     .help =
         "as tcp-listen, speaking telnet to the caller's client\n(it also echoes and suppresses "
         "go-ahead)",
     .example = "--port 0=telnet-listen:0.0.0.0:2323",
     .announce = "listening on",
     .pace_option = true,
     .parse = ParseListen,
     .open = OpenTcpListen,
     .adopt = AdoptListener,
     .make = MakeListen<kTelnet>,
     .claims = ClaimsNothing},
    {.kind = PortKind::kFd,
     .name = "fd",
     .synopsis = "fd:N[:paced]",
     .help = "descriptor N, a connection handed over by the parent\n(a BBS passing its caller to a "
             "door; inetd's is 0);\ncarrier until the far end closes",
     .example = "--port 0=fd:3",
     .pace_option = true,
     .parse = ParseDescriptor,
     .open = OpenInherited,
     .adopt = AdoptConnection,
     .make = MakeFd<kRaw>,
     .claims = ClaimsDescriptor},
    {.kind = PortKind::kTelnetFd,
     .name = "telnet-fd",
     .synopsis = "telnet-fd:N[:paced]",
     .help = "as fd:N, the far end a caller's telnet client, spoken\nto as telnet-listen speaks to "
             "its callers (a caller\nhanded over by socket activation arrives as 3)",
     .example = "--port 0=telnet-fd:3",
     .pace_option = true,
     .parse = ParseDescriptor,
     .open = OpenInherited,
     .adopt = AdoptConnection,
     .make = MakeFd<kTelnet>,
     .claims = ClaimsDescriptor},
    {.kind = PortKind::kUnix,
     .name = "unix",
     .synopsis = "unix:PATH[:paced]",
     .help = "dials the Unix-domain stream socket PATH; raising DTR\nafter a hang-up dials again",
     .example = "--port 0=unix:/run/bbs.sock",
     .announce = "connected to",
     .pace_option = true,
     .parse = ParseSocketPath,
     .open = OpenUnixDial,
     .adopt = AdoptUnixDialled,
     .make = MakeDial<kRaw>,
     .claims = ClaimsNothing},
    {.kind = PortKind::kUnixListen,
     .name = "unix-listen",
     .synopsis = "unix-listen:PATH[:idle=SECONDS][:paced]",
     .help =
         "as tcp-listen, on a Unix-domain socket made at PATH\n(with the user's umask), removed "
         "at the end; an\nexisting PATH is replaced only when it is a socket\nnobody listens on",
     .example = "--port 0=unix-listen:/tmp/door.sock",
     .announce = "listening on",
     .pace_option = true,
     .parse = ParseUnixListen,
     .open = OpenUnixListen,
     .adopt = AdoptListener,
     .make = MakeListen<kRaw>,
     .claims = ClaimsPath},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 7Fh may have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// The span views a static table, so it stays valid after the call, as do the row references and
// pointers returned below.
std::span<const PortKindRow> PortKinds() { return kRows; }

const PortKindRow& PortKindOf(PortKind kind) {
  for (const PortKindRow& row : kRows)
    if (row.kind == kind) return row;
  // A missing row is a programming error, hence logic_error: the runtime_error handler around
  // opening a port does not turn it into a port message.
  throw std::logic_error("a port kind without its row");
}

// Case is ignored but the whole name must match: "TCP" finds tcp, "tcp-l" finds nothing and gives
// nullptr.
const PortKindRow* FindPortKind(std::string_view name) {
  const std::string lower = Lower(name);
  for (const PortKindRow& row : kRows)
    if (row.name == lower) return &row;
  return nullptr;
}

std::string PortKindNames() {
  std::string names;
  for (const PortKindRow& row : kRows) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

std::string PortKindsHelp() {
  constexpr size_t kIndent = 23;  // where the explanations start
  constexpr size_t kWidth = 79;
  std::string text;
  for (const PortKindRow& row : kRows) {
    std::string first = "  " + std::string(row.synopsis);
    // The synopsis shares a line with the help only if at least two blanks fit between them.
    // "/dev/PATH, tty:PATH" with its indent is 21 characters and fits in 23;
    // "tcp:HOST:PORT[:paced]" is 23 and gets a line of its own.
    if (first.size() + 1 >= kIndent) {
      text += first + "\n";
      first.clear();
    }
    // Pads a short synopsis to the help column, or, after the clear above, yields a blank indent
    // of the same width.
    first.resize(kIndent, ' ');
    std::string_view help = row.help;
    bool first_line = true;
    while (!help.empty()) {
      const size_t end = help.find('\n');
      text += (first_line ? first : std::string(kIndent, ' ')) + std::string(help.substr(0, end)) +
              "\n";
      first_line = false;
      // The last line has no line break after it. Without the test, npos + 1 would wrap to 0 and
      // the loop would print the same line for ever.
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    // Sets the example flush right at column 79: "--port 1=null" is 13 characters and gets 66
    // blanks. The min keeps the unsigned subtraction from wrapping when an example is wider than
    // the line.
    text += std::string(kWidth - std::min(kWidth, row.example.size()), ' ') +
            std::string(row.example) + "\n";
  }
  return text;
}

// Errors from the kind's open function pass through; DriverConfigFromPortMap adds the port's label
// to runtime errors.
OpenedPort OpenPort(const PortEntry& entry) { return PortKindOf(entry.spec.kind).open(entry); }

OpenedPort AdoptPort(const PortEntry& entry, int fd) {
  // The standard descriptors are the program's own; only fd:0 names one as
  // a port (inetd's connection).
  if (fd <= STDERR_FILENO && fd != entry.spec.fd)
    throw std::runtime_error("descriptor " + std::to_string(fd) + " is standard " +
                             (fd == STDIN_FILENO    ? "input"
                              : fd == STDOUT_FILENO ? "output"
                                                    : "error") +
                             ", not one opened for this port");
  // Checked before Reset, while the descriptor is still the caller's, so a refusal here does not
  // close it.
  CheckInherited(fd);
  OpenedPort opened;
  opened.fd.Reset(fd);
  SetCloseOnExec(fd, true);  // the program's own children get none of it
  // A first value for the kinds whose adopt function sets none, such as a serial device, where the
  // path is the right text. Pty, dialled and listening kinds overwrite it.
  opened.where = entry.spec.path;
  try {
    PortKindOf(entry.spec.kind).adopt(entry.spec, opened);
  } catch (...) {
    // Release gives the descriptor up without closing it; otherwise `opened` would close it as the
    // exception leaves this function.
    opened.fd.Release();  // refused: it stays with whoever handed it over
    throw;
  }
  return opened;
}

}  // namespace fossilkit::driver

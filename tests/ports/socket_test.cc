// SPDX-License-Identifier: MIT
// The network ports and the inherited descriptor, with real peers on
// 127.0.0.1 (socat as a raw caller, python3 speaking telnet) and on
// Unix-domain sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "platform/driver/load_config.h"
#include "platform/driver/port_kinds.h"
#include "tests/ports/backend_loop.h"
#include "tests/ports/subprocess.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::driver {
namespace {

using testing::BackendLoop;
using testing::EveryByteValue;
using testing::Subprocess;

// Both are absolute paths, so PATH plays no part in which program runs. A test that needs one of
// them asks ProgramExists first and is skipped, not failed, where it is absent.
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kPython = "/usr/bin/python3";

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint16_t PortOf(int socket) {
  const std::string where = FormatAddress(LocalAddressOf(socket));
  return static_cast<uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
}

struct ListenPort {
  explicit ListenPort(WireProtocol protocol) {
    // Port 0 lets the kernel choose a free port, so tests running side by side do not compete for
    // a fixed one.
    OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
    // The number has to be read here, because the next line moves the listener into the backend
    // and leaves this OwnedFd without it.
    port = PortOf(listener.get());
    backend = MakeListenBackend(std::move(listener), protocol);
  }
  // Each call starts a separate socat that joins its own stdin and stdout to a new TCP connection.
  // What the test writes to the process therefore reaches the port, and what the port sends comes
  // back through ReadAvailable.
  std::unique_ptr<Subprocess> Call() const {
    return std::make_unique<Subprocess>(
        std::vector<std::string>{kSocat, "-b65536", "-", "TCP:127.0.0.1:" + std::to_string(port)});
  }
  uint16_t port = 0;
  std::unique_ptr<Backend> backend;
};

// Every byte value both ways with one caller.
void ExchangeEveryByte(BackendLoop& loop, Subprocess& caller) {
  const std::vector<uint8_t> all = EveryByteValue();
  // The same loop serves several callers in turn, and bytes left from the one before would satisfy
  // the size check below too early.
  loop.input.clear();
  ASSERT_TRUE(caller.Write(AsText(all)));
  // Waiting for "at least" the full size lets surplus bytes end the wait and show up in the
  // comparison, where an exact size could be stepped over and end as a mere timeout.
  ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() >= all.size(); }));
  EXPECT_EQ(loop.input, all);
  loop.Queue(all);
  std::string seen;
  // The answer may come in pieces, and the port only sends while the loop turns, so each look at
  // the caller's output is made from within RunUntil.
  ASSERT_TRUE(loop.RunUntil([&] {
    seen += caller.ReadAvailable();
    return seen.size() >= all.size();
  }));
  EXPECT_EQ(seen, AsText(all));
}

// One listener goes through the whole life of a line: nobody there, two callers one after the
// other, a hang-up from this side by DTR, and a caller kept waiting until DTR is high again.
TEST(TcpListenPort, AnswersEveryCallerInTurnAndDtrLowHangsUp) {
  if (!testing::ProgramExists(kSocat)) GTEST_SKIP() << "socat is not installed";
  ListenPort port(WireProtocol::kRaw);
  BackendLoop loop(*port.backend);
  loop.Turn();
  EXPECT_FALSE(port.backend->Carrier());
  loop.Queue(std::vector<uint8_t>(50000, 'q'));  // nobody there: drained, not held
  ASSERT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));

  // The second round shows that a caller's hang-up ends the call but not the listening.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    auto caller = port.Call();
    ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
    ExchangeEveryByte(loop, *caller);
    caller->Kill();  // hangs up
    ASSERT_TRUE(loop.RunUntil([&] { return !port.backend->Carrier(); }));
  }

  auto caller = port.Call();
  ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
  port.backend->SetDtr(false);
  // No loop turn comes between SetDtr and this check: carrier has to be gone by the time SetDtr
  // returns.
  EXPECT_FALSE(port.backend->Carrier());
  ASSERT_TRUE(loop.RunUntil([&] { return caller->Exited(); }));  // socat saw the hang-up
  // While DTR is low nobody is answered; raised again, the waiting caller is.
  auto next = port.Call();
  // The kernel can complete a TCP connection before anyone accepts it, so socat may already count
  // as connected here. The turns give the port ample chance to answer, and carrier staying low
  // shows that it did not.
  for (int i = 0; i < 10; ++i) loop.Turn();
  EXPECT_FALSE(port.backend->Carrier());
  port.backend->SetDtr(true);
  ASSERT_TRUE(loop.RunUntil([&] { return port.backend->Carrier(); }));
  ExchangeEveryByte(loop, *next);
}

// The answered end of `caller`, found among this process's descriptors.
int AnsweredEndOf(int caller) {
  // On one connection the answered socket's peer address equals the caller's own local address,
  // which is what the search compares. The result is a bare number still owned by the backend, so
  // the test may query it but must not close it.
  const SocketAddress caller_address = LocalAddressOf(caller);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    SocketAddress peer;
    // getpeername reads this as the room available and overwrites it with the length used, so it
    // is set afresh for each descriptor.
    peer.size = sizeof peer.storage;
    // The directory lists files, pipes and listening sockets as well, even the descriptor used to
    // read the listing. getpeername fails on those, which passes over them without any check of
    // their type.
    if (fd != caller &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.size) == 0 &&
        FormatAddress(peer) == FormatAddress(caller_address))
      return fd;
  }
  // No descriptor matched. The caller tests for this before using the number.
  return -1;
}

// Losing a network cannot be staged on the loopback, so the test reads the socket options that
// make the kernel notice such a loss.
TEST(TcpListenPort, AnAnsweredCallerIsProbedSoThatAVanishedNetworkEndsTheCall) {
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const SocketAddress where = LocalAddressOf(listener.get());
  auto backend = MakeListenBackend(std::move(listener), WireProtocol::kRaw);
  BackendLoop loop(*backend);
  OwnedFd caller = DialTcp(where, 5000);
  ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
  // This works because the backend lives in the test's own process, and only once carrier is up,
  // since there is no answered socket before that.
  const int answered = AnsweredEndOf(caller.get());
  ASSERT_GE(answered, 0);
  int keepalive = 0;
  unsigned user_timeout = 0;
  socklen_t size = sizeof keepalive;
  ASSERT_EQ(::getsockopt(answered, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size), 0);
  // getsockopt also writes the length back, so it is set again for the second option.
  size = sizeof user_timeout;
  ASSERT_EQ(::getsockopt(answered, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &size), 0);
  // The two options cover different silences: keepalive probes a connection on which nothing is
  // being sent, and the user timeout limits how long sent data may stay unacknowledged.
  EXPECT_NE(keepalive, 0);
  EXPECT_GT(user_timeout, 0u);
}

// A telnet caller's client: agrees to binary, answers what it is asked,
// sends every byte value (FFh doubled) and prints the data bytes it gets
// back, IAC sequences taken out.
constexpr const char* kTelnetCaller = R"(
import socket, sys
IAC, DONT, DO, WONT, WILL, BRK = 255, 254, 253, 252, 251, 243
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(20)
s.sendall(bytes([IAC, DO, 0, IAC, WILL, 0]) + bytes(range(256)).replace(b"\xff", b"\xff\xff"))
data, offers, answered, buf = bytearray(), [], set(), b""
while len(data) < 256 or BRK not in offers:
    buf += s.recv(4096)
    i = 0
    while i < len(buf):
        b = buf[i]
        if b != IAC:
            data.append(b); i += 1; continue
        if i + 1 >= len(buf): break
        c = buf[i + 1]
        if c == IAC:
            data.append(255); i += 2; continue
        if c in (DO, DONT, WILL, WONT):
            if i + 2 >= len(buf): break
            o = buf[i + 2]; offers.append((c, o)); i += 3
            if (c, o) not in answered:
                answered.add((c, o))
                if c == DO: s.sendall(bytes([IAC, WILL if o in (0, 3) else WONT, o]))
                if c == WILL: s.sendall(bytes([IAC, DO if o in (0, 1, 3) else DONT, o]))
            continue
        offers.append(c); i += 2
    buf = buf[i:]
sys.stdout.write("offers %s\n" % sorted(o for o in offers if isinstance(o, tuple)))
sys.stdout.write("data %s\n" % data.hex())
sys.stdout.flush()
)";

// Every byte value both ways with the telnet caller, a break as IAC BRK,
// and the server's offers a caller's client expects.
void ServeTheTelnetCaller(Backend& backend, Subprocess& caller) {
  BackendLoop loop(backend);
  // The script sends 6 bytes of negotiation and 257 of data, FFh being doubled. Exactly 256 in
  // loop.input therefore means that the negotiation was taken out and the pair FFh FFh became one
  // byte.
  ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() >= 256; }, std::chrono::seconds(20)));
  EXPECT_EQ(loop.input, EveryByteValue());
  loop.Queue(EveryByteValue());
  ASSERT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));
  // The script leaves its reading loop only when it has both 256 data bytes and a BRK. Without
  // this break it would never print its report.
  backend.SetBreak(true);
  backend.SetBreak(false);
  std::string report;
  ASSERT_TRUE(loop.RunUntil(
      [&] {
        report += caller.ReadAvailable();
        // The report may arrive in pieces, and "data " alone does not mean the hex after it is
        // complete; the closing newline does. The search comes first, so back() is not called on
        // an empty string.
        return report.find("data ") != std::string::npos && report.back() == '\n';
      },
      std::chrono::seconds(20)));
  std::string hex;
  for (int i = 0; i < 256; ++i) {
    // Two hex digits and the terminating zero: 255 becomes "ff".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", i);
    hex += pair;
  }
  // With the newline included, the match covers the whole data line, so a surplus byte at its end
  // fails as well as a missing or changed one.
  EXPECT_NE(report.find("data " + hex + "\n"), std::string::npos) << report;
  // WILL ECHO (251, 1), WILL SGA (251, 3), WILL BINARY (251, 0), DO BINARY (253, 0).
  for (const char* offer : {"(251, 0)", "(251, 1)", "(251, 3)", "(253, 0)"})
    EXPECT_NE(report.find(offer), std::string::npos) << offer << " in " << report;
  // The caller hangs up once it has everything.
  ASSERT_TRUE(loop.RunUntil([&] { return !backend.Carrier(); }, std::chrono::seconds(20)));
}

TEST(TelnetListenPort, ATelnetCallerSendsAndGetsEveryByteValueAndABreak) {
  if (!testing::ProgramExists(kPython)) GTEST_SKIP() << "python3 is not installed";
  ListenPort port(WireProtocol::kTelnet);
  // The port must be listening before this process starts, because the script connects once and
  // does not try again. With -c, the port number is the script's sys.argv[1].
  Subprocess caller({kPython, "-c", kTelnetCaller, std::to_string(port.port)});
  ServeTheTelnetCaller(*port.backend, caller);
}

// A connection answered by someone else (a BBS, socket activation) and
// handed over: the port speaks telnet on it as telnet-listen would.
TEST(TelnetFdPort, SpeaksTelnetOnAHandedOverCallerLikeTheListener) {
  if (!testing::ProgramExists(kPython)) GTEST_SKIP() << "python3 is not installed";
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  Subprocess caller({kPython, "-c", kTelnetCaller, std::to_string(PortOf(listener.get()))});
  pollfd ringing{listener.get(), POLLIN, 0};  // the listener does not block
  // Starting python takes a while. Waiting for the listener to become readable means a caller is
  // there when accept runs, and a script that never connects fails the test after 20 s.
  ASSERT_EQ(::poll(&ringing, 1, 20000), 1);
  OwnedFd answered(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(answered);
  auto backend = MakeFdBackend(std::move(answered), WireProtocol::kTelnet);
  // A handed-over connection already has its caller, so carrier is expected before any loop turn.
  EXPECT_TRUE(backend->Carrier());
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(backend->Describe().rfind("telnet-fd ", 0), 0u) << backend->Describe();
  ServeTheTelnetCaller(*backend, caller);
}

// However a telnet line came to be connected, what its far end gets wrong
// becomes a note for the trace.
TEST(TelnetPorts, WhatTheFarEndGetsWrongIsNotedOnEveryKindOfTelnetLine) {
  // Holds the two ends of one connection: the backend under test and the plain socket from which
  // the test sends raw bytes.
  struct Line {
    std::unique_ptr<Backend> backend;
    OwnedFd far;
  };
  // Used by the dialling case only, whose lambda refers to it, so it has to outlive the loop over
  // the cases.
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const SocketAddress address = LocalAddressOf(listener.get());
  const struct {
    const char* kind;
    std::function<Line()> connect;
  } cases[] = {
      {"telnet-fd",
       [] {
         int pair[2];
         // An ASSERT would need a plain return, which a lambda that returns a Line cannot have,
         // hence EXPECT.
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
         return Line{MakeFdBackend(OwnedFd(pair[0]), WireProtocol::kTelnet), OwnedFd(pair[1])};
       }},
      {"telnet-listen",
       [] {
         OwnedFd answering = ListenTcp(ResolveTcp("127.0.0.1", 0));
         const SocketAddress at = LocalAddressOf(answering.get());
         Line line{MakeListenBackend(std::move(answering), WireProtocol::kTelnet), OwnedFd()};
         // The connection can be made before the backend has had a turn, because the kernel queues
         // it. Carrier follows once the loop runs below.
         line.far = DialTcp(at, 5000);
         return line;
       }},
      {"telnet",
       [&] {
         Line line{MakeDialBackend(DialTcp(address, 5000), address, WireProtocol::kTelnet),
                   OwnedFd()};
         line.far.Reset(::accept(listener.get(), nullptr, nullptr));
         return line;
       }},
  };
  // IAC SB 99 'x' IAC NOP: a stray command inside a subnegotiation; then 'a'.
  const uint8_t stray[] = {0xFF, 250, 99, 'x', 0xFF, 241, 'a'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Line line = c.connect();
    ASSERT_TRUE(line.far);
    BackendLoop loop(*line.backend);
    ASSERT_TRUE(loop.RunUntil([&] { return line.backend->Carrier(); }));
    ASSERT_EQ(::write(line.far.get(), stray, sizeof stray), static_cast<ssize_t>(sizeof stray));
    // The final 'a' is the only byte of the sequence meant for the program. Its arrival shows that
    // the bytes before it have been parsed, so the note can be collected without a further wait.
    ASSERT_TRUE(loop.RunUntil([&] { return !loop.input.empty(); }));
    std::vector<std::string> notes;
    line.backend->TakeNotes(notes);
    // Comparing the whole list also checks that the fault is noted once and that nothing else is.
    EXPECT_EQ(notes, std::vector<std::string>{"telnet: unexpected byte after IAC inside SB: 241"});
  }
}

TEST(TcpDialPort, DialsAgainWhenDtrIsRaisedAfterAHangUp) {
  OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const SocketAddress address = LocalAddressOf(listener.get());
  // The backend gets a connection already made, plus the address it needs to dial again later.
  auto backend = MakeDialBackend(DialTcp(address, 5000), address, WireProtocol::kRaw);
  BackendLoop loop(*backend);
  OwnedFd far(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(far);
  EXPECT_TRUE(backend->Carrier());
  ASSERT_EQ(::write(far.get(), "hi", 2), 2);
  ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() == 2; }));
  far.Reset();  // the far end hangs up
  ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier(); }));
  // DTR was not lowered before this. Raising it after the far end's hang-up is itself the request
  // to dial again.
  backend->SetDtr(true);
  far.Reset(::accept(listener.get(), nullptr, nullptr));  // blocks until dialled
  ASSERT_TRUE(far);
  ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
  loop.Queue(EveryByteValue());
  ASSERT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));
  std::vector<uint8_t> got(256);
  size_t have = 0;
  // The reads below happen outside RunUntil and so have no time limit of their own. The guard
  // covers a port that took the bytes but did not send them.
  testing::HangGuard guard("the far end waits for bytes the port sent");
  while (have < got.size()) {
    const ssize_t n = ::read(far.get(), got.data() + have, got.size() - have);
    // One read may return only part of the 256 bytes, so the loop goes on from what it has. Zero,
    // the far end's close, and an error both fail here.
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, EveryByteValue());
}

TEST(FdPort, CarrierUntilTheFarEndClosesThenDrains) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  OwnedFd far(pair[1]);
  auto backend = MakeFdBackend(OwnedFd(pair[0]));
  BackendLoop loop(*backend);
  EXPECT_TRUE(backend->Carrier());
  ASSERT_EQ(::write(far.get(), "door", 4), 4);
  ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() == 4; }));
  far.Reset();
  ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier(); }));
  // With the far end closed nobody can take these bytes. They must still leave the output, or a
  // program sending to a dead line would wait forever.
  loop.Queue(std::vector<uint8_t>(100000, 'd'));
  EXPECT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));
}

// A descriptor named in the port map gets its kind's line: telnet-fd greets
// its caller with the server's offers at once (IAC first), fd sends nothing.
TEST(FdPort, OnlyTelnetFdOffersItsTelnetOptions) {
  const struct {
    const char* kind;
    bool offers;
  } cases[] = {{"fd", false}, {"telnet-fd", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    OwnedFd far(pair[1]);
    // The descriptor travels as a number in the text, "0=telnet-fd:7" if pair[0] is 7, so the test
    // wraps only the far end in an OwnedFd.
    const DriverConfig config =
        DriverConfigFromPortMap("0=" + std::string(c.kind) + ":" + std::to_string(pair[0]));
    uint8_t got[64];
    // No loop is run in this test, so the offers must have been written while the port map was
    // being opened. MSG_DONTWAIT lets the silent fd case return at once.
    const ssize_t n = ::recv(far.get(), got, sizeof got, MSG_DONTWAIT);
    if (c.offers) {
      ASSERT_GT(n, 0);
      EXPECT_EQ(got[0], 0xFF);
    } else {
      // A closed connection would give 0, so a negative result also shows that the line is still
      // open.
      EXPECT_LT(n, 0);  // nothing waiting
    }
  }
}

// Unix-domain ports, opened from their SPECs as the launcher opens them.
class UnixSocketPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fossilkit-unix-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // mkdtemp fills in the X's in place, so the array now holds the directory's real name.
    directory_ = pattern;
    path_ = directory_ + "/door.sock";
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Goes through parsing, opening and making the backend, and lets their exceptions pass, so that
  // a test can compare the message a refused SPEC produces.
  static std::unique_ptr<Backend> Open(const std::string& spec) {
    const PortEntry entry = ParsePortAssignment("0=" + spec);
    return PortKindOf(entry.spec.kind).make(entry, OpenPort(entry));
  }
  // Gives an empty OwnedFd if nobody listens. Success means only that the kernel queued the
  // connection; whether the port answered is for Carrier to tell.
  OwnedFd Connect() const {
    OwnedFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const SocketAddress address = UnixAddress(path_);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.size) != 0)
      socket.Reset();
    return socket;
  }
  // Needs a blocking descriptor, because the final reads wait for their bytes. Its assertions
  // leave only this helper, so the calling test goes on after a failure here.
  static void Exchange(BackendLoop& loop, int far) {
    const std::vector<uint8_t> all = EveryByteValue();
    loop.input.clear();
    ASSERT_EQ(::write(far, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    ASSERT_TRUE(loop.RunUntil([&] { return loop.input.size() >= all.size(); }));
    EXPECT_EQ(loop.input, all);
    loop.Queue(all);
    // The test does not read until the port has passed everything on, which works because 256
    // bytes fit in the socket's buffer.
    ASSERT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));
    std::vector<uint8_t> got(all.size());
    size_t have = 0;
    testing::HangGuard guard("the far end waits for bytes the port sent");
    while (have < got.size()) {
      const ssize_t n = ::read(far, got.data() + have, got.size() - have);
      ASSERT_GT(n, 0);
      have += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, all);
  }

  std::string directory_;
  std::string path_;
};

TEST_F(UnixSocketPort, ListenAnswersCallersInTurnAndRemovesItsSocketAtTheEnd) {
  // The mask applies to the whole process, so it is changed only around the opening that creates
  // the socket file.
  const mode_t old_mask = ::umask(027);
  auto backend = Open("unix-listen:" + path_);
  ::umask(old_mask);
  struct stat made {};
  ASSERT_EQ(::lstat(path_.c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  // Binding creates the file with 0777 less the mask: 0777 without 027 leaves 0750.
  EXPECT_EQ(made.st_mode & 0777, 0750u);  // as the user's umask has it
  EXPECT_EQ(backend->Describe(), "unix-listen " + path_);
  BackendLoop loop(*backend);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    OwnedFd caller = Connect();
    ASSERT_TRUE(caller);
    ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
    Exchange(loop, caller.get());
    caller.Reset();
    ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier(); }));
  }
  backend.reset();
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
}

TEST_F(UnixSocketPort, ListenHangsUpACallerWhoSendsNothingForTheIdleTime) {
  using std::chrono::milliseconds;
  auto backend = Open("unix-listen:" + path_ + ":idle=1");
  BackendLoop loop(*backend);
  OwnedFd caller = Connect();
  ASSERT_TRUE(caller);
  ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
  auto last_sent = SteadyClock::now();
  // The condition is never true, so RunUntil keeps the port turning for the whole wait, and
  // carrier is checked only afterwards. The time is taken after the write, so the silence measured
  // below is not overstated.
  const auto send_and_wait = [&](milliseconds wait) {
    ASSERT_EQ(::write(caller.get(), "k", 1), 1);
    last_sent = SteadyClock::now();
    loop.RunUntil([] { return false; }, wait);
    EXPECT_TRUE(backend->Carrier());
  };
  // A caller who types, every 200 ms for longer than the idle time, stays.
  for (int key = 0; key < 6; ++key) send_and_wait(milliseconds(200));
  // So does one whose keys wait because the program takes none.
  loop.receiving = false;
  // The key stays unread for longer than the idle time. A port that counted only the bytes it had
  // taken would hang up here.
  send_and_wait(milliseconds(1200));
  loop.receiving = true;
  // With no wait, this sends one more key and sets the moment from which the silence is measured.
  send_and_wait(milliseconds(0));
  // Silent, the caller is hung up once the idle time has passed.
  ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier(); }));
  EXPECT_GE(SteadyClock::now() - last_sent, std::chrono::seconds(1));
  // Six typed keys, the one held back and the one after it: none is lost, not even the key that
  // waited.
  EXPECT_EQ(loop.input.size(), 8u);
  char byte;
  EXPECT_EQ(::read(caller.get(), &byte, 1), 0);  // the caller sees the hang-up
  std::vector<std::string> notes;
  backend->TakeNotes(notes);
  EXPECT_EQ(notes, std::vector<std::string>{"hung up: nothing received for 1 s"});
}

TEST_F(UnixSocketPort, ListenReplacesOnlyAStaleSocket) {
  // A socket file whose listener has gone: an earlier run's, replaced.
  {
    OwnedFd earlier = ListenTcp(UnixAddress(path_));  // closed, the file left behind
  }
  ASSERT_EQ(::access(path_.c_str(), F_OK), 0);
  // The returned backend is a temporary that dies at the end of this statement, which is why the
  // next line can already expect the socket file to be gone.
  EXPECT_NO_THROW(Open("unix-listen:" + path_));
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);  // and removed after

  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string message;
  } cases[] = {
      {"a file", [](const std::string& p) { ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
       path_ + " exists and is not a socket"},
      {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
       path_ + " exists and is not a socket"},
      {"a symbolic link",
       [](const std::string& p) { ASSERT_EQ(::symlink("/etc/passwd", p.c_str()), 0); },
       path_ + " exists and is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(path_);
    struct stat before {};
    // lstat looks at the link itself, so in the symbolic link case the inode compared is the
    // link's and not that of the file it names.
    ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
    try {
      Open("unix-listen:" + path_);
      ADD_FAILURE() << "replaced";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    struct stat after {};
    ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // left as it was
    // The next case makes its own object at the same path. This removes a link rather than its
    // target, and the directory because it is empty.
    std::filesystem::remove(path_);
  }

  // A socket somebody listens on is in use.
  auto live = Open("unix-listen:" + path_);
  try {
    Open("unix-listen:" + path_);
    ADD_FAILURE() << "replaced a live socket";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path_ + " is in use (a program listens on it)");
  }
  // The refused second opening must leave the first listener's socket file in place, or this
  // connection would fail.
  EXPECT_TRUE(Connect());
}

// A listener whose backlog is full (busy, or stopped) is in use; the probe
// must say so at once, not wait for a place in its queue.
TEST_F(UnixSocketPort, ListenTakesAFullBacklogForInUseWithoutWaiting) {
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const SocketAddress address = UnixAddress(path_);
  ASSERT_EQ(
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<OwnedFd> waiting;
  // Fills the queue by trial instead of relying on a count, since how many callers a backlog of 0
  // admits is up to the system. A non-blocking connect reports a full queue as EAGAIN, where a
  // blocking one would wait.
  for (;;) {
    OwnedFd caller(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (::connect(caller.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.size) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      break;
    }
    waiting.push_back(std::move(caller));
    // Stops the loop on a system that never reports the queue full.
    ASSERT_LT(waiting.size(), 100u);
  }
  // Should the probe wait, the listener makes room after a long while, so
  // that the case fails instead of hanging.
  std::promise<void> probed;
  std::atomic<bool> room_made{false};
  // The thread uses the listener, the waiting callers and the flag by reference, so it has to be
  // joined before they go out of scope. Only the future is moved into it.
  std::thread guard([&, done = probed.get_future()] {
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    room_made = true;
    // Accepts one more than the callers counted, to reach the probe queued behind them: with one
    // waiting, i takes the values 0 and 1.
    for (size_t i = 0; i <= waiting.size(); ++i)
      ::close(::accept(listener.get(), nullptr, nullptr));
  });
  try {
    Open("unix-listen:" + path_);
    ADD_FAILURE() << "replaced a live socket";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path_ + " is in use (a program listens on it)");
  }
  // Releases the guard at once when the probe has returned in time. The flag is read only after
  // the join, when the thread can no longer change it.
  probed.set_value();
  guard.join();
  EXPECT_FALSE(room_made) << "the probe waited for a place in the backlog";
}

TEST_F(UnixSocketPort, DialConnectsAndDialsAgainWhenDtrIsRaised) {
  // The first dial happens during opening, so a missing socket is reported there as an exception
  // and no backend comes into being.
  try {
    Open("unix:" + path_);
    ADD_FAILURE() << "dialled nothing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path_ + ": No such file or directory");
  }
  UnixListener listener = ListenUnix(path_);
  // Opening succeeds although nobody has accepted yet, because the listener's queue takes the
  // connection. That lets one thread play both ends.
  auto backend = Open("unix:" + path_);
  EXPECT_EQ(backend->Describe(), "unix " + path_);
  BackendLoop loop(*backend);
  OwnedFd far(::accept(listener.socket.get(), nullptr, nullptr));
  ASSERT_TRUE(far);
  ASSERT_TRUE(backend->Carrier());
  Exchange(loop, far.get());
  far.Reset();
  ASSERT_TRUE(loop.RunUntil([&] { return !backend->Carrier(); }));
  backend->SetDtr(true);
  pollfd ringing{listener.socket.get(), POLLIN, 0};
  // Limits the wait for the second dial to 10 s, so a port that does not dial again fails here
  // instead of holding up accept.
  ASSERT_EQ(::poll(&ringing, 1, 10000), 1);
  far.Reset(::accept(listener.socket.get(), nullptr, nullptr));
  ASSERT_TRUE(far);
  ASSERT_TRUE(loop.RunUntil([&] { return backend->Carrier(); }));
  // The same loop serves the new connection. Exchange clears its input first, so the first call's
  // bytes do not count.
  Exchange(loop, far.get());
}

}  // namespace
}  // namespace fossilkit::driver

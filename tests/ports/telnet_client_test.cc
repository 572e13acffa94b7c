// SPDX-License-Identifier: MIT
// The telnet-listen port against the system's own telnet client, run on a
// pseudo-terminal as a caller runs it from a terminal: every byte value both
// ways, callers hanging up and calling again, and DTR low hanging up.
//
// The client is started with an 8-bit data path and no escape character, so
// nothing typed is taken as a command. Its own account of the negotiation
// comes from its option trace (turned on by a .telnetrc in a home directory
// of the test's own), which it writes to a file, not to its terminal; the
// file is buffered, so it is read once the client has exited on its own.
// With an 8-bit data path this client passes every byte value even when
// binary is refused, so the bytes alone do not show the mode: its terminal
// settings and its trace do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/net.h"
#include "tests/ports/backend_loop.h"
#include "tests/ports/subprocess.h"

extern char** environ;

namespace fossilkit::driver {
namespace {

using testing::BackendLoop;
using testing::EveryByteValue;

constexpr const char* kTelnet = "/usr/bin/telnet";
constexpr auto kWait = std::chrono::seconds(5);

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint16_t PortOf(int socket) {
  const std::string where = FormatAddress(LocalAddressOf(socket));
  return static_cast<uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
}

// A home directory whose .telnetrc turns on the client's option trace for
// calls to 127.0.0.1. Removed with everything in it.
class TelnetHome {
 public:
  TelnetHome() {
    char pattern[] = "/tmp/fossilkit-telnet-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) path_ = made;
    std::ofstream(path_ / ".telnetrc") << "127.0.0.1\n  toggle options\n";
  }
  ~TelnetHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One run of the telnet client on a pseudo-terminal the test holds: the
// master side is the caller's keyboard and screen. The terminal starts as a
// user's does (line editing, echo); the client sets the mode it needs.
// Killed when the test lets go of it.
class TelnetCaller {
 public:
  TelnetCaller(const TelnetHome& home, uint16_t port, const std::string& name)
      : trace_(home.path() / (name + ".trace")) {
    // Everything the child needs is made before the fork: after it, only
    // exec.
    std::vector<std::string> argv = {
        kTelnet, "-8", "-E", "-n", trace_.string(), "127.0.0.1", std::to_string(port)};
    std::vector<std::string> env = {"HOME=" + home.path().string()};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 5) != "HOME=") env.emplace_back(*e);
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);

    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    master_.Reset(master);
    SetNonBlocking(master_.get());
  }
  ~TelnetCaller() { Kill(); }

  bool started() const { return pid_ > 0 && master_; }

  // What the client has written to its terminal so far.
  const std::string& screen() {
    char chunk[4096];
    for (ssize_t n; master_ && (n = ::read(master_.get(), chunk, sizeof chunk)) > 0;)
      screen_.append(chunk, static_cast<size_t>(n));
    return screen_;
  }
  void ClearScreen() {
    screen();
    screen_.clear();
  }

  // The client has set its terminal as it does for a server that echoes,
  // suppresses go-ahead and sends binary: no line editing, echo, signals or
  // flow control on the keyboard, and the screen gets bytes untranslated
  // (it keeps output processing on while the server's output is not binary).
  bool InBinaryCharacterMode() const {
    termios mode{};
    if (!master_ || ::tcgetattr(master_.get(), &mode) != 0) return false;
    return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
           (mode.c_iflag & (IXON | ICRNL | ISTRIP)) == 0 && (mode.c_oflag & OPOST) == 0;
  }

  bool Type(const std::vector<uint8_t>& keys) {
    return ::write(master_.get(), keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  // The caller's terminal goes away (a user closing the window).
  void CloseTerminal() { master_.Reset(); }

  bool Exited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }
  int exit_status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = 0;
  }

  std::string Trace() const {
    std::ifstream file(trace_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  std::filesystem::path trace_;
  pid_t pid_ = -1;
  int status_ = 0;
  OwnedFd master_;
  std::string screen_;
};

class TelnetClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ProgramExists(kTelnet)) GTEST_SKIP() << "the telnet client is not installed";
    OwnedFd listener = ListenTcp(ResolveTcp("127.0.0.1", 0));
    port_ = PortOf(listener.get());
    backend_ = MakeListenBackend(std::move(listener), WireProtocol::kTelnet);
    loop_ = std::make_unique<BackendLoop>(*backend_);
  }

  std::unique_ptr<TelnetCaller> Call(const std::string& name) {
    return std::make_unique<TelnetCaller>(home_, port_, name);
  }

  // Turns the port's loop, watching the caller's screen, until `done`.
  bool RunUntil(TelnetCaller& caller, const std::function<bool()>& done) {
    return loop_->RunUntil(
        [&] {
          caller.screen();
          return done();
        },
        kWait);
  }

  // Answered, and the client has settled into its binary character mode;
  // its banner is off the screen.
  void Answer(TelnetCaller& caller) {
    ASSERT_TRUE(caller.started());
    ASSERT_TRUE(RunUntil(caller, [&] { return backend_->Carrier(); }));
    ASSERT_TRUE(RunUntil(caller, [&] { return caller.InBinaryCharacterMode(); }))
        << "the client's terminal never left its starting mode; screen: " << caller.screen();
    caller.ClearScreen();
  }

  // Every byte value typed reaches the port (FFh once, though the client
  // sends it doubled), then every byte value the port sends reaches the
  // screen. Typing first also orders the exchange: once the keys are in,
  // the port has read the client's answers to its offers, so it sends in
  // binary.
  void ExchangeEveryByte(TelnetCaller& caller) {
    const std::vector<uint8_t> all = EveryByteValue();
    loop_->input.clear();
    ASSERT_TRUE(caller.Type(all));
    ASSERT_TRUE(RunUntil(caller, [&] { return loop_->input.size() >= all.size(); }))
        << loop_->input.size() << " of " << all.size() << " typed bytes arrived";
    EXPECT_EQ(loop_->input, all);
    loop_->Queue(all);
    ASSERT_TRUE(RunUntil(caller, [&] { return caller.screen().size() >= all.size(); }))
        << caller.screen().size() << " of " << all.size() << " bytes reached the screen";
    // A moment more for anything the client might add (a CR before an LF).
    for (int i = 0; i < 5; ++i) loop_->Turn();
    EXPECT_EQ(caller.screen(), AsText(all));
  }

  TelnetHome home_;
  uint16_t port_ = 0;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<BackendLoop> loop_;
};

TEST_F(TelnetClientTest, CallersHangUpAndCallAgainEveryByteValuePassesBothWays) {
  loop_->Turn();
  EXPECT_FALSE(backend_->Carrier());
  struct HangUp {
    const char* how;
    void (*act)(TelnetCaller&);
  };
  const HangUp hang_ups[] = {
      {"closes the terminal", [](TelnetCaller& caller) { caller.CloseTerminal(); }},
      {"is killed", [](TelnetCaller& caller) { caller.Kill(); }},
  };
  for (const HangUp& hang_up : hang_ups) {
    SCOPED_TRACE(std::string("the client ") + hang_up.how);
    auto caller = Call(hang_up.how);
    ASSERT_NO_FATAL_FAILURE(Answer(*caller));
    ASSERT_NO_FATAL_FAILURE(ExchangeEveryByte(*caller));
    hang_up.act(*caller);
    ASSERT_TRUE(loop_->RunUntil([&] { return !backend_->Carrier(); }, kWait));
    ASSERT_TRUE(loop_->RunUntil([&] { return caller->Exited(); }, kWait));
  }
}

TEST_F(TelnetClientTest, DtrLowHangsUpTheClientAfterABinaryCall) {
  auto caller = Call("dtr");
  ASSERT_NO_FATAL_FAILURE(Answer(*caller));
  ASSERT_NO_FATAL_FAILURE(ExchangeEveryByte(*caller));
  backend_->SetDtr(false);
  EXPECT_FALSE(backend_->Carrier());
  ASSERT_TRUE(RunUntil(*caller,
                       [&] {
                         return caller->screen().find("Connection closed by foreign host.") !=
                                std::string::npos;
                       }))
      << "screen: " << caller->screen();
  ASSERT_TRUE(loop_->RunUntil([&] { return caller->Exited(); }, kWait));
  EXPECT_EQ(caller->exit_status(), 0);
  // The client's own account: it agreed to binary both ways, and to the
  // server's echo and suppressed go-ahead.
  const std::string trace = caller->Trace();
  for (const char* line : {"RCVD WILL BINARY", "SENT DO BINARY", "RCVD DO BINARY",
                           "SENT WILL BINARY", "RCVD WILL ECHO", "SENT DO ECHO",
                           "RCVD WILL SUPPRESS GO AHEAD", "SENT DO SUPPRESS GO AHEAD"})
    EXPECT_NE(trace.find(std::string(line) + "\n"), std::string::npos) << line << " in:\n" << trace;
  EXPECT_EQ(trace.find("SENT DONT BINARY"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SENT WONT BINARY"), std::string::npos) << trace;
}

}  // namespace
}  // namespace fossilkit::driver

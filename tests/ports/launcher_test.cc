// fossil-run as a user meets it: errors before the program starts, the port
// map the program is given.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/driver/backends/net.h"

namespace fossilkit::driver {
namespace {

struct Result {
  int status = -1;
  std::string output;  // standard output and error together
};

Result RunLauncher(const std::string& arguments) {
  Result result;
  const std::string command = std::string(FOSSIL_RUN) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(FossilRun, RefusesBadPortsWithOneLineBeforeTheProgramStarts) {
  OwnedFd taken = ListenTcp(ResolveTcp("127.0.0.1", 0));
  const std::string where = FormatAddress(LocalAddressOf(taken.get()));
  const std::string port = where.substr(where.rfind(':') + 1);
  const struct {
    std::string arguments;
    int status;
    std::string line;
  } cases[] = {
      {"--port 0=bogus -- echo started", 2, "fossil-run: port 0: bogus: unknown kind \"bogus\" (see --help)\n"},
      {"--port 1=tcp-listen:" + port + " -- echo started", 1,
       "fossil-run: port 1: tcp-listen:" + port + ": " + where + ": Address already in use\n"},
      {"--port 2=/dev/no-such-tty -- echo started", 1,
       "fossil-run: port 2: /dev/no-such-tty: No such file or directory\n"},
      {"--port 0=fd:77 -- echo started", 1, "fossil-run: port 0: fd:77: descriptor 77 is not open\n"},
      {"--port 0=null --port 0=loopback -- echo started", 2, "fossil-run: port 0 is given twice\n"},
      {"--no-driver --port 0=null -- echo started", 2,
       "fossil-run: --no-driver loads no driver, so it takes no --port\n"},
      {"--port 0=null", 2, "fossil-run: no PROGRAM given (see --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = RunLauncher(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.line);
  }
}

TEST(FossilRun, HandsThePortMapAndDescriptorsToTheProgram) {
  const char* link = "/tmp/fossil-run-test-link";
  const Result result = RunLauncher(
      std::string("--port 0=pty:") + link + " --port 3=loopback:unpaced -- sh -c "
      "'echo \"map=$FOSSILKIT_DRIVER\"; readlink " + link + "; exit 7'");
  EXPECT_EQ(result.status, 7);  // the program's own
  // The map names the inherited master; the link points at the printed slave.
  const size_t slave_at = result.output.find("slave /dev/pts/");
  ASSERT_NE(slave_at, std::string::npos) << result.output;
  const std::string slave = result.output.substr(slave_at + 6, result.output.find('\n', slave_at) - slave_at - 6);
  EXPECT_NE(result.output.find("map=0+fd"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("=pty:" + std::string(link) + ";3=loopback:unpaced\n"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\n" + slave + "\n"), std::string::npos) << result.output;
  EXPECT_NE(::access(link, F_OK), 0);  // removed when the program ended
}

TEST(FossilRun, NoDriverAndTheDefaultAreSaidToTheProgram) {
  Result result = RunLauncher("--no-driver -- sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "[none]\n");
  result = RunLauncher("-- env FOSSILKIT_DRIVER=stale sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  EXPECT_EQ(result.output, "[stale]\n");
  ::setenv("FOSSILKIT_DRIVER", "0=null", 1);
  result = RunLauncher("-- sh -c 'echo \"[$FOSSILKIT_DRIVER]\"'");
  ::unsetenv("FOSSILKIT_DRIVER");
  EXPECT_EQ(result.output, "[]\n");  // no --port: the embedded default
  result = RunLauncher("--help");
  EXPECT_EQ(result.status, 0);
  for (const char* spec : {"loopback:unpaced", "null", "pty:LINK", "tty:PATH", "tcp:HOST:PORT",
                           "tcp-listen:[ADDR:]PORT", "telnet:HOST:PORT", "telnet-listen:[ADDR:]PORT",
                           "fd:N", "telnet-fd:N", "--hangup-on-exit", "--trace FILE"})
    EXPECT_NE(result.output.find(spec), std::string::npos) << spec;
}

}  // namespace
}  // namespace fossilkit::driver

// SPDX-License-Identifier: MIT
#include "platform/launcher/socket_activation.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/launcher/launch_options.h"

namespace fossilkit::launcher {
namespace {

// Checks ports' descriptors against the socket activation variables, then clears those variables.
// The check over the ports reads the environment and passes the strings to a function that judges
// one descriptor and words the refusal. Clearing must come after checking: once LISTEN_FDS is
// gone, the check returns at once and refuses nothing.
constexpr int kFirstActivated = 3;  // after standard input, output and error
constexpr const char* kListenFds = "LISTEN_FDS";
constexpr const char* kListenPid = "LISTEN_PID";
constexpr const char* kListenFdNames = "LISTEN_FDNAMES";

// The whole text must be one number that fits and is not negative: "3x" fails because parsing
// stops before the end, "-1" fails on its sign.
bool ParseCount(std::string_view text, long& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// A count of 3 gives "descriptors 3 to 5", as 3 + 3 - 1 is 5.
std::string Handed(long count) {
  if (count == 0) return "none";
  if (count == 1) return "descriptor 3";
  return "descriptors 3 to " + std::to_string(kFirstActivated + count - 1);
}

}  // namespace

// The count is parsed before the process number, so a malformed LISTEN_FDS is reported first,
// whatever LISTEN_PID holds.
std::string ActivationProblem(int fd, const char* listen_fds, const char* listen_pid, pid_t self) {
  if (listen_fds == nullptr || fd < kFirstActivated) return {};
  long count = 0;
  if (!ParseCount(listen_fds, count))
    return "socket activation: LISTEN_FDS=\"" + std::string(listen_fds) +
           "\" is not a number of descriptors";
  long pid = 0;
  if (listen_pid == nullptr)
    return "socket activation: LISTEN_FDS is set without LISTEN_PID, so descriptor " +
           std::to_string(fd) + " is not known to be fossil-run's";
  if (!ParseCount(listen_pid, pid))
    return "socket activation: LISTEN_PID=\"" + std::string(listen_pid) +
           "\" is not a process number";
  if (pid != self)
    return "socket activation: descriptor " + std::to_string(fd) + " was handed to process " +
           std::string(listen_pid) + " (LISTEN_PID), not to fossil-run (process " +
           std::to_string(self) + ")";
  // With LISTEN_FDS=2, descriptors 3 and 4 pass and 5 is refused; a count of 0 refuses them all.
  if (fd >= kFirstActivated + count)
    return "socket activation: descriptor " + std::to_string(fd) +
           " was not handed over (LISTEN_FDS=" + std::string(listen_fds) + ": " + Handed(count) +
           ")";
  return {};
}

void CheckActivatedDescriptors(const std::vector<driver::PortEntry>& ports) {
  const char* listen_fds = std::getenv(kListenFds);
  if (listen_fds == nullptr) return;
  for (const driver::PortEntry& entry : ports) {
    if (entry.spec.fd < 0) continue;  // names no descriptor
    const std::string problem =
        ActivationProblem(entry.spec.fd, listen_fds, std::getenv(kListenPid), ::getpid());
    if (!problem.empty())
      throw LaunchEnd(kExitPortFailure,
                      driver::PortLabel(entry.number, entry.spec.text) + ": " + problem);
  }
}

void EndActivation() {
  // Without LISTEN_FDS the other two variables stay as they are.
  if (std::getenv(kListenFds) == nullptr) return;
  ::unsetenv(kListenPid);
  ::unsetenv(kListenFds);
  ::unsetenv(kListenFdNames);
}

}  // namespace fossilkit::launcher

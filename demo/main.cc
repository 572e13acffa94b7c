// SPDX-License-Identifier: MIT
// The demonstration program, run beside the hosted PC's resident driver.
#include <fossilkit/version.h>

#include <cstdio>
#include <string_view>

#include "demo/demo.h"
#include "platform/hosted/run_hosted.h"

namespace {

constexpr const char* kHelp = R"(usage: fossil-demo [--help | --version]

The menu-driven demonstration program of fossilkit's FOSSIL library: it sets
up a port, sends and receives through the resident FOSSIL driver, shows the
driver's information and uses its keyboard, cursor, screen and reboot
services. Without fossil-run it runs beside the default driver (ports 0 and
1 on a loopback line); under fossil-run it gets the ports fossil-run was
given, for example:

  fossil-run --port 0=pty:/tmp/com1 -- fossil-demo

Ctrl+] then Q ends it at once. See fossil-demo(1) and fossil-run(1).
)";

// Each is answered before the hosted PC starts, so neither touches the
// terminal nor reads a key.
int Answer(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::perror("fossil-demo: standard output");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return fossilkit::hosted::RunHosted(DemoMain);
  const std::string_view arg = argv[1];
  const bool version = arg == "--version" || arg == "-V";
  const bool help = arg == "--help" || arg == "-h";
  if (argc == 2 && version) return Answer("fossil-demo (fossilkit) " FOSSILKIT_VERSION_STRING "\n");
  if (argc == 2 && help) return Answer(kHelp);
  std::fprintf(stderr, "fossil-demo: unexpected argument %s (see --help)\n",
               version || help ? argv[2] : argv[1]);
  return 2;
}

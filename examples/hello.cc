// SPDX-License-Identifier: MIT
// hello.cc: sends back in capitals what the caller on COM1 types, and shows
// it on the PC's screen, until the caller types Ctrl+D.
#include <fossilkit/fossil.h>
#include <fossilkit/run_hosted.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace {

constexpr int16_t kPort = 0;  // COM1

void Hello() {
  if (FossilInit(kPort) != 0) {
    FossilAnsiPrint("No FOSSIL driver on COM1\r\n");
    return;
  }
  FossilSetBaud(kPort, 38400);
  for (;;) {
    const std::string got = FossilGetch(kPort);  // waits for a byte
    if (got[0] == '\x04') break;
    FossilAnsiPrint(got);
    FossilPutchWait(kPort, std::string(1, static_cast<char>(std::toupper(got[0]))));
  }
  FossilPutb(kPort, "\r\nBye.\r\n");
  FossilFlush(kPort);  // waits until it has gone out
  FossilDeInit(kPort);
}

}  // namespace

int main() { return fossilkit::hosted::RunHosted(Hello); }

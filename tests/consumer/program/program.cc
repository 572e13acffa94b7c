// SPDX-License-Identifier: MIT
// A FOSSIL program built against fossilkit from outside its tree, through
// the public headers alone: it opens port 0 of the hosted PC's default
// driver, sends a character round its loopback line, reads it back, asks
// the driver for its status through the gate itself, and writes what it saw
// through the driver's ANSI screen path.
#include <fossilkit/fossil.h>
#include <fossilkit/fossil_regs.h>
#include <fossilkit/run_hosted.h>
#include <fossilkit/runtime_error.h>
#include <fossilkit/version.h>

#include <cstdint>
#include <string>

#include "consumer.h"

namespace {

constexpr int16_t kStatusService = 0x0300;  // function 03h in AH
constexpr int16_t kOutputRoom = 0x2000;

void Program() {
  const int16_t port = 0;
  const int16_t init = FossilInit(port);
  if (init != 0) fossilkit::runtime::EndProgram(1, "consumer: no FOSSIL driver on port 0");
  FossilSetBaud(port, 38400);
  FossilPutchWait(port, std::string("K"));
  const std::string echoed = FossilGetch(port);

  FossilRegs in{};
  FossilRegs out{};
  in.ax = kStatusService;
  in.dx = port;
  FossilCall(in, out);

  int16_t driver_version = 0;
  int16_t revision = 0;
  std::string id;
  int16_t input_size = 0;
  int16_t input_free = 0;
  int16_t output_size = 0;
  int16_t output_free = 0;
  int16_t width = 0;
  int16_t height = 0;
  int32_t rate = 0;
  FossilInfo(port, driver_version, revision, id, input_size, input_free, output_size, output_free,
             width, height, rate);
  FossilDeInit(port);

  FossilAnsiPrint(std::string("consumer: fossilkit ") + FOSSILKIT_VERSION_STRING + ", init " +
                  std::to_string(init) + ", echo " + echoed + ", output " +
                  ((out.ax & kOutputRoom) != 0 ? "room" : "full") + ", revision " +
                  std::to_string(revision) + ", rate " + std::to_string(rate) + "\r\n");
}

}  // namespace

int RunConsumer() { return fossilkit::hosted::RunHosted(Program); }

// SPDX-License-Identifier: MIT
// Menu items 5 to 8: receiving, looking ahead, and the DTR line.
#include <string>

#include "demo/console.h"
#include "demo/demo.h"
#include "fossil/fossil.h"
#include "gate/fossil_interface.h"

namespace {

// Shows what arrives on PortNum, by single bytes, by blocks or by a look ahead, and switches the
// DTR line. The loops poll the port and the keyboard in turn, so no port call may wait for data,
// or ESC would go unnoticed.
constexpr int16_t kDataWaiting = fossilkit::fossil_interface::kStatusDataWaiting;
constexpr int kBlockSize = 32;
const std::string kEsc(1, '\x1B');

}  // namespace

void ReceiveWithGetch() {
  console::WriteLine("Receiving Data... Press ESC to Abort");
  for (;;) {
    // FossilGetch waits for a byte when none is there, so the status bit is tested first.
    if (FossilStatus(PortNum) & kDataWaiting) console::Write(FossilGetch(PortNum));
    if (console::KeyPoll() == kEsc) break;
  }
  console::WriteLine("");
}

void ReceiveWithGetb() {
  console::WriteLine("Receiving Data... Press ESC to Abort");
  for (;;) {
    // The string needs its full length beforehand, since FossilGetb stores no more than the buffer
    // already holds.
    std::string block(kBlockSize, ' ');
    int16_t count = kBlockSize;
    const int16_t received = FossilGetb(PortNum, block, count);
    // Cuts off the filler: after 5 bytes, the other 27 blanks are not shown.
    if (received > 0) console::Write(block.substr(0, received));
    if (console::KeyPoll() == kEsc) break;
  }
  console::WriteLine("");
}

void TestPeek() {
  console::WriteLine("Waiting for a Character... (Press ESC to Abort)");
  for (;;) {
    // Peeking leaves the byte in the input buffer, so item 5 can still fetch it.
    const std::string waiting = FossilPeek(PortNum);
    if (!waiting.empty()) {
      console::Write("There's a '");
      console::Write(waiting);
      console::WriteLine("' in the Buffer.  Use FossilGetch() to Prove It.");
      return;
    }
    if (console::KeyPoll() == kEsc) return;
  }
}

void SetResetDTR() {
  console::Write("S)et or R)eset DTR: ");
  std::string key;
  // Only S or R ends this loop; ESC is ignored here.
  for (;;) {
    key = console::UpperCase(console::KeyPoll());
    if (key == "S") {
      const int16_t raise = 1;
      FossilDTR(PortNum, raise);
      break;
    }
    if (key == "R") {
      const int16_t lower = 0;
      FossilDTR(PortNum, lower);
      break;
    }
  }
  console::WriteLine(key);
}

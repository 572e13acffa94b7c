// SPDX-License-Identifier: MIT
// Menu items 2 to 4: the test message sent again and again, twenty messages
// a cycle and one key poll between cycles, until ESC.
#include <string>

#include "demo/console.h"
#include "demo/demo.h"
#include "fossil/fossil.h"
#include "gate/fossil_interface.h"

namespace {

constexpr int kMessagesPerCycle = 20;
constexpr int16_t kRoomInOutput = fossilkit::fossil_interface::kStatusOutputRoom;
const std::string kEsc(1, '\x1B');

// The frame all three share: heading, cycles until ESC, the closing line end.
void SendUntilEsc(void (*send_one_message)(const std::string&), const std::string& message) {
  console::Write("Sending Data... Press ESC to Abort");
  for (;;) {
    for (int pass = 1; pass <= kMessagesPerCycle; ++pass) send_one_message(message);
    if (console::KeyPoll() == kEsc) break;
  }
  console::WriteLine("");
}

void OneByOneWaiting(const std::string& message) {
  for (size_t position = 1; position <= message.size(); ++position) {
    FossilPutchWait(PortNum, message.substr(position - 1, 1));
  }
}

void OneByOneWhenRoom(const std::string& message) {
  for (size_t position = 1; position <= message.size(); ++position) {
    while ((FossilStatus(PortNum) & kRoomInOutput) == 0) {
    }
    FossilPutch(PortNum, message.substr(position - 1, 1));
  }
}

void AsBlocks(const std::string& message) {
  const int length = static_cast<int>(message.size());
  int sent = 0;
  do {
    sent += FossilPutb(PortNum, message.substr(sent));
  } while (sent < length);
}

}  // namespace

void SendWithPutchWait() {
  SendUntilEsc(OneByOneWaiting, "Sending Data with FossilPutchWait()" + CrLf);
}

void SendWithPutch() { SendUntilEsc(OneByOneWhenRoom, "Sending Data with FossilPutch()" + CrLf); }

void SendWithPutb() { SendUntilEsc(AsBlocks, "Sending Data with FossilPutb()" + CrLf); }

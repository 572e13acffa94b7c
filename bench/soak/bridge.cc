// SPDX-License-Identifier: MIT
// A FOSSIL bridge, the program the soak runs under fossil-run: what arrives
// on port 0 goes out on port 1 and what arrives on port 1 goes out on port 0,
// until the key q. Built against the library's public headers only, as any
// FOSSIL program is.
//
//   fossil-soak-bridge block       FossilGetb and FossilPutb, blocks of up to 32767 bytes
//   fossil-soak-bridge character   FossilGetch and FossilPutchWait, a byte a call
//
// A direction moves only while the port it sends to has carrier, so input
// waits at its own far end rather than being sent to no one. Nothing here
// waits on one port while the other has work: each turn moves what it can
// both ways, and a turn that moved nothing ends in status polls, which the
// driver lets sleep.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fossil/fossil.h"
#include "platform/hosted/run_hosted.h"
#include "platform/runtime/runtime_error.h"

namespace {

constexpr uint16_t kDataWaiting = 0x0100;
constexpr uint16_t kOutputRoom = 0x2000;
constexpr uint16_t kCarrier = 0x0080;
constexpr int16_t kNoKey = -1;
constexpr int16_t kLongestBlock = 32767;
// Characters one direction moves before the other gets its turn.
constexpr int kCharactersPerTurn = 4096;

enum class Transfer { kBlock, kCharacter };
Transfer transfer = Transfer::kBlock;

uint16_t Status(int16_t port) { return static_cast<uint16_t>(FossilStatus(port)); }

struct Direction {
  int16_t from;
  int16_t to;
  std::string pending;  // taken from `from`, not yet taken by `to`
};

// Takes what has arrived, up to the longest block, and offers it all in one
// call: the driver takes as much as its buffer holds and keeps taking while
// its line drains.
bool MoveBlock(Direction& d, std::string& buffer) {
  bool moved = false;
  if ((Status(d.to) & kCarrier) != 0) {
    while (d.pending.size() < static_cast<size_t>(kLongestBlock)) {
      const auto room = static_cast<int16_t>(kLongestBlock - d.pending.size());
      const int16_t n = FossilGetb(d.from, buffer, room);
      if (n <= 0) break;
      d.pending.append(buffer, 0, static_cast<size_t>(n));
      moved = true;
    }
  }
  if (d.pending.empty()) return moved;
  const int16_t taken = FossilPutb(d.to, d.pending);
  if (taken > 0) {
    d.pending.erase(0, static_cast<size_t>(taken));
    moved = true;
  }
  return moved;
}

bool MoveCharacters(Direction& d) {
  uint16_t to = Status(d.to);
  int moved = 0;
  // The status 01h answers says whether the next character still fits.
  while (moved < kCharactersPerTurn && (to & kCarrier) != 0 && (to & kOutputRoom) != 0 &&
         (Status(d.from) & kDataWaiting) != 0) {
    to = static_cast<uint16_t>(FossilPutchWait(d.to, FossilGetch(d.from)));
    ++moved;
  }
  return moved > 0;
}

void Bridge() {
  for (int16_t port : {int16_t{0}, int16_t{1}}) {
    if (FossilInit(port) != 0)
      fossilkit::runtime::EndProgram(1, "bridge: no FOSSIL driver on port " + std::to_string(port));
    // Every byte value passes: no XON/XOFF, no Ctrl-C/Ctrl-K.
    FossilFlowControl(port, 0);
    FossilCtrlCK(port, 0);
  }
  Direction up{0, 1, {}};
  Direction down{1, 0, {}};
  std::string buffer(kLongestBlock, '\0');
  while (true) {
    bool moved;
    if (transfer == Transfer::kBlock) {
      moved = MoveBlock(up, buffer);
      moved |= MoveBlock(down, buffer);
    } else {
      moved = MoveCharacters(up);
      moved |= MoveCharacters(down);
    }
    if (moved) continue;
    const int16_t key = FossilInkey();
    if (key != kNoKey && (key & 0xFF) == 'q') break;
  }
  FossilDeInit(0);
  FossilDeInit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "character") == 0) {
    transfer = Transfer::kCharacter;
  } else if (argc != 2 || std::strcmp(argv[1], "block") != 0) {
    std::fputs("usage: fossil-soak-bridge block|character\n", stderr);
    return 2;
  }
  return fossilkit::hosted::RunHosted(Bridge);
}

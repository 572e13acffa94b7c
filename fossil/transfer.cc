// SPDX-License-Identifier: MIT
// Character and block transfer: each function one driver call.
#include <algorithm>

#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/driver_call.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "gate/transfer_area.h"

using fossilkit::fossil::CharacterCode;
using fossilkit::fossil::CharacterOf;
using fossilkit::fossil::FunctionWord;
using fossilkit::fossil::PortCall;
namespace gate = fossilkit::gate;
namespace fossil_interface = fossilkit::fossil_interface;

namespace {

// A block call with `length` bytes at the start of the transfer area: es is
// the program's data segment and di the offset of the first byte, or 0 when
// there is no byte to point at.
int16_t BlockCall(fossil_interface::Function function, int16_t port, uint16_t length) {
  FossilRegsX in{};
  FossilRegsX out{};
  in.ax = FunctionWord(function);
  in.cx = static_cast<int16_t>(length);
  in.dx = port;
  const gate::FarPointer area = gate::TransferArea();
  in.es = static_cast<int16_t>(area.segment);
  in.di = length == 0 ? 0 : static_cast<int16_t>(area.offset);
  gate::CallDriver(in, out);
  return out.ax;
}

}  // namespace

int16_t FossilStatus(const int16_t& port) {
  return PortCall(FunctionWord(fossil_interface::kStatus), port);
}

int16_t FossilPutchWait(const int16_t& port, const std::string& character) {
  return PortCall(FunctionWord(fossil_interface::kSendWaiting, CharacterCode(character)), port);
}

int16_t FossilPutch(const int16_t& port, const std::string& character) {
  return PortCall(FunctionWord(fossil_interface::kSendNoWait, CharacterCode(character)), port);
}

int16_t FossilPutb(const int16_t& port, const std::string& data) {
  const auto length = static_cast<uint16_t>(gate::CopyIntoTransferArea(data.data(), data.size()));
  return BlockCall(fossil_interface::kWriteBlock, port, length);
}

std::string FossilGetch(const int16_t& port) {
  return CharacterOf(PortCall(FunctionWord(fossil_interface::kReceiveWaiting), port));
}

int16_t FossilGetb(const int16_t& port, std::string& buffer, const int16_t& count) {
  // The driver may store up to cx bytes; never let that reach past the
  // buffer, whatever count the caller passes (a negative one included).
  const auto limit = static_cast<uint16_t>(
      std::min<size_t>({static_cast<uint16_t>(count), buffer.size(), gate::TransferAreaSize()}));
  gate::CopyIntoTransferArea(buffer.data(), limit);
  const int16_t stored = BlockCall(fossil_interface::kReadBlock, port, limit);
  gate::CopyOutOfTransferArea(buffer.data(), limit);
  return stored;
}

std::string FossilPeek(const int16_t& port) {
  const int16_t ax = PortCall(FunctionWord(fossil_interface::kPeek), port);
  return static_cast<uint16_t>(ax) == fossil_interface::kNothingWaiting ? std::string()
                                                                        : CharacterOf(ax);
}

int16_t FossilFlush(const int16_t& port) {
  PortCall(FunctionWord(fossil_interface::kFlushOutput), port);
  return 0;
}

int16_t FossilPurgeOutput(const int16_t& port) {
  PortCall(FunctionWord(fossil_interface::kPurgeOutput), port);
  return 0;
}

int16_t FossilPurgeInput(const int16_t& port) {
  PortCall(FunctionWord(fossil_interface::kPurgeInput), port);
  return 0;
}

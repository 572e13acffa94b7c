// Port setup and line control: each function one FossilCall.
#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/fossil_regs.h"

using fossilkit::fossil::FunctionWord;
using fossilkit::fossil::PortCall;

namespace {

constexpr int16_t kSignature = 0x1954;

// The rate table of the line-control byte; 8 data bits, no parity, 1 stop bit.
uint8_t LineControlFor(int32_t rate) {
  switch (rate) {
    case 600: return 0x63;
    case 1200: return 0x83;
    case 2400: return 0xA3;
    case 4800: return 0xC3;
    case 9600: return 0xE3;
    case 19200: return 0x03;
    case 38400: return 0x23;
    default: return 0x43;  // 300, and any rate the table does not list
  }
}

}  // namespace

int16_t FossilInit(const int16_t& port) {
  return PortCall(FunctionWord(0x04), port) == kSignature ? 0 : 1;
}

int16_t FossilDeInit(const int16_t& port) {
  PortCall(FunctionWord(0x05), port);
  return 0;
}

int16_t FossilSetBaud(const int16_t& port, const int32_t& rate) {
  return PortCall(FunctionWord(0x00, LineControlFor(rate)), port);
}

int16_t FossilFlowControl(const int16_t& port, const int16_t& mask) {
  PortCall(FunctionWord(0x0F, mask), port);
  return 0;
}

int16_t FossilDTR(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(0x06, state), port);
  return 0;
}

int16_t FossilBreak(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(0x1A, state), port);
  return 0;
}

int16_t FossilWatchdog(const int16_t& port, const int16_t& state) {
  PortCall(FunctionWord(0x14, state), port);
  return 0;
}

int16_t FossilCtrlCK(const int16_t& port, const int16_t& flags) {
  return PortCall(FunctionWord(0x10, flags), port);
}

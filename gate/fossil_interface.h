// SPDX-License-Identifier: MIT
// What the system expects of a FOSSIL driver (revision 5): its function
// numbers, the signature, the port status bits and the line-control byte.
// Plain values, each defined once, for the library that makes the calls, the
// driver that answers them and the tests that state them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace fossilkit::fossil_interface {

// The signature a driver answers 04h with when it serves the port.
inline constexpr uint16_t kSignature = 0x1954;
inline constexpr uint8_t kRevision = 5;

// Function numbers, carried in AH. Port functions take the port in DX.
enum Function : uint8_t {
  kSetLine = 0x00,
  kSendWaiting = 0x01,
  kReceiveWaiting = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kDtr = 0x06,
  kFlushOutput = 0x08,
  kPurgeOutput = 0x09,
  kPurgeInput = 0x0A,
  kSendNoWait = 0x0B,
  kPeek = 0x0C,
  kKeyPeek = 0x0D,
  kKeyWait = 0x0E,
  kFlowControl = 0x0F,
  kCtrlCK = 0x10,
  kSetCursor = 0x11,
  kReadCursor = 0x12,
  kAnsiWrite = 0x13,
  kWatchdog = 0x14,
  kBiosWrite = 0x15,
  kReboot = 0x17,
  kReadBlock = 0x18,
  kWriteBlock = 0x19,
  kBreak = 0x1A,
  kDriverInfo = 0x1B,
};
inline constexpr uint8_t kHighestFunction = kDriverInfo;

// AX for a call of `function` with `al` in AL.
constexpr uint16_t AxOf(Function function, uint8_t al = 0) {
  return static_cast<uint16_t>(function << 8 | al);
}

// The port status word (03h, and what 00h and 01h return).
inline constexpr uint16_t kStatusAlwaysSet = 0x0008;
inline constexpr uint16_t kStatusCarrier = 0x0080;
inline constexpr uint16_t kStatusDataWaiting = 0x0100;
inline constexpr uint16_t kStatusOverrun = 0x0200;
inline constexpr uint16_t kStatusOutputRoom = 0x2000;
inline constexpr uint16_t kStatusOutputEmpty = 0x4000;

// What 0Ch and 0Dh answer when nothing is there.
inline constexpr uint16_t kNothingWaiting = 0xFFFF;

// The line-control byte of 00h: rate code in bits 7-5, parity in bits 4-3,
// stop bits in bit 2, data bits less five in bits 1-0.
inline constexpr int kRateCodeShift = 5;
inline constexpr uint8_t kParityMask = 0x18;
inline constexpr uint8_t kParityOdd = 0x08;
inline constexpr uint8_t kParityEven = 0x18;
inline constexpr uint8_t kTwoStopBits = 0x04;
inline constexpr uint8_t kDataBitsMask = 0x03;
// 8 data bits, no parity, 1 stop bit.
inline constexpr uint8_t kEightNoneOne = 0x03;

// Bits per second by rate code.
inline constexpr std::array<int32_t, 8> kRateByCode = {19200, 38400, 300,  600,
                                                       1200,  2400,  4800, 9600};

constexpr int32_t RateOf(uint8_t line_control) {
  return kRateByCode[line_control >> kRateCodeShift];
}

// The rate code of `rate`, when the table has it.
constexpr std::optional<uint8_t> RateCodeOf(int32_t rate) {
  for (uint8_t code = 0; code < kRateByCode.size(); ++code) {
    if (kRateByCode[code] == rate) return code;
  }
  return std::nullopt;
}

// The mask of 0Fh (flow control).
inline constexpr uint8_t kFlowXonXoffTransmit = 0x01;
inline constexpr uint8_t kFlowRtsCts = 0x02;
inline constexpr uint8_t kFlowXonXoffReceive = 0x08;

// The flags of 10h.
inline constexpr uint8_t kCtrlCKCheck = 0x01;
inline constexpr uint8_t kTransmitterHold = 0x02;

// AL of 17h.
inline constexpr uint8_t kColdBoot = 0x00;
inline constexpr uint8_t kWarmBoot = 0x01;

// The record of 1Bh.
inline constexpr uint16_t kInfoRecordSize = 19;
// A program reads the record's sizes and the counts of 18h and 19h as signed
// 16-bit words: a driver reports none larger than this.
inline constexpr uint16_t kLargestCount = 0x7FFF;

}  // namespace fossilkit::fossil_interface

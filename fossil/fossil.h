// SPDX-License-Identifier: MIT
// The communications library: one function per FOSSIL driver service, each
// one driver call through the gate (the screen writers: one call per byte).
//
// Every argument is taken by reference and no input argument is written.
// Results are the driver's answers as the FOSSIL interface defines them; only
// FossilInit turns its answer into success (0) or failure (1). Strings are
// counted byte strings of at most 32767 bytes, any byte value allowed.
#pragma once

#include <cstdint>
#include <string>

// Port setup and line control.
int16_t FossilInit(const int16_t& port);
int16_t FossilDeInit(const int16_t& port);
int16_t FossilSetBaud(const int16_t& port, const int32_t& rate);
int16_t FossilFlowControl(const int16_t& port, const int16_t& mask);
int16_t FossilDTR(const int16_t& port, const int16_t& state);
int16_t FossilBreak(const int16_t& port, const int16_t& state);
int16_t FossilWatchdog(const int16_t& port, const int16_t& state);
int16_t FossilCtrlCK(const int16_t& port, const int16_t& flags);

// Character and block transfer.
int16_t FossilStatus(const int16_t& port);
int16_t FossilPutchWait(const int16_t& port, const std::string& character);
int16_t FossilPutch(const int16_t& port, const std::string& character);
int16_t FossilPutb(const int16_t& port, const std::string& data);
std::string FossilGetch(const int16_t& port);
// Stores at most min(count, buffer length) bytes over the buffer's first bytes.
int16_t FossilGetb(const int16_t& port, std::string& buffer, const int16_t& count);
std::string FossilPeek(const int16_t& port);
int16_t FossilFlush(const int16_t& port);
int16_t FossilPurgeOutput(const int16_t& port);
int16_t FossilPurgeInput(const int16_t& port);

// Driver information: the 19-byte record of service 1Bh, words little-endian.
#pragma pack(push, 1)
struct FossilInfoRecord {
  uint16_t RecordSize;
  uint8_t FossilRev;
  uint8_t DriverVer;
  uint16_t IdOffset;
  uint16_t IdSegment;
  uint16_t InputSize;
  uint16_t InputFree;
  uint16_t OutputSize;
  uint16_t OutputFree;
  uint8_t ScreenWidth;
  uint8_t ScreenHeight;
  uint8_t LineControl;
};
#pragma pack(pop)
static_assert(sizeof(FossilInfoRecord) == 19);

// Note the order: the driver's version comes before the FOSSIL revision.
int16_t FossilInfo(const int16_t& port, int16_t& driver_version, int16_t& fossil_revision,
                   std::string& id, int16_t& input_size, int16_t& input_free, int16_t& output_size,
                   int16_t& output_free, int16_t& screen_width, int16_t& screen_height,
                   int32_t& baud_rate);

// Local keyboard, screen and reboot services.
int16_t FossilInkey();
int16_t FossilInkeyWait();
int16_t FossilReadCursor(int16_t& row, int16_t& column);
int16_t FossilLocate(const int16_t& row, const int16_t& column);
int16_t FossilAnsiPrint(const std::string& text);
int16_t FossilBIOSPrint(const std::string& text);
int16_t FossilReboot(const int16_t& kind);

// SPDX-License-Identifier: MIT
// Driver information: one FossilCallX for the 19-byte record of service 1Bh.
#include <algorithm>

#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/driver_call.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "gate/transfer_area.h"

namespace gate = fossilkit::gate;
namespace fossil_interface = fossilkit::fossil_interface;

// Asks the driver for its information record and unpacks it into the caller's variables. The
// record travels through the transfer area: copied in zeroed, filled during the driver call, then
// copied back out. The identification text is not part of it and takes a second read through the
// far pointer the record holds.
static_assert(sizeof(FossilInfoRecord) == fossil_interface::kInfoRecordSize);

namespace {

constexpr int kMaxIdLength = 101;

// The identification text, read through the far pointer the record holds
// (never a host pointer), the offset wrapping within its segment.
std::string ReadIdText(uint16_t segment, uint16_t offset) {
  char text[kMaxIdLength];
  gate::ReadRealMode(gate::FarPointer{segment, offset}, text, sizeof text);
  // With no zero byte in the text, find returns the end and all 101 bytes are kept.
  return std::string(text, std::find(text, text + sizeof text, '\0'));
}

}  // namespace

int16_t FossilInfo(const int16_t& port, int16_t& driver_version, int16_t& fossil_revision,
                   std::string& id, int16_t& input_size, int16_t& input_free, int16_t& output_size,
                   int16_t& output_free, int16_t& screen_width, int16_t& screen_height,
                   int32_t& baud_rate) {
  FossilInfoRecord record{};
  // Zeros go in first, so a field the driver leaves unwritten reads as 0, not as a leftover of an
  // earlier transfer.
  gate::CopyIntoTransferArea(&record, sizeof record);

  FossilRegsX in{};
  FossilRegsX out{};
  in.ax = fossilkit::fossil::FunctionWord(fossil_interface::kDriverInfo);
  in.cx = sizeof record;
  in.dx = port;
  const gate::FarPointer area = gate::TransferArea();
  in.es = static_cast<int16_t>(area.segment);
  in.di = static_cast<int16_t>(area.offset);
  gate::CallDriver(in, out);
  gate::CopyOutOfTransferArea(&record, sizeof record);

  driver_version = record.DriverVer;
  fossil_revision = record.FossilRev;
  id = ReadIdText(record.IdSegment, record.IdOffset);
  // The casts keep the 16 bits: a size of 40000 comes out as -25536.
  input_size = static_cast<int16_t>(record.InputSize);
  output_size = static_cast<int16_t>(record.OutputSize);
  input_free = static_cast<int16_t>(record.InputFree);
  output_free = static_cast<int16_t>(record.OutputFree);
  screen_width = record.ScreenWidth;
  screen_height = record.ScreenHeight;
  baud_rate = fossil_interface::RateOf(record.LineControl);
  return 0;
}

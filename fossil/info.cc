// Driver information: one FossilCallX for the 19-byte record of service 1Bh.
#include <cstring>

#include "fossil/fossil.h"
#include "fossil/function_word.h"
#include "gate/fossil_interface.h"
#include "gate/fossil_regs.h"
#include "platform/machine/machine.h"

namespace machine = fossilkit::machine;
namespace fossil_interface = fossilkit::fossil_interface;

static_assert(sizeof(FossilInfoRecord) == fossil_interface::kInfoRecordSize);

namespace {

constexpr int kMaxIdLength = 101;

// The identification text, read byte by byte through the hosted machine's
// memory (never a host pointer), the offset wrapping within its segment.
std::string ReadIdText(uint16_t segment, uint16_t offset) {
  const machine::RealModeMemory& memory = machine::TheMachine().memory();
  std::string id;
  for (int i = 0; i < kMaxIdLength; ++i) {
    const uint8_t byte =
        memory.ReadByte(machine::FarAddress{segment, static_cast<uint16_t>(offset + i)});
    if (byte == 0) break;
    id.push_back(static_cast<char>(byte));
  }
  return id;
}

}  // namespace

int16_t FossilInfo(const int16_t& port, int16_t& driver_version, int16_t& fossil_revision,
                   std::string& id, int16_t& input_size, int16_t& input_free,
                   int16_t& output_size, int16_t& output_free, int16_t& screen_width,
                   int16_t& screen_height, int32_t& baud_rate) {
  FossilInfoRecord record{};
  machine::RealModeMemory& memory = machine::TheMachine().memory();
  memory.Write(machine::kTransferArea, &record, sizeof record);

  FossilRegsX in{};
  FossilRegsX out{};
  in.ax = fossilkit::fossil::FunctionWord(fossil_interface::kDriverInfo);
  in.cx = sizeof record;
  in.dx = port;
  in.es = static_cast<int16_t>(machine::kTransferArea.segment);
  in.di = static_cast<int16_t>(machine::kTransferArea.offset);
  FossilCallX(in, out);
  memory.Read(machine::kTransferArea, &record, sizeof record);

  driver_version = record.DriverVer;
  fossil_revision = record.FossilRev;
  id = ReadIdText(record.IdSegment, record.IdOffset);
  input_size = static_cast<int16_t>(record.InputSize);
  output_size = static_cast<int16_t>(record.OutputSize);
  input_free = static_cast<int16_t>(record.InputFree);
  output_free = static_cast<int16_t>(record.OutputFree);
  screen_width = record.ScreenWidth;
  screen_height = record.ScreenHeight;
  baud_rate = fossil_interface::RateOf(record.LineControl);
  return 0;
}

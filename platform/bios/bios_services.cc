// SPDX-License-Identifier: MIT
#include "platform/bios/bios_services.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/bios/bios_data_area.h"
#include "platform/console/bios_teletype.h"
#include "platform/console/console_devices.h"
#include "platform/runtime/idle.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::bios {
namespace {

using console::Cell;
using console::TextScreen;
using machine::CpuRegs;
using machine::FarAddress;

constexpr uint8_t kVideoVector = 0x10;
constexpr uint8_t kEquipmentVector = 0x11;
constexpr uint8_t kMemorySizeVector = 0x12;
constexpr uint8_t kSystemVector = 0x15;
constexpr uint8_t kKeyboardVector = 0x16;
constexpr uint8_t kPrinterVector = 0x17;
constexpr uint8_t kBootstrapVector = 0x19;
constexpr uint8_t kClockVector = 0x1A;

// The font INT 10h 1130h points at, and the configuration table of 15h C0h.
constexpr FarAddress kFontTable{0xF000, 0xFA6E};
constexpr FarAddress kConfigurationTable{0xF000, 0xE6F5};

void SetZero(CpuRegs& regs, bool zero) { machine::SetFlag(regs, machine::kZeroFlag, zero); }
void SetCarry(CpuRegs& regs, bool carry) { machine::SetFlag(regs, machine::kCarryFlag, carry); }
// Holds for 0 to 99, one digit a nibble: 59 gives 5 << 4 | 9 = 59h. Larger values must be split
// first, as Clock does with the year.
uint8_t Bcd(int value) { return static_cast<uint8_t>(value / 10 << 4 | value % 10); }
uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word); }
uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }

TextScreen& Screen(BiosPc& pc) { return pc.console.screen; }

// Scrolls the window (top, left)-(bottom, right) by `lines` (0 blanks it),
// up or down, filling with `attribute`, as INT 10h 06h and 07h do.
void ScrollWindow(TextScreen& screen, int top, int left, int bottom, int right, int lines,
                  uint8_t attribute, bool up) {
  // The corners come from unsigned register bytes, so only the far edges need limiting. A window
  // that starts beyond the screen ends up empty and is left at the next test.
  bottom = std::min(bottom, console::kScreenRows - 1);
  right = std::min(right, console::kScreenColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // With `lines` equal to the height every source row falls outside the window, so the loop below
  // blanks it all without a separate path.
  if (lines == 0 || lines > height) lines = height;
  for (int i = 0; i < height; ++i) {
    // Rows are visited from the edge the text moves towards, so each source row is read before it
    // is overwritten. Scrolling rows 5-10 up by 2 copies 7 to 5 and on to 10 to 8, then blanks 9
    // and 10.
    const int row = up ? top + i : bottom - i;
    const int from = up ? row + lines : row - lines;
    for (int column = left; column <= right; ++column) {
      const bool kept = up ? from <= bottom : from >= top;
      screen.Set(row, column, kept ? screen.At(from, column) : Cell{' ', attribute});
    }
  }
}

void SetMode(BiosPc& pc, CpuRegs& regs) {  // the text modes keep text; others are refused
  const uint8_t mode = regs.al() & 0x7F;
  if (mode != 2 && mode != 3 && mode != 7) return;
  // Stored without bit 7, the caller's request to keep the screen's contents: AL = 83h records
  // mode 3 and clears nothing.
  pc.memory.WriteByte(BiosData(kVideoModeOffset), mode);
  if ((regs.al() & 0x80) == 0) {
    Screen(pc).set_attribute(console::kDefaultAttribute);
    Screen(pc).Clear();
  }
}

void SetCursorShape(BiosPc& pc, CpuRegs& regs) {
  // The shape is kept just in the BIOS data area, where GetCursor reads it back.
  pc.memory.WriteWord(BiosData(kCursorShapeOffset), regs.cx);
}

void SetCursor(BiosPc& pc, CpuRegs& regs) {
  // There is one page, so a position meant for another page must not move the visible cursor.
  if (High(regs.bx) == 0) Screen(pc).SetCursor(regs.dh(), regs.dl());
}

void GetCursor(BiosPc& pc, CpuRegs& regs) {
  regs.dx = Word(static_cast<uint8_t>(Screen(pc).cursor_row()),
                 static_cast<uint8_t>(Screen(pc).cursor_column()));
  regs.cx = pc.memory.ReadWord(BiosData(kCursorShapeOffset));
}

void SelectPage(BiosPc&, CpuRegs&) {}  // one page

void Scroll(BiosPc& pc, CpuRegs& regs) {
  // CH:CL is the upper left corner and DH:DL the lower right. AH still holds the function number,
  // which is how one handler serves both directions.
  ScrollWindow(Screen(pc), High(regs.cx), Low(regs.cx), regs.dh(), regs.dl(), regs.al(),
               High(regs.bx), regs.ah() == 0x06);
}

void ReadCell(BiosPc& pc, CpuRegs& regs) {
  const Cell cell = Screen(pc).At(Screen(pc).cursor_row(), Screen(pc).cursor_column());
  regs.ax = Word(cell.attribute, cell.glyph);
}

// 09h and 0Ah: CX times from the cursor, which stays where it is.
void WriteCells(BiosPc& pc, CpuRegs& regs) {
  TextScreen& screen = Screen(pc);
  int row = screen.cursor_row(), column = screen.cursor_column();
  // The row test stops the run at the lower right corner: a CX larger than the space left neither
  // wraps to the top nor scrolls.
  for (uint16_t i = 0; i < regs.cx && row < console::kScreenRows; ++i) {
    // 0Ah changes the character alone, so each cell's present attribute is read back before the
    // cell is replaced.
    const uint8_t attribute = regs.ah() == 0x09 ? Low(regs.bx) : screen.At(row, column).attribute;
    screen.Set(row, column, Cell{regs.al(), attribute});
    if (++column == console::kScreenColumns) column = 0, ++row;
  }
}

void Teletype(BiosPc& pc, CpuRegs& regs) { console::BiosTeletype(Screen(pc), regs.al()); }

void GetMode(BiosPc& pc, CpuRegs& regs) {
  // AH gets the column count, AL the mode SetMode last stored; BH then reports page 0.
  regs.ax = Word(console::kScreenColumns, pc.memory.ReadByte(BiosData(kVideoModeOffset)));
  regs.set_bh(0);
}

void FontInformation(BiosPc&, CpuRegs& regs) {
  if (regs.al() != 0x30) return;
  regs.cx = 16;  // 16-line cells, 25 rows
  // DL takes the last row's number, 24, while DH stays as it came.
  regs.dx = static_cast<uint16_t>((regs.dx & 0xFF00) | (console::kScreenRows - 1));
  regs.es = kFontTable.segment;
  regs.bp = kFontTable.offset;
}

void EgaInformation(BiosPc&, CpuRegs& regs) {
  if (Low(regs.bx) != 0x10) return;
  regs.bx = 0x0003;  // colour, 256 KiB
  regs.cx = 0x0009;
}

// ES:BP, CX long, at DH:DL; AL bit 0 moves the cursor, bit 1 says the string
// carries an attribute after each character.
void WriteString(BiosPc& pc, CpuRegs& regs) {
  TextScreen& screen = Screen(pc);
  const int saved_row = screen.cursor_row(), saved_column = screen.cursor_column();
  const bool attributes = (regs.al() & 2) != 0;
  // BiosTeletype is passed no attribute, so the loop sets the screen's own before each character.
  // Without the restore afterwards, later output would take on the string's last colour.
  const uint8_t saved_attribute = screen.attribute();
  screen.SetCursor(regs.dh(), regs.dl());
  FarAddress at{regs.es, regs.bp};
  // CX counts characters, not bytes: with attributes in the string, CX = 3 reads six bytes.
  for (uint16_t i = 0; i < regs.cx; ++i) {
    const uint8_t glyph = pc.memory.ReadByte(at);
    at = at.Plus(1);
    uint8_t attribute = Low(regs.bx);
    if (attributes) {
      attribute = pc.memory.ReadByte(at);
      at = at.Plus(1);
    }
    screen.set_attribute(attribute);
    console::BiosTeletype(screen, glyph);
  }
  screen.set_attribute(saved_attribute);
  if ((regs.al() & 1) == 0) screen.SetCursor(saved_row, saved_column);
}

void DisplayCombination(BiosPc&, CpuRegs& regs) {
  if (regs.al() != 0x00) return;
  regs.set_al(0x1A);
  regs.bx = 0x0008;  // VGA colour
}

struct VideoFunction {
  uint8_t number;
  void (*run)(BiosPc&, CpuRegs&);
};

constexpr VideoFunction kVideoFunctions[] = {
    {0x00, SetMode},         {0x01, SetCursorShape},
    {0x02, SetCursor},       {0x03, GetCursor},
    {0x05, SelectPage},      {0x06, Scroll},
    {0x07, Scroll},          {0x08, ReadCell},
    {0x09, WriteCells},      {0x0A, WriteCells},
    {0x0E, Teletype},        {0x0F, GetMode},
    {0x11, FontInformation}, {0x12, EgaInformation},
    {0x13, WriteString},     {0x1A, DisplayCombination},
};

// A function the table does not have returns with the registers as they came.
void Video(BiosPc& pc, CpuRegs& regs) {
  // The handler gets the registers untouched, AH included, since Scroll and WriteCells look at it
  // again to tell their two functions apart.
  for (const VideoFunction& function : kVideoFunctions)
    if (function.number == regs.ah()) return function.run(pc, regs);
}

void Equipment(BiosPc& pc, CpuRegs& regs) {
  regs.ax = pc.memory.ReadWord(BiosData(kEquipmentOffset));
}

void MemorySize(BiosPc& pc, CpuRegs& regs) {
  regs.ax = pc.memory.ReadWord(BiosData(kMemorySizeOffset));
}

void System(BiosPc&, CpuRegs& regs) {
  switch (regs.ah()) {
    case 0x86: {  // wait CX:DX microseconds
      // CX is widened before the shift, as a 16-bit value would be promoted to signed int and
      // could overflow. CX = 000Fh with DX = 4240h waits 1,000,000 microseconds, one second.
      const uint32_t micros = uint32_t{regs.cx} << 16 | regs.dx;
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
      SetCarry(regs, false);
      return;
    }
    case 0x88:  // no extended memory
      regs.ax = 0;
      SetCarry(regs, false);
      return;
    case 0xC0:
      regs.es = kConfigurationTable.segment;
      regs.bx = kConfigurationTable.offset;
      regs.set_ah(0);
      SetCarry(regs, false);
      return;
    default:  // not supported
      regs.set_ah(0x86);
      SetCarry(regs, true);
      return;
  }
}

void Keyboard(BiosPc& pc, CpuRegs& regs) {
  console::Keyboard& keyboard = pc.console.keyboard;
  switch (regs.ah()) {
    case 0x00:
    case 0x10:
      regs.ax = keyboard.WaitTake();
      return;
    case 0x01:
    case 0x11:
      // A waiting key is reported with the zero flag clear and its code in AX; with none the flag
      // is set and AX stays as it came.
      if (const auto key = keyboard.Peek()) {
        runtime::NoteBusyPoll();
        regs.ax = *key;
        SetZero(regs, false);
      } else {
        // Comes before the idle note and the flag: if it throws, the program gets no "no key"
        // answer that it could go on polling for.
        keyboard.ThrowIfExhausted();
        runtime::NoteIdlePoll();
        SetZero(regs, true);
      }
      return;
    case 0x02:
    case 0x12:
      regs.set_al(pc.memory.ReadByte(BiosData(kShiftFlagsOffset)));
      return;
    case 0x05:
      // AL = 1 tells the program that its key was not stored.
      regs.set_al(keyboard.Store(regs.cx) ? 0 : 1);
      return;
    default:
      return;
  }
}

void Printer(BiosPc&, CpuRegs& regs) {
  regs.set_ah(0x08);  // I/O error: no printer
}

// Just records how the run ends; the service itself returns like the others.
void Bootstrap(BiosPc& pc, CpuRegs&) { pc.end = runtime::kExitWarmBoot; }

void Clock(BiosPc& pc, CpuRegs& regs) {
  switch (regs.ah()) {
    case 0x00: {
      // Must come before the midnight byte is read, because it may set that byte. Reading then
      // clears it, so one midnight is reported to one caller.
      const uint32_t ticks = CatchUpTicks(pc);
      regs.cx = static_cast<uint16_t>(ticks >> 16);
      regs.dx = static_cast<uint16_t>(ticks);
      regs.set_al(pc.memory.ReadByte(BiosData(kMidnightOffset)));
      pc.memory.WriteByte(BiosData(kMidnightOffset), 0);
      return;
    }
    case 0x01: {
      const uint32_t now = TicksAt(pc.console.clock->HundredthsSinceMidnight());
      // The host's clock is left alone and the difference kept, signed because it may be negative:
      // setting 0 at noon stores -786520.
      pc.tick_adjust = int64_t{uint32_t{regs.cx} << 16 | regs.dx} - now;
      CatchUpTicks(pc);
      return;
    }
    case 0x02:
    case 0x04: {
      // Time and date come from the host's local time, so a tick count set through 01h does not
      // shift them.
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      ::localtime_r(&now, &local);
      // 14:30:05 gives CX = 1430h and DX = 0500h; the zero in DL means no daylight saving time.
      if (regs.ah() == 0x02) {
        regs.cx = Word(Bcd(local.tm_hour), Bcd(local.tm_min));
        regs.dx = Word(Bcd(local.tm_sec), 0);
      } else {
        // tm_year counts from 1900 and tm_mon from 0, hence both corrections. The year is split
        // into century and remainder to fit Bcd: 2024 gives CX = 2024h.
        const int year = local.tm_year + 1900;
        regs.cx = Word(Bcd(year / 100), Bcd(year % 100));
        regs.dx = Word(Bcd(local.tm_mon + 1), Bcd(local.tm_mday));
      }
      SetCarry(regs, false);
      return;
    }
    default:
      return;
  }
}

struct Row {
  uint8_t vector;
  void (*run)(BiosPc&, CpuRegs&);
};

// The one list of vectors served here: IsBiosVector and BiosService both search it through RowOf,
// so a new row is enough for both to know it.
constexpr Row kServices[] = {
    {kVideoVector, Video},         {kEquipmentVector, Equipment}, {kMemorySizeVector, MemorySize},
    {kSystemVector, System},       {kKeyboardVector, Keyboard},   {kPrinterVector, Printer},
    {kBootstrapVector, Bootstrap}, {kClockVector, Clock},
};

const Row* RowOf(uint8_t vector) {
  for (const Row& row : kServices)
    if (row.vector == vector) return &row;
  return nullptr;
}

}  // namespace

uint32_t CatchUpTicks(BiosPc& pc) {
  const int64_t now = TicksAt(pc.console.clock->HundredthsSinceMidnight()) + pc.tick_adjust;
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: -10 becomes 1573030. The result always lies within one day.
  const uint32_t ticks =
      static_cast<uint32_t>(((now % kTicksPerDay) + kTicksPerDay) % kTicksPerDay);
  // A count lower than the last one is taken as a passed midnight, so the comparison must precede
  // the update of `last_ticks`. The byte is never cleared here; Clock does that when it reports
  // it.
  if (ticks < pc.last_ticks) pc.memory.WriteByte(BiosData(kMidnightOffset), 1);
  pc.last_ticks = ticks;
  // Low word first, so that a program reading the dword straight from memory sees the value
  // returned here.
  pc.memory.WriteWord(BiosData(kTicksOffset), static_cast<uint16_t>(ticks));
  pc.memory.WriteWord(BiosData(kTicksOffset + 2), static_cast<uint16_t>(ticks >> 16));
  return ticks;
}

bool KeyboardBufferRead(BiosPc& pc, bool waiting) {
  console::Keyboard& keyboard = pc.console.keyboard;
  if (keyboard.Peek()) {
    runtime::NoteBusyPoll();
    return true;
  }
  // EndIfExhausted is asked only when the caller is waiting, and a true answer from it keeps the
  // poll from being noted as idle. A mere look at the buffer never reaches it.
  if (!waiting || !keyboard.EndIfExhausted()) runtime::NoteIdlePoll();
  return false;
}

bool IsBiosVector(uint8_t vector) { return RowOf(vector) != nullptr; }

bool BiosService(uint8_t vector, BiosPc& pc, CpuRegs& regs) {
  const Row* row = RowOf(vector);
  // The registers are still untouched here, so on false the caller may pass the same call
  // elsewhere. True means that a handler ran, even if it did not know the function in AH.
  if (row == nullptr) return false;
  row->run(pc, regs);
  return true;
}

}  // namespace fossilkit::bios

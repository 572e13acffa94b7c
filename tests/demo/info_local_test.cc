// SPDX-License-Identifier: MIT
// Items 9 and A to G.
#include "gate/fossil_interface.h"
#include "platform/console/ansi_writer.h"
#include "platform/driver/resident_driver.h"
#include "tests/demo/demo_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;
using machine::FarAddress;
using machine::TheMachine;

// Runs the demonstration program's items against a driver that records its calls, then checks the
// screen rows, the cursor, the keys left over and the registers of those calls. A test first sets
// driver.answer, if the item needs replies, and queues its keys; both must come before Run, which
// closes the keyboard input. Run gives -1 when the item returns by itself, so that value also
// shows that the program was not ended.
class InfoAndLocal : public DemoTest {
 protected:
  // A driver whose 1Bh record reports revision 5, version 2 and `id`.
  void AnswerInfo(const std::string& id) {
    // The record below writes the high byte of this offset as a fixed 0, so the offset must stay
    // below 100h.
    const FarAddress id_at{0x0500, 0x0010};
    // The extra byte is the terminating NUL; the record carries only the text's address, not its
    // length.
    TheMachine().memory().Write(id_at, id.c_str(), id.size() + 1);
    // Captures the address by value, because the answer is called after AnswerInfo has returned.
    driver.answer = [id_at](CpuRegs& r) {
      if (r.ah() != kDriverInfo) return;
      // Words are stored low byte first: the pair 00h, 10h is 1000h, the 4096 bytes expected as
      // the input buffer's size.
      const uint8_t record[19] = {19,
                                  0,
                                  5,
                                  2,
                                  static_cast<uint8_t>(id_at.offset),
                                  0,
                                  static_cast<uint8_t>(id_at.segment),
                                  static_cast<uint8_t>(id_at.segment >> 8),
                                  0x00,
                                  0x10,
                                  0xF0,
                                  0x0F,
                                  0x00,
                                  0x08,
                                  0xFF,
                                  0x07,
                                  80,
                                  25,
                                  0x23};
      // Copies no more than the CX bytes the caller has room for at ES:DI.
      TheMachine().memory().Write(FarAddress{r.es, r.di}, record, std::min<uint16_t>(r.cx, 19));
      r.ax = 19;
    };
  }
};

TEST_F(InfoAndLocal, InfoLinesInTheirNumberForms) {
  AnswerInfo("fossilkit");
  Type("k");
  EXPECT_EQ(Run(ShowInfo), -1);
  const std::vector<std::string> expected = {
      "FOSSIL ID     : fossilkit",
      "FOSSIL Rev/Ver: 5 ( 2 )",
      "Speed         : 38400 baud",
      "Input Buffer  : Size 4096 bytes   Free 4080 bytes",
      "Output Buffer : Size 2048 bytes   Free 2047 bytes",
      "Screen        : 80 X 25",
      "",
      "Press a Key...",
  };
  // Rows drops empty rows only at the bottom, so the blank line before the prompt has to be in the
  // list.
  EXPECT_EQ(Rows(), expected);
  EXPECT_EQ(devices_.keyboard.size(), 0u);  // the key was taken, not echoed
}

// The resident driver's own record, as the item shows it: sizes a program
// reads as signed words come out positive, an empty buffer all free.
TEST_F(InfoAndLocal, TheResidentDriversBuffersShowPositive) {
  driver::LoadResidentDriver(TheMachine(), devices_, driver::DefaultDriverConfig());
  Type("k");
  EXPECT_EQ(Run(ShowInfo), -1);
  // The screen belongs to devices_, so its rows can still be read after the driver is gone.
  driver::UnloadResidentDriver();
  EXPECT_EQ(Row(3), "Input Buffer  : Size 4096 bytes   Free 4096 bytes");
  // 32767 is the largest signed word; one byte more would read as -32768.
  EXPECT_EQ(Row(4), "Output Buffer : Size 32767 bytes   Free 32767 bytes");
}

TEST_F(InfoAndLocal, ALongIdentificationTextStartsOnTheNextLine) {
  // The label and its blank take 16 of 80 columns, which leaves 64, so 65 characters are one too
  // many.
  const std::string id(65, 'I');
  AnswerInfo(id);
  Type("k");
  EXPECT_EQ(Run(ShowInfo), -1);
  EXPECT_EQ(Row(0), "FOSSIL ID     :");
  EXPECT_EQ(Row(1), id);
  EXPECT_EQ(Row(2), "FOSSIL Rev/Ver: 5 ( 2 )");
}

// The word is printed as a signed number: 8500h is 34048, less 65536 gives -31488. A positive
// number has a blank where the minus sign would stand, hence "of 283" but "of-31488".
TEST_F(InfoAndLocal, KeyItemsPrintTheWholeKeyWord) {
  struct Case {
    void (*item)();
    uint16_t word;
    const char* shown;
  };
  const Case cases[] = {
      {GetKeyNoWait, 0x1E61, "The Key You Pressed Has a Scan Code of 7777"},
      {GetKeyNoWait, 0x3B00, "The Key You Pressed Has a Scan Code of 15104"},
      {GetKeyWait, 0x8500, "The Key You Pressed Has a Scan Code of-31488"},
      {GetKeyWait, 0x011B, "The Key You Pressed Has a Scan Code of 283"},
  };
  // The keyboard services answer from the console's keyboard.
  driver.answer = [this](CpuRegs& r) {
    // Peek leaves the key queued, so GetKeyNoWait passes the size check below only if the key is
    // also taken after the peek.
    if (r.ah() == kKeyPeek) r.ax = devices_.keyboard.Peek().value_or(kNothingWaiting);
    if (r.ah() == kKeyWait) r.ax = devices_.keyboard.WaitTake();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Keyboard and screen are shared by the cases, so leftovers of one would upset the rows and
    // key count of the next.
    devices_.keyboard.Clear();
    devices_.screen.Clear();
    Press(c.word);
    EXPECT_EQ(Run(c.item), -1);
    EXPECT_EQ(Row(0), "Press a Key...");
    EXPECT_EQ(Row(1), c.shown);
    EXPECT_EQ(devices_.keyboard.size(), 0u);  // gone, so the menu does not see it
  }
}

TEST_F(InfoAndLocal, CursorPositionAsTheDriverReportsIt) {
  driver.answer = [](CpuRegs& r) {
    // DH holds the row and DL the column, so 0A05h is row 10, column 5, shown without adding 1.
    if (r.ah() == kReadCursor) r.dx = 0x0A05;
  };
  EXPECT_EQ(Run(ShowCursorPos), -1);
  EXPECT_EQ(Row(0), "The Cursor is at Row 10  Column 5 ...");
}

TEST_F(InfoAndLocal, MoveCursorWithANegativeValueReturnsAtOnce) {
  // Both numbers are read before either is judged: with -1 typed first, the 3 is still consumed
  // and only the "k" remains.
  for (const std::string& typed : {std::string("-1\r3\r"), std::string("3\r-1\r")}) {
    devices_.keyboard.Clear();
    driver.calls.clear();
    Type(typed + "k");
    EXPECT_EQ(Run(MoveCursor), -1);
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(devices_.keyboard.size(), 1u);  // no key waited for
  }
}

TEST_F(InfoAndLocal, MoveCursorLocatesThenPrintsTheMarkerThroughTheBios) {
  Type("0\r0\rk");
  EXPECT_EQ(Run(MoveCursor), -1);
  // One call sets the cursor and 55 write the marker, one for each character. The assertion stops
  // the test here because the lines below index into the calls.
  ASSERT_EQ(driver.calls.size(), 1u + 55u);
  EXPECT_EQ(driver.calls[0].ax, AxOf(kSetCursor));
  EXPECT_EQ(driver.calls[0].dx, 0x0000);
  const std::string marker = "<--*** The Cursor Moved to Here. ***  Press a Key...   ";
  for (size_t i = 0; i < marker.size(); ++i)
    EXPECT_EQ(driver.calls[1 + i].ax, AxOf(kBiosWrite) + static_cast<unsigned char>(marker[i]));
  EXPECT_EQ(devices_.keyboard.size(), 0u);
}

TEST_F(InfoAndLocal, PrintItemsEndTheConsoleLineAfterTheDriversOutput) {
  EXPECT_EQ(Run(AnsiPrintDemo), -1);
  EXPECT_EQ(CallsTo(kAnsiWrite).size(), 37u);
  // The recording driver draws nothing, so the cursor moves down only through the item's own line
  // end. The screen is not cleared in between, which puts the second item's end on row 2.
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(Run(BIOSPrintDemo), -1);
  EXPECT_EQ(CallsTo(kBiosWrite).size(), 29u);
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(InfoAndLocal, RebootIgnoresEscAndEndsWithN) {
  // The escape \x1B ends at "w" because that is no hex digit; a "c" directly behind it would be
  // read as part of the number.
  Type("\x1Bwcn");
  EXPECT_EQ(Run(RebootDemo), -1);  // this driver returns from the reboot call
  // Only "w" and "c" reach the driver, in the order typed.
  ASSERT_EQ(CallsTo(kReboot).size(), 2u);
  EXPECT_EQ(CallsTo(kReboot)[0].ax, AxOf(kReboot, 0x01));
  EXPECT_EQ(CallsTo(kReboot)[1].ax, AxOf(kReboot));
  EXPECT_EQ(Row(0), "Do a W)arm Boot, C)old Boot or N)either? N");
  EXPECT_EQ(CursorRow(), 1);
}

}  // namespace
}  // namespace fossilkit::testing

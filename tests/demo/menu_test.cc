// SPDX-License-Identifier: MIT
// The menu shell, item 1 and the exit.
#include "demo/console.h"
#include "gate/fossil_interface.h"
#include "tests/demo/demo_fixture.h"

namespace fossilkit::testing {
namespace {

using namespace fossilkit::fossil_interface;

using machine::CpuRegs;

// Rows are numbered from 0, so "Select:" is row 16, the number the tests below use for the prompt
// and its echo. The blank after the colon is missing here although the cursor stands behind it in
// column 8: the rows compare without trailing blanks.
const std::vector<std::string> kFirstScreen = {
    "",
    "-- Demo Menu --",
    "[1] Set Port Parameters (NOT Set Yet...)",
    "",
    "[2] Send Data - FossilPutchWait()     [B] Get a Key - FossilInkeyWait()",
    "[3] Send Data - FossilPutch()         [C] Get Cursor Pos - FossilReadCursor()",
    "[4] Send Data - FossilPutb()          [D] Move Cursor - FossilLocate()",
    "[5] Receive Data - FossilGetch()      [E] Print - FossilAnsiPrint()",
    "[6] Receive Data - FossilGetb()       [F] Print - FossilBIOSPrint()",
    "[7] Test FossilPeek()                 [G] Reboot - FossilReboot()",
    "[8] Set/Reset DTR - FossilDTR()",
    "[9] Info - FossilInfo()",
    "[A] Get a Key - FossilInkey()",
    "",
    "[Q] Quit to DOS",
    "",
    "Select:",
};

// A driver serving ports 0 and 1 only.
void ServePortsZeroAndOne(RecordingDriver& driver) {
  // Only the initialise call gets an answer; for other functions the registers stay as they came.
  // Port 1 gives the signature and port 7 gives 0, which the set-up must take as a failure.
  driver.answer = [](CpuRegs& r) {
    if (r.ah() == kInitialise) r.ax = r.dx <= 1 ? kSignature : 0x0000;
  };
}

class Menu : public DemoTest {};

TEST_F(Menu, FirstScreenExactlyAndNothingReachesTheDriver) {
  // No key is queued, so the first wait for one finds the input closed. That is how most runs here
  // end, and it leaves the screen as the menu last drew it.
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  EXPECT_EQ(Rows(), kFirstScreen);
  EXPECT_EQ(CursorRow(), 16);
  EXPECT_EQ(CursorColumn(), 8);  // behind "Select: "
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(Menu, RejectedKeysWriteNothing) {
  // None of these is on the menu; "0" is the digit just below the first item.
  Type("xz0!\t");
  // The low byte of an extended key is 0, so there is no character that could be echoed.
  Press(0x3B00);  // F1
  Press(0x4800);  // Up
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  EXPECT_EQ(Rows(), kFirstScreen);
  EXPECT_EQ(CursorColumn(), 8);
}

TEST_F(Menu, PortItemsAreRefusedUntilAPortIsSet) {
  // The first and the last of the items that need a port.
  for (const std::string key : {"2", "9"}) {
    // Both keys run in one test body, so what the first pass left has to go: a leftover row on the
    // screen or among the scrolled lines would shift the indexes checked below.
    SCOPED_TRACE(key);
    devices_.keyboard.Clear();
    devices_.screen.Clear();
    scrolled_.lines.clear();
    Type(key);
    EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
    const auto rows = Transcript();
    // Guards the fixed indexes up to rows[20], which would otherwise read past the end of a short
    // transcript.
    ASSERT_GE(rows.size(), 21u);
    EXPECT_EQ(rows[16], "Select: " + key);
    EXPECT_EQ(rows[17], "");
    EXPECT_EQ(rows[18], "Need to Set the Port Parameters First...");
    EXPECT_EQ(rows[19], "");
    EXPECT_EQ(rows[20], "-- Demo Menu --");
    EXPECT_TRUE(driver.calls.empty());
  }
}

TEST_F(Menu, LowerCaseKeysEchoInUpperCase) {
  Type("e");
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  EXPECT_EQ(Transcript().at(16), "Select: E");
}

TEST_F(Menu, ItemOneSetsThePortAndTheMenuShowsIt) {
  ServePortsZeroAndOne(driver);
  // The item key is taken without Enter; the port and the rate each end with one.
  Type(
      "1"
      "1\r"
      "2400\r");
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  const auto rows = Transcript();
  // Looks for a whole row anywhere in the transcript, so the checks below don't depend on where
  // the second menu begins.
  const auto at = [&](const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) != rows.end();
  };
  EXPECT_TRUE(at("Port Number (0 for COM1): 1"));
  EXPECT_TRUE(at("Baud Rate (300,1200,...19200,38400): 2400"));
  EXPECT_TRUE(at("FOSSIL Initialized..."));
  EXPECT_TRUE(at("[1] Set Port Parameters (Now Port 1 at 2400 Baud)"));
  // -1 marks a port as set. A run in which no set-up ever succeeded leaves 0, as the test without
  // a driver shows.
  EXPECT_EQ(PortSet, -1);
  // Release, open, rate, flow control off: in that order, on port 1.
  ASSERT_EQ(driver.calls.size(), 4u);
  EXPECT_EQ(driver.calls[0].ax, AxOf(kDeinitialise));
  EXPECT_EQ(driver.calls[1].ax, AxOf(kInitialise));
  // 0xA3 is the line setting that the typed rate of 2400 must lead to.
  EXPECT_EQ(driver.calls[2].ax, AxOf(kSetLine, 0xA3));
  EXPECT_EQ(driver.calls[3].ax, AxOf(kFlowControl));
  for (const auto& call : driver.calls) EXPECT_EQ(call.dx, 1);
}

TEST_F(Menu, AnUnservedPortFailsAndKeepsAnEarlierSuccess) {
  ServePortsZeroAndOne(driver);
  // Port 0 is served and succeeds, then port 7 gets 0 for its signature and fails. The menu shows
  // the numbers typed last, port 7 at 110, while PortSet still holds the -1 of the first set-up.
  Type(
      "1"
      "0\r"
      "38400\r"
      "1"
      "7\r"
      "110\r");
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  const auto rows = Transcript();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Bad Port Parameters or No FOSSIL Loaded..."),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "[1] Set Port Parameters (Now Port 7 at 110 Baud)"),
            rows.end());
  EXPECT_EQ(PortSet, -1);
  // The failed set-up calls neither the rate nor the flow control.
  EXPECT_EQ(driver.calls.back().ax, AxOf(kInitialise));
  EXPECT_EQ(driver.calls.back().dx, 7);
}

TEST_F(Menu, WithoutADriverItemOneFails) {
  // Points the serial vector back at the BIOS entry, so the recording driver is no longer what the
  // set-up reaches.
  machine::TheMachine().WriteVector(machine::kSerialVector, machine::kBiosSerialEntry);
  Type(
      "1"
      "0\r"
      "2400\r");
  EXPECT_EQ(Run(DemoMain), runtime::kExitInputClosed);
  const auto rows = Transcript();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Bad Port Parameters or No FOSSIL Loaded..."),
            rows.end());
  // No earlier success exists in this run, so the failure leaves 0 where the test above keeps -1.
  EXPECT_EQ(PortSet, 0);
}

TEST_F(Menu, TypedPortTexts) {
  struct Case {
    std::string typed;
    int16_t port;
  };
  // Text that doesn't start as a number gives 0. A half goes to the even neighbour, so 2.5 becomes
  // 2 and 3.5 becomes 4. "&H1" is read as hexadecimal, and the blank inside "1 2" is skipped,
  // giving 12.
  for (const Case& c : {Case{"", 0}, Case{"COM2", 0}, Case{" 3", 3}, Case{"2.5", 2}, Case{"3.5", 4},
                        Case{"&H1", 1}, Case{"1 2", 12}}) {
    SCOPED_TRACE(c.typed);
    devices_.keyboard.Clear();
    Type(c.typed +
         "\r"
         "2400\r");
    EXPECT_EQ(Run(SetPortParameters), -1);
    EXPECT_EQ(PortNum, c.port);
  }
}

TEST_F(Menu, QuitReleasesThePortWaitsOneSecondAndEndsWithZero) {
  // The cast is unchecked and holds only while the fixture installs a SettableClock.
  auto& clock = static_cast<console::SettableClock&>(*devices_.clock);
  clock.Set(12 * 360000);  // 12:00:00.00, moving a hundredth a reading
  Type("q");
  EXPECT_EQ(Run(DemoMain), runtime::kExitQuit);
  EXPECT_EQ(Transcript().at(16), "Select: Q");
  EXPECT_EQ(CursorRow(), 18);  // behind the empty line that follows
  EXPECT_EQ(CursorColumn(), 0);
  ASSERT_EQ(driver.calls.size(), 1u);
  EXPECT_EQ(driver.calls[0].ax, AxOf(kDeinitialise));
  EXPECT_EQ(driver.calls[0].dx, 0);
  // Rounded whole seconds: 12:00:00 until the reading that rounds to 12:00:01.
  const uint32_t now = clock.HundredthsSinceMidnight();
  // The wait ends about half a second after its start, because 12:00:00.50 already rounds up to
  // the next second. The ten hundredths up to the upper bound leave room for the readings taken
  // around the wait.
  EXPECT_GE(now, 12u * 360000 + 50);
  EXPECT_LE(now, 12u * 360000 + 60);
}

// The last case is 12 * 3600 + 34 * 60 + 56 = 45296. "24:00:00" is not folded back to 0, so a time
// rounded up at the end of the day still lies after 23:59:59.
TEST(TimeToSeconds, OfTimeTexts) {
  EXPECT_EQ(TimeToSeconds("00:00:00"), 0);
  EXPECT_EQ(TimeToSeconds("23:59:59"), 86399);
  EXPECT_EQ(TimeToSeconds("24:00:00"), 86400);
  EXPECT_EQ(TimeToSeconds("12:34:56"), 45296);
}

class DelayTest : public DemoTest {};

TEST_F(DelayTest, EndsAtTheFirstReadingAfterMidnight) {
  auto& clock = static_cast<console::SettableClock&>(*devices_.clock);
  // With steps of 10 hundredths, the 300 left before midnight are used up after 30 readings, far
  // short of the 3600 seconds asked for.
  clock.Set(console::kHundredthsPerDay - 300);  // 23:59:57.00
  clock.SetStep(10);
  const int32_t long_wait = 3600;
  Delay(long_wait);
  // Stopped at the first reading of the new day, not an hour later.
  EXPECT_LT(clock.HundredthsSinceMidnight(), 100u);
}

TEST_F(DelayTest, ZeroSecondsEndsAtTheFirstReading) {
  auto& clock = static_cast<console::SettableClock&>(*devices_.clock);
  clock.Set(1000);
  const uint64_t before = clock.readings();
  const int32_t zero = 0;
  Delay(zero);
  // One reading for the start and one to compare with it: a wait of zero seconds must not go round
  // again.
  EXPECT_EQ(clock.readings() - before, 2u);
}

}  // namespace
}  // namespace fossilkit::testing

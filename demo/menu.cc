// SPDX-License-Identifier: MIT
// The menu shell: the program's entry, port set-up (item 1) and the wait
// that ends the program.
#include <string>

#include "demo/console.h"
#include "demo/demo.h"
#include "fossil/fossil.h"

namespace {

// Drives the program: DemoMain shows the menu, waits for a valid key and runs the matching
// procedure until Q, then releases the port, pauses and ends. SetPortParameters fills PortNum and
// BaudRate and sets PortSet, which opens items 2 to 9. Delay measures its pause by turning the
// clock text into seconds with TimeToSeconds.
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;
// Q is listed here but has no entry in kDispatch: it must be accepted as a key, yet only ends the
// loop in DemoMain. A new item needs an entry in both.
const std::string kSelections = "123456789ABCDEFGQ";

void WriteMenu() {
  console::WriteLine("");
  console::WriteLine("-- Demo Menu --");
  console::Write("[1] Set Port Parameters ");
  if (PortSet) {
    console::Write("(Now Port");
    console::Write(console::IntegerForm(PortNum));
    console::Write("at");
    console::Write(console::IntegerForm(BaudRate));
    console::WriteLine("Baud)");
  } else {
    console::WriteLine("(NOT Set Yet...)");
  }
  console::WriteLine("");
  console::WriteLine("[2] Send Data - FossilPutchWait()     [B] Get a Key - FossilInkeyWait()");
  console::WriteLine(
      "[3] Send Data - FossilPutch()         [C] Get Cursor Pos - FossilReadCursor()");
  console::WriteLine("[4] Send Data - FossilPutb()          [D] Move Cursor - FossilLocate()");
  console::WriteLine("[5] Receive Data - FossilGetch()      [E] Print - FossilAnsiPrint()");
  console::WriteLine("[6] Receive Data - FossilGetb()       [F] Print - FossilBIOSPrint()");
  console::WriteLine("[7] Test FossilPeek()                 [G] Reboot - FossilReboot()");
  console::WriteLine("[8] Set/Reset DTR - FossilDTR()");
  console::WriteLine("[9] Info - FossilInfo()");
  console::WriteLine("[A] Get a Key - FossilInkey()");
  console::WriteLine("");
  console::WriteLine("[Q] Quit to DOS");
  console::WriteLine("");
  console::Write("Select: ");
}

// Polls until a key of the selection list comes; the empty poll result is
// refused by its own test, since an empty text is found at position 1.
std::string ReadMenuKey() {
  std::string key;
  do {
    key = console::UpperCase(console::KeyPoll());
  } while (key.empty() || console::Position(kSelections, key) == 0);
  return key;
}

struct MenuItem {
  const char* key;
  void (*procedure)();
};

constexpr MenuItem kDispatch[] = {
    {"1", SetPortParameters}, {"2", SendWithPutchWait}, {"3", SendWithPutch}, {"4", SendWithPutb},
    {"5", ReceiveWithGetch},  {"6", ReceiveWithGetb},   {"7", TestPeek},      {"8", SetResetDTR},
    {"9", ShowInfo},          {"A", GetKeyNoWait},      {"B", GetKeyWait},    {"C", ShowCursorPos},
    {"D", MoveCursor},        {"E", AnsiPrintDemo},     {"F", BIOSPrintDemo}, {"G", RebootDemo},
};

}  // namespace

void DemoMain() {
  // Must be set before any transmit item runs, since those append it to their messages.
  CrLf = std::string("\r\n");
  PortSet = kFalse;

  std::string menu_key;
  do {
    WriteMenu();
    menu_key = ReadMenuKey();
    console::WriteLine(menu_key);
    console::WriteLine("");

    const double value = console::NumericValue(menu_key);
    // Letters have the numeric value 0 and item 1 has 1, so only keys 2 to 9 are held back until a
    // port is open. "9" is included because ShowInfo asks about PortNum.
    if (value > 1.0 && value < 10.0 && !PortSet) {
      console::WriteLine("Need to Set the Port Parameters First...");
      // In a do-while, this jumps to the test at the bottom; the key is a digit here, so the menu
      // is shown again.
      continue;
    }
    for (const MenuItem& item : kDispatch) {
      if (menu_key == item.key) {
        item.procedure();
        break;
      }
    }
  } while (menu_key != "Q");

  FossilDeInit(PortNum);
  const int32_t one_second = 1;
  Delay(one_second);
  console::EndProgram();
}

void SetPortParameters() {
  std::string typed;
  console::Write("Port Number (0 for COM1): ");
  typed = console::ReadLine();
  PortNum = console::ToInt16(console::NumericValue(typed));

  console::Write("Baud Rate (300,1200,...19200,38400): ");
  typed = console::ReadLine();
  // Needs 32 bits: 38400 is already above the 16-bit limit of 32767.
  BaudRate = console::ToInt32(console::NumericValue(typed));

  console::WriteLine("");
  // Releases the typed port first, so that choosing a port that is already open starts it afresh;
  // the answer is ignored.
  FossilDeInit(PortNum);
  if (FossilInit(PortNum) != 0) {
    console::WriteLine("Bad Port Parameters or No FOSSIL Loaded...");
    return;
  }
  FossilSetBaud(PortNum, BaudRate);
  const int16_t no_flow_control = 0;
  FossilFlowControl(PortNum, no_flow_control);
  // Set only after FossilInit has succeeded, because it unlocks the items that use the port.
  PortSet = kTrue;
  console::WriteLine("FOSSIL Initialized...");
}

// Expects hours, minutes and seconds at offsets 0, 3 and 6. Each number ends at the first
// character that cannot belong to it, so "01:02:03" gives 1, 2 and 3, hence 3723. The length tests
// keep substr within the text; a missing part counts as 0.
int32_t TimeToSeconds(const std::string& time_text) {
  const double h = console::NumericValue(time_text);
  const double m = console::NumericValue(time_text.size() >= 4 ? time_text.substr(3) : "");
  const double s = console::NumericValue(time_text.size() >= 7 ? time_text.substr(6) : "");
  return console::ToInt32(h * 3600 + m * 60 + s);
}

void Delay(const int32_t& seconds) {
  const int32_t start = TimeToSeconds(console::TimeOfDay());
  // Added as unsigned because signed overflow is undefined; a sum that wraps to a negative end
  // makes the wait return at once.
  const int32_t end =
      static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(seconds));
  for (;;) {
    const int32_t now = TimeToSeconds(console::TimeOfDay());
    // The clock restarts at midnight: from 86399 with one second to wait, end is 86400, which it
    // never shows, so the drop below start ends the wait. Whole seconds are compared, so a wait
    // can be up to a second short.
    if (now < start || now >= end) return;
  }
}

// SPDX-License-Identifier: MIT
// Menu items 9 and A to G: the driver's information, and its local keyboard,
// cursor, screen and reboot services.
#include <string>

#include "demo/console.h"
#include "demo/demo.h"
#include "fossil/fossil.h"

namespace {

// Shows the driver's information and exercises its local keyboard, cursor, print and reboot
// services, reporting through the console. The procedures are independent of each other and keep
// no state between runs; PortNum, read by ShowInfo, is the one program-wide setting used here.
// Keys arrive by two routes, the driver's key services and console::KeyPoll, so a key seen by one
// may still have to be taken by the other.
const std::string kMarker = "<--*** The Cursor Moved to Here. ***  Press a Key...   ";
const std::string kAnsiText = "\x1B[1;37mThis is \x1B[33mANSI\x1B[34m????\x1B[0m";
const std::string kBiosText = "Print Using the BIOS?  Why???";

// Spins until KeyPoll gives a non-empty text; the key itself is dropped.
void WaitForAnyKey() {
  while (console::KeyPoll().empty()) {
  }
}

// A float holds every 16-bit key word exactly, so the number shown is the one the driver gave.
void ShowKeyWord(float key_word) {
  console::Write("The Key You Pressed Has a Scan Code of");
  console::Write(console::SingleForm(key_word));
  console::WriteLine("");
}

}  // namespace

void ShowInfo() {
  int16_t driver_version = 0, fossil_revision = 0;
  std::string id;
  int16_t input_size = 0, input_free = 0, output_size = 0, output_free = 0;
  int16_t screen_width = 0, screen_height = 0;
  int32_t rate = 0;
  // The two version numbers have the same type, so swapping them would compile unnoticed: the
  // driver's version comes first here, while the screen shows the FOSSIL revision first.
  FossilInfo(PortNum, driver_version, fossil_revision, id, input_size, input_free, output_size,
             output_free, screen_width, screen_height, rate);

  console::Write("FOSSIL ID     : ");
  console::WriteLine(id);
  console::Write("FOSSIL Rev/Ver:");
  console::Write(console::IntegerForm(fossil_revision));
  console::Write("(");
  console::Write(console::IntegerForm(driver_version));
  console::WriteLine(")");
  console::Write("Speed         :");
  console::Write(console::IntegerForm(rate));
  console::WriteLine("baud");
  console::Write("Input Buffer  : Size");
  console::Write(console::IntegerForm(input_size));
  console::Write("bytes   Free");
  console::Write(console::IntegerForm(input_free));
  console::WriteLine("bytes");
  console::Write("Output Buffer : Size");
  console::Write(console::IntegerForm(output_size));
  console::Write("bytes   Free");
  console::Write(console::IntegerForm(output_free));
  console::WriteLine("bytes");
  console::Write("Screen        :");
  console::Write(console::IntegerForm(screen_width));
  console::Write("X");
  console::WriteLine(console::IntegerForm(screen_height));
  console::WriteLine("");
  console::WriteLine("Press a Key...");
  WaitForAnyKey();
}

void GetKeyNoWait() {
  float key_word = 0;
  console::Write("Press a Key...");
  do {
    // FossilInkey only looks at the keyboard: -1 means no key yet, and a key it reports stays
    // queued. Without the KeyPoll after the loop, the menu would read the same key as its next
    // selection.
    key_word = FossilInkey();
  } while (key_word == -1);
  console::KeyPoll();  // the key is still waiting; take it
  console::WriteLine("");
  ShowKeyWord(key_word);
}

void GetKeyWait() {
  float key_word = 0;
  console::Write("Press a Key...");
  key_word = FossilInkeyWait();
  console::WriteLine("");
  ShowKeyWord(key_word);
}

void ShowCursorPos() {
  int16_t row = 0, column = 0;
  FossilReadCursor(row, column);
  console::Write("The Cursor is at Row");
  console::Write(console::IntegerForm(row));
  console::Write(" Column");
  console::Write(console::IntegerForm(column));
  console::WriteLine("...");
}

void MoveCursor() {
  std::string typed;
  console::Write("Move to Row: ");
  typed = console::ReadLine();
  // An empty or non-numeric line counts as 0, and a fraction is rounded with halves to even, so
  // "2.5" is row 2. A value outside the 16-bit range, such as 40000, raises the overflow error
  // instead of returning.
  const int16_t row = console::ToInt16(console::NumericValue(typed));
  console::Write("Move to Column: ");
  typed = console::ReadLine();
  const int16_t column = console::ToInt16(console::NumericValue(typed));
  // Tested only after both prompts; a negative value leaves the cursor alone and skips the marker
  // and the key wait.
  if (row < 0 || column < 0) return;
  FossilLocate(row, column);
  FossilBIOSPrint(kMarker);
  WaitForAnyKey();
}

void AnsiPrintDemo() {
  FossilAnsiPrint(kAnsiText);
  console::WriteLine("");
}

void BIOSPrintDemo() {
  FossilBIOSPrint(kBiosText);
  console::WriteLine("");
}

void RebootDemo() {
  console::Write("Do a W)arm Boot, C)old Boot or N)either? ");
  std::string key;
  for (;;) {
    // KeyPoll gives an empty text while no key is down, which matches no branch and simply polls
    // again. Upper case lets "w" and "W" select the same boot.
    key = console::UpperCase(console::KeyPoll());
    if (key == "W") {
      const int16_t warm = 1;
      FossilReboot(warm);
    } else if (key == "C") {
      const int16_t cold = 0;
      FossilReboot(cold);
    } else if (key == "N") {
      // N is the one key that leaves the loop; if a reboot call returns, polling goes on.
      break;
    }
  }
  console::WriteLine(key);
}

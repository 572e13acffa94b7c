// SPDX-License-Identifier: MIT
// The console conventions of the demonstration program: how it writes text
// and numbers, reads typed lines and keys, converts numbers and reads the
// time of day. Everything the program shows or reads goes through here.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// Writes one item at the cursor and leaves the cursor behind it. Line fit:
// an item that does not fit in the rest of the 80-column line, written
// anywhere but column 1, starts on the next line. Control characters act as
// the console has them (bell, tab stops, line ends, cursor moves, clear).
void Write(const std::string& item);
// Writes the item, then ends the line; WriteLine() alone only ends the line.
void WriteLine(const std::string& item = {});

// " 5 ", "-5 ", " 0 ".
std::string IntegerForm(int32_t value);
// The value rounded to 7 significant digits, in the same sign and blank
// frame: " .5 ", " 1.234568E+07 ", "-1.5E+20 ".
std::string SingleForm(float value);

// Reads one typed line, echoed, with Backspace editing, at most 255
// characters (the bell refuses more); Enter ends it and the line.
std::string ReadLine();

// The numeric value of a text (blanks skipped, sign, point, E/D exponent,
// &H / &O / & bases, the type characters % & ! #). A type-character error
// is the fatal "Overflow".
double NumericValue(const std::string& text);
// Nearest whole number, an exact half to the even neighbour; out of range is
// the fatal "Overflow".
int16_t ToInt16(double value);
int32_t ToInt32(double value);

// "" when no key is waiting, one character for an ordinary key, or a zero
// byte and the scan code for an extended key. Takes the key; never waits.
std::string KeyPoll();

// a-z to A-Z; every other byte unchanged.
std::string UpperCase(const std::string& text);
// 1-based position of `searched` in `text`, 0 when absent. An empty
// `searched` is at 1 of any non-empty text; nothing is found in "".
int Position(const std::string& text, const std::string& searched);

// "hh:mm:ss" of the clock, hundredths rounded; "24:00:00" in the last half
// second of the day.
std::string TimeOfDay();

// Ends the program with exit code 0; writes nothing.
[[noreturn]] void EndProgram();

}  // namespace console

// SPDX-License-Identifier: MIT
// Code page 437, the PC's character set, as Unicode: what a cell's glyph
// byte looks like on a terminal that speaks UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fossilkit::frontend {

// The glyph of `byte` as the PC shows it in a text cell: the symbols at
// 01h-1Fh and 7Fh included; 00h and FFh look blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The byte whose glyph is `code_point`, for text typed on a UTF-8 terminal.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

// Appends `code_point` encoded as UTF-8.
void AppendUtf8(char32_t code_point, std::string& out);

// A row of glyph bytes as UTF-8 text.
std::string Cp437ToUtf8(const uint8_t* bytes, size_t count);

}  // namespace fossilkit::frontend

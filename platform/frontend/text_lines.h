// SPDX-License-Identifier: MIT
// Screen lines as plain text: UTF-8 glyphs, trailing blanks dropped.
#pragma once

#include <string>

#include "platform/console/text_screen.h"

namespace fossilkit::frontend {

std::string LineText(const console::ScreenLine& line);

// Every row of the screen, each ended by a line feed, trailing empty rows
// dropped.
std::string ScreenText(const console::ScreenSnapshot& screen);

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
// The real terminal's codes, from its terminfo entry (through ncursesw's
// terminfo layer).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/frontend/terminal_codes.h"

namespace fossilkit::frontend {

// Loads the entry of $TERM for `fd`, with the colours `chosen` or, without
// a choice, the most the terminal says it takes: 24-bit (COLORTERM
// truecolor or 24bit, terminfo RGB or Tc), 256, 16, 8 or none. Throws
// std::runtime_error when there is no entry, or when it cannot address the
// cursor.
std::unique_ptr<TerminalCodes> LoadTerminfoCodes(int fd,
                                                 std::optional<ColourDepth> chosen = std::nullopt);

// Frees the loaded terminfo entry.
void UnloadTerminfoCodes();

}  // namespace fossilkit::frontend

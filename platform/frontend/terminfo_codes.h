// SPDX-License-Identifier: MIT
// The real terminal's codes, from its terminfo entry (through ncursesw's
// terminfo layer).
#pragma once

#include <memory>
#include <string>

#include "platform/frontend/terminal_codes.h"

namespace fossilkit::frontend {

// Loads the entry of $TERM for `fd`. Throws std::runtime_error when there
// is none, or when it cannot address the cursor.
std::unique_ptr<TerminalCodes> LoadTerminfoCodes(int fd);

// Frees the loaded terminfo entry.
void UnloadTerminfoCodes();

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
// The bytes that bring a terminal from one frame to the next: cursor moves
// only where the next changed cell is not where the last one left the
// cursor, a style only where it changes, each glyph as UTF-8. A pure
// function, so that what the terminal gets is checked without one; the
// front end sends the result in one write.
#pragma once

#include <optional>
#include <string>

#include "platform/frontend/screen_renderer.h"
#include "platform/frontend/terminal_codes.h"

namespace fossilkit::frontend {

// `style` is the terminal's current style (nullopt: unknown), updated.
std::string ComposeFrame(const Frame& frame, const TerminalCodes& codes,
                         std::optional<TerminalStyle>& style);

}  // namespace fossilkit::frontend

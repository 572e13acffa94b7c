// SPDX-License-Identifier: MIT
// Screen output through the BIOS, as the PC BIOS teletype writes a
// character: bell, backspace, line feed and carriage return act; every other
// byte, ESC included, is shown as its code-page-437 glyph; the line wraps at
// once at the right edge and the screen scrolls at the bottom.
#pragma once

#include <cstdint>

#include "platform/console/text_screen.h"

namespace fossilkit::console {

void BiosTeletype(TextScreen& screen, uint8_t byte);

}  // namespace fossilkit::console

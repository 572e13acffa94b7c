// SPDX-License-Identifier: MIT
// A screen holding every glyph byte and every attribute, and the reference
// dumps that what the front end makes of it is checked against.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console/text_screen.h"

namespace fossilkit::frontend {

// Cell i holds glyph i mod 256; attributes run through all 256 values at a
// different pace.
inline console::ScreenSnapshot EveryByteAndAttribute() {
  console::ScreenSnapshot s;
  for (int r = 0; r < console::kScreenRows; ++r) {
    for (int c = 0; c < console::kScreenColumns; ++c) {
      const int i = r * console::kScreenColumns + c;
      s.rows[r][c] = {static_cast<uint8_t>(i & 0xFF),
                      static_cast<uint8_t>((i * 7 + i / 256) & 0xFF)};
    }
  }
  s.cursor_row = 12;
  s.cursor_column = 34;
  return s;
}

// Compares `actual` with the reference file `name` beside the tests; with
// FOSSILKIT_UPDATE_GOLDEN set, first writes it (after a change was checked).
inline void ExpectMatchesReference(const std::string& actual, const std::string& name) {
  const std::string path = std::string(FOSSILKIT_FRONTEND_TEST_DIR) + "/" + name;
  if (std::getenv("FOSSILKIT_UPDATE_GOLDEN") != nullptr)
    std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::stringstream reference;
  reference << in.rdbuf();
  EXPECT_EQ(actual, reference.str())
      << "regenerate with FOSSILKIT_UPDATE_GOLDEN=1 after checking the change";
}

}  // namespace fossilkit::frontend

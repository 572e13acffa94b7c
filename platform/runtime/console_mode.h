// SPDX-License-Identifier: MIT
// How the hosted PC's console meets the user, as the launcher hands the
// choice to the program through the environment (a program run without the
// launcher reads the same names).
//
// FOSSILKIT_CONSOLE: one of the modes below; unset means "auto".
// FOSSILKIT_SCREEN_LOG: a file the screen is written to as text lines as
// they scroll, in any mode.
#pragma once

#include <array>
#include <string_view>

namespace fossilkit::runtime {

inline constexpr const char* kConsoleEnvironment = "FOSSILKIT_CONSOLE";
inline constexpr const char* kScreenLogEnvironment = "FOSSILKIT_SCREEN_LOG";

// auto: the terminal front end when standard input and output are terminals
// that can place the cursor, headless otherwise. terminal, headless: that
// front end. detached: no keyboard and no screen output; standard input and
// output are never touched.
inline constexpr std::array<std::string_view, 4> kConsoleModes = {"auto", "terminal", "headless",
                                                                  "detached"};

}  // namespace fossilkit::runtime

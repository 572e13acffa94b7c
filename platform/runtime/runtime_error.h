// SPDX-License-Identifier: MIT
// Fatal runtime errors and the end of the program, as the hosted runtime
// carries them out.
//
// The program never handles these: raising one unwinds the program's stack
// up to the hosted runtime (RunHosted), which restores the terminal, reports
// and exits with the status below. An end reached inside a service the
// program called is recorded instead and carried out once the call is back
// (pending_end.h), so that it never unwinds through the service's caller.
#pragma once

#include <string>

namespace fossilkit::runtime {

enum class RuntimeError {
  kIllegalFunctionCall,
  kOverflow,
};

// The error's name as the report shows it: "Illegal function call", "Overflow".
const char* RuntimeErrorText(RuntimeError error);

// Exit statuses of a hosted run; the README lists them.
inline constexpr int kExitQuit = 0;
inline constexpr int kExitRuntimeError = 3;
inline constexpr int kExitWarmBoot = 4;
inline constexpr int kExitColdBoot = 5;
inline constexpr int kExitCarrierLost = 6;
inline constexpr int kExitEmergencyStop = 7;
inline constexpr int kExitInputClosed = 8;
inline constexpr int kExitHostFailure = 9;
// A signal that ends the run exits with 128 + its number, as a shell reports it.

// Thrown to unwind the program to the hosted runtime. Deliberately not a
// std::exception, so that no catch-all in program code can swallow it.
struct ProgramEnd {
  int status = kExitQuit;
  std::string report;  // shown on screen and, after the terminal is restored,
                       // on standard error; empty for an ordinary end
};

// For the program's own code: unwinds it at once.
[[noreturn]] void RaiseRuntimeError(RuntimeError error);
[[noreturn]] void EndProgram(int status, std::string report = {});

}  // namespace fossilkit::runtime

// SPDX-License-Identifier: MIT
// The environment between the launcher and the hosted program: every name
// the launcher sets and the program reads. A program run without the
// launcher reads the same names, so each may also be set by hand.
#pragma once

namespace fossilkit::runtime {

// The resident driver's ports, as a port map (port_spec.h); "none" loads no
// driver; unset, the embedded default (load_config.h).
inline constexpr const char* kDriverEnvironment = "FOSSILKIT_DRIVER";
// The trace file: "fd:N" opened by the launcher, or a path (trace_writer.h).
inline constexpr const char* kTraceEnvironment = "FOSSILKIT_TRACE";
// How the trace tells the time, "load" (seconds since the driver loaded) or
// "wall", and what it holds, "calls", "bytes" or "all" (driver_trace.h);
// unset, since the load and all.
inline constexpr const char* kTraceTimeEnvironment = "FOSSILKIT_TRACE_TIME";
inline constexpr const char* kTraceWhatEnvironment = "FOSSILKIT_TRACE_WHAT";
// How the console meets the user: a mode of console_mode.h; unset, auto.
inline constexpr const char* kConsoleEnvironment = "FOSSILKIT_CONSOLE";
// A file the screen is written to as text lines as they scroll, in any
// console mode: "fd:N" or a path, taken as the trace file is.
inline constexpr const char* kScreenLogEnvironment = "FOSSILKIT_SCREEN_LOG";
// The colours the terminal is sent: "vga" (24-bit), "256" or "16"
// (attribute_colours.h); unset, the most the terminal says it takes.
inline constexpr const char* kColoursEnvironment = "FOSSILKIT_COLOURS";
// Where serial lock files go in place of /var/lock or /run/lock
// (serial_device.h).
inline constexpr const char* kLockDirectoryEnvironment = "FOSSILKIT_LOCK_DIR";

// The node number (--node), for the program to read: the launcher sets it,
// nothing of fossilkit reads it.
inline constexpr const char* kNodeEnvironment = "FOSSILKIT_NODE";

}  // namespace fossilkit::runtime

// SPDX-License-Identifier: MIT
#include "platform/hosted/run_hosted.h"

#include <errno.h>  // program_invocation_short_name

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "gate/gate_code.h"
#include "platform/console/console_devices.h"
#include "platform/driver/load_config.h"
#include "platform/driver/log_file.h"
#include "platform/driver/resident_driver.h"
#include "platform/frontend/attribute_colours.h"
#include "platform/frontend/front_end.h"
#include "platform/frontend/screen_log.h"
#include "platform/frontend/signal_pipe.h"
#include "platform/hosted/run_program.h"
#include "platform/machine/machine.h"
#include "platform/machine/native_cpu.h"
#include "platform/runtime/console_mode.h"
#include "platform/runtime/environment.h"
#include "platform/runtime/runtime_error.h"

namespace fossilkit::hosted {

namespace {

// The report as the hosted PC's screen shows it, on a line of its own.
void ShowOnScreen(console::TextScreen& screen, const std::string& report) {
  if (screen.cursor_column() != 0 || screen.wrap_pending()) {
    screen.CarriageReturn();
    screen.LineFeed();
  }
  for (char c : report) screen.PutGlyph(static_cast<uint8_t>(c));
  screen.CarriageReturn();
  screen.LineFeed();
}

// What the environment asks of the run, each value checked before
// anything starts.
struct RunSetup {
  runtime::ConsoleMode mode = runtime::ConsoleMode::kAuto;
  std::optional<frontend::ColourDepth> colours;
  std::unique_ptr<frontend::ScreenLog> screen_log;
  std::optional<driver::DriverConfig> config;
};

// The setup, or the one line that says why the run cannot start.
std::optional<RunSetup> ReadSetup() {
  RunSetup setup;
  const char* mode_text = std::getenv(runtime::kConsoleEnvironment);
  if (mode_text != nullptr && *mode_text != '\0') {
    const std::optional<runtime::ConsoleMode> mode = runtime::ParseConsoleMode(mode_text);
    if (!mode) {
      std::fprintf(stderr, "fossilkit: %s=%s: no such console mode (%s)\n",
                   runtime::kConsoleEnvironment, mode_text,
                   runtime::ConsoleModeNames(" or ").c_str());
      return std::nullopt;
    }
    setup.mode = *mode;
  }
  const char* colours_text = std::getenv(runtime::kColoursEnvironment);
  if (colours_text != nullptr && *colours_text != '\0') {
    setup.colours = frontend::ParseColourChoice(colours_text);
    if (!setup.colours) {
      std::fprintf(stderr, "fossilkit: %s=%s: the colours are vga, 256 or 16\n",
                   runtime::kColoursEnvironment, colours_text);
      return std::nullopt;
    }
  }
  try {
    const char* log_path = std::getenv(runtime::kScreenLogEnvironment);
    if (log_path != nullptr && *log_path != '\0') {
      try {
        setup.screen_log =
            std::make_unique<frontend::ScreenLog>(driver::TakeLogFile(log_path).Release());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("screen log ") + e.what());
      }
    }
    setup.config = driver::DriverConfigFromEnvironment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fossilkit: %s\n", e.what());
    return std::nullopt;
  }
  return setup;
}

// Loads the driver the setup names, and returns what the program may ask of
// its configuration once loaded: the port numbers and the trace.
std::optional<driver::DriverConfig> LoadDriver(std::optional<driver::DriverConfig> config) {
  if (!config) return std::nullopt;
  driver::DriverConfig loaded;
  loaded.trace = config->trace;
  for (const driver::PortConfig& port : config->ports) {
    loaded.ports.emplace_back();
    loaded.ports.back().number = port.number;
  }
  driver::LoadResidentDriver(machine::TheMachine(), console::TheConsole(), std::move(*config));
  return loaded;
}

struct RunEnd {
  int status = runtime::kExitQuit;
  std::string report;
};

RunEnd RunOnFrontEnd(frontend::FrontEnd& front_end,
                     const std::function<void(const driver::DriverConfig* config)>& program,
                     const std::optional<driver::DriverConfig>& loaded) {
  try {
    front_end.Start(console::TheConsole());
    program(loaded ? &*loaded : nullptr);
  } catch (const runtime::ProgramEnd& end) {
    return {end.status, end.report};
  } catch (const std::exception& e) {
    return {runtime::kExitHostFailure, std::string("hosted PC failure: ") + e.what()};
  }
  return {};
}

// Under inetd standard error is the caller's connection, closed when the
// caller hangs up: the report of that hang-up is lost there, and the write
// must not end the process with SIGPIPE in place of the run's status.
void ReportOnStderr(const std::string& report) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous = {};
  sigaction(SIGPIPE, &ignore, &previous);
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, report.c_str());
  std::fflush(stderr);
  sigaction(SIGPIPE, &previous, nullptr);
}

// The end as the user meets it: the report on the PC's screen, the last
// frame drawn and logged, the driver unloaded, the report on standard error.
void Finish(frontend::FrontEnd& front_end, frontend::ScreenLog* screen_log, const RunEnd& end) {
  console::ConsoleDevices& console = console::TheConsole();
  if (!end.report.empty()) ShowOnScreen(console.screen, end.report);
  // The front end and the log draw from frames: the last one must hold
  // whatever the program left in video memory.
  console.screen.PublishIfChanged();
  // As DOS left the display: the screen that led to the error stays.
  if (end.status == runtime::kExitRuntimeError || end.status == runtime::kExitHostFailure)
    front_end.KeepScreenAfterStop();
  front_end.Flush();
  front_end.Stop();
  if (screen_log != nullptr) screen_log->Finish(console.screen.Snapshot());
  if (driver::ResidentDriverLoaded()) driver::UnloadResidentDriver();
  // Named after the program, as a shell user expects of a message on stderr.
  if (!end.report.empty()) ReportOnStderr(end.report);
}

}  // namespace

int RunProgram(const std::function<void(const driver::DriverConfig* config)>& program) {
  // Before the driver's threads start, so that they inherit it.
  const frontend::CaughtSignalsBlocked only_the_front_end_takes_signals;
  std::optional<RunSetup> setup = ReadSetup();
  if (!setup) return runtime::kExitHostFailure;
  const std::optional<driver::DriverConfig> loaded = LoadDriver(std::move(setup->config));

  std::string note;
  std::unique_ptr<frontend::FrontEnd> front_end = frontend::MakeFrontEnd(setup->mode, &note);
  if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, note.c_str());
  if (setup->screen_log) front_end->set_screen_log(setup->screen_log.get());
  front_end->set_colours(setup->colours);
  front_end->set_run_facts({program_invocation_short_name, driver::ResidentPortFacts});
  const RunEnd end = RunOnFrontEnd(*front_end, program, loaded);
  Finish(*front_end, setup->screen_log.get(), end);
  return end.status;
}

// A native program's start: its image placed (the gate's code) and its CPU
// as at its start, then its function called. A DOS program is the
// launcher's (RunProgram with the DOS machine), so that a native program
// links no CPU engine.
int RunHosted(void (*program)()) {
  return RunProgram([program](const driver::DriverConfig*) {
    machine::TheNativeCpu().Reset();
    gate::InstallGate();
    program();
  });
}

}  // namespace fossilkit::hosted

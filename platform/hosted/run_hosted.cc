// SPDX-License-Identifier: MIT
#include "platform/hosted/run_hosted.h"
#include "platform/hosted/run_program.h"

#include <errno.h>  // program_invocation_short_name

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

}  // namespace

int RunProgram(const std::function<void(const driver::DriverConfig* config)>& program) {
  machine::Machine& pc = machine::TheMachine();
  console::ConsoleDevices& console = console::TheConsole();
  // Before the driver's threads start, so that they inherit it.
  const frontend::CaughtSignalsBlocked only_the_front_end_takes_signals;

  const char* mode_text = std::getenv(runtime::kConsoleEnvironment);
  const std::optional<runtime::ConsoleMode> mode =
      mode_text == nullptr || *mode_text == '\0' ? runtime::ConsoleMode::kAuto
                                                 : runtime::ParseConsoleMode(mode_text);
  if (!mode) {
    std::fprintf(stderr, "fossilkit: %s=%s: no such console mode (%s)\n", runtime::kConsoleEnvironment, mode_text,
                 runtime::ConsoleModeNames(" or ").c_str());
    return runtime::kExitHostFailure;
  }
  const char* colours_text = std::getenv(runtime::kColoursEnvironment);
  std::optional<frontend::ColourDepth> colours;
  if (colours_text != nullptr && *colours_text != '\0') {
    colours = frontend::ParseColourChoice(colours_text);
    if (!colours) {
      std::fprintf(stderr, "fossilkit: %s=%s: the colours are vga, 256 or 16\n", runtime::kColoursEnvironment,
                   colours_text);
      return runtime::kExitHostFailure;
    }
  }
  std::unique_ptr<frontend::ScreenLog> screen_log;
  std::optional<driver::DriverConfig> config;
  try {
    const char* log_path = std::getenv(runtime::kScreenLogEnvironment);
    if (log_path != nullptr && *log_path != '\0') {
      try {
        screen_log = std::make_unique<frontend::ScreenLog>(driver::TakeLogFile(log_path).Release());
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("screen log ") + e.what());
      }
    }
    config = driver::DriverConfigFromEnvironment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fossilkit: %s\n", e.what());
    return runtime::kExitHostFailure;
  }
  // What the program may ask of the driver's configuration once it is loaded.
  std::optional<driver::DriverConfig> loaded;
  if (config) {
    loaded.emplace();
    loaded->trace = config->trace;
    for (const driver::PortConfig& port : config->ports) {
      loaded->ports.emplace_back();
      loaded->ports.back().number = port.number;
    }
    driver::LoadResidentDriver(pc, console, std::move(*config));
  }

  std::string note;
  std::unique_ptr<frontend::FrontEnd> front_end = frontend::MakeFrontEnd(*mode, &note);
  if (!note.empty()) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, note.c_str());
  if (screen_log) front_end->set_screen_log(screen_log.get());
  front_end->set_colours(colours);
  front_end->set_run_facts({program_invocation_short_name, driver::ResidentPortFacts});
  int status = runtime::kExitQuit;
  std::string report;
  try {
    front_end->Start(console);
    program(loaded ? &*loaded : nullptr);
  } catch (const runtime::ProgramEnd& end) {
    status = end.status;
    report = end.report;
  } catch (const std::exception& e) {
    status = runtime::kExitHostFailure;
    report = std::string("hosted PC failure: ") + e.what();
  }
  if (!report.empty()) ShowOnScreen(console.screen, report);
  // The front end and the log draw from frames: the last one must hold
  // whatever the program left in video memory.
  console.screen.PublishIfChanged();
  // As DOS left the display: the screen that led to the error stays.
  if (status == runtime::kExitRuntimeError || status == runtime::kExitHostFailure) front_end->KeepScreenAfterStop();
  front_end->Flush();
  front_end->Stop();
  if (screen_log) screen_log->Finish(console.screen.Snapshot());
  if (driver::ResidentDriverLoaded()) driver::UnloadResidentDriver();
  // Named after the program, as a shell user expects of a message on stderr.
  if (!report.empty()) std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, report.c_str());
  return status;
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

// SPDX-License-Identifier: MIT
// A front end shows the hosted PC's screen to the user and turns what the
// user types into PC key words. It runs on its own thread; the hosted
// runtime starts it before the program and stops it on every way out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver/port_facts.h"
#include "platform/frontend/attribute_colours.h"
#include "platform/runtime/console_mode.h"

namespace fossilkit::console {
struct ConsoleDevices;
class ScreenObserver;
class TextScreen;
}  // namespace fossilkit::console

namespace fossilkit::frontend {

class ScreenLog;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Takes over the terminal (or standard input and output) and starts
  // drawing `console.screen` and feeding `console.keyboard`.
  virtual void Start(console::ConsoleDevices& console) = 0;
  // Draws the screen as it stands now, so a final report is seen.
  virtual void Flush() = 0;
  // Gives the terminal back exactly as it was. Idempotent; safe on every way
  // out, also when Start failed half-way.
  virtual void Stop() = 0;

  // The screen's lines also go to `log` (which must outlive the front end),
  // whatever the front end does with them. Before Start.
  void set_screen_log(ScreenLog* log) { log_ = log; }

  // What the front end may tell the user about the run: the program's name
  // and its ports' facts, which `ports` gives from any thread until Stop.
  // Before Start.
  struct RunFacts {
    std::string program;
    std::function<std::vector<driver::PortFacts>()> ports;
  };
  void set_run_facts(RunFacts facts) { run_facts_ = std::move(facts); }
  // The colours the user chose; without a choice, the terminal's best.
  // Before Start.
  void set_colours(std::optional<ColourDepth> colours) { colours_ = colours; }
  // The run ended with an error: the screen that led to it stays in view
  // when the front end gives the terminal back, as it stood on the PC's
  // display. Before Stop.
  virtual void KeepScreenAfterStop() {}

 protected:
  // Makes the log and then `observer` (null: the log alone) hear about
  // `screen`.
  void Observe(console::TextScreen& screen, console::ScreenObserver* observer);
  // Neither hears any more.
  void StopObserving(console::TextScreen& screen);

  const RunFacts& run_facts() const { return run_facts_; }
  std::optional<ColourDepth> colours() const { return colours_; }

 private:
  RunFacts run_facts_;
  std::optional<ColourDepth> colours_;
  ScreenLog* log_ = nullptr;
};

// The front end for `mode`. In auto mode a terminal that cannot place the
// cursor gets the headless front end, and `note` says why.
std::unique_ptr<FrontEnd> MakeFrontEnd(runtime::ConsoleMode mode, std::string* note = nullptr);

// The terminal when standard input and output are terminals, else headless.
std::unique_ptr<FrontEnd> MakeFrontEndForStdio();

}  // namespace fossilkit::frontend

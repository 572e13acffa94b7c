// SPDX-License-Identifier: MIT
// A front end shows the hosted PC's screen to the user and turns what the
// user types into PC key words. It runs on its own thread; the hosted
// runtime starts it before the program and stops it on every way out.
#pragma once

#include <memory>
#include <string>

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

 protected:
  // Makes the log and then `observer` (null: the log alone) hear about
  // `screen`.
  void Observe(console::TextScreen& screen, console::ScreenObserver* observer);
  // Neither hears any more.
  void StopObserving(console::TextScreen& screen);

 private:
  ScreenLog* log_ = nullptr;
};

// The front end for `mode`. In auto mode a terminal that cannot place the
// cursor gets the headless front end, and `note` says why.
std::unique_ptr<FrontEnd> MakeFrontEnd(runtime::ConsoleMode mode, std::string* note = nullptr);

// The terminal when standard input and output are terminals, else headless.
std::unique_ptr<FrontEnd> MakeFrontEndForStdio();

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
// A front end shows the hosted PC's screen to the user and turns what the
// user types into PC key words. It runs on its own thread; the hosted
// runtime starts it before the program and stops it on every way out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Who the hosted PC's console is for.
enum class ConsoleMode {
  kAuto,      // the terminal if standard input and output are one that can
              // place the cursor, else headless
  kTerminal,  // the terminal front end
  kHeadless,  // keys from standard input, the screen to standard output
  kDetached,  // no keyboard, the screen kept in memory only; standard input
              // and output never touched
};

// "auto", "terminal", "headless", "detached"; nullopt for anything else.
std::optional<ConsoleMode> ParseConsoleMode(std::string_view text);

// The front end for `mode`. In auto mode a terminal that cannot place the
// cursor gets the headless front end, and `note` says why.
std::unique_ptr<FrontEnd> MakeFrontEnd(ConsoleMode mode, std::string* note = nullptr);

// The terminal when standard input and output are terminals, else headless.
std::unique_ptr<FrontEnd> MakeFrontEndForStdio();

}  // namespace fossilkit::frontend

// A front end shows the hosted PC's screen to the user and turns what the
// user types into PC key words. It runs on its own thread; the hosted
// runtime starts it before the program and stops it on every way out.
#pragma once

#include <memory>

namespace fossilkit::console {
struct ConsoleDevices;
}

namespace fossilkit::frontend {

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
};

// The terminal when standard input and output are terminals, else headless.
std::unique_ptr<FrontEnd> MakeFrontEndForStdio();

}  // namespace fossilkit::frontend

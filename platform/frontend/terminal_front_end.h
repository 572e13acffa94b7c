// The front end for a terminal: the PC screen drawn with ncursesw on the
// alternate screen, keys read raw and decoded with the key table, signals
// and the emergency key turned into stop requests. All drawing happens on
// the front end's own thread; the program thread only marks the screen
// changed.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/console/console_devices.h"
#include "platform/frontend/attribute_colours.h"
#include "platform/frontend/front_end.h"
#include "platform/frontend/signal_pipe.h"
#include "platform/frontend/wake_pipe.h"

struct screen;  // ncurses

namespace fossilkit::frontend {

class TerminalFrontEnd : public FrontEnd, private console::ScreenObserver {
 public:
  TerminalFrontEnd() = default;
  ~TerminalFrontEnd() override;

  // Throws std::runtime_error when standard input is not a terminal or the
  // terminal cannot be set up; what was set up by then is given back.
  void Start(console::ConsoleDevices& console) override;
  void Flush() override;
  void Stop() override;

 private:
  void ScreenChanged() override { wake_.Wake(); }
  void Bell() override {
    bells_.fetch_add(1);
    wake_.Wake();
  }

  void Run();
  void ReadInput();
  void HandleSignals();
  void Resize();
  void Draw();
  void ShowTooSmall();
  void SetUpColours();

  console::ConsoleDevices* console_ = nullptr;
  struct termios saved_modes_ = {};
  bool modes_saved_ = false;
  std::string saved_locale_;
  ::screen* screen_ = nullptr;
  SignalPipe signals_;
  WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bells_{0};

  // Front end thread only.
  ColourDepth depth_ = ColourDepth::kNone;
  bool too_small_ = false;
  bool input_open_ = true;
  std::optional<console::ScreenSnapshot> shown_;
  uint64_t bells_rung_ = 0;

  std::mutex flush_mutex_;
  std::condition_variable flush_done_;
  uint64_t flush_asked_ = 0;   // guarded by flush_mutex_
  uint64_t flush_served_ = 0;  // guarded by flush_mutex_
};

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
// The front end for a terminal: the PC screen drawn on the alternate screen
// with the terminal's terminfo codes, only changed cells, each frame in one
// write; keys read raw and decoded with the key table; signals and the
// emergency key turned into stop requests. All drawing happens on the front
// end's own thread; the program thread only marks the screen changed.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/console/console_devices.h"
#include "platform/frontend/attribute_colours.h"
#include "platform/frontend/front_end.h"
#include "platform/frontend/signal_pipe.h"
#include "platform/frontend/terminal_codes.h"
#include "platform/frontend/wake_pipe.h"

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
  void KeepScreenAfterStop() override { keep_screen_ = true; }

 private:
  void ScreenChanged() override { wake_.Wake(); }
  void Bell() override {
    bells_.fetch_add(1);
    wake_.Wake();
  }

  // The front end's thread: one turn a wake-up, each turn the steps below.
  struct LoopState;
  void Run();
  // How long poll may sleep: till the lone ESC times out or a frame is due.
  int PollTimeout(const LoopState& loop) const;
  // The keys of this turn: from the input if `readable`, else a lone ESC
  // whose time has come. The input's end is a stop request.
  void ReadKeys(LoopState& loop, bool readable);
  // This turn's keys to the PC keyboard, past the emergency key.
  void PassKeysOn(LoopState& loop);
  // Draws when a frame is due or a flush was asked for, and answers it.
  void DrawWhenDue(LoopState& loop);
  void HandleSignals();
  void Resize();
  // Sends `prefix` and what changed on the screen, in one write.
  void Draw(std::string prefix = {});
  void ShowTooSmall();
  // The style of the PC's default attribute (grey on black), at this depth.
  TerminalStyle PlainStyle() const;
  // The row below the PC screen, when the window has one: the ports, or the
  // emergency key's hint while it waits. Appended to `out` only where its
  // text changed; the cursor is left where it was not.
  void AppendStatusLine(std::string& out, bool hint);
  // The hint on the PC screen's bottom row, in a window without a row for
  // it; the row is drawn afresh once the hint goes.
  void ShowHintOnScreen(bool hint);
  void ReadSize();
  // Sends `bytes` to the terminal in one write where it can.
  void Send(const std::string& bytes);

  console::ConsoleDevices* console_ = nullptr;
  struct termios saved_modes_ = {};
  bool modes_saved_ = false;
  std::unique_ptr<TerminalCodes> codes_;
  bool entered_ = false;
  SignalPipe signals_;
  WakePipe wake_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bells_{0};
  bool keep_screen_ = false;

  // Front end thread only.
  int rows_ = console::kScreenRows;
  int columns_ = console::kScreenColumns;
  bool too_small_ = false;
  std::optional<TerminalStyle> style_;
  bool input_open_ = true;
  std::optional<console::ScreenSnapshot> shown_;
  uint64_t bells_rung_ = 0;
  std::string status_shown_;  // empty: not drawn since the last clear
  bool hint_over_screen_ = false;
  bool shown_cursor_stale_ = false;  // something moved the cursor since the frame

  std::mutex flush_mutex_;
  std::condition_variable flush_done_;
  uint64_t flush_asked_ = 0;   // guarded by flush_mutex_
  uint64_t flush_served_ = 0;  // guarded by flush_mutex_
  bool thread_done_ = false;   // guarded by flush_mutex_
};

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
#include "platform/frontend/terminal_front_end.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/frontend/emergency_key.h"
#include "platform/frontend/key_decoder.h"
#include "platform/frontend/screen_renderer.h"
#include "platform/frontend/status_line.h"
#include "platform/frontend/terminal_output.h"
#include "platform/frontend/terminfo_codes.h"
#include "platform/frontend/text_lines.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::frontend {

namespace {

// A lone ESC is the ESC key once this long has passed with nothing after it.
constexpr int kEscapeTimeoutMs =
    40;  // under the 50 ms a user notices, over any split write of a key
// Screen changes closer together than this are drawn together: a program
// writing without pause is still drawn about a hundred times a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(10);
// The status line's counts move on at this pace while bytes flow.
constexpr auto kStatusInterval = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

}  // namespace

TerminalFrontEnd::~TerminalFrontEnd() { Stop(); }

void TerminalFrontEnd::Start(console::ConsoleDevices& console) {
  if (tcgetattr(STDIN_FILENO, &saved_modes_) != 0) {
    throw std::runtime_error(std::string("standard input is not a terminal: ") +
                             std::strerror(errno));
  }
  modes_saved_ = true;
  console_ = &console;
  if (!wake_.ok()) throw std::runtime_error("cannot make the front end's wake-up pipe");
  if (!signals_.Install(/*catch_resize=*/true)) {
    throw std::runtime_error(std::string("cannot catch signals: ") + std::strerror(errno));
  }
  codes_ = LoadTerminfoCodes(STDOUT_FILENO, colours());

  // Raw input: every key a byte for the decoder. Ctrl+C, Ctrl+Z and
  // Ctrl+Backslash are keys, not signals; Ctrl+S and Ctrl+Q reach the program (no flow
  // control); CR is not turned into LF; all eight bits arrive. Output
  // processing stays as it was: the front end sends no line ends.
  struct termios modes = saved_modes_;
  modes.c_iflag &=
      ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | IXANY | BRKINT | PARMRK | INPCK);
  modes.c_lflag &= ~(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
  modes.c_cflag = (modes.c_cflag & ~(CSIZE | PARENB)) | CS8;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0) {
    throw std::runtime_error(std::string("cannot set the terminal's modes: ") +
                             std::strerror(errno));
  }
  std::string title;
  if (run_facts().ports) title = codes_->Title(RunTitle(run_facts().program, run_facts().ports()));
  Send(codes_->Enter() + title + codes_->Style(PlainStyle()) + codes_->Clear());
  entered_ = true;
  ReadSize();
  if (too_small_) ShowTooSmall();
  Observe(console.screen, this);
  thread_ = std::thread([this] { Run(); });
}

void TerminalFrontEnd::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    // The terminal has gone; there is no one left to draw for.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalFrontEnd::ReadSize() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  too_small_ = rows_ < console::kScreenRows || columns_ < console::kScreenColumns;
}

void TerminalFrontEnd::Flush() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(flush_mutex_);
  const uint64_t ticket = ++flush_asked_;
  wake_.Wake();
  flush_done_.wait(lock, [&] { return flush_served_ >= ticket || thread_done_; });
}

void TerminalFrontEnd::Stop() {
  if (console_ != nullptr) StopObserving(console_->screen);
  if (thread_.joinable()) {
    stopping_ = true;
    wake_.Wake();
    thread_.join();
  }
  const bool was_entered = entered_;
  if (entered_) {
    Send(codes_->Leave());
    entered_ = false;
  }
  if (codes_) {
    codes_.reset();
    UnloadTerminfoCodes();
  }
  // Exactly the modes found at the start.
  if (modes_saved_) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes_);
    modes_saved_ = false;
  }
  // Written on the main screen, in the user's own modes, so that it stays
  // above the report as DOS left the screen on the display.
  if (was_entered && keep_screen_ && console_ != nullptr) {
    Send(ScreenText(console_->screen.Snapshot()));
  }
  signals_.Uninstall();
  console_ = nullptr;
}

// What the front end's loop keeps from one turn to the next.
struct TerminalFrontEnd::LoopState {
  KeyDecoder decoder;
  EmergencyKey emergency;
  Clock::time_point last_draw = Clock::now() - kFrameInterval;
  Clock::time_point escape_deadline{};
  Clock::time_point last_status{};
  bool dirty = true;
  bool hint = false;                 // the emergency key waits for its second key
  std::vector<uint16_t> keys;        // decoded this turn
  std::vector<uint16_t> to_program;  // of one key, past the emergency key
};

void TerminalFrontEnd::Run() {
  TakeCaughtSignals();
  LoopState loop;
  while (!stopping_) {
    // Sleep until input, a signal, a screen change, or the next deadline.
    pollfd fds[3] = {
        {wake_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, input_open_ ? 3 : 2, PollTimeout(loop));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents != 0) {
      wake_.Drain();
      loop.dirty = true;
    }
    if (ready > 0 && fds[1].revents != 0) HandleSignals();
    ReadKeys(loop, ready > 0 && input_open_ && fds[2].revents != 0);
    PassKeysOn(loop);
    DrawWhenDue(loop);
  }
  std::lock_guard lock(flush_mutex_);
  thread_done_ = true;
  flush_done_.notify_all();
}

int TerminalFrontEnd::PollTimeout(const LoopState& loop) const {
  int timeout = -1;
  const Clock::time_point now = Clock::now();
  auto until = [&](Clock::time_point t) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
    const int wait = static_cast<int>(ms < 0 ? 0 : ms);
    timeout = timeout < 0 ? wait : std::min(timeout, wait);
  };
  if (loop.decoder.pending()) until(loop.escape_deadline);
  if (loop.dirty) until(loop.last_draw + kFrameInterval);
  if (rows_ > console::kScreenRows && !too_small_) until(loop.last_status + kStatusInterval);
  return timeout;
}

void TerminalFrontEnd::ReadKeys(LoopState& loop, bool readable) {
  loop.keys.clear();
  if (readable) {
    unsigned char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) loop.decoder.Feed(buffer[i], loop.keys);
      loop.escape_deadline = Clock::now() + std::chrono::milliseconds(kEscapeTimeoutMs);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal has gone (end of file or hang-up).
      input_open_ = false;
      loop.decoder.Finish(loop.keys);
      runtime::RequestStop(runtime::kExitInputClosed, "end of input: the terminal closed");
    }
  } else if (loop.decoder.pending() && Clock::now() >= loop.escape_deadline) {
    loop.decoder.TimeOut(loop.keys);
  }
}

void TerminalFrontEnd::PassKeysOn(LoopState& loop) {
  for (uint16_t key : loop.keys) {
    loop.to_program.clear();
    if (loop.emergency.Feed(key, loop.to_program)) {
      runtime::RequestStop(runtime::kExitEmergencyStop, "emergency stop (Ctrl+] Q)");
    }
    for (uint16_t k : loop.to_program) {
      // A full keyboard buffer drops the key with a beep, as the PC's does.
      if (!console_->keyboard.Push(k)) Send(codes_->Bell());
    }
  }
  if (loop.emergency.armed() != loop.hint) {
    loop.hint = loop.emergency.armed();
    loop.dirty = true;
    loop.last_status = Clock::time_point{};  // at once, not at the counts' pace
  }
}

void TerminalFrontEnd::DrawWhenDue(LoopState& loop) {
  bool flush_asked;
  {
    std::lock_guard lock(flush_mutex_);
    flush_asked = flush_asked_ > flush_served_;
  }
  const Clock::time_point now = Clock::now();
  const bool status_due = rows_ > console::kScreenRows && now >= loop.last_status + kStatusInterval;
  if (flush_asked || status_due || (loop.dirty && now >= loop.last_draw + kFrameInterval)) {
    std::string out;
    if (!too_small_ && rows_ > console::kScreenRows) {
      AppendStatusLine(out, loop.hint);
      loop.last_status = now;
    } else if (!too_small_) {
      ShowHintOnScreen(loop.hint);
    }
    Draw(std::move(out));
    loop.last_draw = now;
    loop.dirty = false;
  }
  if (flush_asked) {
    std::lock_guard lock(flush_mutex_);
    flush_served_ = flush_asked_;
    flush_done_.notify_all();
  }
}

void TerminalFrontEnd::HandleSignals() {
  for (int signo : signals_.Drain()) {
    if (signo == SIGWINCH) {
      Resize();
    } else {
      EndRunForSignal(signo);
    }
  }
}

void TerminalFrontEnd::Resize() {
  ReadSize();
  // Whatever the terminal kept is unknown now: draw everything afresh.
  shown_.reset();
  style_.reset();
  status_shown_.clear();
  hint_over_screen_ = false;
  if (too_small_) {
    ShowTooSmall();
  } else {
    Draw(codes_->Style(PlainStyle()) + codes_->Clear());
  }
}

TerminalStyle TerminalFrontEnd::PlainStyle() const {
  return StyleOfAttribute(0x07, codes_->depth());
}

void TerminalFrontEnd::AppendStatusLine(std::string& out, bool hint) {
  // A terminal that scrolls on its bottom-right cell never gets that cell.
  const bool bottom_row = rows_ == console::kScreenRows + 1;
  const int width = columns_ - (bottom_row && codes_->last_cell_scrolls() ? 1 : 0);
  const std::string text =
      hint ? EmergencyHint(width)
           : StatusLine(run_facts().ports ? run_facts().ports() : std::vector<driver::PortFacts>{},
                        width);
  if (text == status_shown_) return;
  status_shown_ = text;
  const TerminalStyle bar = StyleOfAttribute(0x70, codes_->depth());
  out += codes_->MoveTo(console::kScreenRows, 0) + codes_->Style(bar) + text;
  style_ = bar;
  // The frame that follows puts the cursor back; with no change it must
  // still be sent.
  shown_cursor_stale_ = true;
}

void TerminalFrontEnd::ShowHintOnScreen(bool hint) {
  if (hint == hint_over_screen_) return;
  hint_over_screen_ = hint;
  if (!hint) {
    // Whatever the PC screen's bottom row held comes back in the next frame.
    shown_.reset();
    return;
  }
  const TerminalStyle bar = StyleOfAttribute(0x70, codes_->depth());
  const int width = console::kScreenColumns - (codes_->last_cell_scrolls() ? 1 : 0);
  std::string out =
      codes_->MoveTo(console::kScreenRows - 1, 0) + codes_->Style(bar) + EmergencyHint(width);
  style_ = bar;
  if (shown_) out += codes_->MoveTo(shown_->cursor_row, shown_->cursor_column);
  Send(out);
  // The bottom row now differs from every frame: drawn afresh when the hint goes.
}

void TerminalFrontEnd::ShowTooSmall() {
  const std::string lines[] = {
      "The terminal is " + std::to_string(columns_) + " x " + std::to_string(rows_) + ".",
      "The PC screen needs 80 x 25.",
      "Enlarge the window to go on;",
      "the program keeps running.",
  };
  style_.reset();
  std::string out = codes_->Style(PlainStyle()) + codes_->Clear();
  for (int row = 0; row < 4 && row < rows_; ++row) {
    out += codes_->MoveTo(row, 0);
    out += lines[row].substr(0, static_cast<size_t>(columns_));
  }
  out += codes_->MoveTo(0, 0);
  Send(out);
}

void TerminalFrontEnd::Draw(std::string out) {
  const uint64_t bells = bells_.load();
  if (bells != bells_rung_) {
    bells_rung_ = bells;
    out += codes_->Bell();
  }
  if (!too_small_) {
    const console::ScreenSnapshot now = console_->screen.Snapshot();
    const Frame frame = RenderFrame(shown_ ? &*shown_ : nullptr, now, codes_->depth());
    if (!frame.cells.empty() || !shown_ || shown_cursor_stale_ ||
        now.cursor_row != shown_->cursor_row || now.cursor_column != shown_->cursor_column) {
      out += ComposeFrame(frame, *codes_, style_);
    }
    shown_ = now;
    shown_cursor_stale_ = false;
  }
  if (!out.empty()) Send(out);
}

}  // namespace fossilkit::frontend

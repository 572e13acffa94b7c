#include "platform/frontend/terminal_front_end.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <ncursesw/curses.h>

#include "platform/frontend/emergency_key.h"
#include "platform/frontend/key_decoder.h"
#include "platform/frontend/screen_renderer.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"

namespace fossilkit::frontend {

namespace {

// A lone ESC is the ESC key once this long has passed with nothing after it.
constexpr int kEscapeTimeoutMs = 50;
// Screen changes closer together than this are drawn together: a program
// writing without pause is still drawn about a hundred times a second.
constexpr auto kFrameInterval = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

attr_t CursesAttributes(const TerminalStyle& style) {
  attr_t a = A_NORMAL;
  if (style.bold) a |= A_BOLD;
  if (style.blink) a |= A_BLINK;
  if (style.reverse) a |= A_REVERSE;
  return a;
}

}  // namespace

TerminalFrontEnd::~TerminalFrontEnd() { Stop(); }

void TerminalFrontEnd::Start(console::ConsoleDevices& console) {
  if (tcgetattr(STDIN_FILENO, &saved_modes_) != 0) {
    throw std::runtime_error(std::string("standard input is not a terminal: ") + std::strerror(errno));
  }
  modes_saved_ = true;
  console_ = &console;
  if (!wake_.ok()) throw std::runtime_error("cannot make the front end's wake-up pipe");
  // Ours are in place before ncurses starts, so it installs none of its own.
  if (!signals_.Install(/*catch_resize=*/true)) {
    throw std::runtime_error(std::string("cannot catch signals: ") + std::strerror(errno));
  }

  // ncursesw writes UTF-8 only under a UTF-8 locale.
  if (const char* current = std::setlocale(LC_CTYPE, nullptr)) saved_locale_ = current;
  std::setlocale(LC_CTYPE, "");
  if (!LocaleIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");

  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) throw std::runtime_error("cannot set up the terminal (is TERM right?)");
  set_term(screen_);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // keys are read raw and decoded with the key table
  typeahead(-1);          // never cut a refresh short: a screen-full is one write
  // Raw input beyond what raw() sets: no CR/LF translation, no stripping of
  // the eighth bit, no flow control keys taken (Ctrl+S and Ctrl+Q reach the
  // program).
  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT | PARMRK);
    modes.c_lflag &= ~(ICANON | ISIG | IEXTEN | ECHO);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  SetUpColours();
  curs_set(1);

  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  too_small_ = LINES < console::kScreenRows || COLS < console::kScreenColumns;
  clear();
  if (too_small_) ShowTooSmall();
  console.screen.SetObserver(this);
  thread_ = std::thread([this] { Run(); });
}

void TerminalFrontEnd::SetUpColours() {
  depth_ = ColourDepth::kNone;
  if (!has_colors() || start_color() == ERR) return;
  depth_ = (COLORS >= 16 && COLOR_PAIRS >= 128) ? ColourDepth::kSixteen : ColourDepth::kEight;
  const int foregrounds = depth_ == ColourDepth::kSixteen ? 16 : 8;
  // Pair 0 is fixed to the terminal's defaults; make them the PC's black.
  assume_default_colors(COLOR_BLACK, COLOR_BLACK);
  for (int fg = 0; fg < foregrounds; ++fg) {
    for (int bg = 0; bg < 8; ++bg) {
      const int pair = fg * 8 + bg;
      if (pair != 0 && pair < COLOR_PAIRS) init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
    }
  }
}

void TerminalFrontEnd::Flush() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(flush_mutex_);
  const uint64_t ticket = ++flush_asked_;
  wake_.Wake();
  flush_done_.wait(lock, [&] { return flush_served_ >= ticket || stopping_; });
}

void TerminalFrontEnd::Stop() {
  if (console_ != nullptr) console_->screen.SetObserver(nullptr);
  if (thread_.joinable()) {
    stopping_ = true;
    wake_.Wake();
    thread_.join();
  }
  if (screen_ != nullptr) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
  }
  // Exactly the modes found at the start, whatever ncurses left behind.
  if (modes_saved_) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes_);
    modes_saved_ = false;
  }
  if (!saved_locale_.empty()) {
    std::setlocale(LC_CTYPE, saved_locale_.c_str());
    saved_locale_.clear();
  }
  signals_.Uninstall();
  console_ = nullptr;
}

void TerminalFrontEnd::Run() {
  KeyDecoder decoder;
  EmergencyKey emergency;
  Clock::time_point last_draw = Clock::now() - kFrameInterval;
  Clock::time_point escape_deadline{};
  bool dirty = true;
  std::vector<uint16_t> keys;
  std::vector<uint16_t> to_program;

  while (!stopping_) {
    // Sleep until input, a signal, a screen change, or the next deadline.
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    auto until = [&](Clock::time_point t) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
      const int wait = static_cast<int>(ms < 0 ? 0 : ms);
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    };
    if (decoder.pending()) until(escape_deadline);
    if (dirty) until(last_draw + kFrameInterval);

    pollfd fds[3] = {{wake_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, input_open_ ? 3 : 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents != 0) {
      wake_.Drain();
      dirty = true;
    }
    if (ready > 0 && fds[1].revents != 0) HandleSignals();

    keys.clear();
    if (ready > 0 && input_open_ && fds[2].revents != 0) {
      unsigned char buffer[512];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) decoder.Feed(buffer[i], keys);
        escape_deadline = Clock::now() + std::chrono::milliseconds(kEscapeTimeoutMs);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The terminal has gone (end of file or hang-up).
        input_open_ = false;
        decoder.Finish(keys);
        runtime::RequestStop(runtime::kExitInputClosed, "end of input: the terminal closed");
      }
    } else if (decoder.pending() && Clock::now() >= escape_deadline) {
      decoder.TimeOut(keys);
    }
    for (uint16_t key : keys) {
      to_program.clear();
      if (emergency.Feed(key, to_program)) {
        runtime::RequestStop(runtime::kExitEmergencyStop, "emergency stop (Ctrl+] Q)");
      }
      for (uint16_t k : to_program) {
        // A full keyboard buffer drops the key with a beep, as the PC's does.
        if (!console_->keyboard.Push(k)) beep();
      }
    }

    bool flush_asked;
    {
      std::lock_guard lock(flush_mutex_);
      flush_asked = flush_asked_ > flush_served_;
    }
    if (flush_asked || (dirty && Clock::now() >= last_draw + kFrameInterval)) {
      Draw();
      last_draw = Clock::now();
      dirty = false;
    }
    if (flush_asked) {
      std::lock_guard lock(flush_mutex_);
      flush_served_ = flush_asked_;
      flush_done_.notify_all();
    }
  }
  std::lock_guard lock(flush_mutex_);
  flush_done_.notify_all();
}

void TerminalFrontEnd::HandleSignals() {
  for (int signo : signals_.Drain()) {
    if (signo == SIGWINCH) {
      Resize();
    } else {
      runtime::RequestStop(128 + signo, std::string("ended by signal ") + strsignal(signo));
    }
  }
}

void TerminalFrontEnd::Resize() {
  struct winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  resizeterm(size.ws_row, size.ws_col);
  too_small_ = LINES < console::kScreenRows || COLS < console::kScreenColumns;
  // Whatever the terminal kept is unknown now: draw everything afresh.
  shown_.reset();
  clear();
  if (too_small_) {
    ShowTooSmall();
  } else {
    Draw();
  }
}

void TerminalFrontEnd::ShowTooSmall() {
  const std::string lines[] = {
      "The terminal is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ".",
      "The PC screen needs 80 x 25.",
      "Enlarge the window to go on;",
      "the program keeps running.",
  };
  erase();
  attrset(A_NORMAL);
  if (depth_ != ColourDepth::kNone) color_set(static_cast<short>(7 * 8), nullptr);
  int row = 0;
  for (const std::string& line : lines) {
    if (row >= LINES) break;
    mvaddnstr(row++, 0, line.c_str(), COLS);
  }
  move(0, 0);
  refresh();
}

void TerminalFrontEnd::Draw() {
  const uint64_t bells = bells_.load();
  if (bells != bells_rung_) {
    bells_rung_ = bells;
    beep();
  }
  if (too_small_) return;
  const console::ScreenSnapshot now = console_->screen.Snapshot();
  const Frame frame = RenderFrame(shown_ ? &*shown_ : nullptr, now, depth_);
  for (const CellUpdate& u : frame.cells) {
    const wchar_t text[2] = {static_cast<wchar_t>(u.glyph), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, CursesAttributes(u.style), static_cast<short>(ColourPairOf(u.style, depth_)),
             nullptr);
    mvadd_wch(u.row, u.column, &cell);
  }
  move(frame.cursor_row, frame.cursor_column);
  refresh();
  shown_ = now;
}

}  // namespace fossilkit::frontend

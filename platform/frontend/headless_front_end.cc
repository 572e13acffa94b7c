// SPDX-License-Identifier: MIT
#include "platform/frontend/headless_front_end.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/frontend/key_decoder.h"
#include "platform/frontend/text_lines.h"

namespace fossilkit::frontend {

namespace {

// Serves piped input and output. The thread in Run() decodes input bytes into key words and pushes
// them to the keyboard, while scrolled-off lines reach the output through the observer callback.
// Flush() adds what is still on the screen, once, under the same mutex as those lines. Stop()
// flushes, detaches from the screen, and then wakes and joins the thread.
constexpr int kEscapeTimeoutMs =
    40;  // under the 50 ms a user notices, over any split write of a key

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(int input_fd, int output_fd, bool catch_signals)
    : input_fd_(input_fd), output_fd_(output_fd), catch_signals_(catch_signals) {}

HeadlessFrontEnd::~HeadlessFrontEnd() { Stop(); }

void HeadlessFrontEnd::Start(console::ConsoleDevices& console) {
  // Set before anything can throw, so that Stop() after a failed Start() still cleans up.
  console_ = &console;
  if (catch_signals_ && !signals_.Install(/*catch_resize=*/false)) {
    throw std::runtime_error(std::string("cannot catch signals: ") + std::strerror(errno));
  }
  if (!wake_.ok()) throw std::runtime_error("cannot make the front end's wake-up pipe");
  Observe(console.screen, this);
  thread_ = std::thread([this] { Run(); });
}

void HeadlessFrontEnd::WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the next write goes on from what was accepted.
    const ssize_t n = write(output_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A closed or failing output loses the text, never the run.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void HeadlessFrontEnd::LineScrolledOff(const console::ScreenLine& line) {
  std::lock_guard lock(output_mutex_);
  WriteAll(LineText(line) + "\n");
}

void HeadlessFrontEnd::Flush() {
  if (console_ == nullptr) return;
  std::lock_guard lock(output_mutex_);
  // The first call wins: Stop() flushes too, and the screen must not appear twice after an earlier
  // Flush().
  if (screen_written_) return;
  screen_written_ = true;
  WriteAll(ScreenText(console_->screen.Snapshot()));
}

void HeadlessFrontEnd::Stop() {
  if (console_ == nullptr) return;
  Flush();
  StopObserving(console_->screen);
  // Must be true before the wake-up and before the queue is cleared, so that a reader released
  // from either wait finds it and does not push another key.
  stopping_ = true;
  wake_.Wake();
  if (thread_.joinable()) {
    // A reader blocked on a full keyboard queue gets room and then sees the
    // stop; the program has ended, so its unread keys are of no use.
    console_->keyboard.Clear();
    thread_.join();
  }
  signals_.Uninstall();
  console_ = nullptr;
}

// False means that the run is stopping or the keyboard refused a key; the rest of the keys are
// dropped and Run() ends.
bool HeadlessFrontEnd::Deliver(const std::vector<uint16_t>& keys) {
  for (uint16_t key : keys) {
    if (stopping_) return false;
    if (!console_->keyboard.PushWaiting(key)) return false;
  }
  return true;
}

void HeadlessFrontEnd::Run() {
  TakeCaughtSignals();
  KeyDecoder decoder(KeyDecoder::Options{.line_feed_is_enter = true});
  std::vector<uint16_t> keys;
  bool input_open = true;
  bool input_closed = false;
  while (!stopping_) {
    pollfd fds[3] = {{wake_.fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}, {input_fd_, POLLIN, 0}};
    // The input is the last entry so that a count of 2 leaves it out after its end; otherwise
    // poll() would report it again and again.
    const nfds_t count = input_open ? 3 : 2;
    // poll() skips a negative descriptor and reports no events for it.
    if (signals_.fd() < 0) fds[1].fd = -1;
    // The timer runs only while a lone ESC, ESC [ or ESC O is undecided; otherwise the thread
    // sleeps without limit.
    const int timeout = input_open && decoder.pending() ? kEscapeTimeoutMs : -1;
    const int ready = poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) wake_.Drain();
    if (fds[1].revents != 0) {
      for (int signo : signals_.Drain()) EndRunForSignal(signo);
    }
    keys.clear();
    if (ready == 0) decoder.TimeOut(keys);
    if (input_open && fds[2].revents != 0) {
      unsigned char buffer[4096];
      const ssize_t n = read(input_fd_, buffer, sizeof buffer);
      // Nothing is lost by starting over: `keys` is still empty, as a time-out and readable input
      // cannot come from the same poll().
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) decoder.Feed(buffer[i], keys);
      } else {
        decoder.Finish(keys);
        input_open = false;
      }
    }
    // Delivered before the input is closed below, so that the last keys precede the end of input.
    // The loop then runs on for signals and the stop.
    if (!Deliver(keys)) break;
    if (!input_open && !input_closed) {
      // Read errors end the input as its end does.
      console_->keyboard.CloseInput();
      input_closed = true;
    }
  }
}

}  // namespace fossilkit::frontend

// SPDX-License-Identifier: MIT
#include "platform/driver/trace_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/driver/log_file.h"
#include "platform/runtime/environment.h"

namespace fossilkit::driver {
namespace {

// What could not be written (0 when all went), with its errno.
size_t WriteAll(int fd, std::string_view text, int& error) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // a full disk loses the trace, never the program
      // A write that returns 0 sets no errno, so ENOSPC stands in for it and the caller gets a
      // cause to report.
      error = n < 0 ? errno : ENOSPC;
      return text.size();
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void ReportOnStandardError(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

// The thread starts in the last initializer, and `writer_` is also declared last, so Run finds
// every other member already constructed.
TraceWriter::TraceWriter(OwnedFd file, size_t capacity, Report report)
    : file_(std::move(file)),
      capacity_(capacity),
      report_(report ? std::move(report) : Report(ReportOnStandardError)),
      writer_([this] { Run(); }) {}

TraceWriter::~TraceWriter() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the change cannot fall between the writer's test of its condition and
    // its sleep, where the notification would be missed.
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  // Read without the lock: after the join no other thread writes the count.
  if (lost_ != 0)
    report_("trace: " + std::to_string(lost_) +
            " lines could not be written: " + ErrnoText(lost_errno_));
}

uint64_t TraceWriter::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

void TraceWriter::Line(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      // The newest line is the one given up. No wake is needed, as the lines already queued have
      // given theirs.
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  wake_.notify_one();
}

uint64_t TraceWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void TraceWriter::Run() {
  std::deque<std::string> batch;
  std::string text;
  for (;;) {
    uint64_t dropped = 0;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Takes the whole queue and leaves the empty batch in its place, so formatting and writing
      // go on outside the lock.
      batch.swap(queue_);
      dropped = dropped_;
      stopping = stopping_;
    }
    text.clear();
    for (std::string& line : batch) {
      text += line;
      if (line.empty() || line.back() != '\n') text += '\n';
    }
    batch.clear();
    // `dropped_` only grows, so the notice gives the difference: 5 reported before and 12 now
    // makes 7. It follows the batch because lines are dropped only once those ahead of them have
    // filled the queue.
    if (dropped != dropped_reported_) {
      text += "trace: " + std::to_string(dropped - dropped_reported_) +
              " lines dropped here (the trace file could not keep up)\n";
      dropped_reported_ = dropped;
    }
    int error = 0;
    // With "ab\ncd\n" and 4 bytes written, "d\n" remains and counts as one lost line.
    if (const size_t unwritten = WriteAll(file_.get(), text, error); unwritten != 0) {
      // Every line not wholly in the file is lost, the drop notice included.
      const size_t lines = static_cast<size_t>(
          std::count(text.end() - static_cast<std::ptrdiff_t>(unwritten), text.end(), '\n'));
      std::lock_guard lock(mutex_);
      lost_ += lines;
      lost_errno_ = error;
    }
    // Lines may have been queued during the write, so a stop ends the loop only once the queue is
    // empty.
    if (stopping) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
  }
}

std::shared_ptr<TraceSink> TraceSinkFromEnvironment() {
  const char* value = std::getenv(runtime::kTraceEnvironment);
  if (value == nullptr || *value == '\0') return nullptr;
  OwnedFd file;
  try {
    file = TakeLogFile(value);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("trace: ") + e.what());
  }
  return std::make_shared<TraceWriter>(std::move(file));
}

}  // namespace fossilkit::driver

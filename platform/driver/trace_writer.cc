#include "platform/driver/trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace fossilkit::driver {
namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the trace, never the program
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TraceWriter::TraceWriter(OwnedFd file, size_t capacity)
    : file_(std::move(file)), capacity_(capacity), writer_([this] { Run(); }) {}

TraceWriter::~TraceWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void TraceWriter::Line(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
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
    if (dropped != dropped_reported_) {
      text += "trace: " + std::to_string(dropped - dropped_reported_) +
              " lines dropped here (the trace file could not keep up)\n";
      dropped_reported_ = dropped;
    }
    WriteAll(file_.get(), text);
    if (stopping) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
  }
}

std::shared_ptr<TraceSink> TraceSinkFromEnvironment() {
  const char* value = std::getenv(kTraceEnvironment);
  if (value == nullptr || *value == '\0') return nullptr;
  const std::string_view text = value;
  OwnedFd file;
  if (text.substr(0, 3) == "fd:") {
    file.Reset(std::atoi(value + 3));
    if (::fcntl(file.get(), F_GETFD) < 0) {
      file.Release();
      throw std::runtime_error(std::string("trace: descriptor ") + (value + 3) + " is not open");
    }
    SetCloseOnExec(file.get(), true);
  } else {
    file.Reset(::open(value, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) throw std::runtime_error(std::string("trace: ") + value + ": " + ErrnoText(errno));
  }
  return std::make_shared<TraceWriter>(std::move(file));
}

}  // namespace fossilkit::driver

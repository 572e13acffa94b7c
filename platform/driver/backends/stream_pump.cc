#include "platform/driver/backends/stream_pump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fossilkit::driver {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// Wire bytes the pump holds before it takes no more; the driver's own output
// buffer holds the rest.
constexpr size_t kOutputLimit = 64 * 1024;
// What a hang-up may still leave in the kernel is bounded by its buffers;
// this caps it all the same.
constexpr size_t kDrainLimit = 16 * 1024 * 1024;

}  // namespace

StreamPump::StreamPump(std::unique_ptr<LineCodec> codec)
    : codec_(std::move(codec)), scratch_(kReadChunk) {}

void StreamPump::Attach(int fd) {
  fd_ = fd;
  out_.clear();
  out_pos_ = 0;
  broken_ = false;
  last_errno_ = 0;
  codec_->Start(out_);
  Flush();
}

void StreamPump::Detach() {
  fd_ = -1;
  out_.clear();
  out_pos_ = 0;
}

pollfd StreamPump::PollEntry(const PollWants& wants) const {
  pollfd entry{fd_, POLLRDHUP, 0};
  if (fd_ < 0) return entry;
  if (in_pos_ == in_.size() && wants.receive) entry.events |= POLLIN;
  if (output_pending()) entry.events |= POLLOUT;
  return entry;
}

bool StreamPump::ReadyForDriver(const PollWants& wants) const {
  return in_pos_ < in_.size() && wants.receive;
}

bool StreamPump::Service(short revents) {
  if (fd_ < 0) return false;
  if (broken_) {
    DrainAfterHangUp();
    return false;
  }
  if ((revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0) {
    DrainAfterHangUp();
    return false;
  }
  if ((revents & POLLIN) != 0 && in_pos_ == in_.size() && !ReadOnce()) {
    DrainAfterHangUp();
    return false;
  }
  if ((revents & POLLOUT) != 0 && !Flush()) {
    DrainAfterHangUp();
    return false;
  }
  return true;
}

size_t StreamPump::Send(std::span<const uint8_t> bytes) {
  if (fd_ < 0 || broken_) return 0;
  const size_t pending = out_.size() - out_pos_;
  if (pending >= kOutputLimit) return 0;
  const size_t take = std::min(bytes.size(), kOutputLimit - pending);
  codec_->Encode(bytes.first(take), out_);
  Flush();
  return take;
}

size_t StreamPump::Receive(std::span<uint8_t> into) {
  const size_t n = std::min(into.size(), in_.size() - in_pos_);
  if (n == 0) return 0;
  std::memcpy(into.data(), in_.data() + in_pos_, n);
  in_pos_ += n;
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  return n;
}

void StreamPump::SendBreak() {
  if (fd_ < 0 || broken_) return;
  codec_->Break(out_);
  Flush();
}

bool StreamPump::Flush() {
  while (out_pos_ < out_.size()) {
    const ssize_t n = ::write(fd_, out_.data() + out_pos_, out_.size() - out_pos_);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    last_errno_ = n < 0 ? errno : EPIPE;
    broken_ = true;
    return false;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  return true;
}

bool StreamPump::ReadOnce() {
  for (;;) {
    const ssize_t n = ::read(fd_, scratch_.data(), scratch_.size());
    if (n > 0) {
      // Answers to negotiation go straight back out.
      const size_t out_before = out_.size();
      codec_->Decode(std::span(scratch_.data(), static_cast<size_t>(n)), in_, out_);
      if (out_.size() != out_before) Flush();
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    last_errno_ = errno;
    return false;
  }
}

void StreamPump::DrainAfterHangUp() {
  size_t drained = 0;
  std::vector<uint8_t> ignored;
  while (drained < kDrainLimit) {
    const ssize_t n = ::read(fd_, scratch_.data(), scratch_.size());
    if (n > 0) {
      codec_->Decode(std::span(scratch_.data(), static_cast<size_t>(n)), in_, ignored);
      drained += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace fossilkit::driver

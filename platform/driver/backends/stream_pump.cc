// SPDX-License-Identifier: MIT
#include "platform/driver/backends/stream_pump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fossilkit::driver {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// A protocol's output is encoded in pieces of at most this many of the
// program's bytes: a purge drops every piece the wire has not begun, so
// this bounds what still goes out after it.
constexpr size_t kPieceSize = 256;
// Unsent wire bytes past which the pump reads nothing: a far end whose input
// makes output (telnet's answers) but who does not read is then held back by
// its own socket, and the pump holds at most this and one read's answers.
constexpr size_t kUnsentWireLimit = 64 * 1024;
// What a hang-up may still leave in the kernel is bounded by its buffers;
// this caps it all the same.
constexpr size_t kDrainLimit = 16 * 1024 * 1024;

}  // namespace

StreamPump::StreamPump(std::unique_ptr<LineCodec> codec)
    : codec_(std::move(codec)), transparent_(codec_->Transparent()), scratch_(kReadChunk) {}

void StreamPump::Attach(int fd) {
  fd_ = fd;
  ClearOutput();
  broken_ = false;
  refused_ = false;
  last_errno_ = 0;
  codec_->Start(out_);
  NotePiece(0, 0);
  Flush();
}

void StreamPump::Detach() {
  fd_ = -1;
  ClearOutput();
}

pollfd StreamPump::PollEntry(const PollWants& wants) const {
  pollfd entry{fd_, POLLRDHUP, 0};
  if (fd_ < 0) return entry;
  if (wants.receive && MayRead()) entry.events |= POLLIN;
  // Output the system refused waits in the pump or in the driver's buffer;
  // either way the next write waits for room. (While the system takes all,
  // the I/O thread's own pace gathers the driver's bytes into larger writes.)
  if (output_pending() || (wants.send && refused_)) entry.events |= POLLOUT;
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
  if ((revents & POLLIN) != 0 && MayRead() && !ReadOnce()) {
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
  if (fd_ < 0 || broken_ || bytes.empty()) return 0;
  // Nothing may overtake what is already on its way.
  if (!Flush() || output_pending()) return 0;
  if (transparent_) return WriteThrough(bytes);
  for (size_t at = 0; at < bytes.size(); at += kPieceSize) {
    const std::span<const uint8_t> piece =
        bytes.subspan(at, std::min(kPieceSize, bytes.size() - at));
    const size_t before = out_.size();
    codec_->Encode(piece, out_);
    NotePiece(before, piece.size());
  }
  Flush();
  return bytes.size();
}

size_t StreamPump::WriteNow(std::span<const uint8_t> bytes) const {
  if (!transparent_ || fd_ < 0 || broken_ || refused_ || output_pending() || bytes.empty())
    return 0;
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    // Refused or failed: the I/O thread's own write finds out which.
    return 0;
  }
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
  DropWritten();
  const size_t before = out_.size();
  codec_->Break(out_);
  NotePiece(before, 0);
  Flush();
}

void StreamPump::DiscardUnsent() {
  std::vector<uint8_t> kept;
  std::vector<Piece> kept_pieces;
  size_t start = 0;
  for (const Piece& piece : pieces_) {
    // Kept: what is not the program's, and the rest of a piece the wire
    // has begun, which from now on is the line's own and counts no more.
    if (piece.end > out_pos_ && (piece.program_bytes == 0 || start < out_pos_)) {
      kept.insert(kept.end(), out_.begin() + static_cast<ptrdiff_t>(std::max(start, out_pos_)),
                  out_.begin() + static_cast<ptrdiff_t>(piece.end));
      kept_pieces.push_back(Piece{kept.size(), 0});
    }
    start = piece.end;
  }
  out_ = std::move(kept);
  out_pos_ = 0;
  pieces_ = std::move(kept_pieces);
  PublishUnsent();
}

void StreamPump::NotePiece(size_t before, size_t program_bytes) {
  if (out_.size() == before) return;
  pieces_.push_back(Piece{out_.size(), program_bytes});
  PublishUnsent();
}

void StreamPump::DropWritten() {
  // Whole pieces only: the one the wire is in keeps its start, which tells
  // DiscardUnsent that it has begun.
  size_t first = 0;
  size_t written = 0;
  while (first < pieces_.size() && pieces_[first].end <= out_pos_) written = pieces_[first++].end;
  if (written == 0) return;
  out_.erase(out_.begin(), out_.begin() + static_cast<ptrdiff_t>(written));
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<ptrdiff_t>(first));
  for (Piece& piece : pieces_) piece.end -= written;
  out_pos_ -= written;
}

bool StreamPump::MayRead() const {
  return in_pos_ == in_.size() && out_.size() - out_pos_ <= kUnsentWireLimit;
}

bool StreamPump::Flush() {
  if (out_.empty()) return true;
  const size_t pos_before = out_pos_;
  while (out_pos_ < out_.size()) {
    const ssize_t n = ::write(fd_, out_.data() + out_pos_, out_.size() - out_pos_);
    if (n > 0) {
      out_pos_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    WriteFailed(n);
    return false;
  }
  if (out_pos_ == out_.size()) {
    ClearOutput();
  } else if (out_pos_ != pos_before) {
    PublishUnsent();
  }
  return true;
}

size_t StreamPump::WriteThrough(std::span<const uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      refused_ = static_cast<size_t>(n) < bytes.size();
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      refused_ = true;
      return 0;
    }
    // The bytes stay with the driver; the hang-up drops them with the rest.
    WriteFailed(n);
    return 0;
  }
}

bool StreamPump::WriteFailed(ssize_t result) {
  last_errno_ = result < 0 ? errno : EPIPE;
  broken_ = true;
  return false;
}

void StreamPump::ClearOutput() {
  out_.clear();
  out_pos_ = 0;
  pieces_.clear();
  PublishUnsent();
}

void StreamPump::PublishUnsent() {
  // A piece counts whole until its last byte is written: its program bytes
  // cannot be told apart within the encoding.
  size_t unsent = 0;
  for (const Piece& piece : pieces_) {
    if (piece.end > out_pos_) unsent += piece.program_bytes;
  }
  // Stored only when it changes: the program reads it with every status
  // word, and a line that never holds bytes should never move its cache line.
  if (unsent != unsent_.load(std::memory_order_relaxed))
    unsent_.store(unsent, std::memory_order_release);
}

bool StreamPump::ReadOnce() {
  for (;;) {
    const ssize_t n = ::read(fd_, scratch_.data(), scratch_.size());
    if (n > 0) {
      // Answers to negotiation go straight back out, after what is already
      // waiting; what the system has taken of that is dropped first, so
      // that a far end reading slowly never makes the output grow.
      DropWritten();
      const size_t out_before = out_.size();
      codec_->Decode(std::span(scratch_.data(), static_cast<size_t>(n)), in_, out_);
      if (out_.size() != out_before) {
        NotePiece(out_before, 0);
        Flush();
      }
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
      ignored.clear();
      drained += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

}  // namespace fossilkit::driver

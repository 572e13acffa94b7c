// SPDX-License-Identifier: MIT
// Moves bytes between one non-blocking descriptor and the driver, through a
// codec, with small buffers of its own. Used by every descriptor backend;
// runs on the driver's I/O thread only (Unsent excepted).
//
// Input is read only when the pump's own input is empty, the driver has room
// and the pump's unsent wire output is small, so a far end that can be held
// back waits in the kernel and nothing is lost, and a far end whose input
// makes output (telnet's answers) but who does not read costs little memory.
// When the far end goes (EOF, hang-up, error) the pump reads what the kernel
// still holds, so bytes sent just before a hang-up still arrive.
//
// Output: what the pump takes from the driver is handed to the operating
// system at once, as far as it takes it. A transparent codec's bytes are
// written straight from the driver's buffer, so what the system does not
// take simply stays there. A protocol's encoded bytes cannot go back: the
// pump keeps the encoding of at most one Send the system did not take whole
// (and any answers of the protocol), takes nothing more until that is out,
// and counts the program's bytes in it as unsent, piece by encoded piece.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/driver/backend.h"
#include "platform/driver/backends/line_codec.h"

namespace fossilkit::driver {

class StreamPump {
 public:
  explicit StreamPump(std::unique_ptr<LineCodec> codec);

  // A connection on `fd` (not owned) starts: output of the last one is
  // dropped, the codec starts afresh.
  void Attach(int fd);
  // The connection ended: pending output is dropped; received bytes stay for
  // Receive.
  void Detach();
  bool attached() const { return fd_ >= 0; }

  // The poll entry for this turn (fd -1 when detached), and whether Service
  // should run at once without waiting (bytes ready for the driver).
  pollfd PollEntry(const PollWants& wants) const;
  bool ReadyForDriver(const PollWants& wants) const;

  // After poll. False when the connection has ended (the caller detaches).
  bool Service(short revents);

  // Hands the bytes to the wire; returns how many the pump took (0 while
  // the wire takes nothing, or while an earlier encoding is still going out).
  size_t Send(std::span<const uint8_t> bytes);
  size_t Receive(std::span<uint8_t> into);
  // Backend::WriteNow: one write, straight from `bytes`, while the pump is
  // attached, transparent and has nothing of its own waiting, and the system
  // took the last write whole. Program thread, under the port's `serving`.
  size_t WriteNow(std::span<const uint8_t> bytes) const;
  void SendBreak();
  void TakeNotes(std::vector<std::string>& notes) { codec_->TakeNotes(notes); }

  // The program's bytes taken by Send that the system does not have yet.
  // Safe from any thread: the I/O thread publishes the count, raising it
  // before Send returns (so before the driver releases those bytes from its
  // own buffer) and lowering it after each write.
  size_t Unsent() const { return unsent_.load(std::memory_order_acquire); }
  // Backend::UnsentCount: nullptr for a transparent codec, whose bytes the
  // pump never holds, so a status poll on such a line reads no count at all.
  const std::atomic<size_t>* UnsentCount() const { return transparent_ ? nullptr : &unsent_; }
  // Drops the program's bytes not yet begun on the wire. A protocol's own
  // answers, and the rest of an encoded piece the wire has begun, still go
  // out, so the stream stays well-formed; they no longer count as unsent.
  void DiscardUnsent();

  bool broken() const { return broken_; }  // a write found the far end gone
  bool output_pending() const { return out_pos_ < out_.size(); }
  // The wire bytes the pump holds, what the system has taken of them
  // included until they are dropped: what one line costs in memory.
  size_t wire_held() const { return out_.size(); }
  int last_errno() const { return last_errno_; }

 private:
  // A stretch of out_ that one codec call produced, up to `end`, and how
  // many of the program's bytes it carries (0: the protocol's own bytes).
  struct Piece {
    size_t end;
    size_t program_bytes;
  };

  // Records what the codec appended to out_ since `before`.
  void NotePiece(size_t before, size_t program_bytes);
  // Drops from out_ the pieces the system has taken whole.
  void DropWritten();
  // Whether a read may come: the decoded input is gone and the unsent wire
  // output within its bound.
  bool MayRead() const;
  bool Flush();
  // Writes straight from `bytes`; returns how many the system took.
  size_t WriteThrough(std::span<const uint8_t> bytes);
  bool WriteFailed(ssize_t result);
  void ClearOutput();
  void PublishUnsent();
  // Reads once; false at EOF or error.
  bool ReadOnce();
  void DrainAfterHangUp();

  std::unique_ptr<LineCodec> codec_;
  const bool transparent_;
  int fd_ = -1;
  std::vector<uint8_t> in_;  // decoded bytes for the driver, from in_pos_
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;  // wire bytes not yet written, from out_pos_
  size_t out_pos_ = 0;
  std::vector<Piece> pieces_;  // out_ in the codec calls that made it
  std::atomic<size_t> unsent_{0};
  std::vector<uint8_t> scratch_;
  bool broken_ = false;
  bool refused_ = false;  // the last straight write was not taken whole
  int last_errno_ = 0;
};

}  // namespace fossilkit::driver

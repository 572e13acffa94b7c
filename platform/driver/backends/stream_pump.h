// Moves bytes between one non-blocking descriptor and the driver, through a
// codec, with small buffers of its own. Used by every descriptor backend;
// runs on the driver's I/O thread only.
//
// Input is read only when the pump's own input is empty and the driver has
// room, so a far end that can be held back waits in the kernel and nothing is
// lost. When the far end goes (EOF, hang-up, error) the pump reads what the
// kernel still holds, so bytes sent just before a hang-up still arrive.
#pragma once

#include <poll.h>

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

  // Encodes and writes what the wire takes; the rest waits in the pump's
  // buffer (bounded), so the return value is what the pump accepted.
  size_t Send(std::span<const uint8_t> bytes);
  size_t Receive(std::span<uint8_t> into);
  void SendBreak();
  void TakeNotes(std::vector<std::string>& notes) { codec_->TakeNotes(notes); }

  bool broken() const { return broken_; }  // a write found the far end gone
  bool output_pending() const { return out_pos_ < out_.size(); }
  int last_errno() const { return last_errno_; }

 private:
  bool Flush();
  // Reads once; false at EOF or error.
  bool ReadOnce();
  void DrainAfterHangUp();

  std::unique_ptr<LineCodec> codec_;
  int fd_ = -1;
  std::vector<uint8_t> in_;   // decoded bytes for the driver, from in_pos_
  size_t in_pos_ = 0;
  std::vector<uint8_t> out_;  // wire bytes not yet written, from out_pos_
  size_t out_pos_ = 0;
  std::vector<uint8_t> scratch_;
  bool broken_ = false;
  int last_errno_ = 0;
};

}  // namespace fossilkit::driver

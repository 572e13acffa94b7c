// SPDX-License-Identifier: MIT
// The trace file: lines from the driver queue up and a writer thread of its
// own puts them in the file, so the program never waits for the disk. When
// the writer falls behind, lines are dropped and counted rather than the
// program held, and the trace says how many went. Lines the file refuses (a
// full disk, /dev/full) are counted as lost, and when the writer goes the
// count is reported on standard error (or to the report given).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/driver/backends/owned_fd.h"
#include "platform/driver/driver_config.h"

namespace fossilkit::driver {

class TraceWriter final : public TraceSink {
 public:
  static constexpr size_t kDefaultCapacity = 1 << 16;

  using Report = std::function<void(const std::string& line)>;

  // Writes to `file` (owned) until destroyed; what is queued then is written
  // before the destructor returns, and lost lines reported to `report`
  // ("trace: 12 lines could not be written: No space left on device").
  explicit TraceWriter(OwnedFd file, size_t capacity = kDefaultCapacity, Report report = nullptr);
  ~TraceWriter() override;

  // Never blocks beyond a brief lock that the writer holds only to swap its
  // queue.
  void Line(std::string line) override;

  uint64_t dropped() const;
  // Lines the file refused so far (writer thread's count).
  uint64_t lost() const;

 private:
  void Run();

  OwnedFd file_;
  const size_t capacity_;
  const Report report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;  // guarded by mutex_
  uint64_t dropped_ = 0;           // guarded by mutex_
  uint64_t dropped_reported_ = 0;  // writer thread only
  bool stopping_ = false;          // guarded by mutex_
  uint64_t lost_ = 0;              // guarded by mutex_; written by the writer thread
  int lost_errno_ = 0;             // guarded by mutex_
  std::thread writer_;
};

// FOSSILKIT_TRACE: "fd:N" (opened by the launcher) or a path, created or
// truncated. nullptr when unset; throws std::runtime_error with the cause.
std::shared_ptr<TraceSink> TraceSinkFromEnvironment();

}  // namespace fossilkit::driver

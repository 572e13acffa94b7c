// SPDX-License-Identifier: MIT
#include "platform/runtime/pending_end.h"

#include <utility>

namespace fossilkit::runtime {

namespace end_internal {
constinit bool pending = false;
}  // namespace end_internal

namespace {

ProgramEnd& Recorded() {
  static ProgramEnd end;
  return end;
}

}  // namespace

void EndAfterService(int status, std::string report) {
  if (end_internal::pending) return;
  Recorded() = ProgramEnd{status, std::move(report)};
  // Raised only after the end is stored, so an exception on the way leaves nothing pending.
  end_internal::pending = true;
}

ProgramEnd TakePendingEnd() {
  end_internal::pending = false;
  // Puts a default end back, which is also what a call with nothing pending returns.
  return std::exchange(Recorded(), ProgramEnd{});
}

void ThrowPendingEnd() { throw TakePendingEnd(); }

}  // namespace fossilkit::runtime

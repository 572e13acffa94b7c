// SPDX-License-Identifier: MIT
// For tests that run several programs in one process: puts the gate back to
// its state at program start (unbound, the call target at the binding entry).
#pragma once

namespace fossilkit::gate {

void ResetGateForTesting();

}  // namespace fossilkit::gate

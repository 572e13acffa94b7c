// SPDX-License-Identifier: MIT
// For tests that run several programs in one process: puts the gate back to
// its state at program start (unbound, the call target at the binding entry).
#pragma once

#include "platform/machine/far_address.h"

namespace fossilkit::gate {

// The gate installed as at program start (InstallGate).
void ResetGateForTesting();

// Where the gate's calls go now: the binding entry until the first call, the
// entry bound then.
machine::FarAddress CallTargetForTesting();

}  // namespace fossilkit::gate

// SPDX-License-Identifier: MIT
// The gate's own code in the program image: the binding entry its first call
// goes through. Whoever starts the program places it, as a loader places an
// image, before the program's first call.
#pragma once

namespace fossilkit::gate {

// Places the binding entry in the hosted PC and points the gate's calls at
// it, so the next call binds afresh to whatever vector 14h holds then.
void InstallGate();

}  // namespace fossilkit::gate

// SPDX-License-Identifier: MIT
// The consumer's FOSSIL program, linked into the program itself or into a
// shared plugin that the program loads.
#pragma once

// Runs the program beside the hosted PC's driver; its exit status.
int RunConsumer();

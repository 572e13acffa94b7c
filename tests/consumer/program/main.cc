// SPDX-License-Identifier: MIT
// The consumer's entry: its FOSSIL program, wherever it was linked.
#include "consumer.h"

int main() { return RunConsumer(); }

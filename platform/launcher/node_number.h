// SPDX-License-Identifier: MIT
// Node numbers for doors run side by side: the lowest number from 1 that no
// running node holds, held by a lock (flock on the file "node.N" of a run
// directory) for as long as its descriptor stays open, in whatever process
// it is: a number is free again the moment its node ends, however it ends.
#pragma once

#include <string>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::launcher {

// The most nodes one run directory numbers.
inline constexpr int kHighestNode = 9999;

struct HeldNode {
  int number = 0;
  driver::OwnedFd lock;  // held while open
};

// The lowest free number in `directory` (made, 0755, when it is missing),
// now held. The lock files are made readable by all (0444), so nodes of
// other users the directory admits share them; whoever may open them may
// hold numbers, so the directory's own permissions say who may. Throws
// std::runtime_error with the cause when the directory cannot be used (a
// lock file that is not a regular file, a directory writable by every user
// and not sticky) or every number is held.
HeldNode TakeFreeNode(const std::string& directory);

// Where nodes are numbered when --node-dir does not say: /run/fossilkit
// when it is or can be made a directory this user may write, else
// $XDG_RUNTIME_DIR/fossilkit; empty when there is neither.
std::string DefaultNodeDirectory();

}  // namespace fossilkit::launcher

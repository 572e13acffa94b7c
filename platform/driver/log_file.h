// SPDX-License-Identifier: MIT
// The files a run writes what crosses its lines into: the trace and the
// screen log. Both hold what callers type, passwords included, and are often
// named in a shared directory, so a path names only the user's own regular
// file, reached without following a link and without waiting, and a file
// made new is the user's alone. A pipe or a terminal is handed over as fd:N.
#pragma once

#include <string>
#include <string_view>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::driver {

// The descriptor "fd:N" names, or -1 when `name` does not begin with "fd:"
// (it is a path). N is digits only and must be open. Throws
// std::runtime_error saying why when it names no descriptor.
int HandedDescriptor(std::string_view name);

// Opens `path` for writing from its start, close-on-exec: an existing file
// must be a regular file of this user and is emptied (only once it has been
// found to be one); a new one is made with mode 0600. A symbolic link is not
// followed and nothing is waited for (a FIFO nobody reads is refused at once).
// Throws std::runtime_error "PATH: cause" and leaves what is there as it was.
OwnedFd OpenLogFile(const std::string& path);

// A log as the environment names it: "fd:N" taken over (and made
// close-on-exec), anything else opened as OpenLogFile opens it.
OwnedFd TakeLogFile(std::string_view name);

}  // namespace fossilkit::driver

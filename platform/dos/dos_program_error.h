// SPDX-License-Identifier: MIT
// Why a DOS program was refused before it ran: a closed set of causes, each
// with a one-line message for the user. Returned, never thrown, so that
// nothing unwinds through a CPU engine.
#pragma once

#include <string>

namespace fossilkit::dos {

enum class LoadFailure {
  kEmptyFile,
  kComTooLarge,           // more than a .COM segment holds
  kTruncatedHeader,       // the file ends inside the .EXE header
  kBadHeader,             // header fields that contradict each other
  kTruncatedRelocations,  // the file ends inside the relocation table
  kModulePastEnd,         // the header's load module reaches past the file's end
  kRelocationOutside,     // a relocation patches a word outside the load module
  kNotEnoughMemory,       // the program needs more than the largest free block
  kCommandTailTooLong,    // more than the PSP's 126 characters
  kEnvironmentTooLarge,   // more than DOS's 32 KiB environment
  kArenaTrashed,          // the memory control blocks are broken
};

struct LoadError {
  LoadFailure failure;
  std::string message;  // the cause alone, e.g. "the .COM file has 65279 bytes,
                        // at most 65278 fit"; the caller names the file
};

}  // namespace fossilkit::dos

// SPDX-License-Identifier: MIT
// The DOS error codes the drive and the rest of DOS answer with, as INT 21h
// hands them back in AX with the carry set, and a result that is either a
// value or one of them.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

namespace fossilkit::dos {

enum class DosError : uint16_t {
  kNone = 0x00,
  kInvalidFunction = 0x01,
  kFileNotFound = 0x02,
  kPathNotFound = 0x03,
  kTooManyOpenFiles = 0x04,
  kAccessDenied = 0x05,
  kInvalidHandle = 0x06,
  kArenaTrashed = 0x07,
  kNotEnoughMemory = 0x08,
  kBadEnvironment = 0x0A,
  kBadFormat = 0x0B,
  kInvalidAccess = 0x0C,
  kInvalidDrive = 0x0F,
  kCurrentDirectory = 0x10,
  kNotSameDevice = 0x11,
  kNoMoreFiles = 0x12,
  kSeekError = 0x19,
  kSharingViolation = 0x20,
  kLockViolation = 0x21,
  kFileExists = 0x50,
};

// A value, or the DOS error that stands in its place.
template <typename T>
class DosResult {
 public:
  DosResult(T value) : state_(std::move(value)) {}  // NOLINT: a value converts
  DosResult(DosError error) : state_(error) {}      // NOLINT: so does an error

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  // kNone when ok().
  DosError error() const { return ok() ? DosError::kNone : std::get<DosError>(state_); }

  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, DosError> state_;
};

}  // namespace fossilkit::dos

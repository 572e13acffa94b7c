// SPDX-License-Identifier: MIT
// A real peer program (socat, python3) run by a test, with its standard
// input and output on non-blocking pipes the test holds. Killed when the
// test lets go of it, so nothing outlives a failed test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/driver/backends/owned_fd.h"

namespace fossilkit::testing {

inline bool ProgramExists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

class Subprocess {
 public:
  explicit Subprocess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_.Reset(in[1]);
    stdout_.Reset(out[0]);
    driver::SetNonBlocking(stdout_.get());
  }
  ~Subprocess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool Write(const std::string& bytes) {
    return ::write(stdin_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseInput() { stdin_.Reset(); }
  // What the program wrote since the last call (non-blocking).
  std::string ReadAvailable() {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(stdout_.get(), chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return text;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    Wait();
  }

 private:
  void Wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = -1;
  driver::OwnedFd stdin_;
  driver::OwnedFd stdout_;
};

}  // namespace fossilkit::testing

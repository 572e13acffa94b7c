// SPDX-License-Identifier: MIT
// The terminal front end in a real terminal: tmux runs the key echo program
// in a detached session; the test types, resizes, signals and reads the
// pane back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/runtime/runtime_error.h"

namespace fossilkit::frontend {
namespace {

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// One detached session on a server of its own, removed at the end.
class TmuxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    char dir_template[] = "/tmp/fossilkit-tmux-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    // The server's socket lives in the test's directory, so it goes with it.
    socket_ = dir_ + "/tmux.sock";
    // The shell records the modes before and after, and the exit status.
    const std::string script =
        "stty -g > " + dir_ + "/before; FOSSILKIT_DRIVER=none " + Environment() + Prefix() +
        FOSSILKIT_KEY_ECHO_PROGRAM + "; echo \\$? > " + dir_ + "/status.new; stty -g > " + dir_ +
        "/after; mv " + dir_ + "/status.new " + dir_ + "/status; exec sleep 600";
    Tmux("new-session -d -x 80 -y 25 -s t \"sh -c '" + script + "'\"");
    Tmux("set-option -t t window-size manual");
    ASSERT_TRUE(WaitForPane("Key echo")) << Pane();
  }

  void TearDown() override {
    if (socket_.empty()) return;
    Tmux("kill-server");
    RunCommand("rm -rf " + dir_);
  }

  // A command the program runs under.
  virtual std::string Prefix() { return ""; }
  // Variables set for it: the terminal's own 16 colours, unless a test says.
  virtual std::string Environment() { return "FOSSILKIT_COLOURS=16 "; }

  std::string Tmux(const std::string& args) {
    return RunCommand("tmux -S " + socket_ + " " + args + " 2>&1");
  }
  std::string Pane() { return Tmux("capture-pane -p -t t"); }

  // Waits (a generous bound, never a speed check) for text in the pane.
  bool WaitForPane(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (Pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // The program's exit status once the shell has written it; -1 if it did not end.
  int WaitForStatus() {
    for (int i = 0; i < 200; ++i) {
      const std::string s = ReadFile(dir_ + "/status");
      if (!s.empty()) return std::stoi(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return -1;
  }

  // The program: the only child of the pane's shell.
  pid_t ProgramPid() {
    const std::string shell = Tmux("display-message -p -t t '#{pane_pid}'");
    const std::string children = ReadFile("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                                          std::to_string(std::stoi(shell)) + "/children");
    return children.empty() ? -1 : std::stoi(children);
  }

  void ExpectModesRestored() {
    const std::string before = ReadFile(dir_ + "/before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ReadFile(dir_ + "/after"), before);
  }

  std::string dir_;
  std::string socket_;
};

TEST_F(TmuxSession, DrawsColoursAndGlyphsAndReadsKeys) {
  const std::string coloured = Tmux("capture-pane -p -e -t t");
  // Bright white on grey and blue on black as the terminal's colours.
  EXPECT_NE(coloured.find("\xE2\x96\x88\xE2\x94\x90"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[34m\x1b[44m"), std::string::npos) << coloured;
  Tmux("send-keys -t t a C-c C-s C-q Escape");
  Tmux("send-keys -t t F1 Up M-x S-F5 C-Left BSpace Tab Enter");
  EXPECT_TRUE(WaitForPane("1E61 2E03 1F13 1011 011B 3B00 4800 2D00 5800 7300 0E08 0F09 1C0D"))
      << Pane();
}

// The PC's brown under each choice of colours and where the terminal says
// it takes 24-bit colour, as tmux keeps the cell.
struct ColourCase {
  const char* name;
  const char* environment;
  const char* brown;
};

class ColouredTmuxSession : public TmuxSession, public ::testing::WithParamInterface<ColourCase> {
 protected:
  std::string Environment() override { return GetParam().environment; }
};

TEST_P(ColouredTmuxSession, BrownAsChosen) {
  const std::string coloured = Tmux("capture-pane -p -e -t t");
  EXPECT_NE(coloured.find(GetParam().brown), std::string::npos) << coloured;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ColouredTmuxSession,
    ::testing::Values(ColourCase{"Vga", "FOSSILKIT_COLOURS=vga ", "\x1b[38;2;170;85;0m"},
                      ColourCase{"Truecolor", "COLORTERM=truecolor ", "\x1b[38;2;170;85;0m"},
                      ColourCase{"Nearest256", "FOSSILKIT_COLOURS=256 ", "\x1b[38;5;130m"},
                      ColourCase{"Ansi16", "FOSSILKIT_COLOURS=16 ", "\x1b[33m\x1b[43m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TmuxSession, SmallTerminalShowsMessageAndResizeRedraws) {
  Tmux("send-keys -t t a");
  ASSERT_TRUE(WaitForPane("1E61"));
  Tmux("resize-window -t t -x 60 -y 20");
  EXPECT_TRUE(WaitForPane("The terminal is 60 x 20.")) << Pane();
  EXPECT_EQ(Pane().find("Key echo"), std::string::npos);
  // Keys still reach the program while it is not drawn.
  Tmux("send-keys -t t b");
  Tmux("resize-window -t t -x 100 -y 30");
  EXPECT_TRUE(WaitForPane("1E61 3062")) << Pane();
  EXPECT_EQ(Pane().find("Key echo"), 0u);
  EXPECT_EQ(Pane().find("The terminal is"), std::string::npos);
}

TEST_F(TmuxSession, QuitRestoresTerminal) {
  Tmux("send-keys -t t q");
  EXPECT_EQ(WaitForStatus(), runtime::kExitQuit);
  ExpectModesRestored();
}

TEST_F(TmuxSession, SigtermRestoresTerminal) {
  const pid_t pid = ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitForStatus(), 128 + SIGTERM);
  ExpectModesRestored();
}

TEST_F(TmuxSession, EmergencyKeyEndsTheRun) {
  // Ctrl+] twice is one Ctrl+] for the program; Ctrl+] Q is the emergency.
  Tmux("send-keys -t t C-] C-]");
  EXPECT_TRUE(WaitForPane("1B1D")) << Pane();
  Tmux("send-keys -t t C-] q");
  EXPECT_EQ(WaitForStatus(), runtime::kExitEmergencyStop);
  ExpectModesRestored();
}

// Under strace, every write the program makes is seen with its size.
class TracedTmuxSession : public TmuxSession {
 protected:
  void SetUp() override {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    TmuxSession::SetUp();
  }
  // LeakSanitizer cannot run under ptrace; the sanitizer build keeps the rest.
  std::string Prefix() override {
    return "env ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=write -e signal=none -o " + dir_ +
           "/trace ";
  }
};

TEST_F(TracedTmuxSession, AScreenFullIsOneWrite) {
  Tmux("resize-window -t t -x 100 -y 30");
  ASSERT_TRUE(WaitForPane("Key echo"));
  Tmux("send-keys -t t q");
  ASSERT_EQ(WaitForStatus(), runtime::kExitQuit);
  // The first frame and the redraw after the resize: every one of the 2000
  // cells (and each cell's code) goes in a single write to the terminal.
  int full_frames = 0;
  std::istringstream trace(ReadFile(dir_ + "/trace"));
  for (std::string line; std::getline(trace, line);) {
    if (line.find("write(1,") == std::string::npos) continue;
    const size_t equals = line.rfind("= ");
    if (equals != std::string::npos && std::stoi(line.substr(equals + 2)) >= 2000) ++full_frames;
  }
  EXPECT_EQ(full_frames, 2);
}

}  // namespace
}  // namespace fossilkit::frontend

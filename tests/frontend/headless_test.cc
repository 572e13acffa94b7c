// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console/console_devices.h"
#include "platform/frontend/headless_front_end.h"
#include "platform/frontend/text_lines.h"
#include "platform/runtime/runtime_error.h"
#include "platform/runtime/stop_request.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::frontend {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// In one process: the front end between two pipes, the program on the test
// thread.
TEST(HeadlessFrontEnd, KeysInLinesOutAndEndOfInputEndsTheRun) {
  runtime::ResetStopRequestForTesting();
  console::ConsoleDevices& console = console::ResetConsoleForTesting();
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  HeadlessFrontEnd front_end(in[0], out[1], /*catch_signals=*/false);
  front_end.Start(console);
  // More keys than the keyboard holds: none may be lost.
  std::string script;
  for (int i = 0; i < 300; ++i) script += "a";
  script += "\x1b[A\n\xe2\x96\x88";
  WriteAll(in[1], script);
  close(in[1]);

  std::vector<uint16_t> keys;
  int status = -1;
  try {
    for (;;) keys.push_back(console.keyboard.WaitTake());
  } catch (const runtime::ProgramEnd& end) {
    status = end.status;
  }
  EXPECT_EQ(status, runtime::kExitInputClosed);
  ASSERT_EQ(keys.size(), 303u);
  EXPECT_EQ(keys[299], 0x1E61);
  EXPECT_EQ(keys[300], 0x4800);
  EXPECT_EQ(keys[301], 0x1C0D);
  EXPECT_EQ(keys[302], 0x00DB);

  // 27 lines on a 25-line screen: two scroll off as they go, the rest at the
  // end, trailing blanks and the empty last line dropped.
  for (int i = 0; i < 27; ++i) {
    console.screen.PutGlyph(static_cast<uint8_t>('A' + i % 26));
    console.screen.PutGlyph(0xC4);
    console.screen.PutGlyph(' ');
    console.screen.CarriageReturn();
    console.screen.LineFeed();
  }
  front_end.Flush();
  front_end.Stop();
  front_end.Stop();  // idempotent
  close(out[1]);
  std::string expected;
  for (int i = 0; i < 27; ++i)
    expected += std::string(1, static_cast<char>('A' + i % 26)) + "\xE2\x94\x80\n";
  EXPECT_EQ(ReadAll(out[0]), expected);
  close(in[0]);
  close(out[0]);
}

TEST(TextLines, TrailingBlanksAndEmptyRowsDropped) {
  console::ScreenSnapshot s;
  s.rows[1][3] = {0x01, 0x07};
  s.rows[1][4] = {0x00, 0x07};
  s.rows[3][0] = {'x', 0x70};
  EXPECT_EQ(ScreenText(s), "\n   \xE2\x98\xBA\n\nx\n");
  EXPECT_EQ(ScreenText(console::ScreenSnapshot{}), "");
}

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs the key echo program with pipes on its standard streams and
// `environment` set, asked to scroll at once if `scroll`. `input` is written
// and the input closed; or, with `signal` given, the program scrolls and, as
// soon as its first line has come out (its front end is running then), it
// gets the signal with its input still open.
RunResult RunKeyEcho(const std::string& input, int signal = 0, const Environment& environment = {},
                     bool scroll = false) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    setenv("FOSSILKIT_DRIVER", "none", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const char* program = FOSSILKIT_KEY_ECHO_PROGRAM;
    if (signal != 0 || scroll) {
      execl(program, program, "scroll", static_cast<char*>(nullptr));
    } else {
      execl(program, program, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  // The reads and the wait below end only when the program does.
  fossilkit::testing::HangGuard guard("the key echo program never ended");
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
  RunResult r;
  if (signal == 0) {
    close(in[1]);
  } else {
    char buffer[4096];
    while (r.out.find("Line 1\n") == std::string::npos) {
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      r.out.append(buffer, static_cast<size_t>(got));
    }
    kill(pid, signal);
  }
  r.out += ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (signal != 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  return r;
}

const char kHeading[] =
    "Key echo: every key as its key word; q ends.\n"
    "\xE2\x96\x88\xE2\x96\x91\xE2\x96\x88\xE2\x96\x92\xE2\x96\x88\xE2\x96\x93\xE2\x96\x88\xE2\x94"
    "\x82"
    "\xE2\x96\x88\xE2\x94\xA4\xE2\x96\x88\xE2\x95\xA1\xE2\x96\x88\xE2\x95\xA2\xE2\x96\x88\xE2\x95"
    "\x96"
    "\xE2\x96\x88\xE2\x95\x95\xE2\x96\x88\xE2\x95\xA3\xE2\x96\x88\xE2\x95\x91\xE2\x96\x88\xE2\x95"
    "\x97"
    "\xE2\x96\x88\xE2\x95\x9D\xE2\x96\x88\xE2\x95\x9C\xE2\x96\x88\xE2\x95\x9B\xE2\x96\x88\xE2\x94"
    "\x90\n";

TEST(HeadlessRun, ScriptedInputToEndOfInput) {
  const RunResult r = RunKeyEcho("ab\x1b[A\x1bOP\x1b[15;5~\x1bx\x03\n");
  EXPECT_EQ(r.status, runtime::kExitInputClosed);
  EXPECT_THAT(r.out, ::testing::StartsWith(kHeading));
  EXPECT_THAT(r.out, ::testing::HasSubstr("1E61 3062 4800 3B00 6200 2D00 2E03 1C0D\n"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("end of input"));
}

TEST(HeadlessRun, QuitKeyEndsWithZero) {
  const RunResult r = RunKeyEcho("1q");
  EXPECT_EQ(r.status, runtime::kExitQuit);
  EXPECT_EQ(r.out, std::string(kHeading) + "0231\n");
  EXPECT_EQ(r.err, "");
}

// What the program stored into video memory itself, and never told the
// screen of, is on the screen the run leaves.
TEST(HeadlessRun, VideoMemoryStoredDirectlyIsOnTheScreenAtTheEnd) {
  const RunResult r = RunKeyEcho("sq");
  EXPECT_EQ(r.status, runtime::kExitQuit);
  EXPECT_EQ(r.out, std::string(kHeading) + std::string(8, '\n') + "Stored\n");
}

// Killed by the signal's default action, the run would leave no report and
// no screen: both show that the run ended through the hosted runtime.
TEST(HeadlessRun, SignalsEndTheRunCleanly) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    const RunResult r = RunKeyEcho("", signo);
    EXPECT_EQ(r.status, 128 + signo) << signo;
    EXPECT_THAT(r.out, ::testing::StartsWith(kHeading)) << signo;
    // The screen as it stood, then the report the runtime wrote on it.
    EXPECT_THAT(r.out, ::testing::HasSubstr("Line 24\nLine 25\nended by signal")) << signo;
    EXPECT_THAT(r.err, ::testing::HasSubstr("ended by signal")) << signo;
  }
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
}

// Heading and 25 lines, as the key echo program writes them given "scroll".
std::string ScrolledLines() {
  std::string text = kHeading;
  for (int i = 1; i <= 25; ++i) text += "Line " + std::to_string(i) + "\n";
  return text;
}

// The screen log holds what a headless run writes to its output, line for
// line, in every mode that has a screen to log.
TEST(ScreenLog, HoldsTheLinesAsTheyScrollAndTheScreenLeftAtTheEnd) {
  for (const char* mode : {"headless", "auto"}) {
    const std::string log = TempPath(std::string("screen-") + mode + ".log");
    const RunResult r =
        RunKeyEcho("1q", 0, {{"FOSSILKIT_CONSOLE", mode}, {"FOSSILKIT_SCREEN_LOG", log}},
                   /*scroll=*/true);
    EXPECT_EQ(r.status, runtime::kExitQuit) << mode;
    EXPECT_EQ(r.out, ScrolledLines() + "0231\n") << mode;
    EXPECT_EQ(FileText(log), r.out) << mode;
    unlink(log.c_str());
  }
}

TEST(ConsoleMode, UnknownModeIsOneLineAndAFailedStart) {
  const RunResult r = RunKeyEcho("q", 0, {{"FOSSILKIT_CONSOLE", "hidden"}});
  EXPECT_EQ(r.status, runtime::kExitHostFailure);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "fossilkit: FOSSILKIT_CONSOLE=hidden: no such console mode "
            "(auto, terminal, headless or detached)\n");
}

TEST(ConsoleMode, ScreenLogThatCannotBeMadeIsOneLineAndAFailedStart) {
  const std::string link = TempPath("screen-link");
  const std::string fifo = TempPath("screen-fifo");
  ASSERT_EQ(symlink(TempPath("elsewhere").c_str(), link.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {"/nonexistent/dir/screen.log", "No such file or directory"},
      {link, "is a symbolic link, not a regular file"},
      {fifo, "is a FIFO, not a regular file (hand a pipe over as fd:N)"},
      {"fd:abc", "\"abc\" is not a descriptor number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r;
    {
      const fossilkit::testing::LateFifoPeer guard(fifo);
      r = RunKeyEcho("q", 0, {{"FOSSILKIT_SCREEN_LOG", c.path}});
    }
    EXPECT_EQ(r.status, runtime::kExitHostFailure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fossilkit: screen log " + c.path + ": " + c.cause + "\n");
  }
  EXPECT_NE(access(TempPath("elsewhere").c_str(), F_OK), 0);  // nothing made through the link
  unlink(link.c_str());
  unlink(fifo.c_str());
}

// Waits up to `seconds` for `done`, checking every few milliseconds.
template <typename Done>
bool WaitFor(Done done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A node's standard input and output may be its caller's connection: a
// detached run must neither read a byte of its input (here keys that would
// end it) nor write one to its output, and its key wait outlasts the end of
// that input until a stop request comes.
TEST(DetachedRun, LeavesStandardStreamsAloneAndWaitsForAStop) {
  const std::string log = TempPath("detached.log");
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string keys = "1q\n";
  WriteAll(in[1], keys);
  close(in[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], out[0], out[1], err[0], err[1]}) close(fd);
    setenv("FOSSILKIT_DRIVER", "none", 1);
    setenv("FOSSILKIT_CONSOLE", "detached", 1);
    setenv("FOSSILKIT_SCREEN_LOG", log.c_str(), 1);
    execl(FOSSILKIT_KEY_ECHO_PROGRAM, FOSSILKIT_KEY_ECHO_PROGRAM, "scroll",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Running, with its screen written, once the first lines reach the log.
  EXPECT_TRUE(WaitFor([&] { return FileText(log).find("Line 1\n") != std::string::npos; }));
  int wstatus = 0;
  // The end of its input is long past: still it waits for a key.
  const bool ended = WaitFor([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, 0.5);
  EXPECT_FALSE(ended);
  if (!ended) {
    kill(pid, SIGTERM);
    waitpid(pid, &wstatus, 0);
  }
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGTERM);
  EXPECT_EQ(ReadAll(out[0]), "");
  EXPECT_THAT(ReadAll(err[0]), ::testing::HasSubstr("ended by signal"));
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(ReadAll(in[0]), keys);
  EXPECT_THAT(FileText(log), ::testing::StartsWith(ScrolledLines() + "ended by signal"));
  unlink(log.c_str());
  for (int fd : {in[0], out[0], err[0]}) close(fd);
}

// A terminal without cursor addressing is used as a pipe would be, with a
// note on standard error, instead of failing to start.
TEST(ConsoleMode, TerminalThatCannotPlaceTheCursorRunsHeadless) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(err[1], 2);
    for (int other : {fd, master, err[0], err[1]}) close(other);
    setenv("FOSSILKIT_DRIVER", "none", 1);
    setenv("TERM", "dumb", 1);
    unsetenv("FOSSILKIT_CONSOLE");
    execl(FOSSILKIT_KEY_ECHO_PROGRAM, FOSSILKIT_KEY_ECHO_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  // A line of input, as a terminal in its ordinary mode hands it over.
  WriteAll(master, "1q\n");
  std::string shown;
  char buffer[4096];
  ssize_t n;
  // Read until the slave side is gone (EIO).
  while ((n = read(master, buffer, sizeof buffer)) > 0)
    shown.append(buffer, static_cast<size_t>(n));
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == runtime::kExitQuit) << wstatus;
  EXPECT_THAT(shown, ::testing::HasSubstr("Key echo: every key"));
  EXPECT_THAT(shown, ::testing::HasSubstr("0231"));
  EXPECT_THAT(ReadAll(err[0]),
              ::testing::MatchesRegex("key_echo_program: this terminal cannot place the "
                                      "cursor[^\n]*; running headless\n"));
  close(err[0]);
  close(master);
}

}  // namespace
}  // namespace fossilkit::frontend

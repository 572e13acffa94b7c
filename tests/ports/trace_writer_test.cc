// SPDX-License-Identifier: MIT
// The trace writer never holds the program: a writer stuck on a full file
// makes lines drop, counted, and the trace says so; lines a file refuses are
// counted and reported at the end; the trace a program is told of in its
// environment is a descriptor named strictly, or the user's own file.
#include "platform/driver/trace_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/environment.h"

namespace fossilkit::driver {
namespace {

TEST(TraceWriter, DropsAndCountsRatherThanBlockingWhenTheFileIsStuck) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  OwnedFd reader(pipe_ends[0]);
  ::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
  constexpr int kLines = 2000;
  const std::string line(1000, 'x');
  std::string all;
  std::thread drain;
  {
    TraceWriter writer(OwnedFd(pipe_ends[1]), 8);
    // Far more than the pipe and the queue hold, and nobody reads yet: the
    // writer thread sticks, and the program goes on all the same.
    for (int i = 0; i < kLines; ++i) writer.Line(line);
    EXPECT_GT(writer.dropped(), 0u);
    drain = std::thread([&] {
      char chunk[65536];
      for (ssize_t n; (n = ::read(reader.get(), chunk, sizeof chunk)) > 0;) all.append(chunk, n);
    });
  }  // what was queued is written; the file is closed
  drain.join();
  // Every line is either in the trace or counted as dropped there.
  size_t written = 0, dropped = 0;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string text = all.substr(at, end - at);
    if (text == line) {
      ++written;
    } else {
      unsigned long count = 0;
      ASSERT_EQ(std::sscanf(text.c_str(), "trace: %lu lines dropped here", &count), 1) << text;
      dropped += count;
    }
    at = end + 1;
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(written + dropped, static_cast<size_t>(kLines));
}

TEST(TraceWriter, LinesAFullFileRefusesAreCountedAndReportedAtTheEnd) {
  std::vector<std::string> reports;
  constexpr int kLines = 300;
  {
    TraceWriter writer(OwnedFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)),
                       TraceWriter::kDefaultCapacity,
                       [&](const std::string& line) { reports.push_back(line); });
    for (int i = 0; i < kLines; ++i) writer.Line("a driver call " + std::to_string(i));
    EXPECT_TRUE(reports.empty());  // nothing said while the program runs
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "trace: " + std::to_string(kLines) +
                            " lines could not be written: " + ErrnoText(ENOSPC));

  reports.clear();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  OwnedFd reader(pipe_ends[0]);
  {
    TraceWriter writer(OwnedFd(pipe_ends[1]), TraceWriter::kDefaultCapacity,
                       [&](const std::string& line) { reports.push_back(line); });
    writer.Line("one line");
  }
  EXPECT_TRUE(reports.empty());  // a trace written whole says nothing
}

// In the inetd recipe descriptor 0 is the caller's connection: a name that
// is no descriptor number must not be read as 0.
TEST(TraceWriter, TheEnvironmentNamesADescriptorStrictlyOrTheUsersOwnFile) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  OwnedFd reader(pipe_ends[0]);
  const std::string handed = "fd:" + std::to_string(pipe_ends[1]);
  char pattern[] = "/tmp/fossil-trace-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string directory = pattern;
  const std::string link = directory + "/link";
  ASSERT_EQ(::symlink((directory + "/elsewhere").c_str(), link.c_str()), 0);
  const struct {
    std::string value;
    std::string refusal;  // empty: a trace is written
  } cases[] = {
      {"fd:abc", "trace: fd:abc: \"abc\" is not a descriptor number"},
      {"fd:", "trace: fd:: \"\" is not a descriptor number"},
      {"fd:-1", "trace: fd:-1: \"-1\" is not a descriptor number"},
      {"fd:0x3", "trace: fd:0x3: \"0x3\" is not a descriptor number"},
      {"fd:4294967296", "trace: fd:4294967296: \"4294967296\" is not a descriptor number"},
      {"fd:999", "trace: fd:999: descriptor 999 is not open"},
      {link, "trace: " + link + ": is a symbolic link, not a regular file"},
      {handed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv(runtime::kTraceEnvironment, c.value.c_str(), 1);
    if (c.refusal.empty()) {
      std::shared_ptr<TraceSink> sink = TraceSinkFromEnvironment();
      ASSERT_NE(sink, nullptr);
      sink->Line("a driver call");
      sink.reset();  // written and closed
      char text[64] = {};
      EXPECT_EQ(::read(reader.get(), text, sizeof text), 14);
      EXPECT_EQ(std::string(text), "a driver call\n");
      continue;
    }
    try {
      TraceSinkFromEnvironment();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
  ::unsetenv(runtime::kTraceEnvironment);
  EXPECT_FALSE(std::filesystem::exists(directory + "/elsewhere"));
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace fossilkit::driver

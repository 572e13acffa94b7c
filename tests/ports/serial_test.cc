// SPDX-License-Identifier: MIT
// A serial device: the slave of a pseudo-terminal pair opened by its path,
// with the test holding the master as the far end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/driver/backends/backends.h"
#include "platform/driver/backends/serial_device.h"
#include "platform/runtime/environment.h"
#include "tests/ports/backend_loop.h"
#include "tests/runtime/no_hang.h"

namespace fossilkit::driver {
namespace {

using testing::BackendLoop;

class SerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(master_);
    ASSERT_EQ(::grantpt(master_.get()), 0);
    ASSERT_EQ(::unlockpt(master_.get()), 0);
    path_ = ::ptsname(master_.get());
    ASSERT_EQ(::tcgetattr(master_.get(), &before_), 0);
    SerialDevice device = OpenSerialDevice(path_);
    backend_ = MakeSerialBackend(std::move(device.fd), path_, false, std::move(device.lock));
  }

  termios Settings() const {
    termios now{};
    EXPECT_EQ(::tcgetattr(master_.get(), &now), 0);
    return now;
  }

  OwnedFd master_;
  std::string path_;
  termios before_{};
  std::unique_ptr<Backend> backend_;
};

TEST_F(SerialPort, RateFormatAndFlowControlReachTermios) {
  // Linux's pty driver forces eight bits without parity whatever is asked
  // (the other formats are checked as values); rate and stop bits get through.
  backend_->SetLine({9600, 8, 'N', 2});
  termios now = Settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
  EXPECT_EQ(now.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(now.c_cflag & (PARENB | CSTOPB), static_cast<tcflag_t>(CSTOPB));
  backend_->SetLine({19200, 8, 'N', 1});
  now = Settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B19200));
  EXPECT_EQ(now.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);  // raw

  EXPECT_FALSE(backend_->CanHoldBack());
  backend_->SetFlowControl({false, true, false});
  EXPECT_NE(Settings().c_cflag & CRTSCTS, 0u);
  EXPECT_TRUE(backend_->CanHoldBack());
  backend_->SetFlowControl({});
  EXPECT_EQ(Settings().c_cflag & CRTSCTS, 0u);
}

TEST_F(SerialPort, DtrLowIsRateZeroWhereTheModemIoctlsAreMissing) {
  // A pty answers TIOCMGET/TIOCMBIC with ENOTTY; rate 0 is the POSIX hang-up.
  int bits = 0;
  ASSERT_NE(::ioctl(master_.get(), TIOCMGET, &bits), 0);
  backend_->SetLine({2400, 8, 'N', 1});
  backend_->SetDtr(false);
  termios now = Settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B0));
  backend_->SetLine({4800, 8, 'N', 1});  // remembered, not applied, while DTR is low
  now = Settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B0));
  backend_->SetDtr(true);
  now = Settings();
  EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B4800));
  // Break: the pty accepts TIOCSBRK/TIOCCBRK and the line goes on working.
  backend_->SetBreak(true);
  backend_->SetBreak(false);
  BackendLoop loop(*backend_);
  const std::string text = "after the break";
  loop.Queue(std::vector<uint8_t>(text.begin(), text.end()));
  std::string seen;
  ASSERT_TRUE(loop.RunUntil([&] {
    char chunk[64];
    for (ssize_t n; (n = ::read(master_.get(), chunk, sizeof chunk)) > 0;) seen.append(chunk, n);
    return seen.size() >= text.size();
  }));
  EXPECT_EQ(seen, text);
  EXPECT_TRUE(backend_->Carrier());  // no modem status: taken as always connected
}

TEST_F(SerialPort, ASecondUserIsRefusedWhileLocked) {
  try {
    OpenSerialDevice(path_);
    ADD_FAILURE() << "opened twice";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "in use by process " + std::to_string(::getpid()));
  }
  backend_.reset();  // the lock goes with the port
  EXPECT_NO_THROW(OpenSerialDevice(path_));
}

TEST_F(SerialPort, SettingsArePutBackOnCloseExceptTheHangUp) {
  backend_->SetLine({300, 8, 'N', 1});
  backend_.reset();
  const termios after = Settings();
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before_));
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag & ~static_cast<tcflag_t>(HUPCL));
}

TEST_F(SerialPort, AVanishedDeviceDropsCarrierAndDrains) {
  // Holding the slave keeps its number from going to another test's new
  // pseudo-terminal, which the port would take for its device come back.
  // (Taken before the port opens the device for itself alone.)
  backend_.reset();
  const OwnedFd keep_number(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(keep_number);
  SerialDevice device = OpenSerialDevice(path_);
  backend_ = MakeSerialBackend(std::move(device.fd), path_, false, std::move(device.lock));
  BackendLoop loop(*backend_);
  loop.Turn();
  ASSERT_TRUE(backend_->Carrier());
  master_.Reset();  // the adapter is pulled out: the slave reads EIO
  ASSERT_TRUE(loop.RunUntil([&] { return !backend_->Carrier(); }));
  loop.Queue(std::vector<uint8_t>(10000, 'z'));
  EXPECT_TRUE(loop.RunUntil([&] { return loop.output.empty(); }));
}

TEST_F(SerialPort, AControlTheDeviceRefusesFailsWithItsReason) {
  // Pulled out from under the port, before the I/O thread has noticed: the
  // device answers every control with EIO, and the program must hear of it;
  // the port's line stays what it was.
  struct Case {
    const char* name;
    std::function<void(Backend&)> control;
    const char* reason;
  };
  const Case cases[] = {
      {"rate",
       [](Backend& b) {
         b.SetLine({2400, 8, 'N', 1});
       },
       "cannot set the line: "},
      {"flow control",
       [](Backend& b) {
         b.SetFlowControl({false, true, false});
       },
       "cannot set the line: "},
      {"break on", [](Backend& b) { b.SetBreak(true); }, "cannot start a break: "},
      {"break off", [](Backend& b) { b.SetBreak(false); }, "cannot end the break: "},
      {"DTR", [](Backend& b) { b.SetDtr(false); }, "cannot change DTR: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::optional<LineSettings> line = backend_->CurrentLine();
    master_.Reset();
    try {
      c.control(*backend_);
      ADD_FAILURE() << "returned";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.reason) + std::strerror(EIO));
    }
    EXPECT_TRUE(backend_->CurrentLine() == line);
  }
}

TEST(SerialLock, LockFileNamesFollowTheUucpConvention) {
  EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts_3");
}

// The lock directory is writable by others: what is planted there as the
// lock file is refused at once, never waited on, followed or removed.
TEST(SerialLock, AnythingButARegularFileAsTheLockFileIsRefusedAtOnce) {
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const std::string device = ::ptsname(master.get());
  const std::string lock =
      std::string(std::getenv(runtime::kLockDirectoryEnvironment)) + "/" + LockFileName(device);
  const std::string target = lock + ".target";
  std::ofstream(target) << "         1\n";  // a live process's lock, were it followed
  const struct {
    const char* what;
    std::function<int()> plant;
    std::string kind;
  } cases[] = {
      {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0666); }, "a FIFO"},
      {"a symbolic link", [&] { return ::symlink(target.c_str(), lock.c_str()); },
       "a symbolic link"},
      {"a directory", [&] { return ::mkdir(lock.c_str(), 0777); }, "a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.plant(), 0);
    struct stat planted {};
    ASSERT_EQ(::lstat(lock.c_str(), &planted), 0);
    {
      const testing::LateFifoPeer guard(lock);
      try {
        OpenSerialDevice(device);
        ADD_FAILURE() << "opened";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "lock file " + lock + " is " + c.kind + ", not a regular file");
      }
    }
    struct stat after {};
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);  // left where it was
    std::filesystem::remove(lock);
  }
  std::filesystem::remove(target);
}

}  // namespace
}  // namespace fossilkit::driver

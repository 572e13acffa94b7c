// SPDX-License-Identifier: MIT
#include "platform/launcher/door_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_drive_files.h"

namespace fossilkit::launcher {
namespace {

// Links a DOS program's run to its host: who is at the other end of a connection, how fast a line
// is, which directories serve as drives, and a text written to a file on one of them. The two
// queries on a descriptor answer a failed call with a fallback value, while WriteOnDrive throws,
// with DOS errors put into words here. WriteOnDrive finds its drive by letter in a list such as
// DrivesFor returns.
std::string DosErrorText(dos::DosError error) {
  switch (error) {
    case dos::DosError::kFileNotFound:
      return "file not found";
    case dos::DosError::kPathNotFound:
      return "path not found (a directory that is not there, or a name DOS cannot have)";
    case dos::DosError::kAccessDenied:
      return "access denied";
    default: {
      char code[32];
      std::snprintf(code, sizeof code, "DOS error %02Xh", static_cast<unsigned>(error));
      return code;
    }
  }
}

}  // namespace

std::string PeerAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    // An IPv4 caller on an IPv6 socket shows up as a mapped address, whose last four bytes are the
    // IPv4 one. Printing just those gives the same text as an IPv4 socket would.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  }
  // Still empty for other families, such as a Unix socket.
  return text;
}

long LineRateOf(int fd) {
  termios settings{};
  if (fd < 0 || ::tcgetattr(fd, &settings) != 0) return kRateOfAnyLine;
  // The B constants are codes and need not equal the rate (B9600 is 13 on Linux), so the rate is
  // looked up. A speed outside the table, such as B110, gives kRateOfAnyLine.
  static constexpr struct {
    speed_t code;
    long rate;
  } kRates[] = {
      {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600}, {B115200, 115200},
      {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  const speed_t code = ::cfgetospeed(&settings);
  for (const auto& row : kRates)
    if (row.code == code) return row.rate;
  return kRateOfAnyLine;
}

std::vector<dos::DosDriveSpec> DrivesFor(const std::string& program,
                                         std::vector<dos::DosDriveSpec> given) {
  // A C: among the given drives stands; otherwise the program's own directory becomes C:, ahead of
  // the rest.
  for (const dos::DosDriveSpec& drive : given)
    if (drive.letter == 'C') return given;
  given.insert(given.begin(), dos::DosDriveSpec{'C', dos::DosProgramDirectory(program), false});
  return given;
}

void WriteOnDrive(const std::vector<dos::DosDriveSpec>& drives, const std::string& dos_path,
                  std::string_view text) {
  // An empty path makes at() throw std::out_of_range. The letter is put in upper case because the
  // search below compares exactly.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path.at(0))));
  const dos::DosDriveSpec* drive = nullptr;
  // The search runs to the end, so of two entries with one letter the later counts.
  for (const dos::DosDriveSpec& each : drives)
    if (each.letter == letter) drive = &each;
  if (drive == nullptr)
    throw std::runtime_error(std::string("there is no drive ") + letter + ": (see --dos-drive)");
  dos::DosDriveOpened opened =
      dos::DosDrive::Open(drive->host_directory, dos::DriveAccess::kReadWrite);
  if (!opened.drive)
    throw std::runtime_error(std::string("drive ") + letter + ": " + drive->host_directory + ": " +
                             std::strerror(opened.error));
  dos::DosFiles files;
  // Drives are numbered from A as 0, so C: is mounted as 2.
  files.Mount(letter - 'A', std::move(opened.drive));
  const dos::DosResult<uint16_t> handle = files.Create(dos_path, 0);
  if (!handle) throw std::runtime_error(DosErrorText(handle.error()));
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const dos::DosResult<uint16_t> written = files.Write(*handle, bytes);
  // Closed before any result is looked at, so that a failed write does not skip it. The write's
  // error is then reported ahead of the close's.
  const dos::DosError closed = files.Close(*handle);
  if (!written) throw std::runtime_error(DosErrorText(written.error()));
  // DOS reports a full disk as a short count, not as an error.
  if (*written != text.size()) throw std::runtime_error("the disk is full");
  if (closed != dos::DosError::kNone) throw std::runtime_error(DosErrorText(closed));
}

}  // namespace fossilkit::launcher

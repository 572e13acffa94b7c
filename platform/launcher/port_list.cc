// SPDX-License-Identifier: MIT
#include "platform/launcher/port_list.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace fossilkit::launcher {
namespace {

// Builds a text table of serial devices, with a column saying whether each one opens. Access is
// tested first, and file status is read just to name the obstacle as a group or an owner. The
// listing takes that answer through a callback, measures its rows, then pads and prints them,
// adding advice for each group found.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

// The access check comes first, so the mode bits are read just to explain a refusal. An id without
// a name in the system's database is given as its number.
std::string AccessProblem(const std::string& path) {
  if (::access(path.c_str(), R_OK | W_OK) == 0) return {};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  // Both bits must be set: a group that may read but not write is no help, so the owner is named
  // instead.
  if ((info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    const group* owner = ::getgrgid(info.st_gid);
    return "group " +
           (owner != nullptr ? std::string(owner->gr_name) : std::to_string(info.st_gid));
  }
  const passwd* owner = ::getpwuid(info.st_uid);
  return "owner " + (owner != nullptr ? std::string(owner->pw_name) : std::to_string(info.st_uid));
}

std::string PortListing(const std::vector<driver::SerialDeviceInfo>& devices,
                        const std::function<std::string(const std::string&)>& problem) {
  struct Row {
    std::string device, driver, opens, description;
    // Points into the caller's device list, which outlives the rows; null marks the header.
    const std::vector<std::string>* by_id;
  };
  std::vector<Row> rows = {{"DEVICE", "DRIVER", "OPENS", "DESCRIPTION", nullptr}};
  std::set<std::string> groups;  // that keep the user out
  for (const driver::SerialDeviceInfo& device : devices) {
    const std::string why = problem(device.path);
    // A prefix test: "group dialout" stores "dialout", and the set keeps one copy however many
    // devices share it.
    if (why.rfind("group ", 0) == 0) groups.insert(why.substr(6));
    rows.push_back({device.path, OrDash(device.driver), why.empty() ? "yes" : "no (" + why + ")",
                    OrDash(device.description), &device.by_id});
  }
  size_t device_width = 0, driver_width = 0, opens_width = 0;
  // The header row is measured too, so a column is never narrower than its title.
  for (const Row& row : rows) {
    device_width = std::max(device_width, row.device.size());
    driver_width = std::max(driver_width, row.driver.size());
    opens_width = std::max(opens_width, row.opens.size());
  }
  std::string listing;
  for (const Row& row : rows) {
    listing += Padded(row.device, device_width + 2) + Padded(row.driver, driver_width + 2) +
               Padded(row.opens, opens_width + 2) + row.description + "\n";
    if (row.by_id != nullptr)
      for (const std::string& name : *row.by_id) listing += "  also " + name + "\n";
  }
  for (const std::string& name : groups)
    listing += "\nThe devices of group " + name +
               " open for its members: join it with\n"
               "  sudo usermod -aG " +
               name + " $USER\nand log in again.\n";
  return listing;
}

}  // namespace fossilkit::launcher

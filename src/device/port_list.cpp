#include "port_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "identity.h"
#include "record_util.h"

namespace {

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// The canonical path of `path`, "" when it does not lead anywhere.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The most of an attribute that is read: a page, all that sysfs ever gives.
constexpr std::size_t kAttributeMax = 4096;

// A sysfs attribute: its first line without the trailing blanks; "" when
// absent, or when what stands in its place is no regular file of at most a
// page (a fifo, whose open would wait for a writer; a device that never ends).
std::string attribute(const std::string& path) {
  std::string text;
  int why = 0;
  if (read_regular_file(path, kAttributeMax, &text, &why) != FileRead::Read) return std::string();
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ttyS2 before ttyS10: runs of digits compare as numbers.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t i_end = i;
      std::size_t j_end = j;
      while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
      while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
      std::string x = a.substr(i, i_end - i);
      std::string y = b.substr(j, j_end - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// Whether another program holds the device, tried as ft's port opens it.
std::string state_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return "in use (held exclusively by another program)";
    if (errno == EACCES || errno == EPERM) return "no permission";
    if (errno == ENOENT) return "no device node";
    return std::strerror(errno);
  }
  std::string state = "free";
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? "in use (locked by another program)" : std::strerror(errno);
  } else {
    flock(fd, LOCK_UN);
  }
  close(fd);
  return state;
}

// The driver of `device`; for a port of the serial core's own bus (the
// "port" and "ctrl" devices of newer kernels) the driver of the hardware
// above it, as that is the one that names the chip.
std::string driver_of(const std::string& device, const std::string& sysfs_real) {
  for (std::string dir = device; dir.size() > sysfs_real.size(); dir = dir.substr(0, dir.rfind('/'))) {
    std::string driver = real_path(dir + "/driver");
    if (driver.empty()) return std::string();
    if (driver.find("/bus/serial-base/") == std::string::npos) return base_name(driver);
  }
  return std::string();
}

// The USB device above `device` in the tree: the first folder with idVendor.
std::string usb_line(const std::string& device, const std::string& sysfs_real) {
  for (std::string dir = device; dir.size() > sysfs_real.size() && dir.compare(0, sysfs_real.size(), sysfs_real) == 0;
       dir = dir.substr(0, dir.rfind('/'))) {
    std::string vendor = attribute(dir + "/idVendor");
    if (vendor.empty()) continue;
    std::string line = shown_text(vendor) + ":" + shown_text(attribute(dir + "/idProduct"));
    const char* const kNames[][2] = {{"manufacturer", "maker"}, {"product", "product"}, {"serial", "serial"}};
    for (const auto& name : kNames) {
      std::string value = attribute(dir + "/" + name[0]);
      if (!value.empty()) line += std::string("  ") + name[1] + ": " + shown_text(value);
    }
    return line;
  }
  return std::string();
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

std::string list_serial_ports(const std::string& sysfs_root, const std::string& dev_root) {
  const std::string sysfs_real = real_path(sysfs_root);
  const std::string class_dir = sysfs_root + "/class/tty";
  const std::string by_id_dir = dev_root + "/serial/by-id";
  std::vector<std::string> names = entries_of(class_dir);
  std::sort(names.begin(), names.end(), natural_less);
  std::vector<std::string> by_id = entries_of(by_id_dir);
  std::sort(by_id.begin(), by_id.end());

  std::string out;
  for (const std::string& name : names) {
    const std::string entry = class_dir + "/" + name;
    const std::string device = real_path(entry + "/device");
    if (device.empty()) continue;  // a virtual terminal, the console, a pty
    if (attribute(entry + "/type") == "0") continue;  // a reserved ttyS* with no UART
    const std::string driver = driver_of(device, sysfs_real);
    if (driver.empty()) continue;

    const std::string node = dev_root + "/" + name;
    const std::string node_real = real_path(node);
    out += shown_text(node) + "  (" + state_of(node) + ")\n";
    for (const std::string& link : by_id) {
      std::string path = by_id_dir + "/" + link;
      if (!node_real.empty() && real_path(path) == node_real) out += "    by-id:   " + shown_text(path) + "\n";
    }
    out += "    driver:  " + shown_text(driver) + "\n";
    std::string usb = usb_line(device, sysfs_real);
    if (!usb.empty()) out += "    usb:     " + usb + "\n";
  }
  return out.empty() ? std::string("No serial ports found\n") : out;
}

std::string list_serial_ports() {
  return list_serial_ports(env_or("FT_SYSFS_ROOT", "/sys"), env_or("FT_DEV_ROOT", "/dev"));
}

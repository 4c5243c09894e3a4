/*
 * Opens a pseudo-terminal master, holds its slave open, sets and reads the line's termios
 * settings, and maintains a symbolic link to the slave's path. The calls that take an error
 * pointer report failure by their return value and leave the text there. One table of rates is
 * read both ways: set_line turns a rate into a termios code, and line_rate turns the code back
 * into a rate.
 */
#include "sim_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct Speed {
  long rate;
  speed_t code;
};
const Speed kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

speed_t code_for(long rate) {
  for (const Speed& s : kSpeeds) {
    if (s.rate == rate) return s.code;
  }
  return B0;
}

// Reads errno, so it must run before close() or another call can change it.
std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int open_pty_master(std::string* slave_path, std::string* error) {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = reason("posix_openpt");
    return -1;
  }
  const char* name = nullptr;
  // The slave has to be granted and unlocked before it can be opened; || stops at the first
  // failure, so errno still belongs to that call.
  if (grantpt(fd) != 0 || unlockpt(fd) != 0 || (name = ptsname(fd)) == nullptr) {
    *error = reason("pty setup");
    close(fd);
    return -1;
  }
  *slave_path = name;
  return fd;
}

int keep_slave_open(int master_fd, std::string* error) {
  const char* name = ptsname(master_fd);
  if (name == nullptr) {
    *error = reason("ptsname");
    return -1;
  }
  int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) *error = reason(name);
  return fd;
}

bool set_line(int fd, long rate, std::string* error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    *error = reason("tcgetattr");
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | CSTOPB | CRTSCTS));
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // A blocking read returns as soon as one byte is there, with no timer between bytes.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, code_for(rate));
  cfsetospeed(&t, code_for(rate));
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *error = reason("tcsetattr");
    return false;
  }
  return true;
}

long line_rate(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return 0;
  // Framing is checked before speed: 19200 with parity gives 0, 19200 8N1 gives 19200.
  if ((t.c_cflag & CSIZE) != CS8 || (t.c_cflag & (PARENB | CSTOPB)) != 0) return 0;
  speed_t code = cfgetospeed(&t);
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.rate;
  }
  return 0;
}

bool make_link(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone is still found and replaced.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      *error = link + ": exists and is not a symbolic link";
      return false;
    }
    unlink(link.c_str());  // a link left by an earlier run
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    *error = reason(link.c_str());
    return false;
  }
  return true;
}

void remove_link(const std::string& link, const std::string& target) {
  char buf[4096];
  // readlink writes no terminator, hence the byte held back for it.
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());  // only our own link
}
